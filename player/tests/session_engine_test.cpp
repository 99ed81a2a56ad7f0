// The session manager with the real streaming engine against the simulator: its web side for the
// probe, its RTSP side for the stream. An entry whose port refuses is left after the wait and the
// next one plays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "media/stream_engine.h"
#include "platform/sound/memory.h"
#include "platform/sound/sound.h"
#include "platform/trace/trace.h"
#include "player/session_manager.h"
#include "sim/rtsp_process.h"
#include "sim/sim.h"

namespace cam::player {
namespace {

using namespace std::chrono_literals;
using Engine = EngineAdapter<media::StreamEngine>;

class View final : public SessionView {
public:
    SessionSettings settings() const override { return {}; }
    void set_status_text(const std::string& text) override { status = text; }
    void refresh_status() override {}
    void show_play_widgets(bool) override {}
    void fit_display() override {}
    void clear_status_extra() override {}
    std::string status;
};

// A loopback port that refuses connections while the test holds it (bound, never listening).
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// The manager with its engine, its dialog and video windows, a camera (web and RTSP sides) and
// the engine's size and success messages as the dialog got them.
class SessionEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CAM_HEADLESS", "1", 1);
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        // A PC without a sound card: the stream plays without its sound.
        sound::set_driver(std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{false, false, 10}));
        std::string error;
        if (!rtsp.start({}, &error)) GTEST_SKIP() << "camsim-rtsp did not start: " << error;
        sim::Options options;
        options.rtsp_base = [this] { return rtsp.url(""); };
        camera = std::make_unique<sim::Simulator>(options);
        ASSERT_TRUE(camera->start());

        SessionFactory parts;
        parts.engine = [this] {
            auto made = std::make_unique<Engine>();
            engine = made.get();
            return made;
        };
        manager = std::make_unique<SessionManager>(view, std::move(parts));
        win::WindowSpec spec;
        spec.rect = gfx::Rect::from_xywh(0, 0, 320, 240);
        spec.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) -> win::LResult {
            if (msg == media::EMP_WM_RESIZE || msg == media::EMP_WM_API_SUCCESS) messages.push_back({msg, wp});
            if (manager->handle_message(msg, wp)) return 0;
            return win::default_proc(h, msg, wp, lp);
        };
        dialog = win::create_window(spec);
        win::WindowSpec display;
        display.parent = dialog;
        display.rect = gfx::Rect::from_xywh(0, 0, 320, 240);
        const win::Handle video = win::create_window(display);
        manager->set_windows({dialog, video, 0});
        manager->create_probe();
    }
    void TearDown() override {
        if (dialog) win::destroy_window(dialog);  // before the manager its handler calls
        manager.reset();
        sound::set_driver(nullptr);
    }

    // The control's 100 ms tick, with the window's messages handled in between.
    bool tick_until(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit && !done(); ++i) {
            win::run_for(100ms);
            if (manager->state() == eStreamingWait) ++waits;
            manager->step();
        }
        return done();
    }
    bool plays() {
        return tick_until([&] { return engine && engine->GetState() == kEnginePlaying; }, 150) &&
               tick_until([&] { return engine->engine().GetRenderedFrames() > 3; }, 100);
    }
    void stop_for_good() {
        manager->stop();
        ASSERT_TRUE(tick_until([&] { return manager->state() == eStreamingIdle; }, 100));
        EXPECT_EQ(manager->current_engine(), nullptr);
    }

    sim::RtspProcess rtsp;
    std::unique_ptr<sim::Simulator> camera;
    trace::Capture trace;
    View view;
    Engine* engine = nullptr;
    std::unique_ptr<SessionManager> manager;
    win::Handle dialog = 0;
    std::vector<std::pair<uint32_t, win::WParam>> messages;
    int waits = 0;
};

TEST_F(SessionEngine, ARefusedEntryGivesWayToTheNextWhichPlays) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    // As a page would: two unicast entries, then the camera's own address over HTTP (its web
    // side answers the probe).
    manager->add_url(kRtpUnicast, "rtsp://127.0.0.1:" + std::to_string(refusing.port()) + "/mpeg4");
    manager->add_url(kRtpUnicast, rtsp.url("/mpeg4"));
    manager->set_http_url(camera->url("/mpeg4"));
    manager->play();

    ASSERT_TRUE(tick_until([&] { return manager->m_connIndex == 1 && manager->state() == eStreamingPlaying; }, 300))
        << trace.joined();
    EXPECT_EQ(waits, kWaitTicks) << "half a second between the attempts";
    EXPECT_TRUE(trace.contains("Open Err but retry\n"));
    EXPECT_EQ(view.status, "Connecting...");
    ASSERT_TRUE(plays()) << trace.joined();
    EXPECT_TRUE(trace.contains("Open Success"));
    stop_for_good();
    EXPECT_TRUE(trace.contains("Eng Init/Count :"));
}

// The page's HTTP entry is the camera's web address: the probe and the stream's tunnel both go to
// the web port, which hands the tunnel to the RTSP side.
TEST_F(SessionEngine, TheHttpEntryOnTheCamerasWebPortPlays) {
    manager->set_http_url(camera->url("/mpeg4"));
    manager->play();
    ASSERT_TRUE(plays()) << trace.joined();
    EXPECT_EQ(manager->m_connIndex, 0);
    EXPECT_EQ(waits, 0);
    using media::EMP_WM_API_SUCCESS;
    const std::vector<std::pair<uint32_t, win::WParam>> opening = {
        {media::EMP_WM_RESIZE, 320}, {EMP_WM_API_SUCCESS, 1}, {EMP_WM_API_SUCCESS, 3}};
    ASSERT_GE(messages.size(), opening.size());
    EXPECT_EQ(std::vector(messages.begin(), messages.begin() + 3), opening);
    stop_for_good();
}

}  // namespace
}  // namespace cam::player

// The player as the host loads it (flowlink.so through its registration records, with the
// library's own engine, senders and probe) playing the camera simulator's MPEG-4 stream: the
// picture replaces the grey display, the speaker and slider show, and Stop ends it for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/com/tests/fixture.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"
#include "player/player_ctrl.h"
#include "sim/rtsp_process.h"
#include "sim/sim.h"

namespace cam::player {
namespace {

using namespace std::chrono_literals;
using com::ComPtr;
using com::Variant;

// A sound card that plays in real time on its own thread, so that no desktop device is needed.
class Card {
public:
    Card() : card_(std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{true, true, 10})) {
        sound::set_driver(card_);
        thread_ = std::thread([this] {
            while (!quit_) {
                card_->advance(10);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~Card() {
        quit_ = true;
        thread_.join();
        sound::set_driver(nullptr);
    }

private:
    std::shared_ptr<sound::MemoryDriver> card_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

TEST(PlayerStream, PlaysTheCamerasStreamUntilStopped) {
    com::test::TempConfig config;
    sim::RtspProcess rtsp;
    std::string error;
    if (!rtsp.start({}, &error)) GTEST_SKIP() << "camsim-rtsp did not start: " << error;
    sim::Simulator camera;
    ASSERT_TRUE(camera.start(&error)) << error;
    ASSERT_TRUE(win::init(win::BackendKind::Headless));
    Card card;
    ASSERT_EQ(com::Loader::register_library(CAM_FLOWLINK_PATH), com::S_OK);
    {
        com::Loader loader;
        ComPtr<com::IUnknown> player;
        ASSERT_EQ(loader.create(kAPlayerProgId, &player), com::S_OK) << loader.last_error();
        auto ole = player.as<com::IOleObject>();
        auto disp = player.as<com::IDispatch>();
        win::WindowSpec page;
        page.rect = {0, 0, 400, 400};
        const win::Handle page_window = win::create_window(page);
        auto site = com::make_object<com::test::Site>();
        site->window = page_window;
        site->rect = {0, 0, 320, 290};
        ASSERT_EQ(ole->SetClientSite(site.get()), com::S_OK);
        ASSERT_EQ(player.as<com::IPersistPropertyBag>()->InitNew(), com::S_OK);
        ASSERT_EQ(ole->DoVerb(com::OLEIVERB_INPLACEACTIVATE, site.get(), page_window, site->rect), com::S_OK);
        com::WindowHandle dialog = 0;
        ASSERT_EQ(player.as<com::IOleInPlaceObject>()->GetWindow(&dialog), com::S_OK);
        const win::Handle display = win::find_child(dialog, kIdDisplay);
        const win::Handle speaker = win::find_child(dialog, kIdSpeaker);

        auto call = [&](std::u16string_view name, std::vector<Variant> args) {
            return com::invoke_by_name(disp.get(), name, com::DISPATCH_METHOD, args, nullptr);
        };
        // The unicast stream, and the camera's own address (which the probe asks first).
        ASSERT_EQ(call(u"SetUrl", {Variant::from_utf8(rtsp.url("/mpeg4"))}), com::S_OK);
        ASSERT_EQ(call(u"SetHttpUrl", {Variant::from_utf8(camera.url("/nphMpeg4"))}), com::S_OK);
        ASSERT_EQ(call(u"Play", {}), com::S_OK);

        // The picture: a dark field with a bright ball, in place of the grey.
        auto picture_shown = [&] {
            const gfx::Surface s = win::snapshot(display);
            if (s.width() < 100) return false;
            int dark = 0;
            for (int x = 0; x < s.width(); x += 8) {
                const gfx::Color c = s.pixel(x, s.height() / 4);
                if (gfx::red(c) < 60 && gfx::green(c) < 60 && gfx::blue(c) < 60) ++dark;
            }
            return dark > s.width() / 16;
        };
        EXPECT_TRUE(win::run_until([&] { return picture_shown() && win::is_window_visible(speaker); }, 20s));
        // Normal mode: the control asked for the video's size with the top row and status bar.
        ASSERT_FALSE(site->requested.empty());
        EXPECT_EQ(site->requested.back().width(), 320);

        ASSERT_EQ(call(u"Stop", {}), com::S_OK);
        EXPECT_TRUE(win::run_until([&] { return !win::is_window_visible(speaker); }, 20s));
        ASSERT_EQ(call(u"Play", {}), com::S_OK);
        win::run_for(1s);
        EXPECT_FALSE(win::is_window_visible(speaker));  // stopped for good

        ole->Close(com::OLECLOSE_NOSAVE);
        ole->SetClientSite(nullptr);
    }
    com::Loader::unregister_library(CAM_FLOWLINK_PATH);
    win::shutdown();
}

}  // namespace
}  // namespace cam::player

// Earlink in the host as a camera page embeds it: the library registered, the simulator's live
// page loaded headless, the strip shown with its buttons once the camera answered, the browser's
// stop command ending listening, and the page redirected once after the camera went away. Sound
// goes to the in-memory card.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/bitmaps.h"
#include "audio/earlink_ctrl.h"
#include "host/host.h"
#include "platform/com/tests/fixture.h"
#include "platform/gfx/png.h"
#include "platform/sound/memory.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"
#include "sim/sim.h"

namespace cam::audio {
namespace {

using namespace std::chrono_literals;

// The part of the host window's pixels at `r`.
gfx::Surface crop(const gfx::Surface& s, const gfx::Rect& r) {
    gfx::Surface out(r.width(), r.height());
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) out.set_pixel(x, y, s.pixel(r.left + x, r.top + y));
    return out;
}

bool same(const gfx::Surface& a, const gfx::Surface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

TEST(EarlinkHost, TheLivePageShowsTheStripListeningToTheCamera) {
    com::test::TempConfig config;
    ASSERT_TRUE(win::init(win::BackendKind::Headless));
    auto card = std::make_shared<sound::MemoryDriver>();
    sound::set_driver(card);
    ASSERT_EQ(com::Loader::register_library(CAM_EARLINK_PATH), com::S_OK);
    sim::Simulator camera;
    std::string error;
    ASSERT_TRUE(camera.start(&error)) << error;
    {
        std::vector<std::string> lines;
        host::HostOptions options;
        options.diagnostics = [](const std::string&) {};  // the live view's library is not registered here
        options.print_navigations = true;
        options.out = [&](const std::string& line) { lines.push_back(line); };
        host::Host host(options);
        ASSERT_TRUE(host.open(camera.url("/ImageViewer?Resolution=320x240")));
        std::optional<gfx::Rect> place;
        for (const host::ControlState& c : host.controls())
            if (c.id == "EarlinkCtrl" && c.active) place = c.rect;
        ASSERT_TRUE(place);
        ASSERT_EQ(place->width(), kStripWidth);
        ASSERT_EQ(place->height(), kStripHeight);

        auto strip = [&] { return crop(win::snapshot(host.window()), *place); };
        auto button = [&](const gfx::Rect& r) { return crop(strip(), r); };
        // Listening from the start; the buttons appear once the camera answered the audio request.
        ASSERT_TRUE(win::run_until(
            [&] { return same(button(kListenRect), load_bitmap(kBitmapListenPressed)); }, 20s));
        win::pump_pending();  // the items after the listen button
        EXPECT_TRUE(same(button(kTalkRect), load_bitmap(kBitmapTalk)));
        const gfx::Surface shown = strip();
        EXPECT_EQ(shown.pixel(0, 0), kStripColor);
        EXPECT_EQ(shown.pixel(59, 15), kPanelColor);
        EXPECT_EQ(shown.pixel(100, 8), kScaleColor);
        EXPECT_EQ(shown.pixel(kVolumeRect.left + 10, kVolumeRect.top + 5), gfx::rgb(220, 220, 217));  // the channel
        bool asked = false;
        for (const sim::LoggedRequest& r : camera.requests()) asked |= r.bytes.rfind("GET /nphAudio", 0) == 0;
        EXPECT_TRUE(asked);
        const std::filesystem::path artifacts = std::filesystem::path(CAM_BINARY_DIR) / "test-artifacts";
        std::filesystem::create_directories(artifacts);
        EXPECT_TRUE(gfx::write_png(win::snapshot(host.window()), (artifacts / "earlink_live_page.png").string()));

        // The browser's stop command ends listening.
        host.stop();
        EXPECT_TRUE(win::run_until([&] { return same(button(kListenRect), load_bitmap(kBitmapListen)); }, 5s));

        // The camera goes away: listening again fails to connect, and the page is sent to the
        // redirect address once, however often the user tries again.
        camera.stop();
        com::WindowHandle own = 0;
        ASSERT_EQ(host.control("EarlinkCtrl").as<com::IOleInPlaceObject>()->GetWindow(&own), com::S_OK);
        const win::Handle listen = win::find_child(own, kIdListen);
        const std::string redirect = "navigate " + camera.url("/CgiAudioLost?Language=0&Interval=0") + " target=_SELF";
        for (size_t attempt = 1; attempt <= 2; ++attempt) {
            win::inject_mouse_button(listen, win::MouseButton::Left, true, 5, 5);
            win::inject_mouse_button(listen, win::MouseButton::Left, false, 5, 5);
            win::run_until([&] { return lines.size() >= attempt; }, 3s);
        }
        EXPECT_EQ(lines, std::vector<std::string>{redirect});
    }
    EXPECT_EQ(com::Loader::unregister_library(CAM_EARLINK_PATH), com::S_OK);
    sound::set_driver(nullptr);
    win::shutdown();
}

}  // namespace
}  // namespace cam::audio

// The player's control dialog, headless: its layout before and after the video size is known
// (Normal and Enlarge), its colours and status texts in a PNG snapshot, the speaker, microphone
// and slider, the availability messages, zoom by wheel and drag, and click-and-center through
// the browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/png.h"
#include "platform/widgets/widgets.h"
#include "player/resources.h"
#include "player/tests/player_fixture.h"

namespace cam::player::test {
namespace {

gfx::Color colour(uint32_t colorref) { return widgets::from_colorref(colorref); }

// The buttons' bitmaps and their second images.
TEST(PlayerBitmaps, FacesIconsAndSecondImages) {
    for (int id : {kBitmapSpeakerOn, kBitmapSpeakerOff, kBitmapMicOff, kBitmapMicOn}) {
        const Picture p = make_bitmap(id);
        ASSERT_FALSE(p.empty()) << id;
        EXPECT_EQ(p.at(0, 0), kButtonTransparent) << id;
    }
    const Picture icons = make_bitmap(kBitmapStatusIcons);
    EXPECT_EQ(icons.width, 64);
    EXPECT_EQ(icons.height, 16);
    Picture p{3, 1, {kButtonTransparent, gfx::rgb(200, 101, 10), gfx::rgb(255, 255, 255)}};
    const Picture dark = darker_copy(p);
    EXPECT_EQ(dark.pixels[0], kButtonTransparent);
    EXPECT_EQ(dark.pixels[1], gfx::rgb(120, 60, 6));
    EXPECT_EQ(dark.pixels[2], gfx::rgb(153, 153, 153));
    const Picture grey = grey_copy(p, kButtonTransparent);
    EXPECT_EQ(grey.pixels[0], kButtonTransparent);
    EXPECT_EQ(grey.pixels[1], gfx::rgb(120, 120, 120));  // 59.8 + 59.287 + 1.14
    EXPECT_EQ(grey.pixels[2], gfx::rgb(255, 255, 255));
}

// Normal mode takes the video's size (plus the top row and the status bar) and asks the site for
// it; Enlarge keeps the control's size. Both fit the display between the top row and the bar.
TEST_F(PlayerTest, LayoutAfterTheVideoSizeIsKnown) {
    const struct Case {
        const char* mode;
        bool resized;
    } cases[] = {{"Normal", true}, {"Enlarge", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        site_->requested.clear();
        load({{"DisplayMode", c.mode}}, true, {10, 10, 330, 300});
        const int top = win::get_window_rect(item(kIdSpeaker)).height() + 2;
        EXPECT_EQ(win::get_window_rect(item(kIdDisplay)), gfx::Rect::from_xywh(0, top, 320, 290 - top - kStatusHeight));
        win::send_message(dialog_, EMP_WM_RESIZE, 352, 288);
        if (c.resized) {
            ASSERT_EQ(site_->requested.size(), 1u);
            EXPECT_EQ(site_->requested[0], gfx::Rect::from_xywh(10, 10, 352, 288 + top + kStatusHeight));
            gfx::Size extent;
            ASSERT_EQ(ole_->GetExtent(com::DVASPECT_CONTENT, &extent), com::S_OK);
            EXPECT_EQ(extent.width, com::himetric_from_pixels(352));
            // The host answers with the new rectangle.
            control_.as<com::IOleInPlaceObject>()->SetObjectRects(site_->requested[0], site_->requested[0]);
            EXPECT_EQ(win::get_window_rect(item(kIdDisplay)), gfx::Rect::from_xywh(0, top, 352, 288));
        } else {
            EXPECT_TRUE(site_->requested.empty());
            EXPECT_EQ(win::get_window_rect(item(kIdDisplay)),
                      gfx::Rect::from_xywh(0, top, 320, 290 - top - kStatusHeight));
        }
        release();
    }
}

// The idle window in a PNG: the dialog's colour in the top row, grey where the video goes, the
// status bar's colour; then the status texts of a session that connects and plays.
TEST_F(PlayerTest, SnapshotColoursAndStatusTexts) {
    load({}, true, {0, 0, 320, 300});
    tick();
    const std::string png = std::string(CAM_BINARY_DIR) + "/player_window_test.png";
    ASSERT_TRUE(win::write_png(dialog_, png));
    const auto shot = gfx::read_png(png);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(300, 3), colour(kDialogColor));
    EXPECT_EQ(shot->pixel(160, 150), colour(kIdleDisplayColor));
    EXPECT_EQ(shot->pixel(160, 300 - 3), colour(kStatusColor));

    widgets::StatusBar bar;
    for (win::Handle h : win::get_children(dialog_))
        if (widgets::get_class_name(h) == widgets::kStatusBarClass) bar = widgets::StatusBar(h);
    ASSERT_NE(bar.handle(), 0u);
    EXPECT_EQ(bar.parts(), (std::vector<int>{20, 270, -1}));

    ASSERT_EQ(call(u"SetCameraName", {Variant(u"Garage")}), com::S_OK);
    ASSERT_EQ(call(u"SetHttpUrl", {Variant(u"http://127.0.0.1:9/nphMpeg4/g726-640x480")}), com::S_OK);
    ASSERT_EQ(call(u"Play"), com::S_OK);
    ASSERT_TRUE(tick_until([&] { return bar.text(1) == "Connecting..."; }));
    ASSERT_TRUE(tick_until([&] { return win::is_window_visible(item(kIdSpeaker)); }));
    EXPECT_EQ(bar.text(1), "");
    win::send_message(dialog_, EMP_WM_API_SUCCESS, 1);
    win::send_message(dialog_, EMP_WM_STREAM_STATE, 1);
    EXPECT_EQ(bar.text(1), "RTPoverHTTP");
    ASSERT_EQ(call(u"SetCameraName", {Variant(std::u16string(300, u'c'))}), com::S_OK);
    EXPECT_EQ(bar.text(1), std::string(259, 'c'));

    // Interrupted: every tenth tick shows how full the buffer is, centred.
    parts_.state = kEngineInterrupted;
    ASSERT_TRUE(tick_until([&] { return bar.text(1) == "\tBuffering...(40%)"; }, 12));
    ASSERT_TRUE(win::write_png(dialog_, png));
    const auto playing = gfx::read_png(png);
    ASSERT_TRUE(playing);
    // The text is drawn: some dark pixels in the middle of the status bar.
    int dark = 0;
    for (int x = 100; x < 220; ++x)
        for (int y = 300 - kStatusHeight; y < 300; ++y)
            if (gfx::red(playing->pixel(x, y)) < 100 && gfx::green(playing->pixel(x, y)) < 100) ++dark;
    EXPECT_GT(dark, 10);
}

// The microphone and the speaker are never on together; the slider's minimum mutes without
// forgetting the volume.
TEST_F(PlayerTest, SpeakerMicrophoneAndVolume) {
    load({{"Mic", "Enable"}});
    start_playing();
    EXPECT_TRUE(win::is_window_visible(item(kIdMic)));
    auto command = [&](int id) { win::send_message(dialog_, win::WM_COMMAND, win::make_wparam(id, 0), 0); };
    auto slide = [&](int pos) {
        widgets::Trackbar(item(kIdVolume)).set_pos(pos);
        win::send_message(dialog_, win::WM_HSCROLL, win::make_wparam(widgets::TB_THUMBPOSITION, pos),
                          win::LParam(item(kIdVolume)));
    };
    const struct Step {
        std::function<void()> act;
        std::vector<std::string> calls;
    } steps[] = {
        {[&] { command(kIdMic); }, {"Talk 1", "SetMute 1"}},        // microphone on: speaker off
        {[&] { command(kIdMic); }, {"Talk 0", "SetVolume -5"}},     // off again: speaker back
        {[&] { command(kIdSpeaker); }, {"SetMute 1"}},
        {[&] { command(kIdMic); }, {"Talk 1"}},                      // the speaker was off already
        {[&] { command(kIdSpeaker); }, {"Talk 0", "SetVolume -5"}},  // speaker on: microphone off
        {[&] { slide(-18); }, {"SetMute 1"}},                        // the minimum mutes
        {[&] { slide(-5); }, {"SetVolume -5"}},
        {[&] { command(kIdSpeaker); }, {"SetMute 1"}},
        {[&] { slide(2); }, {}},                                     // kept, not heard: the speaker is off
        {[&] { command(kIdSpeaker); }, {"SetVolume 2"}},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        parts_.calls.clear();
        s.act();
        EXPECT_EQ(parts_.calls, s.calls);
    }
}

// The commands that have no control in the dialog act when something sends them.
TEST_F(PlayerTest, PlayPauseAndStopCommands) {
    load({});
    start_playing();
    const struct Step {
        int id;
        uint32_t state_before;
        std::vector<std::string> calls;
        uint32_t state_after;
    } steps[] = {
        {kIdPlayPause, 3, {"Pause"}, 4},
        {kIdPlayPause, 4, {"Play"}, 3},
        {kIdResume, 3, {}, 3},           // playing already
        {kIdResume, 2, {"Play"}, 3},     // ready: play
        {kIdResume, 5, {}, 5},           // interrupted: nothing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.id) + " in state " + std::to_string(s.state_before));
        parts_.state = s.state_before;
        parts_.calls.clear();
        win::send_message(dialog_, win::WM_COMMAND, win::make_wparam(s.id, 0), 0);
        EXPECT_EQ(parts_.calls, s.calls);
        EXPECT_EQ(parts_.state, s.state_after);
    }
    parts_.state = 3;
    win::send_message(dialog_, win::WM_COMMAND, win::make_wparam(kIdStopCmd, 0), 0);
    EXPECT_TRUE(tick_until([&] { return parts_.called("Close"); }));
}

TEST_F(PlayerTest, AvailabilityMessagesDisableAndHide) {
    const struct Case {
        const char* mic;
        std::vector<std::pair<uint32_t, int>> messages;
        bool speaker_enabled, mic_enabled, shown;
    } cases[] = {
        {"Enable", {{EMP_WM_PERMISSION, 1}}, true, true, true},
        {"Enable", {{EMP_WM_PERMISSION, 0}}, false, true, true},            // no sound, microphone still
        {"Enable", {{EMP_WM_PERMISSION, 2}}, false, true, false},           // nothing left: all hidden
        {"Enable", {{EMP_WM_MIC_PERMISSION, 0}}, true, false, true},
        {"Disable", {{EMP_WM_PERMISSION, 0}}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mic) + " " + std::to_string(c.messages[0].first) + "/" +
                     std::to_string(c.messages[0].second));
        load({{"Mic", c.mic}});
        start_playing();
        for (auto [msg, value] : c.messages) win::send_message(dialog_, msg, win::WParam(value));
        EXPECT_EQ(win::is_window_enabled(item(kIdSpeaker)), c.speaker_enabled);
        EXPECT_EQ(win::is_window_enabled(item(kIdMic)), c.mic_enabled);
        EXPECT_EQ(win::is_window_visible(item(kIdSpeaker)), c.shown);
        EXPECT_EQ(win::is_window_visible(item(kIdVolume)), c.shown);
        release();
        parts_ = Parts{};
    }
}

// The wheel zooms digitally by a sixth of its delta; a right-drag in the upper part zooms in
// tick by tick until 10.00x, firing the magnification and the mode.
TEST_F(PlayerTest, DigitalZoomByWheelAndDrag) {
    load({{"DigitalZoom", "Enable"}});
    start_playing();
    const win::Handle display = item(kIdDisplay);
    const gfx::Rect r = win::get_client_rect(display);
    events_.clear();
    parts_.calls.clear();
    ASSERT_TRUE(win::inject_mouse_move(display, r.width() / 2, r.height() / 2));
    win::pump_pending();
    ASSERT_TRUE(win::inject_mouse_wheel(display, 120, r.width() / 2, r.height() / 2));
    win::pump_pending();
    EXPECT_TRUE(parts_.called("ZoomIn 20"));
    EXPECT_TRUE(parts_.called("ShowZoomText 1"));
    ASSERT_EQ(fired(kEventDZoomMagChanged).size(), 1u);
    EXPECT_DOUBLE_EQ(fired(kEventDZoomMagChanged)[0].args[0].r8(), 1.2);
    // The zoom text goes off 2 s after the notch.
    for (int i = 0; i < 19; ++i) tick();
    EXPECT_FALSE(parts_.called("ShowZoomText 0"));
    tick();
    EXPECT_TRUE(parts_.called("ShowZoomText 0"));

    // A drag in the middle fifth only shows the steady cursor.
    events_.clear();
    ASSERT_TRUE(win::inject_mouse_button(display, win::MouseButton::Right, true, r.width() / 2, r.height() / 2));
    win::pump_pending();
    EXPECT_EQ(fired(kEventModeChanged).back().args[0], Variant(int32_t(1)));
    parts_.calls.clear();
    tick();
    EXPECT_FALSE(parts_.called("ZoomIn 0"));
    ASSERT_TRUE(win::inject_mouse_button(display, win::MouseButton::Right, false, r.width() / 2, r.height() / 2));
    win::pump_pending();
    EXPECT_EQ(fired(kEventModeChanged).back().args[0], Variant(int32_t(0)));

    // Near the top: zoom in every tick until 10.00x, where zooming stops.
    ASSERT_TRUE(win::inject_mouse_move(display, r.width() / 2, 2));
    ASSERT_TRUE(win::inject_mouse_button(display, win::MouseButton::Right, true, r.width() / 2, 2));
    win::pump_pending();
    ASSERT_TRUE(tick_until([&] { return parts_.zoom == 1000; }, 60));
    tick();
    tick();
    parts_.calls.clear();
    tick();
    for (const std::string& c : parts_.calls) EXPECT_NE(c.rfind("ZoomIn", 0), 0u) << c;
    EXPECT_DOUBLE_EQ(fired(kEventDZoomMagChanged).back().args[0].r8(), 10.0);
    ASSERT_TRUE(win::inject_mouse_button(display, win::MouseButton::Right, false, r.width() / 2, 2));
    win::pump_pending();
}

// Camera zoom: the wheel sends a pulse through the session's zoom controller.
TEST_F(PlayerTest, CameraZoomWheelPulse) {
    load({{"ControlZoom", "Enable"}, {"maxSpeed", "300"}});
    start_playing();
    const win::Handle display = item(kIdDisplay);
    parts_.calls.clear();
    ASSERT_TRUE(win::inject_mouse_move(display, 20, 20));
    ASSERT_TRUE(win::inject_mouse_wheel(display, -120, 20, 20));
    win::pump_pending();
    tick();
    EXPECT_TRUE(parts_.called("Zoom 100 -100 0"));
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(parts_.calls.back(), "Zoom 0 0 1");
}

// A Real click beyond what the picture can pan goes to the camera through the browser, into the
// "Message" frame, on the camera's base URL; an Emulate click only pans.
TEST_F(PlayerTest, ClickAndCenterNavigatesTheMessageFrame) {
    const struct Case {
        const char* mode;
        int x_percent, y_percent;  // of the display
        bool navigates;
    } cases[] = {{"Real", 50, 50, false}, {"Real", 75, 25, true}, {"Emulate", 75, 25, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.x_percent));
        browser_->navigations.clear();
        load({{"ClickAndCenter", c.mode}, {"ControlTarget", "nphControlCamera"}, {"Language", "2"}});
        ASSERT_EQ(call(u"SetUrl", {Variant(u"rtsp://127.0.0.1:554/mpeg4")}), com::S_OK);
        start_playing();
        const win::Handle display = item(kIdDisplay);
        const gfx::Rect r = win::get_client_rect(display);
        const int x = r.width() * c.x_percent / 100, y = r.height() * c.y_percent / 100;
        parts_.calls.clear();
        events_.clear();
        ASSERT_TRUE(win::inject_mouse_button(display, win::MouseButton::Left, true, x, y));
        ASSERT_TRUE(win::inject_mouse_button(display, win::MouseButton::Left, false, x, y));
        win::pump_pending();
        EXPECT_TRUE(parts_.called("SetZoomCenter 50 50"));
        // The page hears the click too, at the cursor's place in the display.
        const auto clicked = fired(kEventDisplayWndClicked);
        ASSERT_EQ(clicked.size(), 1u);
        EXPECT_EQ(clicked[0].args, (std::vector<Variant>{Variant(int32_t(x)), Variant(int32_t(y))}));
        if (c.navigates) {
            ASSERT_EQ(browser_->navigations.size(), 1u);
            const auto& n = browser_->navigations[0];
            const int px = (x - r.width() / 2) * 100 / r.width(), py = (y - r.height() / 2) * 100 / r.height();
            EXPECT_EQ(n.url, "http://127.0.0.1:9/nphControlCamera?Direction=Direct&Width=320&Height=240"
                             "&NewPosition.x=" + std::to_string(320 * px / 100 + 160) +
                                 "&NewPosition.y=" + std::to_string(240 * py / 100 + 120) + "&Language=2");
            EXPECT_EQ(n.frame, Variant(com::Bstr(u"Message")));
            EXPECT_TRUE(n.flags.empty() && n.post_data.empty() && n.headers.empty());
        } else {
            EXPECT_TRUE(browser_->navigations.empty());
        }
        release();
        parts_ = Parts{};
    }
}

}  // namespace
}  // namespace cam::player::test

#include "viewer/digital_zoom.h"

#include <gtest/gtest.h>

#include <vector>

namespace cam::viewer {
namespace {

TEST(DigitalZoom, ZoomInTakesElevenTicksAndReportsWholeSteps) {
    DigitalZoom z;
    z.set_display(320, 240);
    z.wheel(120 * 90);  // target 10.0
    EXPECT_DOUBLE_EQ(z.target(), 10.0);
    std::vector<double> reported;
    int ticks = 0;
    while (z.zoom() < 10.0 && ticks < 50) {
        const auto r = z.tick(false, 640, 480);
        EXPECT_TRUE(r.invalidate);
        if (r.magnification_changed) reported.push_back(z.zoom());
        ++ticks;
    }
    EXPECT_EQ(ticks, 11);
    EXPECT_DOUBLE_EQ(z.zoom(), 10.0);
    // Every step changes the rounded-up zoom except 4.2 -> 5.0 and 8.2 -> 9.0.
    const std::vector<double> expected = {1.8, 2.6, 3.4, 4.2, 5.8, 6.6, 7.4, 8.2, 10.0};
    ASSERT_EQ(reported.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(reported[i], expected[i], 1e-9);
    // The caption shows for 50 ticks after the wheel.
    EXPECT_EQ(z.caption_countdown(), DigitalZoom::kCaptionTicks - 11);
}

TEST(DigitalZoom, WheelAndPointerSpeed) {
    DigitalZoom z;
    z.set_display(320, 240);
    z.wheel(119);
    EXPECT_DOUBLE_EQ(z.target(), 1.0);
    z.wheel(120);
    z.wheel(120);
    z.wheel(120);
    EXPECT_NEAR(z.target(), 1.3, 1e-12);
    z.wheel(-1200);
    EXPECT_DOUBLE_EQ(z.target(), 1.0);

    struct Case { int y; double speed; };
    // r = -(y - 120) / 240
    const Case cases[] = {{0, 1.0}, {1, 119.0 / 240}, {120, 0.0}, {100, 0.0}, {144, 0.0}, {60, 0.25}, {180, -0.25}, {240, -1.0}};
    for (const Case& c : cases) EXPECT_NEAR(z.speed_for(c.y), c.speed, 1e-12) << c.y;

    // Holding the button near the top drives the target up until it stops at 10.
    z.press(0);
    for (int i = 0; i < 20; ++i) z.tick(true, 640, 480);
    EXPECT_DOUBLE_EQ(z.target(), 10.0);
    EXPECT_DOUBLE_EQ(z.speed(), 0.0);
    EXPECT_EQ(z.caption_countdown(), DigitalZoom::kCaptionTicks - 1);
}

TEST(DigitalZoom, VisibleWindow) {
    DigitalZoom z;
    z.set_display(320, 240);
    EXPECT_EQ(z.visible_window(640, 480), gfx::Rect::from_xywh(0, 0, 640, 480));
    z.set_zoom(4.0);
    EXPECT_EQ(z.visible_window(640, 480), gfx::Rect::from_xywh(160, 120, 320, 240));
}

TEST(DigitalZoom, ClickPansOrLeavesAResidualForTheCamera) {
    {
        // Zoom 1.0: the pan cannot move, so the whole click goes to the camera in image pixels.
        DigitalZoom z;
        z.set_display(320, 240);
        const auto r = z.click(240, 60, 640, 480);
        EXPECT_TRUE(r.beyond_edge);
        EXPECT_EQ(r.residual, (gfx::Point{480, 120}));
    }
    {
        // Zoom 4.0 centred: 10 % right of the centre only pans.
        DigitalZoom z;
        z.set_display(320, 240);
        z.set_zoom(4.0);
        const auto r = z.click(192, 120, 640, 480);
        EXPECT_FALSE(r.beyond_edge);
        EXPECT_EQ(z.pan_target_x(), 55);
        EXPECT_EQ(z.pan_target_y(), 50);
        // The pan glides there, 3 % a tick at the default step.
        z.tick(false, 640, 480);
        EXPECT_EQ(z.pan_x(), 53);
        z.tick(false, 640, 480);
        EXPECT_EQ(z.pan_x(), 55);
    }
}

TEST(DigitalZoom, ZoomingOutKeepsTheWindowInsideThePicture) {
    DigitalZoom z;
    z.set_display(640, 480);
    z.set_zoom(9.0);
    z.click(639, 479, 640, 480);  // toward the bottom right corner
    for (int i = 0; i < 40; ++i) z.tick(false, 640, 480);
    const int px = z.pan_x();
    z.wheel(-120 * 100);
    for (int i = 0; i < 40; ++i) z.tick(false, 640, 480);
    EXPECT_DOUBLE_EQ(z.zoom(), 1.0);
    EXPECT_LE(z.pan_x(), px);
    EXPECT_EQ(z.pan_target_x(), 50);
    EXPECT_EQ(z.visible_window(640, 480), gfx::Rect::from_xywh(0, 0, 640, 480));
}

}  // namespace
}  // namespace cam::viewer

// The rules behind the mouse in the player's picture: the camera-zoom speed of a drag position,
// the camera-zoom state machine tick by tick, and the click-and-center arithmetic.
#include "player/display_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cam::player {
namespace {

TEST(CameraZoomSpeed, FromTheDragPosition) {
    const struct {
        int p, expect;
    } cases[] = {
        {50, 362}, {80, 362}, {-50, -362}, {10, 0}, {-10, 0}, {0, 0},
        {11, 79},    // 362 * 11 * 0.02 = 79.64
        {-30, -217},  // -217.2
        {49, 354},
    };
    for (const auto& c : cases) EXPECT_EQ(camera_zoom_speed(c.p, 362, 5), c.expect) << c.p;
    // Small speeds are raised to the minimum, keeping their direction.
    EXPECT_EQ(camera_zoom_speed(11, 100, 30), 30);
    EXPECT_EQ(camera_zoom_speed(-11, 100, 30), -30);
    EXPECT_EQ(drag_percent(0, 200), 50);
    EXPECT_EQ(drag_percent(199, 200), -49);
    EXPECT_EQ(drag_percent(5, 0), 0);
}

struct Recorder final : ZoomSender {
    std::vector<std::string> sent;
    int SetUrl(const char*, std::size_t) override { return 0; }
    int Zoom(int speed, int direction, int stop) override {
        sent.push_back(std::to_string(speed) + "/" + std::to_string(direction) + "/" + std::to_string(stop));
        return 0;
    }
};

// Each row is one input (drag to p, leave, a wheel delta) or a tick, with the state after it and
// what was sent then.
TEST(CameraZoomStateMachine, DragWheelAndStop) {
    enum Op { Drag, Leave, Wheel, Tick };
    const struct Row {
        Op op;
        int value;
        CameraZoom::State state;
        std::string sent;  // by this row ("" nothing)
    } rows[] = {
        // A drag sends once, then moves until the speed changes; leaving stops.
        {Drag, 60, CameraZoom::ZoomSend, ""},
        {Tick, 0, CameraZoom::ZoomMoving, "362/362/0"},
        {Drag, 60, CameraZoom::ZoomMoving, ""},  // the same speed: nothing new
        {Tick, 0, CameraZoom::ZoomMoving, ""},
        {Drag, -60, CameraZoom::ZoomSend, ""},
        {Tick, 0, CameraZoom::ZoomMoving, "362/-362/0"},
        {Drag, 5, CameraZoom::ZoomSend, ""},  // the dead zone: speed 0 is a stop
        {Tick, 0, CameraZoom::ZoomMoving, "0/0/1"},
        {Leave, 0, CameraZoom::ZoomStop, ""},
        {Tick, 0, CameraZoom::ZoomIdle, "0/0/1"},
        {Leave, 0, CameraZoom::ZoomIdle, ""},  // nothing running
        // Three quick notches: the first pulse at maxSpeed / 3; the next notches raise the factor,
        // and once the guard of two ticks has run out the pulse goes again, larger; it ends four
        // ticks after the last send.
        {Wheel, 120, CameraZoom::ZoomSend, ""},
        {Tick, 0, CameraZoom::ZoomPulse, "120/120/0"},
        {Wheel, 120, CameraZoom::ZoomPulse, ""},  // guard 2: factor 1.1, no send
        {Tick, 0, CameraZoom::ZoomPulse, ""},
        {Wheel, 120, CameraZoom::ZoomPulse, ""},  // guard 1: factor 1.2
        {Tick, 0, CameraZoom::ZoomPulse, ""},
        {Wheel, 120, CameraZoom::ZoomSend, ""},  // guard 0: factor 1.3, 120 * 1.3 = 156
        {Tick, 0, CameraZoom::ZoomPulse, "156/156/0"},
        {Tick, 0, CameraZoom::ZoomPulse, ""},
        {Tick, 0, CameraZoom::ZoomPulse, ""},
        {Tick, 0, CameraZoom::ZoomPulse, ""},
        {Tick, 0, CameraZoom::ZoomIdle, "0/0/1"},
        // Backwards, and a drag does not take over a pulse.
        {Wheel, -120, CameraZoom::ZoomSend, ""},
        {Drag, 60, CameraZoom::ZoomSend, ""},
        {Tick, 0, CameraZoom::ZoomPulse, "120/-120/0"},
        {Drag, 60, CameraZoom::ZoomPulse, ""},
    };
    CameraZoom zoom;
    Recorder sender;
    int line = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(line++));
        const size_t before = sender.sent.size();
        switch (r.op) {
            case Drag: zoom.shift(r.value, 362, 5); break;
            case Leave: zoom.leave(); break;
            case Wheel: zoom.wheel(r.value, 362); break;
            case Tick: zoom.tick(sender); break;
        }
        EXPECT_EQ(zoom.state(), r.state);
        EXPECT_EQ(sender.sent.size() > before ? sender.sent.back() : "", r.sent);
    }
    // The pulse ended: the factor is back at 1.0 and the factor never passes 3.0.
    EXPECT_DOUBLE_EQ(CameraZoom().wheel_factor(), 1.0);
    CameraZoom big;
    big.wheel(120, 362);
    big.tick(sender);
    big.wheel(120 * 100, 362);
    EXPECT_DOUBLE_EQ(big.wheel_factor(), 3.0);
}

TEST(ClickCenter, PansThenAsksTheCameraForTheRest) {
    const struct Case {
        int x, y, w, h, cx, cy, m, W, H;
        int center_x, center_y, target_x, target_y;
        bool beyond;
    } cases[] = {
        // 1.00x, centred: the display centre is no move at all; anything else is beyond the edge.
        {160, 120, 320, 240, 50, 50, 100, 320, 240, 50, 50, 160, 120, false},
        {240, 60, 320, 240, 50, 50, 100, 320, 240, 50, 50, 240, 60, true},
        // 4.00x: half the picture shows; near the centre it only pans ...
        {200, 120, 320, 240, 50, 50, 400, 320, 240, 55, 50, 179, 120, false},
        // ... near the edge it pans to the edge and the camera gets the rest.
        {316, 4, 320, 240, 70, 30, 400, 640, 480, 75, 25, 601, 29, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " at " + std::to_string(c.m));
        auto r = click_center(c.x, c.y, c.w, c.h, c.cx, c.cy, c.m, c.W, c.H);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->center_x, c.center_x);
        EXPECT_EQ(r->center_y, c.center_y);
        EXPECT_EQ(r->target_x, c.target_x);
        EXPECT_EQ(r->target_y, c.target_y);
        EXPECT_EQ(r->beyond_edge, c.beyond);
    }
    // Sizes that would divide by zero leave everything as it is.
    EXPECT_FALSE(click_center(1, 1, 0, 240, 50, 50, 100, 320, 240));
    EXPECT_FALSE(click_center(1, 1, 320, 240, 50, 50, 0, 320, 240));
    EXPECT_FALSE(click_center(1, 1, 320, 240, 50, 50, 100, 0, 240));

    const auto r = click_center(240, 60, 320, 240, 50, 50, 100, 320, 240);
    EXPECT_EQ(click_center_url("http://127.0.0.1:8080", "nphControlCamera", 320, 240, *r, 1),
              "http://127.0.0.1:8080/nphControlCamera?Direction=Direct&Width=320&Height=240"
              "&NewPosition.x=240&NewPosition.y=60&Language=1");
}

}  // namespace
}  // namespace cam::player

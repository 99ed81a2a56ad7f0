#include "viewer/camera_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"

namespace cam::viewer {
namespace {

using namespace std::chrono_literals;

TEST(ClickCommand, UrlCarriesTheResidual) {
    EXPECT_EQ(click_command_url(false, "cam", 80, "CgiPanTilt", "", 640, 480, {480, 120}, 0),
              "http://cam/CgiPanTilt?Direction=Direct&Width=640&Height=480&NewPosition.x=480&NewPosition.y=120&Language=0");
    EXPECT_EQ(click_command_url(true, "[::1]", 8443, "Pt", "RangeOn", 320, 240, {1, 2}, 3),
              "https://[::1]:8443/Pt?Direction=DirectEnd&Width=320&Height=240&NewPosition.x=1&NewPosition.y=2&Language=3");
    EXPECT_EQ(click_command_url(true, "cam", 443, "Pt", "range", 1, 1, {0, 0}, 0),
              "https://cam/Pt?Direction=Direct&Width=1&Height=1&NewPosition.x=0&NewPosition.y=0&Language=0");
    EXPECT_EQ(click_command_url(false, "cam", 80, "", "", 640, 480, {1, 1}, 0), "");
}

TEST(ZoomInput, WheelNotchSendsZoomInThenStopsAfterItsHold) {
    ZoomInput input(362, 5);
    input.wheel(120);
    auto c = input.tick();
    EXPECT_TRUE(c.send);
    EXPECT_EQ(c.speed, 132);  // trunc(120 * 1.1)
    EXPECT_FALSE(c.out);
    EXPECT_FALSE(c.stop);
    EXPECT_EQ(input.state(), ZoomInput::kHoldWheel);
    EXPECT_EQ(input.hold(), 230 / 16);
    // Another notch during the hold only adds to the accumulator.
    input.wheel(-120);
    EXPECT_NEAR(input.accumulator(), 1.2, 1e-12);
    int ticks = 0;
    do {
        c = input.tick();
        ++ticks;
    } while (!c.send && ticks < 100);
    EXPECT_EQ(ticks, 2 * (230 / 16) + 1);  // release ticks, then the stop tick
    EXPECT_TRUE(c.stop);
    EXPECT_EQ(input.state(), ZoomInput::kIdle);
    EXPECT_DOUBLE_EQ(input.accumulator(), 1.0);
}

TEST(ZoomInput, RightButtonDragAndRelease) {
    ZoomInput input(362, 5);
    struct Case { int y; int speed; };
    // 240 high: r = -(y - 120) / 240; s = trunc(362 * r * 2), at least the minimum speed.
    const Case cases[] = {{0, 362}, {120, 0}, {96, 0}, {95, 75}, {60, 181}, {200, -241}, {240, -362}};
    for (const Case& c : cases) EXPECT_EQ(input.speed_for(c.y, 240), c.speed) << c.y;
    EXPECT_EQ(ZoomInput(362, 80).speed_for(95, 240), 80);  // 75 is raised to the minimum
    EXPECT_EQ(ZoomInput(362, 80).speed_for(90, 240), 90);

    input.press({10, 200}, 240);
    auto c = input.tick();
    EXPECT_TRUE(c.send);
    EXPECT_TRUE(c.out);
    EXPECT_EQ(c.speed, 241);
    input.drag({10, 30}, 240);  // still holding: ignored
    EXPECT_EQ(input.state(), ZoomInput::kHoldMouse);
    for (int i = 0; i < 15; ++i) input.tick();
    input.drag({10, 30}, 240);
    c = input.tick();
    EXPECT_TRUE(c.send);
    EXPECT_FALSE(c.out);
    input.release();
    c = input.tick();
    EXPECT_TRUE(c.send);
    EXPECT_TRUE(c.stop);
    EXPECT_EQ(input.state(), ZoomInput::kIdle);
}

TEST(ResolutionSwitch, UpDownAndTurningItselfOff) {
    ResolutionSwitch rs;
    std::string path = "?Resolution=320x240&Quality=Standard";
    rs.set_path(path, true);
    rs.frame_decoded(320);
    EXPECT_EQ(rs.state, ResolutionSwitch::kRunning);
    EXPECT_FALSE(rs.check(path, 320, 240, 4.0));
    ASSERT_TRUE(rs.check(path, 320, 240, 4.2));
    EXPECT_EQ(path, "?Resolution=640x480&Quality=Standard");
    EXPECT_EQ(rs.state, ResolutionSwitch::kCloseRequested);
    rs.state = ResolutionSwitch::kWaitingFrame;
    rs.frame_decoded(640);
    EXPECT_TRUE(rs.automatic);
    ASSERT_TRUE(rs.check(path, 640, 480, 2.0));
    EXPECT_EQ(path, "?Resolution=320x240&Quality=Standard");
    rs.state = ResolutionSwitch::kWaitingFrame;
    rs.frame_decoded(320);
    EXPECT_TRUE(rs.automatic);
    // A camera that keeps sending 320-wide pictures after the switch up turns the change off.
    ASSERT_TRUE(rs.check(path, 320, 240, 5.0));
    rs.state = ResolutionSwitch::kWaitingFrame;
    rs.frame_decoded(320);
    EXPECT_FALSE(rs.automatic);
    EXPECT_FALSE(rs.check(path, 320, 240, 5.0));

    // 160 wide is really 192 wide; the switch up edits the 160 in the path.
    ResolutionSwitch small;
    std::string p2 = "?Resolution=160x120";
    small.set_path(p2, true);
    EXPECT_EQ(small.nominal_width, 192);
    EXPECT_EQ(small.nominal_height, 144);
    small.frame_decoded(192);
    ASSERT_TRUE(small.check(p2, 192, 144, 6.0));
    EXPECT_EQ(p2, "?Resolution=320x240");
}

TEST(ZoomController, CommandsReachTheCameraAndBusyStopsAreRetried) {
    sim::Simulator camera;
    ASSERT_TRUE(camera.start());
    ZoomController zoom({});
    EXPECT_EQ(zoom.queue(100, false, false), -1);  // no camera yet
    zoom.set_camera("127.0.0.1", camera.port(), false);

    auto zoom_requests = [&] {
        std::vector<std::string> lines;
        for (const auto& r : camera.requests())
            if (r.bytes.find("/nphPtzf") != std::string::npos) lines.push_back(r.bytes.substr(0, r.bytes.find("\r\n")));
        return lines;
    };
    auto wait_completed = [&](int n) {
        for (int i = 0; i < 500 && zoom.completed() < n; ++i) std::this_thread::sleep_for(10ms);
        return zoom.completed() >= n;
    };

    ASSERT_EQ(zoom.queue(132, false, false), 0);
    ASSERT_TRUE(wait_completed(1));
    ASSERT_EQ(zoom_requests(), std::vector<std::string>{"GET /nphPtzf?Func=Set&ZoomMag=4200&ZoomSpeed=132&Sync=0 HTTP/1.0"});

    // A busy camera: a stop is tried up to five times, a move once.
    camera.clear_requests();
    camera.set_ptz_busy(2);
    ASSERT_EQ(zoom.queue(0, false, true), 0);
    ASSERT_TRUE(wait_completed(2));
    EXPECT_EQ(zoom_requests(), std::vector<std::string>(3, "GET /nphPtzf?Func=Set&ZoomMag=32768&ZoomSpeed=0&Sync=0 HTTP/1.0"));
    camera.clear_requests();
    camera.set_ptz_busy(2);
    ASSERT_EQ(zoom.queue(1000, true, false), 0);  // speed clamped to the maximum
    ASSERT_TRUE(wait_completed(3));
    EXPECT_EQ(zoom_requests(), std::vector<std::string>{"GET /nphPtzf?Func=Set&ZoomMag=100&ZoomSpeed=362&Sync=0 HTTP/1.0"});
}

// The request lines of the zoom commands the camera received, in order.
std::vector<std::string> zoom_lines(const sim::Simulator& camera) {
    std::vector<std::string> lines;
    for (const auto& r : camera.requests())
        if (r.bytes.find("/nphPtzf") != std::string::npos) lines.push_back(r.bytes.substr(0, r.bytes.find("\r\n")));
    return lines;
}

TEST(ZoomController, AStopIsNeverDroppedWhileASlowCameraHoldsEveryWorker) {
    // The camera answers the first three commands a byte every 5 ms (about half a second each).
    sim::Options options;
    sim::Fault slow;
    slow.kind = sim::FaultKind::Drip;
    slow.path = "/nphPtzf";
    slow.interval_ms = 5;
    slow.count = 3;
    options.faults.push_back(slow);
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    ZoomController zoom({});
    zoom.set_camera("127.0.0.1", camera.port(), false);

    for (int speed : {100, 200, 300}) ASSERT_EQ(zoom.queue(speed, false, false), 0);
    ASSERT_EQ(zoom.queue(50, true, false), 0);  // a move with every worker busy: dropped
    ASSERT_EQ(zoom.queue(0, false, true), 0);   // the stop waits for the first free worker
    ASSERT_EQ(zoom.queue(0, false, true), 0);   // and a second stop meanwhile is the same one
    for (int i = 0; i < 1000 && zoom.completed() < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(zoom.completed(), 4);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(zoom.completed(), 4);
    const std::vector<std::string> lines = zoom_lines(camera);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "GET /nphPtzf?Func=Set&ZoomMag=32768&ZoomSpeed=0&Sync=0 HTTP/1.0");
    // The three moves in; the dropped move out never went.
    for (int i = 0; i < 3; ++i) EXPECT_NE(lines[i].find("?Func=Set&ZoomMag=4200&ZoomSpeed="), std::string::npos) << lines[i];
}

TEST(ZoomController, TeardownAbortsACommandTheCameraNeverAnswers) {
    sim::Options options;
    sim::Fault silent;
    silent.kind = sim::FaultKind::Stall;  // the request is read, no byte of an answer comes
    silent.path = "/nphPtzf";
    options.faults.push_back(silent);
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    auto zoom = std::make_unique<ZoomController>(ZoomController::Limits{});
    zoom->set_camera("127.0.0.1", camera.port(), false);
    ASSERT_EQ(zoom->queue(0, false, true), 0);  // a stop: the one command tried more than once
    for (int i = 0; i < 500 && zoom_lines(camera).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(zoom_lines(camera).size(), 1u);
    // The HTTP client would wait 30 s for the answer; closing the page must not.
    auto gone = std::async(std::launch::async, [&] { zoom.reset(); });
    EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);
    gone.wait();
    EXPECT_EQ(zoom_lines(camera).size(), 1u) << "not tried again while going";
}

}  // namespace
}  // namespace cam::viewer

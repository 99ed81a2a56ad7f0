// The live view as a user gets it: the camera simulator, the host program and the Viewlink
// control library, each as it ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "host/tests/host_fixture.h"
#include "platform/gfx/png.h"
#include "sim/sim.h"

namespace cam {
namespace {

using host::test::ProgramRun;
using host::test::ScopedEnv;
using host::test::TempDir;

class LiveView : public ::testing::Test {
protected:
    LiveView() : config_("XDG_CONFIG_HOME", dir_.path() + "/config"), home_("HOME", dir_.path()) {}

    ProgramRun camhost(const std::vector<std::string>& args) {
        return host::test::run_program(CAMHOST_PATH, args, "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy", dir_);
    }

    TempDir dir_;
    ScopedEnv config_;
    ScopedEnv home_;
};

TEST_F(LiveView, TheSimulatorsLivePageShowsMovingPicturesInTheHost) {
    sim::Simulator camera;
    ASSERT_TRUE(camera.start());
    ASSERT_EQ(camhost({"--register", VIEWLINK_PATH}).status, 0);

    const std::string first = dir_.path() + "/first.png", later = dir_.path() + "/later.png";
    const ProgramRun run = camhost({"--headless", "--run-for", "3", "--snapshot", "1.5:" + first, "--snapshot",
                                 "2.5:" + later, camera.url("/ImageViewer?Resolution=320x240")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("\"viewlink.ImageCtrl.1\" is not registered"), std::string::npos) << run.err;

    // The control asked for the stream as the camera expects it.
    bool streamed = false;
    for (const auto& r : camera.requests())
        streamed = streamed || r.bytes.rfind("GET http://127.0.0.1:" + std::to_string(camera.port()) +
                                                 "/nphMotionJpeg?Resolution=320x240 HTTP/1.1\r\n", 0) == 0;
    EXPECT_TRUE(streamed);

    // A picture, not the white "Connecting..." page: the test pattern has many colours.
    auto a = gfx::read_png(first);
    auto b = gfx::read_png(later);
    ASSERT_TRUE(a && b);
    std::set<gfx::Color> colours;
    for (int y = 0; y < 240; y += 8)
        for (int x = 0; x < 320; x += 8) colours.insert(a->pixel(x, y) & 0xF0F0F0);
    EXPECT_GT(colours.size(), 5u);
    // ... and it moves: the two snapshots differ inside the control's place.
    int differing = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) differing += a->pixel(x, y) != b->pixel(x, y);
    EXPECT_GT(differing, 100);
}

TEST_F(LiveView, AStreamTheCameraRefusesShowsTheErrorCode) {
    sim::Options options;
    options.faults.push_back(*sim::parse_fault("kind=503,path=/nphMotionJpeg"));
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    ASSERT_EQ(camhost({"--register", VIEWLINK_PATH}).status, 0);
    const std::string shot = dir_.path() + "/error.png";
    const ProgramRun run = camhost({"--headless", "--run-for", "2", "--snapshot", "1.5:" + shot,
                                 camera.url("/ImageViewer?Resolution=320x240")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto png = gfx::read_png(shot);
    ASSERT_TRUE(png);
    // White with dark text: mostly white, and a line of text longer than "Connecting..." would be.
    int white = 0, dark = 0, rightmost = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 320; ++x) {
            const gfx::Color c = png->pixel(x, y);
            white += c == 0xFFFFFF;
            if (gfx::red(c) < 100 && gfx::green(c) < 100 && gfx::blue(c) < 100) {
                ++dark;
                rightmost = std::max(rightmost, x);
            }
        }
    EXPECT_GT(white, 320 * 40 / 2);
    EXPECT_GT(dark, 10);
    EXPECT_GT(rightmost, 130);  // " Error Code(4000 / 0)" reaches about 160; "Connecting..." stops near 90
}

}  // namespace
}  // namespace cam

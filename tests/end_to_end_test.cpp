// The live view as a user gets it: the camera simulator, the host program and the Viewlink
// control library, each as it ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <set>
#include <thread>

#include "host/tests/host_fixture.h"
#include "platform/gfx/png.h"
#include "sim/rtsp_process.h"
#include "sim/sim.h"
#ifdef EARLINK_PATH
#include "audio/g726.h"
#endif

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

#ifdef EARLINK_PATH
// The rising zero crossings per second of packed G.726 codes decoded as the camera would play them
// (the first quarter left out while the coder settles).
double tone_hz(const std::string& codes) {
    std::vector<uint8_t> pcm(codes.size() * 16);
    audio::G726Decoder decoder;
    decoder.Decode({reinterpret_cast<const uint8_t*>(codes.data()), codes.size()}, pcm);
    const size_t samples = pcm.size() / 2, from = samples / 4;
    int crossings = 0, previous = 0;
    for (size_t i = from; i < samples; ++i) {
        const int v = int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        crossings += previous < 0 && v >= 0;
        previous = v;
    }
    return samples > from ? crossings * 32000.0 / double(samples - from) : 0;
}

// The audio strip as the demo runs it: camhost clicks the talk button, SDL's disk driver captures a
// tone from a file, the camera records the upload; the camera's "Stop" then returns the strip to
// listening on the same connection.
TEST_F(LiveView, TheTalkButtonSendsTheMicrophoneAndTheCamerasStopReturnsToListening) {
    sim::Options options;
    options.audio.permission = "Output:enable;Input:enable";
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    ASSERT_EQ(camhost({"--register", EARLINK_PATH}).status, 0);

    const std::string mic = dir_.path() + "/mic.raw";  // 20 s of 440 Hz, 8 kHz 16-bit mono
    {
        std::ofstream out(mic, std::ios::binary);
        for (int i = 0; i < 8000 * 20; ++i) {
            const auto v = int16_t(std::lround(9000 * std::sin(2 * std::numbers::pi * 440 * i / 8000)));
            out.put(char(v & 0xFF)).put(char((v >> 8) & 0xFF));
        }
    }
    // Once a second of the microphone arrived, the camera says "Stop" and watches what follows.
    uint64_t at_stop = 0, later = 0;
    size_t streams_after = 0;
    std::thread camera_side([&] {
        if (!camera.wait_for_upload(4000, std::chrono::seconds(30))) return;
        camera.send_audio_control("Stop");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the part is on its way
        for (const auto& u : camera.audio_uploads()) at_stop += u.total;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (const auto& u : camera.audio_uploads()) later += u.total;
        streams_after = camera.active_audio_streams();
    });
    // SDL keeps an error buffer per thread that opens a disk device and never frees it when a
    // thread of ours ends: the leak checker is told to look past SDL's own allocations.
    const std::string sdl_leaks = dir_.write("lsan.supp", "leak:libSDL2\n");
    const ProgramRun run = host::test::run_program(
        CAMHOST_PATH, {"--headless", "--run-for", "9", "--click", "2:EarlinkCtrl:14,12",
                       camera.url("/ImageViewer?Resolution=320x240")},
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIOFILEIN=" + mic +
            " LSAN_OPTIONS=suppressions=" + sdl_leaks,
        dir_);
    camera_side.join();
    ASSERT_EQ(run.status, 0) << run.err;

    const auto uploads = camera.audio_uploads();
    ASSERT_EQ(uploads.size(), 1u);  // one audio connection for listening, talking and listening again
    EXPECT_GE(uploads[0].total, 4000u);
    EXPECT_EQ(uploads[0].total % 800, 0u);  // 800-byte writes
    EXPECT_NEAR(tone_hz(uploads[0].codes), 440.0, 8.0);
    EXPECT_GT(at_stop, 0u);
    EXPECT_EQ(later, at_stop);       // talking ended with the camera's "Stop" ...
    EXPECT_EQ(streams_after, 1u);    // ... and the strip went on listening
}
#endif

#if defined(EARLINK_PATH) && defined(FLOWLINK_PATH)
// The camera's all-in-one page: the Motion-JPEG live view and the MPEG-4 player side by side,
// the audio strip under them. Both pictures move, and the player's status bar shows the camera's
// name once the page's click handler sets it while playing.
TEST_F(LiveView, TheAllInOnePageShowsTheThreeControlsWithMovingPictures) {
  sim::RtspProcess rtsp;
  std::string error;
  if (!rtsp.start({}, &error)) GTEST_SKIP() << "camsim-rtsp did not start: " << error;
  sim::Options options;
  options.rtsp_base = [&] { return rtsp.url(""); };
  sim::Simulator camera(options);
  ASSERT_TRUE(camera.start(&error)) << error;
  for (const char* library : {VIEWLINK_PATH, EARLINK_PATH, FLOWLINK_PATH})
    ASSERT_EQ(camhost({"--register", library}).status, 0) << library;

  const std::string first = dir_.path() + "/first.png", later = dir_.path() + "/later.png",
                    named = dir_.path() + "/named.png";
  // SDL's error buffer of the threads that open sound devices, as above.
  const std::string sdl_leaks = dir_.write("lsan.supp", "leak:libSDL2\n");
  const ProgramRun run = host::test::run_program(
      CAMHOST_PATH,
      {"--headless", "--run-for", "9", "--snapshot", "4:" + first, "--snapshot", "5:" + later, "--click",
       "6:Player:160,100", "--snapshot", "8:" + named,
       camera.url("/ImageViewerAllInOne?Resolution=320x240&CameraName=Camera%20at%20the%20north%20gate")},
      "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" + sdl_leaks, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("is not registered"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Player.DisplayWndClicked("), std::string::npos) << run.out;  // it was playing

  auto a = gfx::read_png(first);
  auto b = gfx::read_png(later);
  auto c = gfx::read_png(named);
  ASSERT_TRUE(a && b && c);
  ASSERT_GE(a->width(), 654);
  ASSERT_GE(a->height(), 330);
  // The host's layout: the live view at (8, 8), 320x240; the player 6 pixels to its right, its
  // display under a 30-pixel top row, its status bar under the display; the strip under both.
  struct Area {
    const char* what;
    int left, top, right, bottom;
  };
  const Area live{"Motion-JPEG view", 8, 8, 328, 248}, video{"MPEG-4 display", 334, 38, 654, 278},
      status{"status text", 354, 280, 654, 296}, strip{"audio strip", 8, 304, 158, 328};
  auto count = [](const gfx::Surface& s, const Area& r, auto&& test) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += test(s.pixel(x, y), x, y);
    return n;
  };
  for (const Area& r : {live, video}) {
    EXPECT_GT(count(*a, r, [&](gfx::Color p, int x, int y) { return p != b->pixel(x, y); }), 100)
        << r.what << " does not move";
  }
  // The MPEG-4 picture: a dark field with a bright ball, not the idle grey.
  EXPECT_GT(count(*b, video, [](gfx::Color p, int, int) { return gfx::red(p) < 60 && gfx::green(p) < 60; }),
            20000);
  // The strip's buttons and slider, not an empty page.
  std::set<gfx::Color> strip_colours;
  count(*b, strip, [&](gfx::Color p, int, int) { return strip_colours.insert(p & 0xF0F0F0).second; });
  EXPECT_GT(strip_colours.size(), 3u);
  // The status text: the long camera name after the click, whose ink reaches much further right
  // than anything shown before it (nothing, or the connection's kind "RTP Unicast").
  auto ink_right = [&](const gfx::Surface& s) {
    int right = 0;
    count(s, status, [&](gfx::Color p, int x, int) {
      if (gfx::red(p) < 80 && gfx::green(p) < 80 && gfx::blue(p) < 80) right = std::max(right, x);
      return false;
    });
    return right - status.left;
  };
  EXPECT_LT(ink_right(*b), 100);
  EXPECT_GT(ink_right(*c), 140);
}
#endif

}  // namespace
}  // namespace cam

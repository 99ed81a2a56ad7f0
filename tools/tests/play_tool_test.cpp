// camtool play against the simulator's RTSP server: the engine's messages in order, pictures
// drawn, sound played and a snapshot that shows the picture; wrong usage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gfx/png.h"
#include "platform/sound/sound.h"
#include "sim/rtsp_process.h"
#include "tools/camtool.h"

namespace {

// Runs camtool in the same process with string streams. It always copies stdout to out_text,
// copies stderr only when err_text is given, and returns the exit status.
int RunTool(std::vector<std::string> args, std::string* out_text, std::string* err_text = nullptr) {
  std::ostringstream out, err;
  const int status = cam::tools::RunCamtool(args, out, err);
  *out_text = out.str();
  if (err_text) *err_text = err.str();
  return status;
}

TEST(PlayTool, PlaysAStreamAndWritesASnapshot) {
  // The in-memory sound card, played in real time.
  auto card = std::make_shared<cam::sound::MemoryDriver>();
  cam::sound::set_driver(card);
  std::atomic<bool> quit{false};
  // Advances the in-memory card by 10 after each 10 ms sleep, so queued sound drains at about
  // real-time pace and the player's blocks come back done.
  std::thread pump([&] {
    while (!quit) {
      card->advance(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Stop is declared after quit and pump, so its destructor runs before they go away, on every
  // exit including GTEST_SKIP and a failed ASSERT. It joins the pump and clears the global driver.
  struct Stop {
    std::atomic<bool>& quit;
    std::thread& pump;
    ~Stop() {
      quit = true;
      pump.join();
      cam::sound::set_driver(nullptr);
    }
  } stop{quit, pump};

  cam::sim::RtspProcess server;
  std::string error;
  // If the simulator cannot start, the test is skipped rather than failed.
  if (!server.start({}, &error)) GTEST_SKIP() << "camsim-rtsp did not start: " << error;
  const std::string png = ::testing::TempDir() + "camtool_play.png";
  std::string out, err;
  ASSERT_EQ(RunTool({"play", server.url("/mpeg4"), "--transport", "http", "--seconds", "2", "--snapshot", png}, &out, &err),
            0) << out << err;
  // Ready, playing, stopped, closed; the size first.
  EXPECT_EQ(out.rfind("EMP_WM_RESIZE 320 240\nEMP_WM_API_SUCCESS 1\nEMP_WM_API_SUCCESS 3\n", 0), 0u) << out;
  EXPECT_NE(out.find("EMP_WM_API_SUCCESS 5\nEMP_WM_API_SUCCESS 6\nframes drawn "), std::string::npos) << out;
  unsigned frames = 0;
  // The number is parsed from where "frames drawn " begins. Two seconds of play must draw at least
  // 10 frames.
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("frames drawn "), "frames drawn %u", &frames), 1);
  EXPECT_GE(frames, 10u);
  unsigned blocks = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("audio blocks played "), "audio blocks played %u", &blocks), 1);
  EXPECT_GE(blocks, 4u);

  std::optional<cam::gfx::Surface> read = cam::gfx::read_png(png);
  ASSERT_TRUE(read);
  const cam::gfx::Surface& shot = *read;
  ASSERT_EQ(shot.width(), 320);
  ASSERT_EQ(shot.height(), 240);
  // The test pattern: a light ball on black, not an empty window.
  int bright = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) bright += (shot.pixel(x, y) & 0xFF) > 128;
  EXPECT_GT(bright, 100);
  std::remove(png.c_str());
}

TEST(PlayTool, WrongUsage) {
  std::string out, err;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"play"}, {"play", "http://127.0.0.1/x"}, {"play", "rtsp://127.0.0.1:1/x", "--transport", "tcp"},
           {"play", "rtsp://127.0.0.1:1/x", "--seconds"}}) {
    // No URL, an http URL, transport tcp, and --seconds with no value must each give usage status
    // 2. args.back() names the failing case.
    EXPECT_EQ(RunTool(args, &out, &err), 2) << args.back();
  }
}

}  // namespace

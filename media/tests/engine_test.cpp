// The streaming engine on the real pipeline against the simulator's RTSP server: the window
// messages a session posts, in order, over each transport; pictures drawn and the tone played on
// the in-memory sound card; streams without audio or video; no sound device; a selection that
// fails; and the operations' guards.
#include "media/stream_engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/trace/trace.h"
#include "sim/rtsp_process.h"

namespace cam::media {
namespace {

using namespace std::chrono_literals;

// One message the notification window received; the defaulted comparison covers id and both
// arguments, so a test can check the exact order and values the engine posted.
struct Msg {
  uint32_t id;
  intptr_t wparam;
  intptr_t lparam;
  bool operator==(const Msg&) const = default;
};
// Prints the id as its offset from WM_USER, so a failed expectation shows, for example, a playing
// success as "{102+U, 3, 0}".
std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.id - win::WM_USER << "+U, " << m.wparam << ", " << m.lparam << "}";
}

// Width travels in wparam and height in lparam, as the engine sends EMP_WM_RESIZE.
Msg Resize(int w, int h) { return {EMP_WM_RESIZE, w, h}; }
Msg Success(int code) { return {EMP_WM_API_SUCCESS, code, 0}; }

// The sound card plays in real time on a thread of its own while a test runs.
class CardPump {
 public:
  // The driver is installed globally, so the pump must exist before the engine creates its audio
  // output. Each test therefore declares it before the engine, which also means the engine is
  // destroyed first while the card is still in place. Passing false gives a card with no output
  // device.
  explicit CardPump(bool with_output) {
    card_ = std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{with_output, true, 10});
    sound::set_driver(card_);
    // Advancing the card 10 ms for every 10 ms slept keeps playback roughly in real time, so the
    // decoder is paced as it would be by a device.
    thread_ = std::thread([this] {
      while (!quit_) {
        card_->advance(10);
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  // The thread is stopped and joined before the global driver is removed.
  ~CardPump() {
    quit_ = true;
    thread_.join();
    sound::set_driver(nullptr);
  }
  std::vector<uint8_t> played() const { return card_->played(); }

 private:
  std::shared_ptr<sound::MemoryDriver> card_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// Share of a 32000/s signal's energy at `hz` (Goertzel), from its first loud sample on.
double Purity(const std::vector<uint8_t>& bytes, double hz) {
  // The bytes are read as little-endian 16-bit samples, and an odd trailing byte is dropped.
  std::vector<double> x;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) x.push_back(int16_t(bytes[i] | (bytes[i + 1] << 8)));
  size_t start = 0;
  while (start < x.size() && std::abs(x[start]) < 200) ++start;
  // The skip is 4000 samples (125 ms at 32000/s), and the check then needs 16000 samples (half a
  // second). With fewer, the result is 0.
  start += 4000;  // past the coder's settling
  if (x.size() < start + 16000) return 0;
  const double w = 2 * M_PI * hz / 32000;
  double s1 = 0, s2 = 0, energy = 0;
  const size_t n = 16000;
  for (size_t i = start; i < start + n; ++i) {
    double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x[i] * x[i];
  }
  // This is the Goertzel power at `hz` against the total energy. For a pure sine of amplitude A it
  // gives about (n·A/2)²·2 / (n·n·A²/2) = 1. At 1000 Hz the 16000 samples hold exactly 500 cycles,
  // so the bin is exact.
  return energy > 0 ? 2 * (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (n * energy) : 0;
}

class EngineTest : public ::testing::Test {
 protected:
  // The server starts once for the whole suite. If it fails, server_ stays null and SetUp skips
  // every test with the recorded error.
  static void SetUpTestSuite() {
    ::setenv("CAM_HEADLESS", "1", 1);
    server_ = new sim::RtspProcess;
    if (!server_->start({}, &start_error_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "camsim-rtsp did not start: " << start_error_;
    win::WindowSpec spec;
    spec.rect = {0, 0, 100, 100};
    spec.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) -> win::LResult {
      // Only EMP_WM_RESIZE and the range EMP_WM_API_ERROR through EMP_WM_PERMISSION (+101 to +105)
      // are recorded; +11 to +100 are ignored. Every message still reaches default_proc.
      if (msg >= EMP_WM_RESIZE && msg <= EMP_WM_PERMISSION && (msg == EMP_WM_RESIZE || msg >= EMP_WM_API_ERROR)) {
        messages_.push_back({msg, static_cast<intptr_t>(wp), lp});
      }
      return win::default_proc(h, msg, wp, lp);
    };
    notify_ = win::create_window(spec);
    win::WindowSpec video;
    video.rect = {0, 0, 320, 240};
    video_ = win::create_window(video);
    ASSERT_NE(notify_, 0u);
    ASSERT_NE(video_, 0u);
  }
  void TearDown() override {
    if (notify_) win::destroy_window(notify_);
    if (video_) win::destroy_window(video_);
  }
  // Every wait in these tests goes through the window layer's run_until, with a 15 s default.
  bool Until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
    return win::run_until(pred, timeout);
  }
  // Opens, sets the volume as the player does once ready, and plays.
  void OpenAndPlay(StreamEngine& engine, const std::string& mount, uint32_t mode) {
    ASSERT_EQ(engine.Init(notify_), 1u);
    // A result of 1 only means the open was started. Readiness or failure arrives later, so Play
    // waits for kEngineReady.
    ASSERT_EQ(engine.OpenUrl(server_->url(mount).c_str(), mode, video_), 1u);
    ASSERT_TRUE(Until([&] { return engine.GetState() == kEngineReady; })) << "state " << engine.GetState();
    // Level 0 dB is a gain of 1.0 on the audio output.
    engine.SetVolume(0);
    ASSERT_EQ(engine.Play(), 1u);
    ASSERT_TRUE(Until([&] { return engine.GetState() == kEnginePlaying; }));
  }

  static sim::RtspProcess* server_;
  static std::string start_error_;
  win::Handle notify_ = 0, video_ = 0;
  std::vector<Msg> messages_;
};
sim::RtspProcess* EngineTest::server_ = nullptr;
std::string EngineTest::start_error_;

// A whole session: open, select, play, pause, play, stop, close; the messages exactly in order.
void RunSession(EngineTest& t, const std::function<bool(const std::function<bool()>&)>& until,
                const std::string& url, uint32_t mode, win::Handle notify, win::Handle video,
                std::vector<Msg>& messages, int width, int height) {
  // The card is declared before the engine so the engine is torn down while the driver is still
  // installed.
  CardPump card(true);
  StreamEngine engine;
  ASSERT_EQ(engine.Init(notify), 1u);
  ASSERT_EQ(engine.OpenUrl(url.c_str(), mode, video), 1u);
  ASSERT_TRUE(until([&] { return engine.GetState() == kEngineReady; })) << "last error " << engine.last_error();
  EXPECT_EQ(engine.HasVideo(), 1u);
  EXPECT_EQ(engine.HasAudio(), 1u);
  EXPECT_EQ(engine.GetStreamRate(), 32u);  // the audio's 32 kbit/s beats the picture rate
  engine.SetVolume(0);
  ASSERT_EQ(engine.Play(), 1u);
  ASSERT_TRUE(until([&] { return engine.GetState() == kEnginePlaying; }));
  // 32000 16-bit samples per second is 64000 bytes per second, so this waits for two seconds of
  // sound. That covers Purity's need of 20000 samples (40000 bytes) past the first loud one.
  ASSERT_TRUE(until([&] { return engine.GetRenderedFrames() >= 15 && card.played().size() > 64000 * 2; }))
      << engine.GetRenderedFrames() << " frames, " << card.played().size() << " bytes played";
  int w = 0, h = 0;
  EXPECT_EQ(engine.GetVideoSize(&w, &h), 1u);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  // Requires more than 90 % of the played energy to lie at 1 kHz.
  EXPECT_GT(Purity(card.played(), 1000), 0.9);
  EXPECT_GT(engine.GetPlaybackPos(), 0u);

  ASSERT_EQ(engine.Pause(), 1u);
  ASSERT_TRUE(until([&] { return engine.GetState() == kEnginePaused; }));
  ASSERT_EQ(engine.Play(), 1u);
  ASSERT_TRUE(until([&] { return engine.GetState() == kEnginePlaying; }));
  const uint32_t frames = engine.GetRenderedFrames();
  // Five new frames show that rendering really resumed after the pause.
  ASSERT_TRUE(until([&] { return engine.GetRenderedFrames() >= frames + 5; }));
  ASSERT_EQ(engine.Stop(), 1u);
  // Stop returns only after polling the state back to kEngineReady, so no wait is needed here.
  EXPECT_EQ(engine.GetState(), kEngineReady);
  ASSERT_EQ(engine.Close(), 1u);
  // Close leaves the engine at kEngineInitialised, not kEngineNone, so the same engine can open
  // again.
  ASSERT_TRUE(until([&] { return engine.GetState() == kEngineInitialised; }));
  // The wait's result is ignored so that the comparison below shows whatever did arrive. The codes
  // are: ready 1, playing 3, paused 4, playing 3, stopped 5 and closed 6.
  until([&] { return messages.size() >= 7; });
  EXPECT_EQ(messages, (std::vector<Msg>{Resize(width, height), Success(1), Success(3), Success(4), Success(3),
                                        Success(5), Success(6)}));
}

struct Case {
  const char* mount;
  uint32_t mode;
  int width, height;
};

TEST_F(EngineTest, SessionPostsTheMessagesInOrderOverEachTransport) {
  const Case cases[] = {
      {"/mpeg4", EMRS_MODE_UDP, 320, 240},
      {"/mpeg4", EMRS_MODE_HTTP, 320, 240},
      {"/h263", EMRS_MODE_HTTP, 352, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mount) + " mode " + std::to_string(c.mode));
    messages_.clear();
    // RunSession is a free function, so the fixture's Until is passed in as a lambda.
    RunSession(*this, [&](const std::function<bool()>& p) { return Until(p); }, server_->url(c.mount), c.mode,
               notify_, video_, messages_, c.width, c.height);
  }
}

// Multicast needs a route on the loopback device: the test runs itself again in a network
// namespace of its own.
TEST_F(EngineTest, SessionOverMulticast) {
  // This is the re-executed child. Its own SetUpTestSuite started the server inside the namespace,
  // where the multicast route exists.
  if (std::getenv("CAM_IN_NETNS")) {
    RunSession(*this, [&](const std::function<bool()>& p) { return Until(p); }, server_->url("/mpeg4"),
               EMRS_MODE_MULTICAST, notify_, video_, messages_, 320, 240);
    return;
  }
  // A probe: if unshare cannot create a network namespace here, the test is skipped rather than
  // failed.
  if (std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "network namespaces are not permitted here";
  char self[4096];
  // readlink does not terminate the string, hence the one byte kept free and the explicit zero.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string log = ::testing::TempDir() + "cam_engine_mcast.log";
  std::string command = "unshare -n sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && "
                        "CAM_IN_NETNS=1 exec \"" + std::string(self) +
                        "\" --gtest_filter=EngineTest.SessionOverMulticast' > " + log + " 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status; success means a normal exit with code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see " << log;
}

TEST_F(EngineTest, StreamsWithoutAudioOrVideo) {
  {
    SCOPED_TRACE("video only");
    CardPump card(true);
    StreamEngine engine;
    OpenAndPlay(engine, "/video", EMRS_MODE_HTTP);
    Until([&] { return messages_.size() >= 4; });
    ASSERT_GE(messages_.size(), 4u);
    // The permission is posted before the size is sent; the size may still overtake it.
    std::vector<Msg> first(messages_.begin(), messages_.begin() + 2);
    EXPECT_TRUE((first == std::vector<Msg>{Resize(352, 288), {EMP_WM_PERMISSION, 0, 0}}) ||
                (first == std::vector<Msg>{{EMP_WM_PERMISSION, 0, 0}, Resize(352, 288)}))
        << first[0] << first[1];
    // The ready success follows the two messages of either order.
    EXPECT_EQ(messages_[2], Success(1));
    EXPECT_EQ(engine.HasAudio(), 0u);
    // Without an audio output the volume reads 0.
    EXPECT_EQ(engine.GetVolume(), 0u);  // no audio output
  }
  win::pump_pending();  // the first engine's last messages
  messages_.clear();
  {
    SCOPED_TRACE("audio only");
    CardPump card(true);
    StreamEngine engine;
    OpenAndPlay(engine, "/audio", EMRS_MODE_HTTP);
    ASSERT_TRUE(Until([&] { return card.played().size() > 64000 * 2; }));
    // Even an audio-only stream sends a resize first, with the size 320×240.
    EXPECT_EQ(messages_.front(), Resize(320, 240));
    EXPECT_EQ(engine.HasVideo(), 0u);
    int w = 0, h = 0;
    EXPECT_EQ(engine.GetVideoSize(&w, &h), 0u);  // no renderer
    EXPECT_GT(Purity(card.played(), 1000), 0.9);
  }
}

TEST_F(EngineTest, WithoutASoundDeviceVideoStillPlays) {
  CardPump card(false);
  StreamEngine engine;
  OpenAndPlay(engine, "/mpeg4", EMRS_MODE_HTTP);
  ASSERT_TRUE(Until([&] { return engine.GetRenderedFrames() >= 10; }));
  // Permission code 2 means no sound device, yet HasAudio stays 1 because the stream itself
  // carries audio.
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), Msg{EMP_WM_PERMISSION, 2, 0}), messages_.end());
  EXPECT_EQ(engine.HasAudio(), 1u);
}

TEST_F(EngineTest, AFailedSelectionPostsOpenError) {
  CardPump card(true);
  MediaFactory factory;
  // A captureless lambda converts to the factory's function pointer. Failing the audio output
  // makes the stream selection fail.
  factory.create_audio_output = [](const AudioFormat*, AudioOutput** out) {
    *out = nullptr;
    return kErrFailed;
  };
  trace::Capture traces;
  StreamEngine engine(factory);
  ASSERT_EQ(engine.Init(notify_), 1u);
  ASSERT_EQ(engine.OpenUrl(server_->url("/mpeg4").c_str(), EMRS_MODE_HTTP, video_), 1u);
  ASSERT_TRUE(Until([&] { return !messages_.empty(); }));
  // Exactly one message is expected: no resize and no success.
  EXPECT_EQ(messages_, (std::vector<Msg>{{EMP_WM_API_ERROR, 1, 0}}));
  EXPECT_TRUE(Until([&] { return traces.contains("!!!! Open Error(1)\n"); }));  // traced after the post
  // last_error keeps the factory's own failure code, not the 1 that was posted.
  EXPECT_EQ(engine.last_error(), uint32_t(kErrFailed));
  // A camera path that does not exist fails the open itself: the open's code.
  messages_.clear();
  StreamEngine other;
  ASSERT_EQ(other.Init(notify_), 1u);
  // The open of a missing path is still accepted. Its failure arrives only as the posted error.
  ASSERT_EQ(other.OpenUrl(server_->url("/missing").c_str(), EMRS_MODE_HTTP, video_), 1u);
  ASSERT_TRUE(Until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_, (std::vector<Msg>{{EMP_WM_API_ERROR, 1, 0}}));
}

TEST_F(EngineTest, OpenWhilePlayingClosesFirst) {
  CardPump card(true);
  StreamEngine engine;
  OpenAndPlay(engine, "/mpeg4", EMRS_MODE_HTTP);
  // Playing: the close waits for a stop that nobody asked for, and fails after 2.5 s.
  EXPECT_EQ(engine.OpenUrl(server_->url("/video").c_str(), EMRS_MODE_HTTP, video_), 0u);
  ASSERT_EQ(engine.Stop(), 1u);
  // After the stop, the engine is ready again and can open anew.
  ASSERT_EQ(engine.OpenUrl(server_->url("/video").c_str(), EMRS_MODE_HTTP, video_), 1u);
  // A HasAudio of 0 shows that the video-only session replaced the old one.
  ASSERT_TRUE(Until([&] { return engine.GetState() == kEngineReady && engine.HasAudio() == 0; }));
  EXPECT_STREQ(engine.GetUrl(), server_->url("/video").c_str());
}

TEST_F(EngineTest, GuardsWithoutASession) {
  StreamEngine engine;
  // Before Init every operation is guarded and returns 0, except StartRecording.
  EXPECT_EQ(engine.GetBufferPos(), 0u);
  EXPECT_EQ(engine.Play(), 0u);
  EXPECT_EQ(engine.Stop(), 0u);  // no library instance
  EXPECT_EQ(engine.OpenUrl("rtsp://127.0.0.1:1/x", 0, video_), 0u);
  EXPECT_EQ(engine.DisplayCurrentFrame(), 0);
  EXPECT_EQ(engine.GetZoom(nullptr), 0u);
  EXPECT_EQ(engine.StartRecording("/tmp/x.mkv"), 1u);  // nothing to record: true, nothing done
  ASSERT_EQ(engine.Init(notify_), 1u);
  EXPECT_EQ(engine.Stop(), 1u);   // initialised: nothing to stop
  EXPECT_EQ(engine.Close(), 1u);
  EXPECT_EQ(engine.Pause(), 0u);
  // A null URL or a null video window is refused with 0, even after Init.
  EXPECT_EQ(engine.OpenUrl(nullptr, 0, video_), 0u);
  EXPECT_EQ(engine.OpenUrl("rtsp://127.0.0.1:1/x", 0, 0), 0u);

  engine.SetCredentials("a-user-name-longer-than-15", "pw");
  engine.SetCredentials(nullptr, nullptr);  // keeps both
  // The first 16-bit word, read little-endian, is 2, so the block is kept. The other block starts
  // with 1 and leaves the proxy empty.
  uint8_t v4[16] = {2, 0, 0x1F, 0x90, 127, 0, 0, 1};
  uint8_t other[16] = {1, 0, 9, 9};
  engine.SetProxyAddress(other, sizeof other);
  EXPECT_EQ(engine.open_params().proxy[0], 0);
  engine.SetProxyAddress(v4, sizeof v4);
  EXPECT_EQ(std::memcmp(engine.open_params().proxy, v4, sizeof v4), 0);
  // Credentials go into the open block (the open itself fails on the closed port).
  ASSERT_EQ(engine.OpenUrl("rtsp://127.0.0.1:1/x", EMRS_MODE_UDP, video_), 1u);
  // The 26-character name is cut to 15 characters plus the terminator.
  EXPECT_STREQ(engine.open_params().user, "a-user-name-lon");
  EXPECT_STREQ(engine.open_params().password, "pw");
  EXPECT_EQ(engine.open_params().has_credentials, 1);
  EXPECT_EQ(engine.open_params().word12, 3u);
  EXPECT_EQ(engine.open_params().word32, 1u);
  // The closed port fails the open, which is reported as error 1.
  ASSERT_TRUE(Until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.front(), (Msg{EMP_WM_API_ERROR, 1, 0}));
}

}  // namespace
}  // namespace cam::media

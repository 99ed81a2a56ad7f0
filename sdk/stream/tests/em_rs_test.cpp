// The streaming library against the simulator's RTSP server (camsim-rtsp) on loopback: sessions
// over each transport, the units the decoders get, the G.726 tone in both packings, stalls,
// recording and the calls' errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/g726.h"
#include "sdk/stream/em_rs.h"
#include "sdk/stream/open_url.h"
#include "sim/rtsp_process.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;

// A stream decoder that keeps what it is given.
struct TestDecoder {
  EmRsDecoder base{};
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint32_t> stamps;
  std::vector<int> controls;
  std::atomic<int> count{0};
  std::atomic<int> redraws{0};

  TestDecoder() {
    base.ops.decode = [](EmRsDecoder* self, const EmRsAccessUnit* u) {
      auto* d = reinterpret_cast<TestDecoder*>(self);
      std::lock_guard lock(d->mutex);
      d->units.emplace_back(u->bytes, u->bytes + u->length);
      d->stamps.push_back(u->time_stamp);
      d->count++;
      return 0;
    };
    base.ops.redraw = [](EmRsDecoder* self) {
      reinterpret_cast<TestDecoder*>(self)->redraws++;
      return 0;
    };
    base.ops.control = [](EmRsDecoder* self, int command, int) {
      auto* d = reinterpret_cast<TestDecoder*>(self);
      std::lock_guard lock(d->mutex);
      d->controls.push_back(command);
      return 0;
    };
  }
};

struct Result {
  uint32_t tag, kind, status;
};

// One library instance and everything its callbacks reported.
class Session {
 public:
  explicit Session(uint32_t stall_ms = 0) {
    EmRsInitBlock block{};
    block.app_name = "Streaming Sdk 1.0";
    block.event_callback = [](void* user, uint32_t, uint32_t code) {
      auto* s = static_cast<Session*>(user);
      std::lock_guard lock(s->mutex_);
      s->events.push_back(code);
      s->cv_.notify_all();
    };
    block.trans_callback = [](void* user, uint32_t tag, uint32_t status, EmRsTransResult* r) {
      auto* s = static_cast<Session*>(user);
      std::lock_guard lock(s->mutex_);
      s->results.push_back({tag, r->kind, status});
      if (r->kind == EMRS_RESULT_OPEN && r->streams) {
        s->desc = *r->streams;
        if (r->streams->video) s->video = *r->streams->video;
        if (r->streams->audio) s->audio = *r->streams->audio;
      }
      EmRsDelTransResult(r);
      s->cv_.notify_all();
    };
    block.state_callback = [](void* user, uint32_t state) {
      auto* s = static_cast<Session*>(user);
      std::lock_guard lock(s->mutex_);
      s->states.push_back(state);
      s->cv_.notify_all();
    };
    block.event_user = block.trans_user = block.state_user = this;
    block.stall_ms = stall_ms;
    EXPECT_EQ(EmRsInit(&handle, &block), 0);
  }
  ~Session() { EXPECT_EQ(EmRsDeInit(handle), 0); }

  // Waits for the n-th transaction result and returns it.
  Result Wait(size_t n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return results.size() >= n; })) return {0, 99, 99};
    return results[n - 1];
  }
  bool WaitState(uint32_t state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (uint32_t s : states) if (s == state) return true;
      return false;
    });
  }
  std::vector<uint32_t> States() {
    std::lock_guard lock(mutex_);
    return states;
  }

  bool Open(const std::string& url, uint32_t mode, const char* user = nullptr, const char* password = nullptr) {
    EmRsOpenParams p{};
    p.url = url.c_str();
    p.user = user;
    p.password = password;
    p.has_credentials = user ? 1 : 0;
    p.word12 = 3;
    p.word32 = 1;
    p.connection_mode = mode;
    if (EmRsOpenSession(handle, &p, 1) != 0) return false;
    return Wait(results.size() + 1).status == 0;
  }
  bool Select(TestDecoder* video, TestDecoder* audio) {
    EmRsSelectBlock b{};
    b.video.decoder = video ? &video->base : nullptr;
    b.video.count = desc.video_count;
    b.audio.decoder = audio ? &audio->base : nullptr;
    b.audio.count = desc.audio_count;
    size_t n = Count() + 1;
    return EmRsSelectStream(handle, &b, 2) == 0 && Wait(n).status == 0;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return results.size();
  }
  Result Call(int32_t (*fn)(uint32_t, uint32_t), uint32_t tag) {
    size_t n = Count() + 1;
    EXPECT_EQ(fn(handle, tag), 0);
    return Wait(n);
  }

  uint32_t handle = 0;
  EmRsStreamDesc desc{};
  EmRsVideoInfo video{};
  EmRsAudioInfo audio{};
  std::vector<Result> results;
  std::vector<uint32_t> states, events;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class EmRsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new cam::sim::RtspProcess;
    std::string error;
    if (!server_->start({}, &error)) {
      delete server_;
      server_ = nullptr;
      start_error_ = error;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "camsim-rtsp did not start: " << start_error_;
  }
  static cam::sim::RtspProcess* server_;
  static std::string start_error_;
};
cam::sim::RtspProcess* EmRsTest::server_ = nullptr;
std::string EmRsTest::start_error_;

// What the RTSP client is given for an open block's URL: the camera's web address opens the
// tunnel on that same host and port.
TEST(OpenUrl, MapsTheBlocksUrlForItsMode) {
  struct Case {
    const char* url;
    bool tunnel;
    const char* user;
    const char* password;
    const char* want;  // "" refused
  } cases[] = {
      {"rtsp://127.0.0.1:8554/mpeg4", false, "", "", "rtsp://127.0.0.1:8554/mpeg4"},
      {"rtsp://127.0.0.1:8554/mpeg4", true, "", "", "rtsp://127.0.0.1:8554/mpeg4"},
      {"rtsp://cam/mpeg4", false, "", "", "rtsp://cam/mpeg4"},  // the RTSP client's own port
      {"http://127.0.0.1:8080/mpeg4", true, "", "", "rtsp://127.0.0.1:8080/mpeg4"},
      {"HTTP://cam/mpeg4?x=1", true, "", "", "rtsp://cam:80/mpeg4?x=1"},
      {"http://cam:8080", true, "", "", "rtsp://cam:8080/"},
      {"http://[::1]:8080/mpeg4", true, "", "", "rtsp://[::1]:8080/mpeg4"},
      {"http://[::1]/mpeg4", true, "", "", "rtsp://[::1]:80/mpeg4"},
      {"http://cam:8080/mpeg4", true, "viewer", "p@ss:w/rd", "rtsp://viewer:p%40ss%3Aw%2Frd@cam:8080/mpeg4"},
      {"rtsp://cam/a@b", false, "viewer", "pw", "rtsp://viewer:pw@cam/a@b"},  // '@' in the path only
      {"http://own:pw@cam:8080/mpeg4", true, "viewer", "x", "rtsp://own:pw@cam:8080/mpeg4"},
      {"http://cam:8080/mpeg4", false, "", "", ""},  // the web address only tunnels
      {"https://cam/mpeg4", true, "", "", ""},
      {"ftp://cam/mpeg4", true, "", "", ""},
      {"http:///mpeg4", true, "", "", ""},
      {"http://:8080/mpeg4", true, "", "", ""},
      {"http://cam:/mpeg4", true, "", "", ""},
      {"http://cam:0/mpeg4", true, "", "", ""},
      {"http://cam:65536/mpeg4", true, "", "", ""},
      {"http://cam:80x/mpeg4", true, "", "", ""},
      {"http://[::1/mpeg4", true, "", "", ""},
      {"http://cam:8080/mpeg4 RTSP/1.0\r\nX: y", true, "", "", ""},
      {"rtsp://cam/mp eg4", false, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cam::rs::RtspOpenUrl(c.url, c.tunnel, c.user, c.password), c.want) << c.url << " tunnel " << c.tunnel;
  }
}

// The whole life of a session over one connection mode.
void RunSession(const std::string& url, uint32_t mode) {
  TestDecoder video, audio;  // outlive the session's threads
  Session s;
  ASSERT_TRUE(s.Open(url, mode));
  EXPECT_EQ(s.desc.video_count, 1u);
  EXPECT_EQ(s.video.codec, uint32_t(EMRS_CODEC_MPEG4_SP));
  EXPECT_EQ(s.video.width, 320);
  EXPECT_EQ(s.video.height, 240);
  EXPECT_EQ(s.desc.audio_count, 1u);
  EXPECT_EQ(s.audio.codec, uint32_t(EMRS_CODEC_G726));
  EXPECT_EQ(s.audio.sample_rate, 8000u);

  ASSERT_TRUE(s.Select(&video, &audio));
  EXPECT_EQ(video.count.load(), 0) << "units before play";
  EXPECT_EQ(s.Call(EmRsPlay, 3).status, 0u);
  ASSERT_TRUE(WaitFor([&] { return video.count >= 10 && audio.count >= 4; }, 15s))
      << video.count << " video, " << audio.count << " audio units";
  EXPECT_EQ(s.Call(EmRsPause, 4).status, 0u);
  const int paused_at = video.count;
  std::this_thread::sleep_for(600ms);
  EXPECT_LE(video.count - paused_at, 1) << "units delivered while paused";
  EXPECT_EQ(s.Call(EmRsPlay, 3).status, 0u);
  ASSERT_TRUE(WaitFor([&] { return video.count >= paused_at + 5; }, 10s));
  EXPECT_EQ(s.Call(EmRsStop, 5).status, 0u);
  EXPECT_EQ(s.Call(EmRsCloseSession, 6).status, 0u);

  std::vector<uint32_t> kinds, tags;
  for (const Result& r : s.results) {
    kinds.push_back(r.kind);
    tags.push_back(r.tag);
  }
  EXPECT_EQ(kinds, (std::vector<uint32_t>{EMRS_RESULT_OPEN, EMRS_RESULT_SELECT, EMRS_RESULT_PLAY, EMRS_RESULT_PAUSE,
                                          EMRS_RESULT_PLAY, EMRS_RESULT_STOP, EMRS_RESULT_CLOSE}));
  EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 3, 4, 3, 5, 6}));
  std::lock_guard lock(video.mutex);
  // The first unit starts with the stream's configuration (visual object sequence start code).
  ASSERT_GE(video.units[0].size(), 4u);
  EXPECT_EQ(video.units[0][3], 0xB0);
  EXPECT_EQ(video.controls.front(), EMRS_CONTROL_PLAY);
  for (const auto& unit : audio.units) EXPECT_EQ(unit.size(), 500u);
  for (size_t i = 1; i < audio.stamps.size(); ++i) EXPECT_GE(audio.stamps[i], audio.stamps[i - 1] + 250);
}

TEST_F(EmRsTest, SessionOverUdp) { RunSession(server_->url("/mpeg4"), EMRS_MODE_UDP); }
TEST_F(EmRsTest, SessionOverHttpTunnel) { RunSession(server_->url("/mpeg4"), EMRS_MODE_HTTP); }

// A camera page's HTTP entry is its web address: the web server hands the tunnel to its RTSP side.
TEST_F(EmRsTest, SessionOverHttpTunnelThroughTheWebPort) {
  cam::sim::Options options;
  options.rtsp_base = [] { return server_->url(""); };
  cam::sim::Simulator web(options);
  std::string error;
  ASSERT_TRUE(web.start(&error)) << error;
  RunSession(web.url("/mpeg4"), EMRS_MODE_HTTP);
  // Both halves of the tunnel came in on the web port, each on a connection of its own.
  std::vector<std::string> heads;
  for (const auto& r : web.requests()) heads.push_back(r.bytes.substr(0, r.bytes.find(' ')));
  EXPECT_EQ(heads, (std::vector<std::string>{"GET", "POST"}));
}

// Multicast needs a multicast route on the loopback device, so it runs in a network namespace
// of its own: the test runs itself again under unshare.
TEST_F(EmRsTest, SessionOverMulticast) {
  if (std::getenv("CAM_IN_NETNS")) {
    RunSession(server_->url("/mpeg4"), EMRS_MODE_MULTICAST);
    return;
  }
  if (std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "network namespaces are not permitted here";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string command = "unshare -n sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && "
                        "CAM_IN_NETNS=1 exec \"" + std::string(self) +
                        "\" --gtest_filter=EmRsTest.SessionOverMulticast' > " + ::testing::TempDir() + "cam_rs_mcast.log 2>&1";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see " << ::testing::TempDir() << "cam_rs_mcast.log";
}

// The audio of both packings, decoded as the player decodes it: a clean sine at the tone.
struct Tone {
  double hz = 0;      // from zero crossings
  double purity = 0;  // share of the signal's energy at the tone (Goertzel)
};

Tone MeasureTone(const std::vector<std::vector<uint8_t>>& units, double tone_hz) {
  cam::audio::G726StreamDecoder decoder;
  std::vector<int16_t> pcm;
  for (const auto& unit : units) {
    std::vector<uint8_t> out(unit.size() * 16);
    uint32_t in = static_cast<uint32_t>(unit.size()), cap = static_cast<uint32_t>(out.size());
    decoder.Decode(unit.data(), &in, out.data(), &cap);
    for (uint32_t i = 0; i + 1 < cap; i += 2) pcm.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
  }
  const double rate = 32000;
  std::vector<double> x(pcm.begin() + std::min<size_t>(pcm.size(), 8000), pcm.end());  // past the coder's start
  Tone t;
  if (x.size() < 16000) return t;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
  t.hz = crossings / 2.0 / (x.size() / rate);
  const double w = 2 * M_PI * tone_hz / rate;
  double s1 = 0, s2 = 0, energy = 0;
  for (double v : x) {
    double s0 = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += v * v;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  t.purity = energy > 0 ? 2 * power / (x.size() * energy) : 0;
  return t;
}

TEST_F(EmRsTest, BothG726PackingsGiveTheSameCleanTone) {
  Tone tones[2];
  const char* mounts[2] = {"/mpeg4", "/mpeg4-rfc"};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(mounts[m]);
    TestDecoder video, audio;
    Session s;
    ASSERT_TRUE(s.Open(server_->url(mounts[m]), EMRS_MODE_HTTP));
    EXPECT_EQ(s.audio.packing, m == 0 ? 0 : 1);
    ASSERT_TRUE(s.Select(&video, &audio));
    EXPECT_EQ(s.Call(EmRsPlay, 3).status, 0u);
    ASSERT_TRUE(WaitFor([&] { return audio.count >= 20; }, 15s));
    EXPECT_EQ(s.Call(EmRsCloseSession, 6).status, 0u);
    std::lock_guard lock(audio.mutex);
    tones[m] = MeasureTone(audio.units, 1000);
  }
  for (const Tone& t : tones) {
    RecordProperty("tone", std::to_string(t.hz) + " Hz, purity " + std::to_string(t.purity));
    EXPECT_NEAR(t.hz, 1000, 10);
    EXPECT_GT(t.purity, 0.95);
  }
}

TEST_F(EmRsTest, StallReportsInterruptedThenResumed) {
  TestDecoder video, audio;  // outlive the session's threads
  Session s(600);
  ASSERT_TRUE(s.Open(server_->url("/mpeg4"), EMRS_MODE_UDP));
  ASSERT_TRUE(s.Select(&video, &audio));
  EXPECT_EQ(s.Call(EmRsPlay, 3).status, 0u);
  ASSERT_TRUE(WaitFor([&] { return video.count >= 5; }, 10s));
  kill(server_->pid(), SIGSTOP);
  const bool interrupted = s.WaitState(EMRS_STATE_INTERRUPTED, 5s);
  kill(server_->pid(), SIGCONT);
  ASSERT_TRUE(interrupted);
  ASSERT_TRUE(s.WaitState(EMRS_STATE_RESUMED, 5s));
  EXPECT_EQ(s.States(), (std::vector<uint32_t>{EMRS_STATE_INTERRUPTED, EMRS_STATE_RESUMED}));
  EXPECT_EQ(s.Call(EmRsCloseSession, 6).status, 0u);
}

TEST_F(EmRsTest, RecordsTheStreamsIntoAFile) {
  const std::string path = ::testing::TempDir() + "cam_rs_record.mkv";
  TestDecoder video, audio;
  Session s;
  ASSERT_TRUE(s.Open(server_->url("/mpeg4"), EMRS_MODE_HTTP));
  ASSERT_TRUE(s.Select(&video, &audio));
  EXPECT_EQ(s.Call(EmRsPlay, 3).status, 0u);
  ASSERT_EQ(EmRsStartStreamRecording(s.handle, path.c_str()), 0);
  EXPECT_EQ(EmRsStartStreamRecording(s.handle, path.c_str()), EMRS_ERR_STATE);
  const int from = video.count;
  ASSERT_TRUE(WaitFor([&] { return video.count >= from + 15; }, 10s));
  ASSERT_EQ(EmRsStopStreamRecording(s.handle), 0);
  EXPECT_EQ(EmRsStopStreamRecording(s.handle), EMRS_ERR_STATE);
  EXPECT_EQ(EmRsDisplayCurVidFrame(s.handle), 0);
  EXPECT_EQ(video.redraws.load(), 1);
  EXPECT_EQ(s.Call(EmRsCloseSession, 6).status, 0u);

  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  int per_stream[2] = {0, 0};
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    if (pkt->stream_index < 2) per_stream[pkt->stream_index]++;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  ASSERT_EQ(in->nb_streams, 2u);
  EXPECT_EQ(in->streams[0]->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(in->streams[1]->codecpar->codec_id, AV_CODEC_ID_ADPCM_G726);
  EXPECT_GE(per_stream[0], 10);
  EXPECT_GE(per_stream[1], 5);
  avformat_close_input(&in);
  std::remove(path.c_str());
}

// The block's credentials reach the camera (characters that mean something in a URL included).
TEST_F(EmRsTest, CredentialsFromTheOpenBlock) {
  cam::sim::RtspProcess guarded;
  cam::sim::RtspOptions options;
  options.user = "viewer";
  options.password = "p@ss:w/rd";
  std::string error;
  ASSERT_TRUE(guarded.start(options, &error)) << error;
  Session s;
  EXPECT_FALSE(s.Open(guarded.url("/audio"), EMRS_MODE_HTTP));
  EXPECT_FALSE(s.Open(guarded.url("/audio"), EMRS_MODE_HTTP, "viewer", "wrong"));
  EXPECT_TRUE(s.Open(guarded.url("/audio"), EMRS_MODE_HTTP, "viewer", "p@ss:w/rd"));
  EXPECT_EQ(s.audio.codec, uint32_t(EMRS_CODEC_G726));
  EXPECT_EQ(s.Call(EmRsCloseSession, 6).status, 0u);
}

TEST_F(EmRsTest, CallsThatCannotWork) {
  Session s;
  EmRsOpenParams p{};
  EXPECT_EQ(EmRsOpenSession(s.handle, &p, 1), EMRS_ERR_ARGUMENT);  // no URL
  p.url = "http://127.0.0.1/";
  EXPECT_EQ(EmRsOpenSession(s.handle, &p, 1), EMRS_ERR_ARGUMENT);
  EXPECT_EQ(EmRsPlay(12345, 3), EMRS_ERR_HANDLE);
  uint32_t pos = 7;
  EXPECT_EQ(EmRsGetBufferPos(12345, &pos), EMRS_ERR_HANDLE);
  EXPECT_EQ(EmRsDisplayCurVidFrame(s.handle), EMRS_ERR_STATE);

  // Play before anything is open, and a mount the camera does not have, fail through their results.
  EXPECT_EQ(s.Call(EmRsPlay, 3).status, uint32_t(EMRS_ERR_STATE));
  EXPECT_FALSE(s.Open(server_->url("/nothing"), EMRS_MODE_UDP));
  EXPECT_EQ(s.results.back().kind, uint32_t(EMRS_RESULT_OPEN));

  char text[64];
  EXPECT_EQ(EmRsGetErrorMessage(s.handle, static_cast<int32_t>(s.results.back().status), text, sizeof text), 0);
  EXPECT_GT(std::strlen(text), 0u);
  EXPECT_EQ(EmRsGetErrorMessage(s.handle, EMRS_ERR_STATE, text, 4), 0);
  EXPECT_STREQ(text, "not");
}

}  // namespace

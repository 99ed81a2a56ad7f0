// The audio page: part bytes, the tone they carry, the switches, raw mode, 404/503, and the
// record of what the client uploads, over real loopback sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <numbers>
#include <sstream>

#include "audio/g726.h"
#include "audio/wav.h"
#include "sim/sim.h"
#include "sim_client.h"

namespace cam::sim {
namespace {

using test::Client;
using test::fetch;

constexpr std::string_view kStreamHead =
    "HTTP/1.0 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace;boundary=myboundary\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

std::unique_ptr<Simulator> started(Options options = {}) {
  auto sim = std::make_unique<Simulator>(std::move(options));
  std::string error;
  EXPECT_TRUE(sim->start(&error)) << error;
  return sim;
}

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.0\r\n\r\n";
}

// The frequency of the tone in packed G.726 codes: decoded to 32 kHz as the client plays it, the
// first quarter skipped while the coder settles, then rising zero crossings per second.
double tone_hz(std::string_view codes) {
  std::vector<std::uint8_t> pcm(codes.size() * 16);
  audio::G726Decoder decoder;
  decoder.Decode({reinterpret_cast<const std::uint8_t*>(codes.data()), codes.size()}, pcm);
  const std::size_t samples = pcm.size() / 2, from = samples / 4;
  int crossings = 0;
  int previous = 0;
  for (std::size_t i = from; i < samples; ++i) {
    int v = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    if (previous < 0 && v >= 0) ++crossings;
    previous = v;
  }
  return crossings * 32000.0 / static_cast<double>(samples - from);
}

// Packed codes of `seconds` of a tone, as a client's microphone would send them.
std::string encoded_tone(double hz, double seconds) {
  const std::size_t samples = static_cast<std::size_t>(8000 * seconds);
  std::vector<std::uint8_t> pcm(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    int v = static_cast<int>(std::lround(6000 * std::sin(2 * std::numbers::pi * hz * i / 8000)));
    pcm[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  std::string codes(samples / 2, '\0');
  audio::G726Encoder encoder;
  encoder.Encode(pcm, {reinterpret_cast<std::uint8_t*>(codes.data()), codes.size()});
  return codes;
}

struct AudioPart {
  std::string head;  // from "--myboundary" through the empty line
  std::string codes;
  std::string tail;  // what follows the codes before the next boundary
};

// Takes the next whole part off the client's buffer, reading as needed; whatever comes before its
// boundary (the response head) goes with it. Empty head when the stream ended.
AudioPart next_part(Client& c) {
  c.read_until("--myboundary", 2);
  auto pieces = test::split_parts(c.buffer);
  if (pieces.empty()) return {};
  const std::string& piece = pieces[0];
  c.buffer.erase(0, c.buffer.find("--myboundary") + piece.size());
  std::size_t end = piece.find("\r\n\r\n");
  std::size_t at = piece.find("Content-Length: ");
  if (end == std::string::npos || at == std::string::npos) return {piece, {}, {}};
  std::size_t length = std::stoul(piece.substr(at + 16));
  if (end + 4 + length > piece.size()) return {piece, {}, {}};
  return {piece.substr(0, end + 4), piece.substr(end + 4, length), piece.substr(end + 4 + length)};
}

std::vector<AudioPart> read_parts(Client& c, int count) {
  std::vector<AudioPart> parts;
  for (int i = 0; i < count; ++i) {
    AudioPart p = next_part(c);
    if (p.head.empty()) break;
    parts.push_back(std::move(p));
  }
  return parts;
}

std::string all_codes(const std::vector<AudioPart>& parts) {
  std::string codes;
  for (const AudioPart& p : parts) codes += p.codes;
  return codes;
}

TEST(sim_audio, PartsByteForByteCarryTheTone) {
  for (std::string path : {"/nphAudio", "/nphAudio?Mode=Mixed"}) {
    SCOPED_TRACE(path);
    Options options;
    options.audio.part_bytes = 256;
    options.audio.tone_hz = 1000;
    options.audio.permission = "Output:enable;Input:disable";
    options.audio.control = "Stop";
    auto sim = started(options);
    Client c(sim->port());
    ASSERT_TRUE(c.send(get(path)));
    c.read_until("--myboundary");
    ASSERT_EQ(c.buffer.substr(0, kStreamHead.size()), kStreamHead);
    EXPECT_EQ(c.buffer.find("--myboundary"), kStreamHead.size());  // nothing between
    auto parts = read_parts(c, 16);  // 8,192 samples: about a second
    ASSERT_EQ(parts.size(), 16u);
    for (const AudioPart& p : parts) {
      EXPECT_EQ(p.head,
                "--myboundary\r\n"
                "Content-Type: audio/g726-32\r\n"
                "Content-Length: 256\r\n"
                "x-Permission=Output:enable;Input:disable\r\n"
                "x-Control=Stop\r\n\r\n");
      EXPECT_EQ(p.codes.size(), 256u);
      EXPECT_EQ(p.tail, "\r\n");
    }
    EXPECT_NEAR(tone_hz(all_codes(parts)), 1000.0, 15.0);
    EXPECT_EQ(sim->active_audio_streams(), 1u);
    EXPECT_GE(sim->audio_parts_sent(), 16u);
  }
}

TEST(sim_audio, SwitchesReachOpenStreamsWithTheirNextPart) {
  Options options;
  options.audio.part_bytes = 64;  // a part every 16 ms
  auto sim = started(options);
  Client c(sim->port());
  ASSERT_TRUE(c.send(get("/nphAudio")));
  auto plain = read_parts(c, 1);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].head, "--myboundary\r\nContent-Type: audio/g726-32\r\nContent-Length: 64\r\n\r\n");

  // The control page and the in-process calls; each case's lines are on every later part, and a
  // "once" word on exactly one.
  struct Case {
    const char* query;  // for /sim/audio; null: the in-process call below
    std::function<void(Simulator&)> call;
    std::string lines;       // on every part from now on
    std::string once_lines;  // on the first part only
  } cases[] = {
      {"permission=Output:enable;Input:disable", {}, "x-Permission=Output:enable;Input:disable\r\n", ""},
      {"control=Idle&permission=Input:enable", {}, "x-Permission=Input:enable\r\nx-Control=Idle\r\n", ""},
      {"once=Stop", {}, "x-Permission=Input:enable\r\nx-Control=Idle\r\n",
       "x-Permission=Input:enable\r\nx-Control=Stop\r\n"},
      {"permission=&control=", {}, "", ""},
      {nullptr, [](Simulator& s) { s.set_audio_permission("Output:disable;Input:disable"); },
       "x-Permission=Output:disable;Input:disable\r\n", ""},
      {nullptr, [](Simulator& s) { s.set_audio_control("Stop"); },
       "x-Permission=Output:disable;Input:disable\r\nx-Control=Stop\r\n", ""},
      {nullptr, [](Simulator& s) { s.send_audio_control("Talk"); },
       "x-Permission=Output:disable;Input:disable\r\nx-Control=Stop\r\n",
       "x-Permission=Output:disable;Input:disable\r\nx-Control=Talk\r\n"},
  };
  const std::string head = "--myboundary\r\nContent-Type: audio/g726-32\r\nContent-Length: 64\r\n";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query ? k.query : k.lines);
    if (k.query)
      ASSERT_EQ(fetch(sim->port(), get(std::string("/sim/audio?") + k.query)).rfind("HTTP/1.0 200", 0), 0u);
    else
      k.call(*sim);
    // Parts already on their way still carry the old lines: wait for the first new one.
    const std::string first = head + (k.once_lines.empty() ? k.lines : k.once_lines) + "\r\n";
    AudioPart part = next_part(c);
    for (int n = 0; n < 50 && part.head != first && !part.head.empty(); ++n) part = next_part(c);
    EXPECT_EQ(part.head, first);
    EXPECT_EQ(next_part(c).head, head + k.lines + "\r\n");
  }

  for (const char* bad : {"tone=4000", "tone=x", "raw=2", "volume=3", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(fetch(sim->port(), get(std::string("/sim/audio?") + bad)).rfind("HTTP/1.0 400", 0), 0u);
  }
}

TEST(sim_audio, RawModeIsOneHeaderThenBareCodes) {
  Options options;
  options.audio.raw = true;
  options.audio.tone_hz = 500;
  options.audio.permission = "Output:enable;Input:enable";  // not sent in raw mode
  auto sim = started(options);
  {
    Client c(sim->port());
    ASSERT_TRUE(c.send(get("/nphAudio")));
    const std::string head = std::string(kStreamHead) + "--myboundary\r\nContent-Type: audio/g726\r\n\r\n";
    c.read_exactly(head.size() + 4096);
    ASSERT_GE(c.buffer.size(), head.size() + 4096);
    EXPECT_EQ(c.buffer.substr(0, head.size()), head);
    std::string codes = c.buffer.substr(head.size());
    EXPECT_EQ(codes.find("--myboundary"), std::string::npos);
    EXPECT_NEAR(tone_hz(codes), 500.0, 10.0);
  }
  // Back to parts from the next request.
  sim->set_audio_raw(false);
  Client c(sim->port());
  ASSERT_TRUE(c.send(get("/nphAudio")));
  auto parts = read_parts(c, 1);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_NE(parts[0].head.find("Content-Type: audio/g726-32\r\n"), std::string::npos);
}

TEST(sim_audio, NotFoundAndUnavailableForOneRequest) {
  auto sim = started();
  for (auto [kind, status] : {std::pair{"404", "HTTP/1.0 404 Not Found\r\n"},
                              std::pair{"503", "HTTP/1.0 503 Service Unavailable\r\n"}}) {
    SCOPED_TRACE(kind);
    sim->set_faults({*parse_fault(std::string("kind=") + kind + ",path=/nphAudio,count=1")});
    // The answer ends the connection even though the client keeps it open to upload.
    Client c(sim->port());
    ASSERT_TRUE(c.send(get("/nphAudio")));
    std::string answer = c.read_all();
    EXPECT_EQ(answer.rfind(status, 0), 0u) << answer;
    EXPECT_TRUE(c.closed(std::chrono::seconds(5)));
    // The next request streams again.
    Client again(sim->port());
    ASSERT_TRUE(again.send(get("/nphAudio?Mode=Mixed")));
    EXPECT_EQ(read_parts(again, 1).size(), 1u);
  }
}

TEST(sim_audio, UploadsAreRecordedPerConnectionAndDecodeToTheTone) {
  const std::string codes = encoded_tone(440, 2.0);  // 8,000 code bytes
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    const std::string file =
        testing::TempDir() + "sim_upload_" + std::to_string(getpid()) + (tls ? "_tls" : "") + ".g726";
    Options options;
    options.tls = tls;
    options.audio.record_path = file;
    options.audio.record_limit = 3000;  // memory keeps the latest 3,000 bytes
    auto sim = started(options);

    Client c(sim->port());
    if (tls) {
      ASSERT_TRUE(c.start_tls(sim->certificate_pem()));
    }
    // The first codes share a write with the request; the rest follow as 800-byte writes.
    ASSERT_TRUE(c.send(get("/nphAudio") + codes.substr(0, 800)));
    for (std::size_t at = 800; at < codes.size(); at += 800) ASSERT_TRUE(c.send(codes.substr(at, 800)));
    ASSERT_TRUE(sim->wait_for_upload(codes.size(), std::chrono::seconds(20)));

    auto uploads = sim->audio_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].open);
    EXPECT_EQ(uploads[0].total, codes.size());
    EXPECT_EQ(uploads[0].codes, codes.substr(codes.size() - 3000));
    EXPECT_EQ(sim->requests().back().bytes, get("/nphAudio"));  // the codes are not the request's

    // A second connection has its own record; the file holds both, in the order they came.
    Client second(sim->port());
    if (tls) {
      ASSERT_TRUE(second.start_tls(sim->certificate_pem()));
    }
    ASSERT_TRUE(second.send(get("/nphAudio?Mode=Mixed")));
    read_parts(second, 1);
    ASSERT_TRUE(second.send("tail"));
    ASSERT_TRUE(sim->wait_for_upload(codes.size() + 4, std::chrono::seconds(20)));
    uploads = sim->audio_uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].codes, "tail");
    EXPECT_NE(uploads[0].connection, uploads[1].connection);

    sim->stop();
    std::ifstream in(file, std::ios::binary);
    std::stringstream recorded;
    recorded << in.rdbuf();
    EXPECT_EQ(recorded.str(), codes + "tail");
    EXPECT_NEAR(tone_hz(recorded.str().substr(0, codes.size())), 440.0, 8.0);
    EXPECT_FALSE(sim->audio_uploads()[0].open);
    sim->clear_audio_uploads();
    EXPECT_TRUE(sim->audio_uploads().empty());
    std::remove(file.c_str());
  }
}

TEST(sim_audio, WavSourceLoopsAndBadSettingsRefuseToStart) {
  const std::string dir = testing::TempDir() + "sim_audio_" + std::to_string(getpid());
  auto write_wav = [&](const char* name, audio::WavFormat format, double hz, double seconds) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(format.samples_per_sec * seconds) *
                                   format.block_align);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      std::size_t n = i / format.block_align;
      int v = static_cast<int>(std::lround(7000 * std::sin(2 * std::numbers::pi * hz * n / 8000)));
      data[i] = static_cast<std::uint8_t>(v & 0xFF);
      data[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    std::string path = dir + name;
    auto bytes = audio::BuildWav(format, data);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  // 0.2 s of 750 Hz, so a second of stream goes round it five times.
  const std::string good = write_wav("good.wav", audio::PcmFormat(1, 8000, 16), 750, 0.2);
  {
    Options options;
    options.audio.wav_path = good;
    options.audio.part_bytes = 256;
    auto sim = started(options);
    Client c(sim->port());
    ASSERT_TRUE(c.send(get("/nphAudio")));
    EXPECT_NEAR(tone_hz(all_codes(read_parts(c, 16))), 750.0, 12.0);
  }

  struct Bad {
    const char* what;
    std::function<void(AudioOptions&)> set;
  } cases[] = {
      {"stereo WAV",
       [&](AudioOptions& a) { a.wav_path = write_wav("stereo.wav", audio::PcmFormat(2, 8000, 16), 750, 0.1); }},
      {"16 kHz WAV",
       [&](AudioOptions& a) { a.wav_path = write_wav("wide.wav", audio::PcmFormat(1, 16000, 16), 750, 0.1); }},
      {"missing WAV", [&](AudioOptions& a) { a.wav_path = dir + "none.wav"; }},
      {"part too small", [](AudioOptions& a) { a.part_bytes = 63; }},
      {"tone at the Nyquist rate", [](AudioOptions& a) { a.tone_hz = 4000; }},
      {"record file in no folder", [&](AudioOptions& a) { a.record_path = dir + "/no/such/file"; }},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.what);
    Options options;
    k.set(options.audio);
    Simulator sim(options);
    std::string error;
    EXPECT_FALSE(sim.start(&error));
    EXPECT_FALSE(error.empty());
  }
  for (const char* name : {"good.wav", "stereo.wav", "wide.wav"}) std::remove((dir + name).c_str());
}

}  // namespace
}  // namespace cam::sim

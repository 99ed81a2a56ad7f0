// The Motion-JPEG server push: part bytes, pictures, the status comment, faults on the stream,
// many streams at once, and the camsim program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/sim.h"
#include "sim_client.h"

namespace cam::sim {
namespace {

using test::Client;

// The part header of the default format, with LF line endings. jpeg_of and the parts checks depend
// on its exact length.
constexpr std::string_view kHead = "--myboundary\nContent-type: image/jpeg\n\n";

// Builds and starts a simulator. A failed start is recorded by EXPECT_TRUE without ending the
// test, and the simulator is returned anyway.
std::unique_ptr<Simulator> started(Options options = {}) {
  auto sim = std::make_unique<Simulator>(std::move(options));
  std::string error;
  EXPECT_TRUE(sim->start(&error)) << error;
  return sim;
}

// Writes the request in absolute-URI HTTP/1.1 form, with a Host header.
std::string stream_request(const std::string& query) {
  return "GET http://127.0.0.1/nphMotionJpeg?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
}

// The JPEG of a default-format part.
std::string_view jpeg_of(std::string_view part) {
  // Valid only for the default part format: it drops kHead and the single trailing newline.
  part.remove_prefix(kHead.size());
  part.remove_suffix(1);
  return part;
}

// Reads bytes 8 to 11 of the first comment segment as a big-endian number, so 00 00 01 02 gives
// 258. at() throws if the comment is shorter.
std::uint32_t picture_number(std::string_view jpeg) {
  std::string c = test::first_comment(jpeg);
  std::uint32_t n = 0;
  for (int i = 8; i < 12; ++i) n = (n << 8) | static_cast<unsigned char>(c.at(i));
  return n;
}

// Reads parts (after the response head) until `enough` of them arrived.
std::vector<std::string> read_parts(Client& c, int enough) {
  // Waiting for one boundary more than needed means the last wanted part is closed by the next
  // boundary. Any extra parts are dropped.
  c.read_until("--myboundary", enough + 1);
  auto parts = test::split_parts(c.buffer);
  if (parts.size() > static_cast<std::size_t>(enough)) parts.resize(enough);
  return parts;
}

TEST(sim_stream, ServerPushBytesPicturesAndStatusComment) {
  auto sim = started();
  FrameStatus status;
  status.sensor = true;
  status.alarm2 = true;
  status.threshold = 5;
  status.motion = 17;
  // Set before connecting, so the very first pictures already carry this status.
  sim->set_frame_status(status);

  Client c(sim->port());
  ASSERT_TRUE(c.send(stream_request("Resolution=320x240")));
  auto parts = read_parts(c, 3);
  ASSERT_EQ(parts.size(), 3u);
  // The response head must match byte for byte, followed at once by the first boundary.
  EXPECT_EQ(c.buffer.rfind("HTTP/1.1 200 OK\r\n"
                           "Content-type: multipart/x-mixed-replace;boundary=myboundary\r\n"
                           "Cache-Control: no-cache\r\nConnection: close\r\n\r\n--myboundary\n",
                           0),
            0u);
  std::uint32_t last = 0;
  for (const std::string& part : parts) {
    ASSERT_EQ(part.substr(0, kHead.size()), kHead);
    ASSERT_EQ(part.back(), '\n');
    std::string_view jpeg = jpeg_of(part);
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    auto picture = test::decode_jpeg(jpeg);
    EXPECT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    // The client reads the first FF FE: length of at least 14, reaching byte 17.
    std::string comment = test::first_comment(jpeg);
    ASSERT_GE(comment.size(), 18u);
    EXPECT_GE((static_cast<unsigned char>(comment[2]) << 8) | static_cast<unsigned char>(comment[3]), 14);
    // The flag byte is 0xC0 with sensor and alarm2 set, against 0x80 in ScriptDrivesTheComment
    // where only sensor is set.
    EXPECT_EQ(static_cast<unsigned char>(comment[4]), 0xC0);
    // Byte 16 holds the threshold (5) and byte 17 the motion value (17).
    EXPECT_EQ(comment[16], 5);
    EXPECT_EQ(comment[17], 17);
    // Picture numbers must rise strictly from part to part.
    EXPECT_GT(picture_number(jpeg), last);
    last = picture_number(jpeg);
  }

  // A status change reaches the pictures that follow.
  sim->set_frame_status(FrameStatus{});
  // Up to 100 parts are read, clearing the buffer between reads, because parts already on their
  // way can still carry the old status.
  bool cleared = false;
  for (int i = 0; i < 100 && !cleared; ++i) {
    c.buffer.clear();
    auto more = read_parts(c, 1);
    ASSERT_FALSE(more.empty());
    cleared = test::first_comment(jpeg_of(more.back()))[4] == 0;
  }
  EXPECT_TRUE(cleared);

  // A second stream of the same size shares the pictures: it joins the running sequence.
  Client late(sim->port());
  ASSERT_TRUE(late.send(stream_request("Resolution=320x240")));
  auto joined = read_parts(late, 1);
  ASSERT_EQ(joined.size(), 1u);
  // A second stream of the same size continues the running count instead of restarting it, so it
  // starts at or after the last number seen.
  EXPECT_GE(picture_number(jpeg_of(joined[0])), last);
}

TEST(sim_stream, PartFormatVariants) {
  struct Case {
    PartFormat format;
    std::string head;  // up to the JPEG; %d for its length
    std::string tail;
  };
  // The first case expects CRLF line endings. The second expects LF endings plus a Content-length
  // line and the extra header.
  const Case cases[] = {
      {{true, false, {}}, "--myboundary\r\nContent-type: image/jpeg\r\n\r\n", "\r\n"},
      {{false, true, {"X-Frame: 1"}}, "--myboundary\nContent-type: image/jpeg\nContent-length: %d\nX-Frame: 1\n\n", "\n"},
  };
  for (const Case& k : cases) {
    Options options;
    options.part_format = k.format;
    auto sim = started(options);
    Client c(sim->port());
    ASSERT_TRUE(c.send(stream_request("Resolution=160x120")));
    auto parts = read_parts(c, 1);
    ASSERT_EQ(parts.size(), 1u);
    const std::string& part = parts[0];
    std::size_t jpeg_at = part.find("\xFF\xD8\xFF");
    ASSERT_NE(jpeg_at, std::string::npos);
    // The JPEG length is the part size minus the JPEG's offset minus the tail. It replaces %d in
    // the expected head.
    std::size_t jpeg_size = part.size() - jpeg_at - k.tail.size();
    std::string head = k.head;
    if (auto at = head.find("%d"); at != std::string::npos)
      head.replace(at, 2, std::to_string(jpeg_size));
    EXPECT_EQ(part.substr(0, jpeg_at), head);
    EXPECT_EQ(part.substr(part.size() - k.tail.size()), k.tail);
    EXPECT_TRUE(test::decode_jpeg(std::string_view(part).substr(jpeg_at, jpeg_size)).ok);
  }
}

TEST(sim_stream, ResolutionAskedMappedOrDefault) {
  Options options;
  // A request for 160x120 is served at 192x144.
  options.resolution_map = {{"160x120", "192x144"}};
  auto sim = started(options);
  struct Case {
    const char* query;
    int width, height;
  };
  // Sizes that are too large or malformed, and a missing Resolution, all fall back to 320x240.
  for (const Case& k : {Case{"Resolution=640x480", 640, 480}, Case{"Resolution=160x120", 192, 144},
                        Case{"Resolution=99999x5", 320, 240}, Case{"Resolution=big", 320, 240},
                        Case{"Other=1", 320, 240}}) {
    SCOPED_TRACE(k.query);
    Client c(sim->port());
    ASSERT_TRUE(c.send(stream_request(k.query)));
    auto parts = read_parts(c, 1);
    ASSERT_EQ(parts.size(), 1u);
    auto picture = test::decode_jpeg(jpeg_of(parts[0]));
    EXPECT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, k.width);
    EXPECT_EQ(picture.height, k.height);
  }
}

TEST(sim_stream, OversizedPartAndCutStream) {
  auto sim = started();
  // after=1 with count=1 enlarges only the second part (index 1), leaving its neighbours normal.
  sim->set_faults({*parse_fault("kind=oversize,after=1,path=/nphMotionJpeg,count=1")});
  Client c(sim->port());
  ASSERT_TRUE(c.send(stream_request("Resolution=320x240")));
  auto parts = read_parts(c, 3);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_LT(parts[0].size(), 100000u);
  EXPECT_GT(parts[1].size(), 600000u);
  EXPECT_LT(parts[2].size(), 100000u);
  std::string_view big = jpeg_of(parts[1]);
  EXPECT_TRUE(test::decode_jpeg(big).ok);
  // The padding comes after the status comment, which stays first at offset 20.
  EXPECT_EQ(big.find("\xFF\xFE"), 20u);  // the status comment stays the first, ahead of the padding
  EXPECT_EQ(test::first_comment(big).size(), 18u);

  // A fault named in the stream path itself: the connection ends after exactly that many bytes.
  Client cut(sim->port());
  ASSERT_TRUE(cut.send(stream_request("Resolution=160x120&SimFault=cut&SimAfter=5000")));
  // The 5000 bytes include the response head, not just the stream data.
  EXPECT_EQ(cut.read_all().size(), 5000u);
}

TEST(sim_stream, SixteenStreamsAtOnce) {
  auto sim = started();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(sim->port(), false));
    ASSERT_TRUE(clients.back()->send(stream_request(i % 2 ? "Resolution=320x240" : "Resolution=160x120")));
  }
  for (auto& c : clients) {
    auto parts = read_parts(*c, 3);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(test::decode_jpeg(jpeg_of(parts[2])).ok);
  }
  // All 16 streams are running at once.
  EXPECT_EQ(sim->active_streams(), 16u);
  // Destroying the clients closes every socket.
  clients.clear();
  // The server finds out at its next write to each closed connection.
  for (int i = 0; i < 500 && sim->active_streams() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sim->active_streams(), 0u);
}

TEST(sim_stream, ScriptDrivesTheComment) {
  Options options;
  // At t=0 the script sets motion 12 and threshold 3. At 100 ms it turns the sensor on.
  options.script = *parse_script("t=0 motion=12 threshold=3\nt=100ms sensor=1");
  auto sim = started(options);
  Client c(sim->port());
  ASSERT_TRUE(c.send(stream_request("Resolution=160x120")));
  bool sensed = false;
  for (int i = 0; i < 300 && !sensed; ++i) {
    c.buffer.clear();
    auto parts = read_parts(c, 1);
    ASSERT_FALSE(parts.empty());
    std::string comment = test::first_comment(jpeg_of(parts.back()));
    // The threshold and motion from the first line stay in force after the second line changes
    // only the sensor.
    EXPECT_EQ(comment[16], 3);
    EXPECT_EQ(comment[17], 12);
    // Gives up after 300 parts if the sensor flag never shows.
    sensed = static_cast<unsigned char>(comment[4]) == 0x80;
  }
  EXPECT_TRUE(sensed);
}

TEST(sim_stream, CamsimProgramPrintsWhereItListensAndStopsOnSigterm) {
  // CAM_BINARY_DIR comes from the build. The recording path below carries the process id so runs
  // do not collide.
  const std::string program = std::string(CAM_BINARY_DIR) + "/bin/camsim";
  const std::string record = testing::TempDir() + "camsim_upload_" + std::to_string(getpid()) + ".g726";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child sends its stdout into the pipe, so the parent can read what camsim prints.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), "camsim", "--port", "0", "--sensor-check", "sensor", "--audio-part-bytes", "128",
          "--audio-permission", "Input:disable;Output:enable", "--audio-record", record.c_str(), nullptr);
    // Reached only if execl fails. _exit leaves the child without running the parent's copied exit
    // handlers.
    _exit(127);
  }
  // The parent closes its write end, so reading sees end of file once the child exits.
  close(out[1]);
  FILE* text = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_TRUE(fgets(line, sizeof line, text)) << "camsim printed nothing";
  unsigned port = 0;
  // Port 0 lets the system choose, so the real port is read from camsim's first line.
  ASSERT_EQ(sscanf(line, "camsim listening on http://127.0.0.1:%u/", &port), 1) << line;
  std::string reply = test::fetch(static_cast<std::uint16_t>(port),
                                  "GET /Get?Func=SensorCheck&Kind=1 HTTP/1.0\r\n\r\n");
  EXPECT_NE(reply.find("\r\n\r\nSensor=1\r\n"), std::string::npos);
  {
    // The audio options: the part size and permission line on the way down, the record of what
    // came up in the file.
    Client audio(static_cast<std::uint16_t>(port));
    // The bytes after the header are the upload that --audio-record must write to the file.
    ASSERT_TRUE(audio.send("GET /nphAudio HTTP/1.0\r\n\r\ncodes"));
    audio.read_until("\r\n\r\n", 2);
    EXPECT_NE(audio.buffer.find("--myboundary\r\nContent-Type: audio/g726-32\r\nContent-Length: 128\r\n"
                                "x-Permission=Input:disable;Output:enable\r\n\r\n"),
              std::string::npos);
    // Waits up to 5 s for the file to reach the 5 uploaded bytes.
    for (int i = 0; i < 500 && std::ifstream(record, std::ios::ate).tellg() < 5; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::stringstream recorded;
  recorded << std::ifstream(record, std::ios::binary).rdbuf();
  EXPECT_EQ(recorded.str(), "codes");
  std::remove(record.c_str());

  // SIGTERM must lead to a zero exit status and a final "camsim stopped" line.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fgets(line, sizeof line, text));
  EXPECT_STREQ(line, "camsim stopped\n");
  fclose(text);
}

}  // namespace
}  // namespace cam::sim

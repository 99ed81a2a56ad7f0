/*
 * Tests the answer reader, the sensor-check reader, the chunk decoder, boundary extraction and
 * SocketChannel timeouts against scripted channels and socket pairs. Most scripted inputs are fed
 * in several splits so that results cannot depend on where reads end. A read past the script fails
 * with a code standing for a connection that stays open, so a passing answer shows that its own
 * framing ended it. The failure tests check the failure kind, the errno-style code and how many
 * reads were made.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "camlink/camlink.h"
#include "loopback.h"
#include "scripted_channel.h"

namespace cam::camlink {
namespace {

using test::ScriptedChannel;

// Cuts text into n-character pieces with a shorter last piece: "abcde" with n 2 gives "ab", "cd",
// "e"; empty text gives none.
std::vector<std::string> pieces(const std::string& text, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += n) out.push_back(text.substr(i, n));
  return out;
}

// A read past the script's end stands for a server that keeps the connection open: it fails,
// so an answer is only whole when its framing ended it.
constexpr int kWouldWait = -103;

TEST(AnswerReader, FramedAnswersEndWithoutTheClose) {
  // The expected results also cover a 204 answer whose Content-Length of 5 is ignored, a
  // Content-Length value folded onto a continuation line, and a chunk extension and trailer that
  // are skipped.
  struct {
    const char* name;
    std::string input;
    int end;  // what a read past the input gives
    int status;
    std::string body;
    std::string left;  // bytes after the answer, left for the next reader
  } cases[] = {
      {"length, kept alive", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nSensor=1\nHTTP/1.1 2", kWouldWait,
       404, "Sensor=1\n", "HTTP/1.1 2"},
      {"chunked, extension and trailer",
       "HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "4;x=y\r\nbusy\r\n3\r\n!!!\r\n0\r\nX-Trailer: 1\r\n\r\n",
       kWouldWait, 503, "busy!!!", ""},
      {"ends with the close", "HTTP/1.0 200 OK\nServer: cam\n\nAlarm1=1\r\n", 0, 200, "Alarm1=1\r\n", ""},
      {"no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", kWouldWait, 204, "", ""},
      {"stray line end first, folded header", "\r\nHTTP/1.1 200 OK\r\nContent-Length:\r\n 2\r\n\r\nok", kWouldWait,
       200, "ok", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A split of 1 feeds a byte per read, 7 splits lines mid-way, and the full size delivers
    // everything in one read.
    for (std::size_t split : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      ScriptedChannel channel(pieces(c.input, split), c.end);
      AnswerReader reader(channel);
      AnswerHead head;
      ASSERT_EQ(reader.readHead(head), c.status);
      std::string body;
      EXPECT_EQ(reader.readBody(head, body), 0) << int(reader.failure());
      EXPECT_EQ(body, c.body);
      // The reader may read ahead past the answer; what it kept and what the channel still holds
      // must together equal the bytes after the answer, such as "HTTP/1.1 2" in the first case.
      EXPECT_EQ(reader.takeLeftover() + channel.unread(), c.left);
    }
  }
}

TEST(AnswerReader, RefusesAnswersThatNeverEndOrAreNotHttp) {
  AnswerLimits small;
  // A 100-byte body limit, so Content-Length 101 fails while the head still parses.
  small.maxBody = 100;
  struct {
    const char* name;
    std::string input;
    AnswerFailure failure;
    int error;
    bool inBody;
  } cases[] = {
      {"endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x'), AnswerFailure::kTooLarge, EMSGSIZE, false},
      {"endless head", "HTTP/1.1 200 OK\r\n" + [] {
         std::string lines;
         for (int i = 0; i < 5000; ++i) lines += "X-Line: 1234567890\r\n";
         return lines;
       }(),
       AnswerFailure::kTooLarge, EMSGSIZE, false},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", AnswerFailure::kMalformed, EPROTO, false},
      {"closed in the head", "HTTP/1.1 200 OK\r\nServer:", AnswerFailure::kClosed, 0, false},
      {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n", AnswerFailure::kTooLarge, EMSGSIZE,
       true},
      {"closed in a framed body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", AnswerFailure::kClosed, 0, true},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", AnswerFailure::kMalformed,
       EPROTO, true},
      {"chunk data overruns", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
       AnswerFailure::kMalformed, EPROTO, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One piece followed by 0, so a read past the input reports the peer closing.
    ScriptedChannel channel({c.input}, 0);
    AnswerReader reader(channel, small);
    AnswerHead head;
    const int status = reader.readHead(head);
    // Body cases need a head that parses to 200 before readBody can fail.
    if (c.inBody) {
      ASSERT_EQ(status, 200);
      std::string body;
      EXPECT_EQ(reader.readBody(head, body), -1);
    } else {
      EXPECT_EQ(status, -1);
    }
    EXPECT_EQ(reader.failure(), c.failure);
    // The code is EMSGSIZE for size limits, EPROTO for malformed input and 0 when the peer closed.
    EXPECT_EQ(reader.error(), c.error);
    // Read in blocks, not a byte per call.
    EXPECT_LE(channel.reads, int(c.input.size() / 4096) + 2);
  }
}

// A peer on a socket pair that sends the status line and then nothing, or drips a byte at a
// time for ever: the deadline ends both.
TEST(AnswerReader, DeadlineEndsAStallAndADrip) {
  // The stall sends one line and goes quiet; the drip keeps a byte arriving every 20 ms, so no
  // single read ever waits long and only the 300 ms overall deadline can end it.
  for (bool drip : {false, true}) {
    SCOPED_TRACE(drip ? "drip" : "stall");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Socket ours(fds[0]), theirs(fds[1]);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      test::sendText(theirs.fd(), "HTTP/1.1 200 OK\r\n");
      while (drip && !stop) {
        test::sendText(theirs.fd(), "X");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    SocketChannel channel(ours.fd());
    AnswerLimits limits;
    limits.timeoutMs = 300;
    AnswerReader reader(channel, limits);
    AnswerHead head;
    EXPECT_EQ(reader.readHead(head), -1);
    EXPECT_EQ(reader.failure(), AnswerFailure::kTimeout);
    EXPECT_EQ(reader.error(), ETIMEDOUT);
    // Raised only after readHead returns, so the dripping peer leaves its loop and join does not
    // hang.
    stop = true;
    peer.join();
  }
}

// The body "Sensor=1\r\nAlarm1=1\r\n" is exactly 20 bytes, and Alarm1=1 is expected back as
// alarmBits 2.
TEST(SensorCheckAnswer, KeptAliveAnswerIsReadByItsLength) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\nSensor=1\r\nAlarm1=1\r\n";
  // Three-byte pieces and a failing read past the end: the reader must stop at Content-Length
  // instead of waiting for a close.
  ScriptedChannel channel(pieces(answer, 3), kWouldWait);
  SensorCheckReply reply;
  // Starts at -1 so the expected 0 shows the reader wrote it.
  int error = -1;
  EXPECT_EQ(readSensorCheckAnswer(channel, reply, {}, nullptr, &error), 200);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(reply.sensor, 1);
  EXPECT_EQ(reply.alarmBits, 2);

  ScriptedChannel notFound({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, kWouldWait);
  SensorCheckReply none;
  // A 404 with an empty body is expected to leave noAlarmSupport at 255.
  EXPECT_EQ(readSensorCheckAnswer(notFound, none), 404);
  EXPECT_EQ(none.noAlarmSupport, 255);
}

// The chunks are 5, 0x19 (25) and 0xA (10) bytes, the middle one with an extension, followed by a
// trailer.
TEST(ChunkDecoder, SameBodyWhereverThePiecesSplit) {
  const std::string coded = "5\r\n--myb\r\n19;ext=1\r\noundary\nContent-type: ima\r\nA\nge/jpeg\n\nX\n0\r\nT: 1\r\n\r\n";
  const std::string body = "--myboundary\nContent-type: image/jpeg\n\nX";
  // Every cut from 0 to the full size is tried, including an empty first or second half.
  for (std::size_t cut = 0; cut <= coded.size(); ++cut) {
    std::string a = coded.substr(0, cut), b = coded.substr(cut);
    ChunkDecoder decoder;
    std::string out;
    // decode works in place: the returned count of body bytes sits at the start of the same
    // buffer.
    out.append(a.data(), decoder.decode(reinterpret_cast<uint8_t*>(a.data()), a.size()));
    out.append(b.data(), decoder.decode(reinterpret_cast<uint8_t*>(b.data()), b.size()));
    ASSERT_EQ(out, body) << "cut at " << cut;
    EXPECT_TRUE(decoder.done());
  }
  // Each input is refused: an empty size line, a non-hex size, data not followed by its line end,
  // junk after the size, a size of 17 hex digits and an overlong extension.
  for (std::string bad : std::vector<std::string>{"\r\n", "g\r\n", "1\r\nab", "1x\r\n", "1234567890abcdef0\r\n",
                          "1;" + std::string(5000, 'e') + "\r\n"}) {
    ChunkDecoder decoder;
    decoder.decode(reinterpret_cast<uint8_t*>(bad.data()), bad.size());
    EXPECT_TRUE(decoder.failed()) << bad.substr(0, 20);
  }
}

// The parameter name matches in any case, quotes and surrounding spaces are removed and a leading
// "--" is kept; a missing, empty or overlong value gives "".
TEST(AnswerHead, BoundaryNamedByTheContentType) {
  struct {
    const char* type;
    const char* boundary;
  } cases[] = {
      {"multipart/x-mixed-replace;boundary=myboundary", "myboundary"},
      {"multipart/x-mixed-replace; charset=x; Boundary=\"ffmpeg\"", "ffmpeg"},
      {"multipart/x-mixed-replace;boundary= --frame ", "--frame"},
      {"multipart/x-mixed-replace", ""},
      {"text/plain;boundary=", ""},
      {"multipart/x-mixed-replace;boundary=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},
  };
  for (auto& c : cases) {
    AnswerHead head;
    // Header names are given lower-case here, the form boundary() is expected to look up.
    head.headers = {{"content-type", c.type}};
    EXPECT_EQ(head.boundary(), c.boundary) << c.type;
  }
}

// A 100 ms read timeout on an idle blocking socket fails with ETIMEDOUT; once the socket is
// non-blocking the 60 s timeout plays no part and the read fails at once; after the peer sends a
// byte it succeeds.
TEST(SocketChannel, BlockingReadEndsAfterItsTimeoutNonBlockingReadAtOnce) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Socket ours(fds[0]), theirs(fds[1]);
  SocketChannel channel(ours.fd(), 100);
  char c;
  EXPECT_EQ(channel.read(&c, 1), -1);
  EXPECT_EQ(channel.lastError(), ETIMEDOUT);
  ASSERT_EQ(ours.setNonBlocking(true), 0);
  channel.setReadTimeout(60000);
  EXPECT_EQ(channel.read(&c, 1), -1);
  EXPECT_EQ(channel.lastError(), kErrorWouldBlock);
  test::sendText(theirs.fd(), "z");
  EXPECT_EQ(channel.read(&c, 1), 1);
}

}  // namespace
}  // namespace cam::camlink

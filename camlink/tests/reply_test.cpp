/*
 * Tests the reply readers (status code, header lines, header block and sensor-check body) against
 * ScriptedChannel, which hands out bytes in scripted chunks. Most table cases run on the same
 * input cut into 1-byte pieces, small pieces and one whole piece, so a reader cannot depend on how
 * reads are split. Besides the parsed values, the tests check how many bytes are left unread,
 * because each reader must stop exactly at its line end for the next reader to pick up from there.
 */
#include <gtest/gtest.h>

#include "camlink/camlink.h"
#include "scripted_channel.h"

namespace cam::camlink {
namespace {

using test::ScriptedChannel;

// Splits text into pieces of n bytes, as a slow camera would deliver it.
std::vector<std::string> pieces(const std::string& text, std::size_t n) {
  // The last piece may be shorter, e.g. "abcde" with n=2 gives "ab", "cd", "e"; empty text gives
  // no pieces, so the channel ends at once.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += n) out.push_back(text.substr(i, n));
  return out;
}

TEST(StatusReader, ReadsStatusAndStopsAtEndOfLine) {
  struct {
    const char* name;
    std::string input;
    int status;
    const char* left;  // bytes that must still be unread
  } cases[] = {
      {"ordinary", "HTTP/1.1 200 OK\r\nServer: x\r\n", 200, "Server: x\r\n"},
      {"no reason phrase", "HTTP/1.0 404\r\nA: b\r\n", 404, "A: b\r\n"},
      {"digits not a number", "HTTP/1.1 abc x\r\nrest", 0, "rest"},
      {"long reason phrase", "HTTP/1.1 401 " + std::string(5000, 'r') + "\nz", 401, "z"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A split equal to the input size delivers everything in a single read.
    for (std::size_t split : {std::size_t{1}, std::size_t{3}, c.input.size()}) {
      ScriptedChannel ch(pieces(c.input, split));
      EXPECT_EQ(readStatusCode(ch), c.status);
      // The unread rest shows the reader consumed the status line up to its line end and nothing
      // beyond. This holds for a bare "\n", for a 5000-byte reason phrase and for a non-numeric
      // status that yields 0.
      EXPECT_EQ(ch.unread(), c.left);
    }
  }
}

TEST(StatusReader, FailsOnCloseErrorOrEndlessPiece) {
  ScriptedChannel closed({"HTTP/1.1 20"});
  // The channel closes (read returns 0) before the status line is complete, so the result is -1.
  EXPECT_EQ(readStatusCode(closed), -1);
  // Once its chunk is used up, this channel returns -103 instead of 0, and that error also gives
  // -1.
  ScriptedChannel error({"HTTP/1.1 "}, -103);
  EXPECT_EQ(readStatusCode(error), -1);
  // A version piece with no space within the buffer is not read forever.
  ScriptedChannel endless({std::string(300, 'H') + " 200 OK\r\n"});
  EXPECT_EQ(readStatusCode(endless, kEarlinkLineBuffer), -1);
  // Each read call is counted, so this bounds how far the reader scanned before giving up.
  EXPECT_LE(endless.reads, static_cast<int>(kEarlinkLineBuffer));
}

TEST(HeaderLineReader, CutsLineEndsAndLongLines) {
  // Reading two bytes at a time means the line ends "\r\n" and "\n" often arrive in separate reads
  // from the text.
  ScriptedChannel ch(pieces("A: 1\r\nB: 2\n\r\n" + std::string(300, 'x') + "\n", 2));
  std::string line;
  EXPECT_EQ(readHeaderLine(ch, line), 4);
  EXPECT_EQ(line, "A: 1");
  EXPECT_EQ(readHeaderLine(ch, line), 4);
  EXPECT_EQ(line, "B: 2");
  // The "\r\n" after "B: 2\n" is an empty line, reported as length 0.
  EXPECT_EQ(readHeaderLine(ch, line), 0);
  // Earlink's 256-byte buffer keeps 255 characters; the rest comes as the next line.
  EXPECT_EQ(readHeaderLine(ch, line, kEarlinkLineBuffer), 255);
  // 300 - 255 = 45 characters remain for the second call.
  EXPECT_EQ(readHeaderLine(ch, line, kEarlinkLineBuffer), 45);
  // The script is used up, so the reader reports -1.
  EXPECT_EQ(readHeaderLine(ch, line), -1);
}

TEST(HeaderBlock, SkippedUpToEmptyLineOnly) {
  // The header block spans two chunks, and the body "--myb" shares a chunk with the blank line
  // that ends it.
  ScriptedChannel ch({"HTTP/1.1 200 OK\r\nContent-Type: multipart/x\r\n", "X: y\r\n\r\n--myb"});
  EXPECT_EQ(readStatusCode(ch), 200);
  EXPECT_EQ(skipHeaderLines(ch), 0);
  EXPECT_EQ(ch.unread(), "--myb");
  ScriptedChannel cut({"A: b\r\n"});
  // The input ends without a blank line, so the block counts as cut off.
  EXPECT_EQ(skipHeaderLines(cut), -1);
}

TEST(SensorCheckReader, BodyRules) {
  struct {
    const char* name;
    std::string input;
    int status;
    int sensor, alarmBits, noAlarm;
  } cases[] = {
      {"sensor and alarm1 give exactly 2",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nSensor=1\r\nAlarm1=on\r\n", 200, 1, 2,
       0},
      {"alarm1 and alarm2 without sensor", "HTTP/1.1 200 OK\r\n\r\nAlarm1\r\nAlarm2\r\n", 200, 0,
       3, 0},
      {"sensor with alarm2 only", "HTTP/1.1 200 OK\r\n\r\nSensor Alarm2\r\n", 200, 1, 2, 0},
      {"return marks no alarm support", "HTTP/1.1 200 OK\r\n\r\nReturn:-1\r\n", 200, 0, 0, 255},
      {"404 marks no alarm support", "HTTP/1.1 404 Not Found\r\n\r\n", 404, 0, 0, 255},
      {"body ends at the empty line", "HTTP/1.1 200 OK\r\n\r\nAlarm2\r\n\r\nSensor Alarm1\r\n",
       200, 0, 2, 0},
      {"header lines are not body", "HTTP/1.1 200 OK\r\nX-Sensor: 1\r\n\r\n", 200, 0, 0, 0},
      {"headers cut off", "HTTP/1.1 200 OK\r\nX: y", 200, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t split : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      ScriptedChannel ch(pieces(c.input, split));
      SensorCheckReply reply;
      // The result is the reply's status code. Expected flags per case: 404 or a "Return" body
      // sets noAlarmSupport to 255, body lines after the first empty line are ignored, and cut-off
      // headers still return 200 with all fields zero.
      EXPECT_EQ(readSensorCheckReply(ch, reply), c.status);
      EXPECT_EQ(reply.sensor, c.sensor);
      EXPECT_EQ(reply.alarmBits, c.alarmBits);
      EXPECT_EQ(reply.noAlarmSupport, c.noAlarm);
    }
  }
}

TEST(SensorCheckReader, UnreadableStatusLeavesReplyUntouched) {
  ScriptedChannel ch({"garbage"});
  SensorCheckReply reply;
  // A preset value that an unreadable status must leave in place.
  reply.alarmBits = 1;
  EXPECT_EQ(readSensorCheckReply(ch, reply), -1);
  EXPECT_EQ(reply.alarmBits, 1);
}

}  // namespace
}  // namespace cam::camlink

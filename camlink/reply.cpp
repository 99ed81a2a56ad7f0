/*
 * Reads an HTTP reply byte by byte from a ByteChannel: the status code, then header lines up to
 * the blank line, then, for the sensor check, body lines whose keywords set the reply's fields.
 * Every read is bounded by the caller's line buffer size, so an overlong line is cut rather than
 * grown.
 */
#include "camlink/reply.h"

namespace cam::camlink {
namespace {

int readByte(ByteChannel& channel, char& c) { return channel.read(&c, 1) == 1 ? 0 : -1; }

// Reads bytes up to one of the two stop bytes, keeping at most limit - 1 of them in text.
// Returns the stop byte met, or -1 on a failed read or when no stop byte comes within limit.
int readUntil(ByteChannel& channel, char stop1, char stop2, std::size_t limit, std::string* text) {
  for (std::size_t n = 0; n < limit; ++n) {
    char c;
    if (readByte(channel, c) != 0) return -1;
    if (c == stop1 || c == stop2) return static_cast<unsigned char>(c);
    if (text) text->push_back(c);
  }
  return -1;
}

// Stops at the first non-digit ("200" gives 200, "12a" gives 12) and stops growing once past
// 999999, so the long never overflows.
int decimalValue(const std::string& digits) {
  long value = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') break;
    value = value * 10 + (d - '0');
    if (value > 999999) break;
  }
  return static_cast<int>(value);
}

}  // namespace

int readStatusCode(ByteChannel& channel, std::size_t bufferSize) {
  // Skips the protocol version; no space within bufferSize bytes fails the read.
  if (readUntil(channel, ' ', ' ', bufferSize, nullptr) < 0) return -1;  // protocol version
  std::string digits;
  // A status line without a reason phrase ends at its line feed.
  int stop = readUntil(channel, ' ', '\n', bufferSize, &digits);
  if (stop < 0) return -1;
  if (stop == ' ' && readUntil(channel, '\n', '\n', bufferSize, nullptr) < 0) return -1;
  if (!digits.empty() && digits.back() == '\r') digits.pop_back();
  return decimalValue(digits);
}

int readHeaderLine(ByteChannel& channel, std::string& line, std::size_t bufferSize) {
  line.clear();
  // With bufferSize 0 nothing is read and every line comes back empty, which skipHeaderLines takes
  // as the end of the headers.
  const std::size_t keep = bufferSize > 0 ? bufferSize - 1 : 0;
  while (line.size() < keep) {
    char c;
    if (readByte(channel, c) != 0) return -1;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    line.push_back(c);
  }
  // A line cut at keep bytes returns keep; its remaining bytes come back as the next line.
  return static_cast<int>(line.size());
}

int skipHeaderLines(ByteChannel& channel, std::size_t bufferSize) {
  std::string line;
  for (;;) {
    int n = readHeaderLine(channel, line, bufferSize);
    if (n < 0) return -1;
    if (n == 0) return 0;
  }
}

int readSensorCheckReply(ByteChannel& channel, SensorCheckReply& reply, std::size_t bufferSize) {
  int status = readStatusCode(channel, bufferSize);
  if (status < 0) return -1;
  if (status == 404) reply.noAlarmSupport = 255;
  // Body lines are applied only after a complete header block; an empty line or failed read ends
  // them.
  if (skipHeaderLines(channel, bufferSize) == 0) {
    std::string line;
    while (readHeaderLine(channel, line, bufferSize) > 0) applySensorCheckLine(line, reply);
  }
  finishSensorCheck(reply);
  return status;
}

void applySensorCheckLine(std::string_view line, SensorCheckReply& reply) {
  if (line.find("Sensor") != std::string_view::npos) reply.sensor = 1;
  if (line.find("Alarm1") != std::string_view::npos) reply.alarmBits |= 1;
  if (line.find("Alarm2") != std::string_view::npos) reply.alarmBits |= 2;
  if (line.find("Return") != std::string_view::npos) reply.noAlarmSupport = 255;
}

void finishSensorCheck(SensorCheckReply& reply) {
  // Sensor with Alarm1 leaves only bit 2: bits 1 or 3 both become 2.
  if (reply.sensor == 1 && (reply.alarmBits & 1)) reply.alarmBits = 2;
}

}  // namespace cam::camlink

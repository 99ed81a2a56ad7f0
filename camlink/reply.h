// Byte-wise readers of the camera's replies: status line, header lines and the short text
// body of the sensor check. They read one byte per call so that nothing after the reply's
// head is taken from the channel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "camlink/channel.h"

namespace cam::camlink {

// Line buffers: Viewlink reads into 10,240 bytes, Earlink into 256. A line longer than the
// buffer is cut and its remainder read as the next line.
inline constexpr std::size_t kViewlinkLineBuffer = 10240;
inline constexpr std::size_t kEarlinkLineBuffer = 256;

// Reads "<version> <digits> <reason>\n" and returns the digits' value (0 when they are not a
// number). -1 when a read fails or a piece does not end within the buffer.
int readStatusCode(ByteChannel& channel, std::size_t bufferSize = kViewlinkLineBuffer);

// Reads up to a line feed (cut, with a carriage return just before it) or until the buffer
// holds bufferSize - 1 bytes. Returns the line's length, or -1 when a read fails.
int readHeaderLine(ByteChannel& channel, std::string& line,
                   std::size_t bufferSize = kViewlinkLineBuffer);

// Drops header lines up to and including the empty line. 0, or -1 when a read fails.
int skipHeaderLines(ByteChannel& channel, std::size_t bufferSize = kViewlinkLineBuffer);

// What the sensor check tells the alarm watch.
struct SensorCheckReply {
  int sensor = 0;          // 1: the camera has a sensor input ("Sensor")
  int alarmBits = 0;       // 1: "Alarm1", 2: "Alarm2"; exactly 2 with a sensor and Alarm1
  int noAlarmSupport = 0;  // 255: "Return" in the body, or status 404
};

// The sensor-check rules for one body line, and the rule applied after the last line.
void applySensorCheckLine(std::string_view line, SensorCheckReply& reply);
void finishSensorCheck(SensorCheckReply& reply);

// Status line, header block and body lines (until an empty line or a failed read).
// Returns the status code, or -1 when the status line cannot be read (reply untouched).
int readSensorCheckReply(ByteChannel& channel, SensorCheckReply& reply,
                         std::size_t bufferSize = kViewlinkLineBuffer);

}  // namespace cam::camlink

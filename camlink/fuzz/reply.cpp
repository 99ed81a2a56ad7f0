// Fuzzes the reply readers with what a camera or proxy may send. The first byte picks the
// line buffer (Viewlink's or Earlink's) and the size of the pieces the bytes arrive in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camlink/camlink.h"
#include "camlink/fuzz/piece_channel.h"

using namespace cam::camlink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffer = (data[0] & 1) ? kEarlinkLineBuffer : kViewlinkLineBuffer;
  const std::size_t piece = 1 + (data[0] >> 1);
  ++data;
  --size;

  {
    PieceChannel channel(data, size, piece);
    SensorCheckReply reply;
    int status = readSensorCheckReply(channel, reply, buffer);
    if (status < -1) std::abort();
    if (status >= 0) {
      if (reply.sensor != 0 && reply.sensor != 1) std::abort();
      if (reply.alarmBits < 0 || reply.alarmBits > 3) std::abort();
      if (reply.sensor == 1 && (reply.alarmBits & 1)) std::abort();
    }
  }
  {
    PieceChannel channel(data, size, piece);
    (void)readReplyHead(channel, buffer);
    std::string line;
    while (readHeaderLine(channel, line, buffer) >= 0) {
      if (line.size() >= buffer) std::abort();
    }
  }
  return 0;
}

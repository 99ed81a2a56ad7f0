// Fuzzes the reply readers with what a camera or proxy may send. The first byte picks the
// line buffer (Viewlink's or Earlink's) and the size of the pieces the bytes arrive in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camlink/camlink.h"

using namespace cam::camlink;

namespace {

class PieceChannel : public ByteChannel {
 public:
  PieceChannel(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  int read(void* buffer, int want) override {
    if (offset_ == size_) return 0;
    std::size_t n = std::min({static_cast<std::size_t>(want), piece_, size_ - offset_});
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  int write(const void*, int length) override { return length; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

}  // namespace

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

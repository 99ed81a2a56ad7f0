// Fuzzes the framed answer reader and the chunk decoder with what a camera, a proxy or any
// HTTP/1.1 server may send. The first byte picks the size of the pieces the bytes arrive in.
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
  const std::size_t piece = 1 + data[0];
  ++data;
  --size;

  AnswerLimits limits;
  limits.maxLine = 512;
  limits.maxHead = 4096;
  limits.maxBody = 4096;
  {
    PieceChannel channel(data, size, piece);
    AnswerReader reader(channel, limits);
    AnswerHead head;
    const int status = reader.readHead(head);
    if (status < -1 || status > 999) std::abort();
    if (status >= 0) {
      if (head.boundary().size() > 70) std::abort();
      std::string body;
      if (reader.readBody(head, body) == 0 && body.size() > limits.maxBody) std::abort();
    }
  }
  {
    // De-chunked output never outgrows its input, whatever the pieces.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    ChunkDecoder decoder;
    std::size_t in = 0;
    while (in < bytes.size() && !decoder.failed() && !decoder.done()) {
      const std::size_t n = std::min(piece, bytes.size() - in);
      if (decoder.decode(reinterpret_cast<std::uint8_t*>(bytes.data() + in), n) > n) std::abort();
      in += n;
    }
  }
  {
    PieceChannel channel(data, size, piece);
    SensorCheckReply reply;
    const int status = readSensorCheckAnswer(channel, reply, limits);
    if (status >= 0 && reply.sensor == 1 && (reply.alarmBits & 1)) std::abort();
  }
  return 0;
}

// A byte stream to the camera: a plain socket or the TLS channel. The request writers and
// reply readers work on this interface only.
#pragma once

#include <cstddef>

namespace cam::camlink {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Bytes read (>= 1), 0 when the peer closed, negative on failure (would-block included).
  virtual int read(void* buffer, int size) = 0;
  // Bytes written (>= 0, possibly fewer than asked), negative on failure.
  virtual int write(const void* data, int length) = 0;
};

// Writes all bytes, looping over short writes. 0 on success, -1 when a write fails.
int sendAll(ByteChannel& channel, const void* data, std::size_t length);

}  // namespace cam::camlink

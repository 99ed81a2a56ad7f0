// A byte stream to the camera: a plain socket or the TLS channel. The request writers and
// reply readers work on this interface only.
#pragma once

#include <cstddef>

namespace cam::camlink {

// How long a read on a blocking connection waits for the camera before it fails (ETIMEDOUT):
// a camera or proxy that stops answering must end in an error, never in an endless wait.
inline constexpr int kReadTimeoutMs = 15000;

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Bytes read (>= 1), 0 when the peer closed, negative on failure (would-block included).
  virtual int read(void* buffer, int size) = 0;
  // Bytes written (>= 0, possibly fewer than asked), negative on failure.
  virtual int write(const void* data, int length) = 0;
  // Waits until a read would find something (or the peer's close or an error) for at most
  // timeoutMs: 1 when it would, 0 when the time ran out, -1 on failure. A channel that
  // cannot tell says 1.
  virtual int waitReadable(int timeoutMs) {
    (void)timeoutMs;
    return 1;
  }
};

// Writes all bytes, looping over short writes. 0 on success, -1 when a write fails.
int sendAll(ByteChannel& channel, const void* data, std::size_t length);

}  // namespace cam::camlink

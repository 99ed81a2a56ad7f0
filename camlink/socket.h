// Stream sockets to the camera (or its proxy): connect by stored address or by name, the
// plain byte channel over a socket, and the proxy tunnel request.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "camlink/channel.h"
#include "camlink/errors.h"
#include "camlink/reply.h"
#include "camlink/resolver.h"
#include "camlink/target.h"

namespace cam::camlink {

// Owns one socket descriptor; closes it when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void close();
  // Ends both directions; a thread blocked in a receive on this socket wakes up.
  void shutdownBoth();
  // 0, or the errno value.
  int setNonBlocking(bool on);

 private:
  int fd_ = -1;
};

// The plain channel: receive and send on a socket it does not own. Failures return -1 and
// keep the errno value in lastError() (kErrorWouldBlock on a non-blocking socket). On a
// blocking socket a read waits at most the read timeout (or the socket's own receive
// timeout when that is shorter) and then fails with ETIMEDOUT.
class SocketChannel : public ByteChannel {
 public:
  explicit SocketChannel(int fd, int readTimeoutMs = kReadTimeoutMs)
      : fd_(fd), readTimeoutMs_(readTimeoutMs) {}
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  int waitReadable(int timeoutMs) override;
  int lastError() const { return lastError_; }
  void setReadTimeout(int milliseconds) { readTimeoutMs_ = milliseconds; }

 private:
  int fd_;
  int readTimeoutMs_;
  int lastError_ = 0;
};

// Socket helpers the channels share. waitForInput: 1 readable (or closed), 0 timed out,
// -1 with errno. readWaitLimit: the shorter of limitMs and the socket's receive timeout.
int waitForInput(int fd, int timeoutMs);
bool isNonBlocking(int fd);
int readWaitLimit(int fd, int limitMs);

// Connects a blocking stream socket. With a stored address it goes there (failure: bit 0x800
// with the socket error). Otherwise it resolves host and port (any family, stream sockets;
// failure: bit 0x1000 with the resolver's EAI_* code) and tries the results in order, the
// first that accepts winning (none: bit 0x2000 with the last socket error).
// An IPv6 literal may be given in brackets. 0 on success, -1 on failure (out stays closed).
// With a stop flag, an attempt still in progress ends when the flag is raised (the bit of the
// attempt with code ECANCELED); without one it runs to the system's connect timeout.
int connectTo(std::string_view host, int port, const StoredAddress& stored, Socket& out,
              LinkError& error, const std::atomic<bool>* stop = nullptr);
inline int connectCamera(const CameraTarget& target, const StoredAddress& stored, Socket& out,
                         LinkError& error, const std::atomic<bool>* stop = nullptr) {
  return connectTo(target.host, target.port, stored, out, error, stop);
}

// The host as the resolver takes it: brackets of an IPv6 literal removed.
std::string resolverHost(std::string_view host);

// Sends "CONNECT host:port HTTP/1.0" and a blank line. 0, or -1 when it cannot be sent.
// The caller then reads the reply head (readReplyHead) and requires 200.
int tunnel(ByteChannel& channel, const CameraTarget& target);
int tunnel(ByteChannel& channel, std::string_view host, std::string_view port);

// Status line and header lines up to the empty line: the status, or -1 when either
// cannot be read.
int readReplyHead(ByteChannel& channel, std::size_t bufferSize = kViewlinkLineBuffer);

}  // namespace cam::camlink

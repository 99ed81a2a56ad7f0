/*
 * Opens TCP connections to cameras and wraps their sockets as byte channels. connectTo either uses
 * a stored address or resolves the host through AddressList and tries each result in turn. Each
 * attempt creates a non-blocking socket, waits in poll while watching the stop flag, and then
 * makes the socket blocking again. SocketChannel reads with MSG_DONTWAIT and does its own waiting
 * in poll, bounded by the channel's read timeout or by the socket's own receive timeout when that
 * is shorter. tunnel writes a CONNECT request, and readReplyHead consumes a reply's status line
 * and header block.
 */
#include "camlink/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "camlink/reply.h"
#include "camlink/request.h"
#include "platform/sync/sync.h"

namespace cam::camlink {
namespace {

// How often a connect in progress looks at the stop flag.
constexpr int kStopPollMs = 50;

// Connects a socket created non-blocking, waiting as long as the system lets the attempt run (an
// address that never answers takes the system's connect timeout) but no longer than the stop
// flag stays down; the socket is blocking again afterwards. 0, or the errno value (ECANCELED
// when stopped).
int connectSocket(int fd, const sockaddr* address, socklen_t length,
                  const std::atomic<bool>* stop) {
  if (::connect(fd, address, length) != 0) {
    // EINTR is treated like EINPROGRESS: the connection goes on in the background and is finished
    // through poll.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      if (sync::stopRequested(stop)) return ECANCELED;
      // Without a stop flag, poll waits with no limit; with one, it wakes every 50 ms to check the
      // flag.
      const int n = ::poll(&p, 1, stop != nullptr ? kStopPollMs : -1);
      if (n > 0) break;
      // A timeout (0) or an interrupted poll just loops back to check the stop flag again.
      if (n < 0 && errno != EINTR) return errno;
    }
    int soError = 0;
    socklen_t soLength = sizeof soError;
    // Writability only says the attempt has ended; SO_ERROR tells whether it succeeded, for
    // example by holding ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0) return errno;
    if (soError != 0) return soError;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // The socket is made blocking again so that later reads take SocketChannel's poll-with-limit
  // path instead of failing with would-block.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

// Creates a socket and connects it. 0 with out set, or the errno value.
int openConnected(int family, int type, int protocol, const sockaddr* address,
                  socklen_t length, Socket& out, const std::atomic<bool>* stop) {
  // The socket starts non-blocking so that connect returns at once and the stop flag can be
  // watched.
  Socket s(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
  if (!s.valid()) return errno;
  if (int rc = connectSocket(s.fd(), address, length, stop); rc != 0) return rc;
  // out is assigned only on success.
  out = std::move(s);
  return 0;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the other's is taken; the self check keeps a self-move
    // from closing its own descriptor.
    close();
    fd_ = other.release();
  }
  return *this;
}

int Socket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Socket::shutdownBoth() {
  // Ends both directions but keeps the descriptor open, so close() is still needed afterwards.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int Socket::setNonBlocking(bool on) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return errno;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd_, F_SETFL, flags) < 0 ? errno : 0;
}

int waitForInput(int fd, int timeoutMs) {
  // The deadline is fixed once, so retries after EINTR wait only for the time left rather than the
  // whole limit again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // A negative limit waits forever, and a deadline already passed polls with 0.
    const int n = ::poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(std::max<long long>(left.count(), 0)));
    // Readiness also covers hang-up or error, which the following recv then reports.
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

bool isNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

int readWaitLimit(int fd, int limitMs) {
  timeval own{};
  socklen_t length = sizeof own;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &own, &length) == 0 &&
      (own.tv_sec != 0 || own.tv_usec != 0)) {
    const long long ownMs = static_cast<long long>(own.tv_sec) * 1000 + own.tv_usec / 1000;
    // The socket's own receive timeout wins when it is shorter or when no limit is given. For
    // example, 2.5 s against a 10,000 ms limit gives 2,500 ms. A timeout under one millisecond
    // gives 1, so it never becomes a zero-length poll.
    if (limitMs < 0 || ownMs < limitMs) return static_cast<int>(std::max<long long>(ownMs, 1));
  }
  return limitMs;
}

int SocketChannel::read(void* buffer, int size) {
  for (;;) {
    // Never blocks in the receive itself: a blocking socket waits in poll, with a limit.
    ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
    // A return of 0 means the peer closed the connection.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // A non-blocking socket hands would-block back to the caller at once; only a blocking socket
    // waits.
    if (!isWouldBlock(errno) || isNonBlocking(fd_)) {
      lastError_ = isWouldBlock(errno) ? kErrorWouldBlock : errno;
      return -1;
    }
    const int w = waitForInput(fd_, readWaitLimit(fd_, readTimeoutMs_));
    if (w <= 0) {
      // A wait that runs out of time is reported as ETIMEDOUT.
      lastError_ = w == 0 ? ETIMEDOUT : errno;
      return -1;
    }
  }
}

int SocketChannel::waitReadable(int timeoutMs) {
  const int w = waitForInput(fd_, timeoutMs);
  if (w < 0) lastError_ = errno;
  return w;
}

int SocketChannel::write(const void* data, int length) {
  for (;;) {
    // MSG_NOSIGNAL turns a write on a closed connection into EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    lastError_ = isWouldBlock(errno) ? kErrorWouldBlock : errno;
    return -1;
  }
}

// Strips the brackets from a literal IPv6 host for the resolver: "[fe80::1]" becomes "fe80::1".
std::string resolverHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

int connectTo(std::string_view host, int port, const StoredAddress& stored, Socket& out,
              LinkError& error, const std::atomic<bool>* stop) {
  out.close();
  // A stored address is tried alone; if it fails, the host is not resolved as a fallback.
  if (stored.present()) {
    int rc = openConnected(stored.family(), SOCK_STREAM, 0, stored.address(), stored.length(),
                           out, stop);
    if (rc != 0) {
      error.set(errbit::kConnectStored, rc);
      return -1;
    }
    return 0;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList list;
  const std::string node = resolverHost(host);
  const std::string service = std::to_string(port);
  if (int rc = list.resolve(node.c_str(), service.c_str(), &hints); rc != 0) {
    error.set(errbit::kResolve, rc);
    return -1;
  }
  int lastError = 0;
  // Addresses are tried in the resolver's order and the first that connects wins. The error from
  // the last attempt is the one recorded.
  for (const addrinfo* a = list.first(); a != nullptr; a = a->ai_next) {
    lastError = openConnected(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr,
                              a->ai_addrlen, out, stop);
    if (lastError == 0) return 0;
    // A cancellation ends the loop only when the stop flag is actually up.
    if (lastError == ECANCELED && sync::stopRequested(stop)) break;
  }
  // With an empty list the recorded code is 0.
  error.set(errbit::kConnectResolved, lastError);
  return -1;
}

int tunnel(ByteChannel& channel, std::string_view host, std::string_view port) {
  RequestText request;
  if (buildTunnelRequest(host, port, request) < 0) return -1;
  // Only the request is sent; the proxy's reply has to be read separately, for example with
  // readReplyHead.
  return sendRequest(channel, request);
}

int tunnel(ByteChannel& channel, const CameraTarget& target) {
  return tunnel(channel, target.host, std::to_string(target.port));
}

int readReplyHead(ByteChannel& channel, std::size_t bufferSize) {
  int status = readStatusCode(channel, bufferSize);
  if (status < 0) return -1;
  // The status is returned only after the header block has been read up to its empty line, so the
  // next byte on the channel is the first byte of the body.
  return skipHeaderLines(channel, bufferSize) == 0 ? status : -1;
}

}  // namespace cam::camlink

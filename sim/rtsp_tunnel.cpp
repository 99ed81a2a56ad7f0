// RTSP-over-HTTP hand-over from the web port to the RTSP side. See rtsp_tunnel.h.
#include "rtsp_tunnel.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>

namespace cam::sim {
namespace {

// Matched case-insensitively as a substring, so parameters after the type still match.
constexpr char kTunnelType[] = "application/x-rtsp-tunnelled";
constexpr std::size_t kChunk = 16384;
constexpr int kPollMs = 200;
// Set as SO_SNDTIMEO on both sockets; a send that blocks this long fails and ends the splice.
constexpr int kWriteStallSeconds = 10;

// An absent header (null) is false; the value is lowered byte by byte before the search.
bool has_type(const std::string* value) {
  if (!value) return false;
  std::string lower;
  for (char c : *value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(kTunnelType) != std::string::npos;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;  // also the send time-out
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int connect_rtsp(const std::string& base) {
  constexpr std::string_view kScheme = "rtsp://";
  if (base.compare(0, kScheme.size(), kScheme) != 0) return -1;
  std::string authority = base.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos || colon == 0) return -1;
  std::string host = authority.substr(0, colon);
  const std::string port = authority.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

bool is_rtsp_tunnel(const Request& request) {
  // A GET counts either by its Accept type or by carrying x-sessioncookie at all; a POST counts
  // only by its Content-Type.
  if (request.method == "GET") return has_type(request.header("Accept")) || request.header("x-sessioncookie");
  if (request.method == "POST") return has_type(request.header("Content-Type"));
  return false;
}

bool splice_rtsp_tunnel(int client_fd, std::string_view already, const std::string& rtsp_base,
                        const StopSignal& stop) {
  const int rtsp_fd = connect_rtsp(rtsp_base);
  if (rtsp_fd < 0) return false;
  timeval stall{kWriteStallSeconds, 0};
  ::setsockopt(rtsp_fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  ::setsockopt(client_fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  char buf[kChunk];
  // The bytes already read (the head and any body bytes after it) go first, so the RTSP server
  // sees the stream from its start.
  bool open = send_all(rtsp_fd, already.data(), already.size());
  while (open && !stop.stopped()) {
    pollfd fds[2] = {{client_fd, POLLIN, 0}, {rtsp_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    // Each ready side is drained with one non-blocking recv and written to the other. A recv of 0
    // (close), a recv error or a failed send ends the loop.
    for (int i = 0; open && ready > 0 && i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      // A readiness with nothing to read is skipped without closing.
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      open = n > 0 && send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
    }
  }
  ::close(rtsp_fd);
  // True even when the splice ended on an error: the client's connection was already handed over,
  // so it must get no HTTP answer.
  return true;
}

}  // namespace cam::sim

// A loopback listener for tests: binds port 0 on 127.0.0.1 or ::1 and reads the port back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "camlink/socket.h"

namespace cam::camlink::test {

class LoopbackListener {
 public:
  explicit LoopbackListener(int family = AF_INET, int backlog = 8) : family_(family) {
    Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return;
    int one = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return;
    if (::listen(s.fd(), backlog) != 0) return;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    address_ = storage;
    addressLength_ = length;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    socket_ = std::move(s);
  }

  bool ok() const { return socket_.valid(); }
  int port() const { return port_; }
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t addressLength() const { return addressLength_; }

  // Waits for one connection (at most timeoutMs); an invalid socket when none came.
  Socket accept(int timeoutMs = 10000) {
    pollfd p{socket_.fd(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return Socket();
    return Socket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  void close() { socket_.close(); }

 private:
  int family_;
  Socket socket_;
  sockaddr_storage address_{};
  socklen_t addressLength_ = 0;
  int port_ = 0;
};

// A listener whose accept queue is full: the system drops further connection requests, so a
// connect to it stays in progress (the client keeps resending) like one to a silent address.
struct SilentListener {
  LoopbackListener listener{AF_INET, 0};
  std::vector<Socket> fillers;

  bool fill() {
    for (int i = 0; i < 16; ++i) {
      Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(s.fd(), listener.address(), listener.addressLength()) == 0) {
        fillers.push_back(std::move(s));
        continue;
      }
      if (errno != EINPROGRESS) return false;
      pollfd p{s.fd(), POLLOUT, 0};
      const bool answered = ::poll(&p, 1, 300) == 1;
      fillers.push_back(std::move(s));
      if (!answered) return true;
    }
    return false;
  }
};

// Reads until the text ends with the terminator (or the peer closes); what was read.
inline std::string readUntil(int fd, const std::string& terminator) {
  std::string text;
  char c;
  while (text.size() < terminator.size() ||
         text.compare(text.size() - terminator.size(), terminator.size(), terminator) != 0) {
    if (::recv(fd, &c, 1, 0) != 1) break;
    text.push_back(c);
  }
  return text;
}

inline bool sendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace cam::camlink::test

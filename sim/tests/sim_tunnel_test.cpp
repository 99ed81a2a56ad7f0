// The web port hands RTSP-over-HTTP tunnel connections to the RTSP side, here a bare listening
// socket that shows exactly which bytes arrive and answers through the splice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "sim.h"
#include "sim_client.h"

namespace cam::sim {
namespace {

// A loopback listener standing in for camsim-rtsp.
class FakeRtspSide {
 public:
  FakeRtspSide() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~FakeRtspSide() { ::close(fd_); }
  std::string base() const { return "rtsp://127.0.0.1:" + std::to_string(port_); }
  // The next handed-over connection, or -1 when none comes within `ms`.
  int accept(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Reads from fd until n bytes came (or a 5 s lull).
std::string read_bytes(int fd, std::size_t n) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (got.size() < n && ::poll(&p, 1, 5000) == 1) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

TEST(SimTunnel, TunnelRequestsAreSplicedToTheRtspSideOthersAreNot) {
  FakeRtspSide side;
  Options options;
  options.rtsp_base = [&] { return side.base(); };
  Simulator sim(options);
  ASSERT_TRUE(sim.start());
  struct Case {
    const char* head;
    const char* status;  // the web server's own answer; nullptr: handed over
  } cases[] = {
      {"GET /mpeg4 HTTP/1.0\r\nx-sessioncookie: abc\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n", nullptr},
      {"GET /mpeg4 HTTP/1.1\r\nHost: cam\r\nX-SessionCookie: abc\r\n\r\n", nullptr},
      // The POST's announced body streams in for the session's life: handed over at its head.
      {"POST /mpeg4 HTTP/1.0\r\nx-sessioncookie: abc\r\nContent-Type: Application/X-RTSP-Tunnelled\r\n"
       "Content-Length: 32767\r\n\r\n", nullptr},
      {"GET /mpeg4 HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n", "HTTP/1.1 404"},
      {"POST /mpeg4 HTTP/1.1\r\nHost: cam\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
       "Connection: close\r\n\r\n", "HTTP/1.1 501"},
  };
  const std::string after = "REQUEST-BYTE";  // what the client sends after the head
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    test::Client client(sim.port());
    ASSERT_TRUE(client.send(std::string(c.head) + after));
    const int rtsp = side.accept(c.status ? 300 : 5000);
    if (c.status) {
      EXPECT_LT(rtsp, 0);
      if (rtsp >= 0) ::close(rtsp);
      EXPECT_EQ(client.read_until("\r\n").rfind(c.status, 0), 0u) << client.buffer;
      continue;
    }
    ASSERT_GE(rtsp, 0);
    const std::string sent = std::string(c.head) + after;
    EXPECT_EQ(read_bytes(rtsp, sent.size()), sent);
    ASSERT_TRUE(client.send("MORE"));
    EXPECT_EQ(read_bytes(rtsp, 4), "MORE");
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    ASSERT_EQ(::send(rtsp, answer.data(), answer.size(), MSG_NOSIGNAL), ssize_t(answer.size()));
    EXPECT_EQ(client.read_until("tunnelled\r\n\r\n"), answer);
    ::close(rtsp);  // the RTSP side's close ends the client's connection too
    EXPECT_TRUE(client.closed());
  }
}

TEST(SimTunnel, WithoutItsRtspSideTheCameraRefusesTheTunnelAndStopEndsAnOpenOne) {
  FakeRtspSide side;
  std::atomic<bool> up{false};  // the RTSP side is not running yet
  Options options;
  options.rtsp_base = [&] { return up ? side.base() : std::string(); };
  Simulator sim(options);
  ASSERT_TRUE(sim.start());
  const std::string get = "GET /mpeg4 HTTP/1.0\r\nx-sessioncookie: abc\r\n\r\n";
  EXPECT_EQ(test::fetch(sim.port(), get).rfind("HTTP/1.0 503", 0), 0u);

  up = true;
  test::Client client(sim.port());
  ASSERT_TRUE(client.send(get));
  const int rtsp = side.accept(5000);
  ASSERT_GE(rtsp, 0);
  EXPECT_EQ(read_bytes(rtsp, get.size()), get);
  sim.stop();  // joins the connection's thread while its splice is open
  EXPECT_TRUE(client.closed());
  char byte;
  EXPECT_EQ(::recv(rtsp, &byte, 1, 0), 0) << "the RTSP side's connection is closed too";
  ::close(rtsp);
}

}  // namespace
}  // namespace cam::sim

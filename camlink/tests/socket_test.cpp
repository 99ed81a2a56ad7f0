/*
 * Exercises connecting over loopback sockets, the choice between the system and the built-in
 * resolver table, and the CONNECT tunnel through a local proxy thread. connectTo either dials the
 * StoredAddress when one is set or resolves the host. It reports failure through a single
 * LinkError bit and a code, and it can be stopped through an atomic flag. forceBuiltinResolver
 * changes process-wide state, so the test that turns it on turns it off again before it ends.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "camlink/camlink.h"
#include "loopback.h"

namespace cam::camlink {
namespace {

using test::LoopbackListener;

// A host name the resolvers refuse without asking any name server.
constexpr const char* kUnresolvable = "bad host!";

// Connects to the listener, sends a byte through the plain channel and checks it arrives.
void expectConnected(LoopbackListener& listener, const std::string& host) {
  SCOPED_TRACE(host);
  Socket s;
  LinkError error;
  // An empty StoredAddress makes connectTo resolve the host itself.
  ASSERT_EQ(connectTo(host, listener.port(), StoredAddress(), s, error), 0);
  EXPECT_EQ(error.bits, 0u);
  Socket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  // A byte written on one side and received on the accepted peer proves both sockets are ends of
  // the same connection.
  SocketChannel channel(s.fd());
  ASSERT_EQ(channel.write("x", 1), 1);
  char c = 0;
  EXPECT_EQ(::recv(peer.fd(), &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');
}

TEST(Connect, ByAddressAndName) {
  LoopbackListener v4(AF_INET);
  ASSERT_TRUE(v4.ok());
  expectConnected(v4, "127.0.0.1");
  // "localhost" goes through name resolution, while the dotted quad does not.
  expectConnected(v4, "localhost");
}

TEST(Connect, Ipv6LiteralInBrackets) {
  LoopbackListener v6(AF_INET6);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback";
  expectConnected(v6, "[::1]");
  // The host is accepted both bracketed, as in a URL, and bare.
  expectConnected(v6, "::1");
}

TEST(Connect, StoredAddressIsUsedInsteadOfTheHost) {
  LoopbackListener proxy;
  ASSERT_TRUE(proxy.ok());
  StoredAddress stored;
  ASSERT_TRUE(stored.store(proxy.address(), proxy.addressLength()));
  Socket s;
  LinkError error;
  // Neither this host nor port 1 could succeed, so success shows the stored address replaces both.
  EXPECT_EQ(connectTo(kUnresolvable, 1, stored, s, error), 0);
  EXPECT_TRUE(proxy.accept().valid());
}

TEST(Connect, FailuresSetTheirBitAndCode) {
  // A port nothing listens on: bind one, note it, close it.
  LoopbackListener gone;
  ASSERT_TRUE(gone.ok());
  const int port = gone.port();
  StoredAddress storedGone;
  ASSERT_TRUE(storedGone.store(gone.address(), gone.addressLength()));
  // The port is noted first and the listener then closed, so connects to it are refused for the
  // stored and resolved cases alike.
  gone.close();

  struct {
    const char* name;
    std::string host;
    const StoredAddress* stored;
    std::uint32_t bit;
    int code;
  } cases[] = {
      {"stored address refuses", "127.0.0.1", &storedGone, errbit::kConnectStored, ECONNREFUSED},
      {"name not resolved", kUnresolvable, nullptr, errbit::kResolve, EAI_NONAME},
      {"no address accepts", "127.0.0.1", nullptr, errbit::kConnectResolved, ECONNREFUSED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s;
    LinkError error;
    // With a stored address set, the host is not used.
    EXPECT_EQ(connectTo(c.host, port, c.stored ? *c.stored : StoredAddress(), s, error), -1);
    EXPECT_FALSE(s.valid());
    // Equality, not a mask test: each failure sets only its own bit.
    EXPECT_EQ(error.bits, c.bit);
    EXPECT_EQ(error.code, c.code);
  }
}

TEST(Connect, StopFlagEndsAnAttemptThatNeverAnswers) {
  test::SilentListener silent;
  ASSERT_TRUE(silent.listener.ok());
  // With the accept queue full, further connects stay pending instead of being accepted or
  // refused.
  ASSERT_TRUE(silent.fill()) << "the accept queue never filled";
  StoredAddress stored;
  ASSERT_TRUE(stored.store(silent.listener.address(), silent.listener.addressLength()));

  struct {
    const char* name;
    const StoredAddress* stored;
    std::uint32_t bit;
  } cases[] = {
      {"stored address", &stored, errbit::kConnectStored},
      {"resolved address", nullptr, errbit::kConnectResolved},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    Socket s;
    LinkError error;
    std::promise<int> done;
    std::future<int> result = done.get_future();
    // The connect runs on its own thread so this thread can set the flag. The promise lets it wait
    // with a timeout.
    std::thread connecting([&] {
      done.set_value(connectTo("127.0.0.1", silent.listener.port(), c.stored ? *c.stored : StoredAddress(),
                               s, error, &stop));
    });
    // Still connecting a while later: nothing answers.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stop = true;
    // Without the flag being looked at this would last the system's connect timeout (minutes).
    EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The lambda refers to locals of this iteration. It must be joined before they go out of
    // scope, and destroying a joinable std::thread would terminate the process.
    connecting.join();
    EXPECT_EQ(result.get(), -1);
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(error.bits, c.bit);
    EXPECT_EQ(error.code, ECANCELED);
  }
}

TEST(Resolver, SystemTableLoadedAtRunTime) {
  ASSERT_TRUE(systemResolverLoaded());
  // Comparing function pointers tells which table resolver() currently returns.
  EXPECT_NE(resolver().getAddrInfo, builtinResolver().getAddrInfo);
  // The system's routines know IPv6; the built-in ones do not.
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  AddressList list;
  ASSERT_EQ(list.resolve("::1", nullptr, &hints), 0);
  EXPECT_EQ(list.first()->ai_family, AF_INET6);
  // The same numeric lookup fails in the built-in table because it handles only IPv4.
  EXPECT_EQ(list.resolve("::1", nullptr, &hints, builtinResolver()), EAI_NONAME);
}

// With the test switch on, connect runs on the built-in IPv4 resolver.
TEST(Resolver, BuiltinStandsInForNamesAndDottedQuads) {
  LoopbackListener v4;
  ASSERT_TRUE(v4.ok());
  // A failed ASSERT inside expectConnected leaves only that helper, so the switch below is still
  // reset for later tests.
  forceBuiltinResolver(true);
  EXPECT_EQ(resolver().getAddrInfo, builtinResolver().getAddrInfo);
  expectConnected(v4, "localhost");
  expectConnected(v4, "127.0.0.1");
  forceBuiltinResolver(false);
}

TEST(Resolver, BuiltinGetAddrInfoRules) {
  struct {
    const char* name;
    const char* node;
    const char* service;
    int flags, family, type;
    int result;
    int entries;  // results expected on success
    int port;
  } cases[] = {
      {"no type asked: stream and datagram", "127.0.0.1", "8080", 0, AF_UNSPEC, 0, 0, 2, 8080},
      {"stream only", "127.0.0.1", "8080", 0, AF_UNSPEC, SOCK_STREAM, 0, 1, 8080},
      {"named service", "127.0.0.1", "http", 0, AF_INET, SOCK_STREAM, 0, 1, 80},
      {"name from the hosts file", "localhost", "80", 0, AF_UNSPEC, SOCK_STREAM, 0, 1, 80},
      {"no node: loopback", nullptr, "81", 0, AF_UNSPEC, SOCK_STREAM, 0, 1, 81},
      {"no node nor service", nullptr, nullptr, 0, AF_UNSPEC, 0, EAI_NONAME, 0, 0},
      {"unknown name", kUnresolvable, "80", 0, AF_UNSPEC, 0, EAI_NONAME, 0, 0},
      {"numeric host wanted", "localhost", "80", AI_NUMERICHOST, AF_UNSPEC, 0, EAI_NONAME, 0, 0},
      {"ipv6 family", "127.0.0.1", "80", 0, AF_INET6, 0, EAI_FAMILY, 0, 0},
      {"raw sockets", "127.0.0.1", "80", 0, AF_UNSPEC, SOCK_RAW, EAI_SOCKTYPE, 0, 0},
      {"unknown flag", "127.0.0.1", "80", AI_V4MAPPED, AF_UNSPEC, 0, EAI_BADFLAGS, 0, 0},
      {"unknown service", "127.0.0.1", "no-such-service", 0, AF_UNSPEC, 0, EAI_SERVICE, 0, 0},
      {"port out of range", "127.0.0.1", "70000", 0, AF_UNSPEC, 0, EAI_SERVICE, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    addrinfo hints{};
    hints.ai_flags = c.flags;
    hints.ai_family = c.family;
    hints.ai_socktype = c.type;
    AddressList list;
    ASSERT_EQ(list.resolve(c.node, c.service, &hints, builtinResolver()), c.result);
    if (c.result != 0) continue;
    int n = 0;
    // Every entry is counted along ai_next and must be an IPv4 loopback address with the expected
    // port; without a socket type asked, there are two entries.
    for (const addrinfo* a = list.first(); a; a = a->ai_next, ++n) {
      ASSERT_EQ(a->ai_family, AF_INET);
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      EXPECT_EQ(ntohs(in->sin_port), c.port);
      EXPECT_EQ(ntohl(in->sin_addr.s_addr), INADDR_LOOPBACK);
    }
    EXPECT_EQ(n, c.entries);
  }
}

TEST(Resolver, BuiltinCanonicalNameAndNameInfo) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  AddressList list;
  ASSERT_EQ(list.resolve("localhost", "80", &hints, builtinResolver()), 0);
  ASSERT_NE(list.first()->ai_canonname, nullptr);
  EXPECT_STREQ(list.first()->ai_canonname, "localhost");

  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(80);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const sockaddr* sa = reinterpret_cast<sockaddr*>(&in);
  char host[64], serv[32];
  ASSERT_EQ(builtinGetNameInfo(sa, sizeof in, host, sizeof host, serv, sizeof serv,
                               NI_NUMERICHOST | NI_NUMERICSERV), 0);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_STREQ(serv, "80");
  ASSERT_EQ(builtinGetNameInfo(sa, sizeof in, host, sizeof host, serv, sizeof serv, 0), 0);
  EXPECT_STREQ(host, "localhost");
  EXPECT_STREQ(serv, "http");
  EXPECT_EQ(builtinGetNameInfo(sa, sizeof in, host, 4, nullptr, 0, NI_NUMERICHOST),
            EAI_OVERFLOW);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  EXPECT_EQ(builtinGetNameInfo(reinterpret_cast<sockaddr*>(&in6), sizeof in6, host, sizeof host,
                               nullptr, 0, 0),
            EAI_FAMILY);
}

// A tiny proxy: answers the CONNECT with the given reply, then sends "camera bytes".
class TunnelProxy {
 public:
  explicit TunnelProxy(std::string reply) {
    // The thread accepts one connection, reads the request through its blank line, and sends the
    // reply with camera data right behind it. It then reads until the client closes, so the proxy
    // never closes first.
    thread_ = std::thread([this, reply] {
      Socket peer = listener.accept();
      if (!peer.valid()) return;
      request_ = test::readUntil(peer.fd(), "\r\n\r\n");
      test::sendText(peer.fd(), reply + "camera bytes");
      char c;
      while (::recv(peer.fd(), &c, 1, 0) > 0) {
      }
    });
  }
  // Joining keeps the thread from outliving listener and request_. It blocks until the client
  // socket is closed.
  ~TunnelProxy() { join(); }
  // The request the proxy read; waits for the proxy to finish.
  std::string request() {
    // request_ is written by the proxy thread, so it is read only after the join.
    join();
    return request_;
  }
  LoopbackListener listener;

 private:
  void join() {
    // The joinable check makes a second call, from request() and then the destructor, do nothing.
    if (thread_.joinable()) thread_.join();
  }
  std::string request_;
  std::thread thread_;
};

TEST(ProxyTunnel, ConnectRequestAndReplyHead) {
  struct {
    const char* reply;
    int status;
  } cases[] = {
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: t\r\n\r\n", 200},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n\r\n", 407},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    CameraTarget target;
    target.streamPath = "https://cam/nphMotionJpeg?Resolution=640x480";
    ASSERT_EQ(parseTarget(target), 0);
    TunnelProxy proxy(c.reply);
    ASSERT_TRUE(proxy.listener.ok());
    StoredAddress stored;
    ASSERT_TRUE(stored.store(proxy.listener.address(), proxy.listener.addressLength()));
    Socket s;
    LinkError error;
    // The stored proxy address is dialed instead of "cam".
    ASSERT_EQ(connectCamera(target, stored, s, error), 0);
    SocketChannel channel(s.fd());
    ASSERT_EQ(tunnel(channel, target), 0);
    // The status is returned whether the proxy accepted (200) or asked for credentials (407).
    EXPECT_EQ(readReplyHead(channel), c.status);
    // The head is read byte by byte: what follows it is still in the socket.
    char rest[12];
    // MSG_WAITALL waits until all 12 bytes have arrived, even if they come in several segments.
    ASSERT_EQ(::recv(s.fd(), rest, sizeof rest, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(rest, 12), "camera bytes");
    // Closing ends the proxy's read loop, so request() can join.
    s.close();
    // The tunnel names the target host with port 443, taken from the https scheme.
    EXPECT_EQ(proxy.request(), "CONNECT cam:443 HTTP/1.0\r\n\r\n");
  }
}

}  // namespace
}  // namespace cam::camlink

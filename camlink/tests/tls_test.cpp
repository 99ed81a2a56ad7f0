#include <gtest/gtest.h>

#include <cstdlib>

#include "camlink/camlink.h"
#include "tls_peer.h"

namespace cam::camlink {
namespace {

namespace fs = std::filesystem;
using test::Relay;
using test::SServer;

class TlsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(test::makeCertificate(dir_.path(), "server", "cam"));
    // The client certificate file lives under the settings folder of a private config home.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) oldConfigHome_ = old;
    hadConfigHome_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    if (hadConfigHome_)
      ::setenv("XDG_CONFIG_HOME", oldConfigHome_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

  void installClientCertificate() {
    ASSERT_TRUE(test::makeCertificate(dir_.path(), "client", "camlink-client"));
    fs::path pem = clientCertificatePath();
    ASSERT_EQ(pem, dir_.path() / "config" / "camlink" / "client.pem");
    fs::create_directories(pem.parent_path());
    std::ofstream(pem) << test::readFile(dir_.path() / "client.crt")
                       << test::readFile(dir_.path() / "client.key");
  }

  std::unique_ptr<SServer> startServer(std::vector<std::string> extra = {}) {
    auto server = std::make_unique<SServer>(dir_.path(), extra);
    EXPECT_GT(server->port(), 0) << server->output();
    return server;
  }

  // Connects to the port on loopback and runs open and handshake.
  int connectAndHandshake(int port, Socket& socket, TlsChannel& channel, bool nonBlocking) {
    LinkError error;
    if (connectTo("127.0.0.1", port, StoredAddress(), socket, error) != 0) return -1;
    if (nonBlocking && socket.setNonBlocking(true) != 0) return -1;
    if (channel.open() != 0) return -1;
    return channel.handshake(socket.fd(), "cam", port);
  }

  // Reads until the text has the expected length or a read fails; waits on would-block.
  static std::string readText(TlsChannel& channel, int fd, std::size_t length, int& last) {
    std::string text;
    char buffer[512];
    while (text.size() < length) {
      last = channel.read(buffer, sizeof buffer);
      if (last > 0) {
        text.append(buffer, static_cast<std::size_t>(last));
      } else if (last == kTlsWouldBlock) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) break;
      } else {
        break;
      }
    }
    return text;
  }

  test::TempDir dir_;
  std::string oldConfigHome_;
  bool hadConfigHome_ = false;
};

// Both ways over TLS 1.2 and 1.3, on a blocking socket and on a non-blocking one (where the
// handshake waits for the server and an idle read reports would-block).
TEST_F(TlsChannelTest, ExchangeOverBothVersionsAndSocketKinds) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    for (bool nonBlocking : {false, true}) {
      SCOPED_TRACE(std::string(version) + (nonBlocking ? " non-blocking" : " blocking"));
      auto server = startServer({version});
      Socket socket;
      TlsChannel channel;
      ASSERT_EQ(connectAndHandshake(server->port(), socket, channel, nonBlocking), 0);
      EXPECT_TRUE(channel.active());

      const std::string request = "GET /nphMotionJpeg HTTP/1.1\r\n\r\n";
      EXPECT_EQ(channel.write(request.data(), static_cast<int>(request.size())),
                static_cast<int>(request.size()));
      EXPECT_TRUE(test::waitFor([&] {
        return server->output().find("GET /nphMotionJpeg") != std::string::npos;
      })) << server->output();

      if (nonBlocking) {
        char c;
        EXPECT_EQ(channel.read(&c, 1), kTlsWouldBlock);
      }
      ASSERT_TRUE(server->send("HTTP/1.1 200 OK\r\n"));
      int last = 0;
      EXPECT_EQ(readText(channel, socket.fd(), 17, last), "HTTP/1.1 200 OK\r\n");
      channel.shutdown();
      EXPECT_FALSE(channel.active());
    }
  }
}

// The reply readers work through the channel byte by byte: a status line read with 1-byte
// reads leaves the rest of the record for the next reads.
TEST_F(TlsChannelTest, ReplyReadersOverTheChannel) {
  auto server = startServer();
  Socket socket;
  TlsChannel channel;
  ASSERT_EQ(connectAndHandshake(server->port(), socket, channel, false), 0);
  ASSERT_TRUE(server->send("HTTP/1.0 404 Not Found\r\nServer: cam\r\n\r\nReturn\r\n\r\n"));
  SensorCheckReply reply;
  EXPECT_EQ(readSensorCheckReply(channel, reply), 404);
  EXPECT_EQ(reply.noAlarmSupport, 255);
  EXPECT_EQ(channel.bufferedPlaintext(), 0u);
}

// The server's end of the secure session (its closing alert) reads as a closed
// connection, not as data.
TEST_F(TlsChannelTest, ServerEndingTheSessionReadsAsClosed) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    auto server = startServer({version, "-rev"});  // answers lines reversed; ends at "CLOSE"
    Socket socket;
    TlsChannel channel;
    ASSERT_EQ(connectAndHandshake(server->port(), socket, channel, false), 0);
    ASSERT_EQ(channel.write("olleh\n", 6), 6);
    int last = 0;
    EXPECT_EQ(readText(channel, socket.fd(), 6, last), "hello\n");
    ASSERT_EQ(channel.write("CLOSE\n", 6), 6);
    char buffer[64];
    EXPECT_EQ(channel.read(buffer, sizeof buffer), 0);
  }
}

// A TLS 1.2 server that renegotiates in the middle of the stream: the channel answers the
// new handshake from within its reads and the data after it still arrives.
TEST_F(TlsChannelTest, RenegotiationByTheServer) {
  auto server = startServer({"-tls1_2"});
  Socket socket;
  TlsChannel channel;
  ASSERT_EQ(connectAndHandshake(server->port(), socket, channel, true), 0);
  ASSERT_TRUE(server->send("before"));
  int last = 0;
  EXPECT_EQ(readText(channel, socket.fd(), 6, last), "before");
  ASSERT_TRUE(server->send("r\n"));  // s_server: renegotiate
  // The server waits in its new handshake until the channel answers from within its reads.
  char c;
  ASSERT_TRUE(test::waitFor([&] {
    EXPECT_EQ(channel.read(&c, 1), kTlsWouldBlock);
    return server->output().find("SSL_do_handshake -> 1") != std::string::npos;
  })) << server->output();
  ASSERT_TRUE(server->send("after"));
  EXPECT_EQ(readText(channel, socket.fd(), 5, last), "after");
}

// A record of 300 bytes: its header arrives in two pieces, then a 1-byte read takes one
// byte and keeps 299 for the next read, which needs nothing more from the socket.
TEST_F(TlsChannelTest, RecordHeaderSplitAndOneByteReads) {
  auto server = startServer({"-num_tickets", "0"});
  Relay relay(server->port());
  Socket socket;
  TlsChannel channel;
  ASSERT_EQ(connectAndHandshake(relay.port(), socket, channel, true), 0);
  relay.setMode(Relay::Mode::Hold);

  const std::string body = "camera: " + std::string(292, 'x');
  ASSERT_EQ(body.size(), 300u);
  ASSERT_TRUE(server->send(body));
  std::string header = relay.waitHeld(5);
  ASSERT_GE(header.size(), 5u);
  const std::size_t recordSize =
      5 + (static_cast<unsigned char>(header[3]) << 8 | static_cast<unsigned char>(header[4]));
  ASSERT_EQ(relay.waitHeld(recordSize).size(), recordSize);

  relay.release(3);
  pollfd p{socket.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char c = 0;
  EXPECT_EQ(channel.read(&c, 1), kTlsWouldBlock);
  char peek;
  EXPECT_EQ(::recv(socket.fd(), &peek, 1, MSG_PEEK | MSG_DONTWAIT), -1)
      << "the three header bytes stay with the channel";

  relay.release(recordSize - 3);
  int n = kTlsWouldBlock;
  while (n == kTlsWouldBlock) {
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    n = channel.read(&c, 1);
  }
  ASSERT_EQ(n, 1);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(channel.bufferedPlaintext(), 299u);
  char rest[512];
  EXPECT_EQ(channel.read(rest, sizeof rest), 299);
  EXPECT_EQ(std::string(rest, 299), body.substr(1));
  EXPECT_EQ(channel.read(rest, sizeof rest), kTlsWouldBlock);
}

// The server's last handshake flight and its first application record arrive in one piece:
// the record is kept as application data and read without touching the socket again.
TEST_F(TlsChannelTest, ApplicationDataBundledWithTheHandshake) {
  auto server = startServer({"-tls1_2"});
  ASSERT_TRUE(server->send("first picture"));  // sent as soon as the handshake is done
  Relay relay(server->port(), Relay::Mode::Regroup);
  Socket socket;
  TlsChannel channel;
  ASSERT_EQ(connectAndHandshake(relay.port(), socket, channel, true), 0);
  char buffer[64];
  int n = channel.read(buffer, sizeof buffer);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(std::string(buffer, 13), "first picture");
}

// The Earlink and Flowlink carry-over buffer is smaller than a record: what does not fit
// waits and is handed out by later reads, in order.
TEST_F(TlsChannelTest, SmallCarryOverBufferLosesNothing) {
  auto server = startServer();
  Socket socket;
  TlsChannel channel(kEarlinkTls);
  ASSERT_EQ(connectAndHandshake(server->port(), socket, channel, false), 0);
  std::string big;
  for (int i = 0; big.size() < 12000; ++i) big += std::to_string(i) + ",";
  ASSERT_TRUE(server->send(big));
  int last = 0;
  EXPECT_EQ(readText(channel, socket.fd(), big.size(), last), big);
  EXPECT_LE(channel.bufferedPlaintext(), kEarlinkTls.plaintextBuffer);
}

// A server that asks for a client certificate gets the user's one when the file is there.
// With -Verify the certificate is required; with -verify it is optional.
TEST_F(TlsChannelTest, ClientCertificateOfferedWhenAsked) {
  struct {
    const char* name;
    const char* verify;
    const char* version;
    bool withCertificate;
    bool works;
  } cases[] = {
      {"required, present, TLS 1.2", "-Verify", "-tls1_2", true, true},
      {"required, present, TLS 1.3", "-Verify", "-tls1_3", true, true},
      {"required, missing", "-Verify", "-tls1_2", false, false},
      {"optional, missing", "-verify", "-tls1_3", false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "config");
    if (c.withCertificate) installClientCertificate();
    auto server = startServer({c.verify, "1", c.version});
    Socket socket;
    TlsChannel channel;
    int rc = connectAndHandshake(server->port(), socket, channel, false);
    std::string got;
    if (rc == 0) {
      ASSERT_TRUE(server->send("ok"));
      int last = 0;
      got = readText(channel, socket.fd(), 2, last);
    }
    EXPECT_EQ(got == "ok", c.works) << server->output();
    if (c.works && c.withCertificate) {
      EXPECT_NE(server->output().find("camlink-client"), std::string::npos);
    }
  }
}

TEST(TlsChannelBasics, UseBeforeHandshakeFails) {
  TlsChannel channel;
  char c;
  EXPECT_EQ(channel.handshake(0, "cam", 443), kTlsNotOpen);
  EXPECT_LT(channel.read(&c, 1), 0);
  EXPECT_LT(channel.write("x", 1), 0);
}

// A camera that speaks only TLS 1.0 or 1.1 stays refused, and the channel says why; a server
// that never answers the handshake fails it after the read timeout instead of holding it.
TEST_F(TlsChannelTest, OldProtocolRefusedWithItsReasonSilentServerTimesOut) {
  for (const char* version : {"-tls1", "-tls1_1"}) {
    SCOPED_TRACE(version);
    auto server = startServer({version, "-cipher", "DEFAULT@SECLEVEL=0"});
    Socket socket;
    TlsChannel channel;
    EXPECT_EQ(connectAndHandshake(server->port(), socket, channel, false), kTlsHandshakeError);
    EXPECT_TRUE(channel.versionRefused()) << channel.failureReason();
    EXPECT_NE(channel.failureReason().find("TLS 1.2"), std::string::npos);
  }
  test::LoopbackListener silent;
  Socket socket;
  LinkError error;
  ASSERT_EQ(connectTo("127.0.0.1", silent.port(), StoredAddress(), socket, error), 0);
  Socket accepted = silent.accept();
  TlsChannel channel;
  channel.setReadTimeout(200);
  ASSERT_EQ(channel.open(), 0);
  EXPECT_EQ(channel.handshake(socket.fd(), "cam", silent.port()), kTlsHandshakeError);
  EXPECT_FALSE(channel.versionRefused());
  EXPECT_NE(channel.failureReason().find("in time"), std::string::npos) << channel.failureReason();
}

}  // namespace
}  // namespace cam::camlink

// Certificates trusted on first use, on both ways to a camera: the probe through the HTTP client
// and the TLS channel of the stream. The camera is openssl s_server on one loopback port,
// restarted with another certificate to play a camera that changed (or an impostor).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "camlink/camlink.h"
#include "camlink/trust.h"
#include "platform/http/http.h"
#include "platform/http/testing/peers.h"
#include "platform/trace/trace.h"
#include "tls_peer.h"

namespace cam::camlink {
namespace {

namespace ht = cam::http::testing;
namespace fs = std::filesystem;

// The fingerprint as openssl prints it ("sha256 Fingerprint=AB:CD:...").
std::string opensslFingerprint(const fs::path& certificate) {
  const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + certificate.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char line[256] = {};
  if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) return {};
  std::string text = line;
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return {};
  text = text.substr(equals + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// s_server answering every request with its status page, on the given port.
class Camera {
 public:
  Camera(const fs::path& dir, const std::string& name, int port)
      : process_({ht::find_program("openssl"), "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                  "-cert", (dir / (name + ".crt")).string(), "-key", (dir / (name + ".key")).string(), "-www"}) {
    up_ = ht::wait_for_port(port);
  }
  bool up() const { return up_; }

 private:
  ht::Process process_;
  bool up_ = false;
};

// What one way to the camera made of its certificate: code 0 when it went on.
struct Outcome {
  int code = 0;
  std::uint32_t bits = 0;
  std::string reason;
};

Outcome probeWay(int port) {
  CameraTarget target;
  target.streamPath = "https://127.0.0.1:" + std::to_string(port) + "/nphMotionJpeg?Resolution=320x240";
  if (parseTarget(target) != 0) return {-1, 0, "no target"};
  StoredAddress stored;
  LinkError error;
  ProbeContext context;
  if (probeCamera(kViewlinkProbe, target, stored, error, context) == kProbeSuccess) return {};
  return {error.code, error.bits, {}};
}

Outcome channelWay(int port) {
  Socket socket;
  LinkError error;
  if (connectTo("127.0.0.1", port, StoredAddress(), socket, error) != 0) return {-1, 0, "no connection"};
  TlsChannel channel;
  if (channel.open() != 0) return {-1, 0, "not opened"};
  const int result = channel.handshake(socket.fd(), "127.0.0.1", port);
  return {result, channel.certificateRefused() ? errbit::kTlsHandshake : 0u, channel.failureReason()};
}

struct Way {
  const char* name;
  std::function<Outcome(int port)> connect;
  Outcome refused;  // code and bits of a refused certificate
};

const Way kWays[] = {
    {"probe", probeWay, {http::kErrorCertRefused, errbit::kProbeSend, {}}},
    {"channel", channelWay, {kTlsHandshakeError, errbit::kTlsHandshake, {}}},
};

std::vector<TrustRecord> records() {
  std::vector<TrustRecord> out;
  EXPECT_EQ(listTrustedCertificates(out), 0);
  return out;
}

class TrustOnFirstUse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ht::find_program("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    ASSERT_FALSE(dir_.path().empty());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    // A store of the test's own.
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
  bool openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return test::run(args) == 0;
  }
  // A certificate signed by a test authority ("ca"), made out to the subject alternative name.
  bool signedCertificate(const std::string& name, const std::string& altName) {
    const fs::path d = dir_.path();
    std::ofstream(d / (name + ".ext")) << "subjectAltName=" << altName << "\n";
    return (fs::exists(d / "ca.crt") ||
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-days", "2", "-subj", "/CN=Camera Test Authority", "-keyout", (d / "ca.key").string(),
                     "-out", (d / "ca.crt").string(), "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign"})) &&
           openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=cam", "-keyout", (d / (name + ".key")).string(), "-out",
                    (d / (name + ".csr")).string()}) &&
           openssl({"x509", "-req", "-in", (d / (name + ".csr")).string(), "-CA", (d / "ca.crt").string(),
                    "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile",
                    (d / (name + ".ext")).string(), "-out", (d / (name + ".crt")).string()});
  }

  test::TempDir dir_;
  std::string oldConfigHome_;
  bool hadConfigHome_ = false;
};

// First use accepted and remembered, the same again accepted, another certificate on the same
// port refused (with both fingerprints in the trace) until it is forgotten, then accepted and
// remembered in its place.
TEST_F(TrustOnFirstUse, ChangedCertificateRefusedUntilForgotten) {
  ASSERT_TRUE(test::makeCertificate(dir_.path(), "first", "cam"));
  ASSERT_TRUE(test::makeCertificate(dir_.path(), "second", "cam"));
  const std::string first = opensslFingerprint(dir_.path() / "first.crt");
  const std::string second = opensslFingerprint(dir_.path() / "second.crt");
  ASSERT_EQ(first.size(), 95u) << first;
  ASSERT_NE(first, second);

  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const int port = ht::free_loopback_port();
    const std::string camera = "127.0.0.1:" + std::to_string(port);
    {
      Camera camera1(dir_.path(), "first", port);
      ASSERT_TRUE(camera1.up());
      for (int use = 0; use < 2; ++use) {
        const Outcome outcome = way.connect(port);
        EXPECT_EQ(outcome.code, 0) << outcome.reason;
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(records()[0].camera, camera);
        EXPECT_EQ(records()[0].fingerprint, first);
      }
    }
    Camera camera2(dir_.path(), "second", port);
    ASSERT_TRUE(camera2.up());
    {
      trace::Capture trace;
      const Outcome refused = way.connect(port);
      EXPECT_EQ(refused.code, way.refused.code) << refused.reason;
      EXPECT_EQ(refused.bits & way.refused.bits, way.refused.bits);
      EXPECT_TRUE(trace.contains(first) && trace.contains(second)) << trace.joined();
      if (!refused.reason.empty())
        EXPECT_TRUE(refused.reason.find(first) != std::string::npos &&
                    refused.reason.find(second) != std::string::npos)
            << refused.reason;
    }
    EXPECT_EQ(records()[0].fingerprint, first);  // the refusal changes nothing
    EXPECT_EQ(forgetTrustedCertificate("127.0.0.1", port), 1);
    EXPECT_EQ(forgetTrustedCertificate("127.0.0.1", port), 0);
    EXPECT_EQ(way.connect(port).code, 0);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].fingerprint, second);
    EXPECT_EQ(forgetTrustedCertificate("127.0.0.1", port), 1);
  }
}

// A certificate the system's store vouches for, made out to the camera, is accepted and never
// recorded; one from the same authority made out to another host is no proof and is trusted on
// first use like a self-signed one.
TEST_F(TrustOnFirstUse, VerifiedCertificateAcceptedWithoutRecord) {
  ASSERT_TRUE(signedCertificate("named", "IP:127.0.0.1"));
  ASSERT_TRUE(signedCertificate("other", "DNS:other.example"));
  const char* oldFile = std::getenv("SSL_CERT_FILE");
  const std::string savedFile = oldFile ? oldFile : "";
  ::setenv("SSL_CERT_FILE", (dir_.path() / "ca.crt").c_str(), 1);
  struct Case {
    const char* certificate;
    bool recorded;
  };
  for (const Case& c : {Case{"named", false}, Case{"other", true}}) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(c.certificate) + " " + way.name);
      const int port = ht::free_loopback_port();
      Camera camera(dir_.path(), c.certificate, port);
      ASSERT_TRUE(camera.up());
      const Outcome outcome = way.connect(port);
      EXPECT_EQ(outcome.code, 0) << outcome.reason;
      EXPECT_EQ(records().size(), c.recorded ? 1u : 0u);
      forgetTrustedCertificate("127.0.0.1", port);
    }
  }
  if (oldFile)
    ::setenv("SSL_CERT_FILE", savedFile.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

TEST(TrustNames, HostAndPortAsRecorded) {
  struct Case {
    const char* host;
    int port;
    const char* name;
  };
  for (const Case& c : {Case{"Cam.Example", 443, "cam.example:443"}, Case{"::1", 8443, "[::1]:8443"},
                        Case{"[FE80::1]", 443, "[fe80::1]:443"}, Case{"10.0.0.7", 80, "10.0.0.7:80"}})
    EXPECT_EQ(trustName(c.host, c.port), c.name) << c.host;
}

}  // namespace
}  // namespace cam::camlink

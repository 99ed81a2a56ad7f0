// The camera probe against loopback cameras (and a real proxy and TLS server when installed):
// what each control's probe sends, what it reads back into the target, its error bits and its
// retry and stop results.
#include "camlink/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/http/http.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/http/testing/peers.h"
#include "platform/sync/sync.h"

namespace cam::camlink {
namespace {

using cam::http::testing::answer;
using cam::http::testing::LoopbackServer;
using cam::http::testing::Received;
using cam::http::testing::Reply;
using ::testing::StartsWith;

// Fixture: SetUp removes every proxy variable so requests go direct unless a test sets one, ends
// the browser session and removes the credentials dialog; loops call SetUp again per case so one
// case's state does not reach the next.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    http::end_browser_session();
    http::set_credentials_ui(nullptr);
  }
  // The dialog lambda captures this, so it is removed before the fixture goes.
  void TearDown() override { http::set_credentials_ui(nullptr); }

  // The target a Viewlink page on the camera gives.
  static CameraTarget targetFor(int port, const char* scheme = "http", const char* userPart = "") {
    CameraTarget target;
    target.streamPath = std::string(scheme) + "://" + userPart + "127.0.0.1:" + std::to_string(port) +
                        "/nphMotionJpeg?Resolution=640x480";
    EXPECT_EQ(parseTarget(target), 0);
    return target;
  }

  // The dialog answers every prompt with these names (or cancels) and keeps the prompts.
  void dialogAnswers(bool retry, std::string user = "admin", std::string password = "secret") {
    // retry, user and password are copied into the lambda; prompts is reached through this.
    http::set_credentials_ui([=, this](const http::CredentialsPrompt& p) {
      prompts.push_back(p);
      return http::CredentialsAnswer{retry, user, password};
    });
  }

  // A camera that wants Basic admin:secret (unless open) and sets a session cookie.
  static LoopbackServer::Handler camera(bool open, std::string cookie = "SESSIONID=cam42") {
    // Without Basic admin:secret a closed camera answers 401 with realm "cam"; otherwise 200 with
    // the session cookie.
    return [open, cookie](const Received& r, Reply& reply) {
      if (!open && r.basic_credentials() != "admin:secret")
        reply.write(answer(401, "", "WWW-Authenticate: Basic realm=\"cam\"\r\n"));
      else
        reply.write(answer(200, "<html></html>", "Set-Cookie: " + cookie + "; path=/\r\n"));
    };
  }

  // Shared by the cases of a test, so state stored by one probe (the stored address, error bits)
  // is seen by the next.
  std::vector<http::CredentialsPrompt> prompts;
  StoredAddress stored;
  LinkError error;
  ProbeContext context;
};

TEST_F(Probe, EachControlsProbeOfAnOpenCamera) {
  LoopbackServer server(camera(true));
  struct Case {
    const ProbeVariant* variant;
    const char* agent;
    const char* cookie;
  } cases[] = {
      {&kViewlinkProbe, "QVTRM40_OCX", "SESSIONID=cam42"},
      {&kEarlinkProbe, "Earlink.ocx", "SESSIONID=cam42"},
      {&kFlowlinkProbe, "Streaming Plugin", ""},
  };
  // Each case gets a fresh target, stored address and error bits, so one control's probe cannot
  // help the next.
  for (const Case& c : cases) {
    CameraTarget target = targetFor(server.port());
    StoredAddress address;
    LinkError bits;
    NetworkPath path;
    // Set to -1 so the test can tell whether the probe wrote a relation at all.
    path.relation = -1;
    ASSERT_EQ(probeCamera(*c.variant, target, address, bits, context, &path), kProbeSuccess) << c.agent;
    Received seen = server.requests().back();
    EXPECT_THAT(seen.head, StartsWith("GET / HTTP/1.0\r\n"));
    EXPECT_EQ(seen.header("User-Agent"), c.agent);
    EXPECT_EQ(seen.header("Authorization"), "");
    EXPECT_EQ(bits.bits, 0u) << c.agent;
    EXPECT_FALSE(address.present());
    EXPECT_EQ(target.cookie, c.cookie);
    EXPECT_EQ(target.userName, "");
    EXPECT_EQ(target.credentialLine, "");
    // Only Flowlink classifies the path: the camera on loopback shares the PC's subnet.
    EXPECT_EQ(path.relation, c.variant->classifiesNetwork ? kSameSubnet : -1) << c.agent;
  }
}

// The first request goes without credentials, the 401 brings up one prompt with the browser window
// as parent and realm "cam", and the retry carries admin:secret.
TEST_F(Probe, DialogCredentialsBecomeTheStreamCredentials) {
  LoopbackServer server(camera(false));
  dialogAnswers(true);
  context.browserWindow = 4242;
  CameraTarget target = targetFor(server.port());
  ASSERT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
  EXPECT_EQ(error.bits, 0u);
  EXPECT_EQ(target.userName, "admin");
  EXPECT_EQ(target.password, "secret");
  EXPECT_EQ(target.credentialLine, "Authorization: Basic YWRtaW46c2VjcmV0");
  EXPECT_EQ(target.cookie, "SESSIONID=cam42");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].parent, 4242u);
  EXPECT_EQ(prompts[0].realm, "cam");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[1].basic_credentials(), "admin:secret");

  // The second control on the page profits from the first one's credentials: no dialog.
  CameraTarget second = targetFor(server.port());
  // The same fixture context and stored address are used, and the test expects no second prompt.
  ASSERT_EQ(probeCamera(kEarlinkProbe, second, stored, error, context), kProbeSuccess);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(second.userName, "admin");
  EXPECT_EQ(second.password, "secret");
}

// Names from the stream path go out on the first request: one request, no prompt. The dialog is
// set to cancel, so a prompt would have failed the probe.
TEST_F(Probe, StreamPathCredentialsGoOutWithTheFirstRequest) {
  LoopbackServer server(camera(false));
  dialogAnswers(false);
  CameraTarget target = targetFor(server.port(), "http", "admin:secret@");
  ASSERT_EQ(target.userName, "admin");
  ASSERT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
  EXPECT_TRUE(prompts.empty());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].basic_credentials(), "admin:secret");
  EXPECT_EQ(target.credentialLine, "Authorization: Basic YWRtaW46c2VjcmV0");
}

TEST_F(Probe, FailuresSetTheirBitsAndResults) {
  // Sixteen characters, while kCredentialMax is 15.
  const std::string longName = "sixteen_letters_";  // one more than a 16-byte field holds
  struct Case {
    const char* what;
    const ProbeVariant* variant;
    LoopbackServer::Handler server;
    bool dialogRetries;
    std::string dialogUser;
    int result;
    std::uint32_t bits;
    int code;
  } cases[] = {
      {"dialog cancelled", &kViewlinkProbe, camera(false), false, "admin", kProbeStop,
       errbit::kAuthDialog | errbit::kProbeNot200, http::kErrorCancelled},
      {"not found", &kViewlinkProbe, [](const Received&, Reply& r) { r.write(answer(404)); }, false, "",
       kProbeStop, errbit::kProbeNot200, 0},
      {"proxy wants credentials", &kViewlinkProbe, [](const Received&, Reply& r) { r.write(answer(407)); },
       false, "", kProbeStop, errbit::kProxyAuth | errbit::kProbeNot200, 0},
      {"closed without answer", &kEarlinkProbe, [](const Received&, Reply&) {}, false, "", kProbeRetry,
       errbit::kProbeSend, http::kErrorNoAnswer},
      {"user name too long for Earlink", &kEarlinkProbe,
       [longName](const Received& r, Reply& reply) {
         reply.write(r.basic_credentials() == longName + ":pw" ? answer(200) : answer(401));
       },
       true, longName, kProbeSuccess, errbit::kUserReadBack, http::kErrorInsufficientBuffer},
      {"user name too long for Flowlink", &kFlowlinkProbe,
       [longName](const Received& r, Reply& reply) {
         reply.write(r.basic_credentials() == longName + ":pw" ? answer(200) : answer(401));
       },
       true, longName, kProbeStop, 0, 0},
  };
  // SetUp clears the proxy variables, session and dialog between cases.
  for (const Case& c : cases) {
    SetUp();
    LoopbackServer server(c.server);
    // "secret" for admin, otherwise "pw", matching the "sixteen_letters_:pw" the test servers
    // accept.
    dialogAnswers(c.dialogRetries, c.dialogUser, c.dialogUser == "admin" ? "secret" : "pw");
    CameraTarget target = targetFor(server.port());
    LinkError bits;
    EXPECT_EQ(probeCamera(*c.variant, target, stored, bits, context), c.result) << c.what;
    EXPECT_EQ(bits.bits, c.bits) << c.what;
    EXPECT_EQ(bits.code, c.code) << c.what;
    // Every case, even the Earlink success that sets kUserReadBack, is expected to leave the names
    // and credential line empty.
    EXPECT_EQ(target.userName, "") << c.what;
    EXPECT_EQ(target.credentialLine, "") << c.what;
  }

  // An empty target has no stream path or page URL, so the probe stops with only kNoBasePrefix.
  CameraTarget noPrefix;
  EXPECT_EQ(probeCamera(kViewlinkProbe, noPrefix, stored, error, context), kProbeStop);
  EXPECT_EQ(error.bits, errbit::kNoBasePrefix);
}

// A 74-character session cookie is kept; a 75-character one is expected to leave the cookie empty
// rather than cut to 74; another cookie name is ignored.
TEST_F(Probe, CookieIsKeptOnlyWhenItFitsAndIsTheSessionCookie) {
  struct Case {
    std::string setCookie;
    std::string kept;
  } cases[] = {
      {"SESSIONID=" + std::string(64, 'a'), "SESSIONID=" + std::string(64, 'a')},  // 74 characters
      {"SESSIONID=" + std::string(65, 'a'), ""},  // does not fit the 75-byte field
      {"OTHER=1", ""},
  };
  for (const Case& c : cases) {
    SetUp();
    LoopbackServer server(camera(true, c.setCookie));
    CameraTarget target = targetFor(server.port());
    ASSERT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
    EXPECT_EQ(target.cookie, c.kept) << c.setCookie;
  }
}

// Three attempts with no delay: retry results repeat until the count runs out, a 403 ends at once
// with kProbeStop, and a stop raised while the first request is served ends after one request with
// kProbeRetry.
TEST_F(Probe, AttemptsRepeatOnlyRetriesAndStopOnRequest) {
  std::atomic<bool> stop{false};
  context.stop = &stop;
  struct Case {
    const char* what;
    LoopbackServer::Handler server;
    int result;
    std::size_t requests;
  } cases[] = {
      {"retry, retry, retry", [](const Received&, Reply&) {}, kProbeRetry, 3},
      {"final at once", [](const Received&, Reply& r) { r.write(answer(403)); }, kProbeStop, 1},
      {"stop after the first", [&stop](const Received&, Reply&) { stop = true; }, kProbeRetry, 1},
  };
  for (const Case& c : cases) {
    // Reset per case, since the third case raises it.
    stop = false;
    LoopbackServer server(c.server);
    CameraTarget target = targetFor(server.port());
    LinkError bits;
    EXPECT_EQ(probeCameraAttempts(kViewlinkProbe, target, stored, bits, context, 3,
                                  std::chrono::milliseconds(0)),
              c.result)
        << c.what;
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
  }
}

// The lock's name is probeUrl(target) plus the browser window number. Held elsewhere with stop
// already raised, the probe gives up without sending; window 8 uses another lock name and
// succeeds, and window 7 succeeds after release.
TEST_F(Probe, LockWaitEndsOnStopAndIsPerBrowserWindow) {
  LoopbackServer server(camera(true));
  CameraTarget target = targetFor(server.port());
  sync::NamedLock other;
  ASSERT_TRUE(other.tryAcquire(probeUrl(target) + "7"));
  std::atomic<bool> stop{true};
  context.stop = &stop;
  context.browserWindow = 7;
  EXPECT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeStop);
  EXPECT_TRUE(server.requests().empty());

  stop = false;
  context.browserWindow = 8;  // another browser window has its own lock
  EXPECT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
  other.release();
  context.browserWindow = 7;
  EXPECT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
  // Flowlink's probe takes no lock.
  ASSERT_TRUE(other.tryAcquire(probeUrl(target) + "7"));
  EXPECT_EQ(probeCamera(kFlowlinkProbe, target, stored, error, context), kProbeSuccess);
}

// The handler counts requests in progress and sleeps 50 ms to widen any overlap; a peak of 1 shows
// that the three threads' probes of one camera and one window ran one at a time.
TEST_F(Probe, ProbesOfOneCameraAndWindowRunOneAtATime) {
  std::atomic<int> inside{0}, most{0};
  LoopbackServer server([&](const Received&, Reply& reply) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    reply.write(answer(200));
  });
  std::atomic<int> successes{0};
  std::vector<std::thread> controls;
  for (int i = 0; i < 3; ++i) {
    controls.emplace_back([&] {
      CameraTarget target = targetFor(server.port());
      StoredAddress address;
      LinkError bits;
      if (probeCamera(kViewlinkProbe, target, address, bits, context) == kProbeSuccess) ++successes;
    });
  }
  for (std::thread& t : controls) t.join();
  EXPECT_EQ(successes, 3);
  EXPECT_EQ(most, 1);
}

TEST_F(Probe, ThroughAProxyTheProxyBecomesTheStoredAddress) {
  http::testing::ProxyPeer proxy;
  if (http::testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
  LoopbackServer server(camera(true));
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);

  CameraTarget target = targetFor(server.port());
  ASSERT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
  EXPECT_EQ(error.bits, 0u);
  ASSERT_TRUE(stored.present());
  ASSERT_EQ(stored.family(), AF_INET);
  const auto* address = reinterpret_cast<const sockaddr_in*>(stored.address());
  EXPECT_EQ(ntohs(address->sin_port), proxy.port());
  EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(target.cookie, "SESSIONID=cam42");

  StoredAddress flowlinkProxy;
  NetworkPath path;
  CameraTarget flowlinkTarget;
  ASSERT_EQ(flowlinkProbeTarget("http://127.0.0.1:" + std::to_string(server.port()), flowlinkTarget), 0);
  ASSERT_EQ(probeCamera(kFlowlinkProbe, flowlinkTarget, flowlinkProxy, error, context, &path), kProbeSuccess);
  EXPECT_EQ(path.relation, kThroughProxy);
  EXPECT_TRUE(flowlinkProxy.present());
}

TEST_F(Probe, SecureCameraWithASelfSignedCertificate) {
  if (http::testing::find_program("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
  // openssl s_server with a self-signed certificate for "camera.invalid" stands in for a secure
  // camera; every control's probe is expected to succeed with no error bits.
  http::testing::TlsPeer camera("camera.invalid");
  ASSERT_NE(camera.port(), 0) << "openssl s_server did not start";
  for (const ProbeVariant* variant : {&kViewlinkProbe, &kEarlinkProbe, &kFlowlinkProbe}) {
    CameraTarget target = targetFor(camera.port(), "https");
    ASSERT_TRUE(target.secure);
    StoredAddress address;
    LinkError bits;
    EXPECT_EQ(probeCamera(*variant, target, address, bits, context), kProbeSuccess) << variant->agent;
    EXPECT_EQ(bits.bits, 0u);
    EXPECT_FALSE(address.present());  // the peer is the camera's own address
  }
}

// A secure camera behind a proxy: the request's peer is not the camera's resolved address, so
// the proxy is stored (and the session will ask it for a tunnel).
TEST_F(Probe, SecureCameraThroughAProxyStoresTheProxy) {
  if (http::testing::find_program("openssl").empty() || http::testing::find_program("tinyproxy").empty())
    GTEST_SKIP() << "openssl or tinyproxy is not installed";
  http::testing::TlsPeer camera("camera.invalid");
  http::testing::ProxyPeer proxy("127.0.0.2");
  ASSERT_NE(camera.port(), 0);
  ASSERT_NE(proxy.port(), 0);
  ::setenv("https_proxy", ("http://127.0.0.2:" + std::to_string(proxy.port())).c_str(), 1);
  CameraTarget target = targetFor(camera.port(), "https");
  ASSERT_EQ(probeCamera(kViewlinkProbe, target, stored, error, context), kProbeSuccess);
  ASSERT_TRUE(stored.present());
  const auto* address = reinterpret_cast<const sockaddr_in*>(stored.address());
  EXPECT_EQ(ntohs(address->sin_port), proxy.port());
  EXPECT_EQ(ntohl(address->sin_addr.s_addr), 0x7F000002u);

  NetworkPath path;
  StoredAddress flowlinkProxy;
  // The same target is reused; Flowlink is expected to see the proxy path too.
  ASSERT_EQ(probeCamera(kFlowlinkProbe, target, flowlinkProxy, error, context, &path), kProbeSuccess);
  EXPECT_EQ(path.relation, kThroughProxy);
}

// Default ports follow the scheme, IPv6 literals keep their brackets, and a non-http scheme or an
// empty host is refused.
TEST(ProbeTarget, FlowlinkCameraAddress) {
  struct Case {
    const char* url;
    int result;
    const char* host;
    int port;
    bool secure;
  } cases[] = {
      {"http://cam", 0, "cam", 80, false},
      {"https://cam", 0, "cam", 443, true},
      {"http://cam:8080/nphAudio", 0, "cam", 8080, false},
      {"https://[fe80::1]", 0, "[fe80::1]", 443, true},
      {"http://[fe80::1]:81/x", 0, "[fe80::1]", 81, false},
      {"rtsp://cam/", -1, "", 0, false},
      {"http:///path", -1, "", 0, false},
  };
  for (const Case& c : cases) {
    CameraTarget target;
    ASSERT_EQ(flowlinkProbeTarget(c.url, target), c.result) << c.url;
    if (c.result != 0) continue;
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.secure, c.secure);
    EXPECT_FALSE(target.basePrefix.empty());
    EXPECT_EQ(probeUrl(target), std::string(c.url).substr(0, std::string(c.url).find('/', 8)) + "/");
  }
}

}  // namespace
}  // namespace cam::camlink

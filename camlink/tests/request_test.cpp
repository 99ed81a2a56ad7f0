#include <gtest/gtest.h>

#include "camlink/camlink.h"
#include "scripted_channel.h"

namespace cam::camlink {
namespace {

CameraTarget viewerTarget() {
  CameraTarget t;
  t.streamPath = "?Resolution=640x480";
  t.pageUrl = "http://cam/ImageViewer?Resolution=640x480";
  EXPECT_EQ(parseTarget(t), 0);
  return t;
}

std::string text(const RequestText& r) { return std::string(r.text()); }

// Sensor check: request line with the base prefix; Host line always with the port;
// credential line and Cookie line only when not empty; blank line.
TEST(ViewlinkRequests, SensorCheck) {
  CameraTarget t = viewerTarget();
  RequestText r;
  ASSERT_GT(buildSensorCheckRequest(t, r), 0);
  EXPECT_EQ(text(r),
            "GET http://cam/Get?Func=SensorCheck&Kind=1 HTTP/1.1\r\n"
            "Host: cam:80\r\n"
            "\r\n");

  t.credentialLine = makeCredentialLine("admin", "pw");
  t.cookie = "SESSIONID=abc123";
  ASSERT_GT(buildSensorCheckRequest(t, r), 0);
  EXPECT_EQ(text(r),
            "GET http://cam/Get?Func=SensorCheck&Kind=1 HTTP/1.1\r\n"
            "Host: cam:80\r\n"
            "Authorization: Basic YWRtaW46cHc=\r\n"
            "Cookie: SESSIONID=abc123\r\n"
            "\r\n");
}

// Stream request: "GET <URI> HTTP/1.1" with the URI of the stream path, then the same lines.
// The URI is "http://" also when the connection is TLS.
TEST(ViewlinkRequests, Stream) {
  CameraTarget t = viewerTarget();
  RequestText r;
  ASSERT_GT(buildStreamRequest(t, r), 0);
  EXPECT_EQ(text(r),
            "GET http://cam/nphMotionJpeg?Resolution=640x480 HTTP/1.1\r\n"
            "Host: cam:80\r\n"
            "\r\n");

  t.streamPath = "https://[fe80::1]:8443/nphMotionJpeg?x";
  ASSERT_EQ(parseTarget(t), 0);
  t.cookie = "SESSIONID=z";
  ASSERT_GT(buildStreamRequest(t, r), 0);
  EXPECT_EQ(text(r),
            "GET https://[fe80::1]:8443/nphMotionJpeg?x HTTP/1.1\r\n"
            "Host: [fe80::1]:8443\r\n"
            "Cookie: SESSIONID=z\r\n"
            "\r\n");

  t = viewerTarget();
  t.streamPath = "?RecordId=7";
  t.credentialLine = "Authorization: Basic QQ==";
  ASSERT_GT(buildStreamRequest(t, r), 0);
  EXPECT_EQ(text(r),
            "GET http://cam/cgi-bin/nphReplayRecord?RecordId=7 HTTP/1.1\r\n"
            "Host: cam:80\r\n"
            "Authorization: Basic QQ==\r\n"
            "\r\n");
}

// Tunnel: "CONNECT host:port HTTP/1.0" and a blank line; Earlink writes the port text as held.
TEST(ViewlinkRequests, Tunnel) {
  CameraTarget t;
  t.streamPath = "https://cam/nphMotionJpeg";
  ASSERT_EQ(parseTarget(t), 0);
  RequestText r;
  ASSERT_GT(buildTunnelRequest(t, r), 0);
  EXPECT_EQ(text(r), "CONNECT cam:443 HTTP/1.0\r\n\r\n");
  ASSERT_GT(buildTunnelRequest("[::1]", "08443", r), 0);
  EXPECT_EQ(text(r), "CONNECT [::1]:08443 HTTP/1.0\r\n\r\n");
}

// Earlink: HTTP/1.0, no Host line; absolute URI only through a proxy, with ":port" unless 80;
// "?query" only when there is one.
TEST(EarlinkRequests, SensorCheckAndAudio) {
  PathTarget t;
  t.host = "cam";
  t.port = "80";
  t.path = "/nphAudio";
  RequestText r;
  ASSERT_GT(buildEarlinkSensorCheckRequest(t, r), 0);
  EXPECT_EQ(text(r), "GET /Get?Func=SensorCheck&Kind=1 HTTP/1.0\r\n\r\n");
  ASSERT_GT(buildEarlinkStreamRequest(t, r), 0);
  EXPECT_EQ(text(r), "GET /nphAudio HTTP/1.0\r\n\r\n");

  t.viaProxy = true;
  ASSERT_GT(buildEarlinkSensorCheckRequest(t, r), 0);
  EXPECT_EQ(text(r), "GET http://cam/Get?Func=SensorCheck&Kind=1 HTTP/1.0\r\n\r\n");

  t.port = "8080";
  t.query = "Mode=Mixed";
  t.credentialLine = makeCredentialLine("u", "p");
  t.cookie = "SESSIONID=1";
  ASSERT_GT(buildEarlinkStreamRequest(t, r), 0);
  EXPECT_EQ(text(r),
            "GET http://cam:8080/nphAudio?Mode=Mixed HTTP/1.0\r\n"
            "Authorization: Basic dTpw\r\n"
            "Cookie: SESSIONID=1\r\n"
            "\r\n");
}

// Flowlink: path only when direct, "http://<host part><path>" through a proxy, "HOST:" line.
TEST(FlowlinkRequests, DirectAndProxy) {
  CameraUrl url;
  ASSERT_EQ(splitCameraUrl("http://cam:8080/nphAudio?Mode=Mixed", url), 0);
  RequestText r;
  ASSERT_GT(buildFlowlinkRequest(url, false, "", "", r), 0);
  EXPECT_EQ(text(r), "GET /nphAudio?Mode=Mixed HTTP/1.1\r\nHOST: cam:8080\r\n\r\n");
  ASSERT_GT(buildFlowlinkRequest(url, true, "Authorization: Basic dTpw", "", r), 0);
  EXPECT_EQ(text(r),
            "GET http://cam:8080/nphAudio?Mode=Mixed HTTP/1.1\r\n"
            "HOST: cam:8080\r\n"
            "Authorization: Basic dTpw\r\n"
            "\r\n");
}

TEST(CameraUrlSplit, Table) {
  struct {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* rest;
  } cases[] = {
      {"http://cam/x", 0, "cam", 80, "/x"},
      {"https://cam", 0, "cam", 443, ""},
      {"https://cam:8443/a/b", 0, "cam", 8443, "/a/b"},
      {"http://[fe80::1]/", 0, "[fe80::1]", 80, "/"},
      {"https://[fe80::1]:444/", 0, "[fe80::1]", 444, "/"},
      {"rtsp://cam/x", -1, "", 0, ""},
      {"http:///x", -1, "", 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    CameraUrl u;
    ASSERT_EQ(splitCameraUrl(c.url, u), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.rest, c.rest);
  }
}

TEST(RequestTextBuffer, TextThatDoesNotFitIsRefused) {
  CameraTarget t = viewerTarget();
  t.streamPath = "?" + std::string(1000, 'a');
  RequestText r;
  EXPECT_EQ(buildStreamRequest(t, r), -1);
  test::ScriptedChannel ch;
  EXPECT_EQ(sendRequest(ch, r), -1);
  EXPECT_EQ(ch.written, "");
  // The longest text that fits leaves one byte of the 1,024 free.
  t.streamPath = "?";
  ASSERT_GT(buildStreamRequest(t, r), 0);
  std::size_t base = r.length();
  t.streamPath = "?" + std::string(RequestText::kCapacity - 1 - base, 'a');
  EXPECT_EQ(buildStreamRequest(t, r), static_cast<int>(RequestText::kCapacity - 1));
  t.streamPath += "a";
  EXPECT_EQ(buildStreamRequest(t, r), -1);
}

TEST(SendRequest, LoopsOverShortWritesAndReportsFailure) {
  RequestText r;
  ASSERT_GT(buildTunnelRequest("cam", "443", r), 0);
  test::ScriptedChannel ch;
  ch.maxWrite = 3;
  EXPECT_EQ(sendRequest(ch, r), 0);
  EXPECT_EQ(ch.written, "CONNECT cam:443 HTTP/1.0\r\n\r\n");
  EXPECT_GT(ch.writes, 5);

  test::ScriptedChannel failing;
  failing.maxWrite = 4;
  failing.failAfter = 8;
  EXPECT_EQ(sendRequest(failing, r), -1);
}

}  // namespace
}  // namespace cam::camlink

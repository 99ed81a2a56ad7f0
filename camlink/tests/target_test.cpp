#include <gtest/gtest.h>

#include <netinet/in.h>

#include "camlink/camlink.h"

namespace cam::camlink {
namespace {

struct ParseCase {
  const char* name;
  const char* streamPath;
  const char* pageUrl;
  int result;
  bool secure;
  const char* basePrefix;
  const char* host;
  int port;
  const char* user;
  const char* password;
  bool viewerPage;
};

// Each row: what the page gives and the camera address it must yield.
const ParseCase kParseCases[] = {
    {"page url, query stream path", "?Resolution=640x480",
     "http://cam/ImageViewer?Resolution=640x480", 0, false, "cam/", "cam", 80, "", "", true},
    {"ipv6 literal with port", "https://[fe80::1]:8443/nphMotionJpeg?x", "", 0, true,
     "[fe80::1]:8443/", "[fe80::1]", 8443, "", "", true},
    {"ipv6 literal, colon inside brackets is no port", "https://[fe80::1]/nphMotionJpeg", "", 0,
     true, "[fe80::1]/", "[fe80::1]", 443, "", "", true},
    {"user information in stream path", "http://admin:s3cret@cam/nphMotionJpeg?x", "", 0, false,
     "admin:s3cret@cam/", "cam", 80, "admin", "s3cret", true},
    {"user part without colon stores nothing", "http://admin@cam:81/nphMotionJpeg", "", 0, false,
     "admin@cam:81/", "cam", 81, "", "", true},
    {"user part in page url is not a credential", "?x", "http://admin:pw@cam/ImageViewer", 0,
     false, "admin:pw@cam/", "cam", 80, "", "", true},
    {"port after base prefix", "?x", "http://cam:8080/ImageViewer", 0, false, "cam:8080/",
     "cam", 8080, "", "", true},
    {"zero port takes the default", "?x", "https://cam:0/CgiCameraSetup", 0, true, "cam:0/", "cam",
     443, "", "", false},
    {"scheme compared without case for secure flag", "?x", "HTTPS://cam/CgiPlayback", 0, true,
     "cam/", "cam", 443, "", "", false},
    {"stream path scheme is case-sensitive: page url used", "HTTP://other/nphMotionJpeg",
     "http://cam/CgiMotionDetect", 0, false, "cam/", "cam", 80, "", "", false},
    {"page without marker fails", "?x", "http://cam/index.html", -1, false, "", "", 80, "", "",
     false},
    {"source shorter than 8 characters fails", "?x", "http://", -1, false, "", "", 80, "", "",
     false},
    {"multi-camera body marks viewer page and cuts the page url", "?x",
     "http://cam/CgiMultiCameraBody", 0, false, "cam/", "cam", 80, "", "", true},
    {"multi-camera body in stream path marks viewer page, scan goes on",
     "http://cam/CgiMultiCameraBody/cgi-bin/x", "", 0, false, "cam/CgiMultiCameraBody/", "cam", 80,
     "", "", true},
    {"cgi-bin is a stream path marker only", "http://cam/cgi-bin/x", "", 0, false, "cam/", "cam",
     80, "", "", false},
    {"cgi-bin in page url is no marker", "?x", "http://cam/cgi-bin/x", -1, false, "", "", 80, "",
     "", false},
    {"first marker position wins over list order", "?x",
     "http://cam/CgiPlayback/ImageViewer", 0, false, "cam/", "cam", 80, "", "", false},
    {"marker right after the scheme gives empty prefix", "?x", "http://ImageViewer", 0, false, "",
     "", 80, "", "", true},
    {"port beyond 65535 fails", "http://cam:70000/nphMotionJpeg", "", -1, false, "", "", 80, "",
     "", false},
};

TEST(CameraTargetParse, EdgeCaseTable) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    CameraTarget t;
    t.streamPath = c.streamPath;
    t.pageUrl = c.pageUrl;
    ASSERT_EQ(parseTarget(t), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(t.secure, c.secure);
    EXPECT_EQ(t.basePrefix, c.basePrefix);
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.userName, c.user);
    EXPECT_EQ(t.password, c.password);
    EXPECT_EQ(t.viewerPage, c.viewerPage);
  }
}

TEST(CameraTargetParse, FailureLeavesTargetForNextTick) {
  CameraTarget t;
  t.streamPath = "?Resolution=320x240";
  t.pageUrl = "http://cam/index.html";
  EXPECT_EQ(parseTarget(t), -1);
  EXPECT_EQ(t.host, "");
  t.pageUrl = "http://cam/ImageViewer";  // the page moved on: the next tick parses
  EXPECT_EQ(parseTarget(t), 0);
  EXPECT_EQ(t.host, "cam");
}

TEST(StreamRequestUri, Forms) {
  struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"?Resolution=640x480", "http://cam/nphMotionJpeg?Resolution=640x480"},
      {"?RecordId=3", "http://cam/cgi-bin/nphReplayRecord?RecordId=3"},
      {"/nphMotionJpeg?x=1", "/nphMotionJpeg?x=1"},
      {"https://cam/nphMotionJpeg", "https://cam/nphMotionJpeg"},
  };
  for (auto& c : cases) EXPECT_EQ(streamRequestUri(c.path, "cam/"), c.expected) << c.path;
}

TEST(CommandUrl, PortOnlyWhenNotDefault) {
  CameraTarget t;
  t.host = "cam";
  t.port = 80;
  EXPECT_EQ(commandUrl(t, "/nphPtzf?x"), "http://cam/nphPtzf?x");
  t.port = 443;
  EXPECT_EQ(commandUrl(t, "/p"), "http://cam:443/p");
  t.secure = true;
  EXPECT_EQ(commandUrl(t, "/p"), "https://cam/p");
  t.host = "[::1]";
  t.port = 8443;
  EXPECT_EQ(commandUrl(t, "/p"), "https://[::1]:8443/p");
}

TEST(Base64, Rfc4648Vectors) {
  struct {
    const char* in;
    const char* out;
  } v[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto& c : v) EXPECT_EQ(base64Encode(c.in), c.out) << c.in;
  // High bytes must not sign-extend into the index.
  EXPECT_EQ(base64Encode(std::string("\xff\xfe\xfd", 3)), "//79");
}

TEST(ProbeFindings, CredentialsKeptWholeAndCookieRule) {
  CameraTarget t;
  acceptProbeCredentials(t, "a-very-long-user-name", "0123456789abcdefXYZ");
  EXPECT_EQ(t.userName, "a-very-long-user-name");
  EXPECT_EQ(t.password, "0123456789abcdefXYZ");
  acceptProbeCredentials(t, std::string(300, 'u'), "p");
  EXPECT_EQ(t.userName, std::string(kProbeCredentialMax, 'u'));
  EXPECT_EQ(makeCredentialLine("Aladdin", "open sesame"),
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(makeCredentialLine("", "pw"), "Authorization: Basic OnB3");
  EXPECT_EQ(makeCredentialLine("", ""), "");

  EXPECT_FALSE(acceptProbeCookie(t, "LANG=en"));
  EXPECT_EQ(t.cookie, "");
  std::string longCookie = "SESSIONID=" + std::string(100, 'x');
  EXPECT_TRUE(acceptProbeCookie(t, longCookie));
  EXPECT_EQ(t.cookie, longCookie.substr(0, 74));
}

TEST(StoredAddressTest, SetAtMostOnce) {
  StoredAddress a;
  EXPECT_FALSE(a.present());
  sockaddr_in first{};
  first.sin_family = AF_INET;
  first.sin_port = htons(3128);
  sockaddr_in6 second{};
  second.sin6_family = AF_INET6;
  EXPECT_TRUE(a.store(reinterpret_cast<sockaddr*>(&first), sizeof first));
  EXPECT_FALSE(a.store(reinterpret_cast<sockaddr*>(&second), sizeof second));
  EXPECT_EQ(a.family(), AF_INET);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(a.address())->sin_port, htons(3128));
}

}  // namespace
}  // namespace cam::camlink

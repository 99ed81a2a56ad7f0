// Camera address: what the page gives (stream path, page URL) turned into host, port and prefix,
// plus what the camera probe learns (credentials, session cookie, proxy or peer address).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cam::camlink {

// Longest user name and password the probe keeps (read back through 16-byte fields).
inline constexpr std::size_t kCredentialMax = 15;
// Longest user name and password the camera probe carries on to the stream's requests. The
// 15-character limit came from fixed fields we do not have: a longer name cut to 15 would
// only be refused by the camera.
inline constexpr std::size_t kProbeCredentialMax = 255;
// Longest session cookie kept ("SESSIONID=..." read through a 75-byte field).
inline constexpr std::size_t kCookieMax = 74;
inline constexpr std::string_view kCookiePrefix = "SESSIONID=";

struct CameraTarget {
  std::string streamPath;      // the ImagePath property as the page gave it
  std::string pageUrl;         // the browser's page location, read once at start
  bool secure = false;         // source URL begins with "https://" (any case)
  std::string basePrefix;      // source URL after the scheme up to the page-name marker, keeps "/"
  std::string host;            // host only; an IPv6 literal keeps its brackets
  std::int32_t port = 80;      // 80 or 443 when the URL gives none
  std::string userName;        // from the stream path's user part, then from the probe
  std::string password;
  std::string credentialLine;  // "Authorization: Basic ..." or empty (no CR LF)
  std::string cookie;          // "SESSIONID=..." (at most kCookieMax) or empty
  bool viewerPage = false;     // cut at ImageViewer / nphMotionJpeg, or CgiMultiCameraBody seen
};

// Fills secure, basePrefix, host, port, viewerPage and (from a stream path only) userName and
// password. Uses the stream path when it begins with "http://" or "https://", else the page URL.
// 0 on success; -1 when the source is shorter than 8 characters, has no page-name marker, or
// names a port above 65535. On failure the target's address fields are left as they were.
int parseTarget(CameraTarget& target);

// The URI of the stream request: "?Record..." -> replay page, "?..." -> Motion-JPEG page,
// anything else unchanged. Always "http://" (also on TLS connections).
std::string streamRequestUri(std::string_view streamPath, std::string_view basePrefix);

// "http(s)://host[:port]" + path, the port left out when it is the scheme's default.
// Used for click-and-center and zoom commands.
std::string commandUrl(const CameraTarget& target, std::string_view path);

// Splits the host part of a URL ("cam:8080", "[fe80::1]:8443", "user:pw@cam") at its port:
// searching backwards, a "]" ends the search (no port), the first ":" separates the port.
// Returns the port number (0 when absent, -1 when not a number in 0..65535) and sets host.
int splitHostPort(std::string_view hostPart, std::string& host);

// What the camera probe learned, applied to the target.
// User name and password are kept up to kProbeCredentialMax characters each.
void acceptProbeCredentials(CameraTarget& target, std::string_view user, std::string_view password);
// Keeps the first kCookieMax characters when the text begins with "SESSIONID="; otherwise
// the cookie is left unchanged. Returns true when the cookie was taken.
bool acceptProbeCookie(CameraTarget& target, std::string_view cookieText);

// "Authorization: Basic " + Base64(user ":" password), or empty when both are empty.
std::string makeCredentialLine(std::string_view user, std::string_view password);

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);

// The proxy (or peer) socket address learned by the probe; every connect goes there when set.
// Set at most once per session; holds IPv4 or IPv6 addresses.
class StoredAddress {
 public:
  bool present() const { return length_ != 0; }
  // Stores the address when none is stored yet and it fits; returns true when stored.
  bool store(const sockaddr* address, socklen_t length);
  void clear() { length_ = 0; }
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }
  int family() const { return present() ? storage_.ss_family : AF_UNSPEC; }

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace cam::camlink

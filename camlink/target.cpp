/*
 * Turns the camera's stream path or page URL into the target's address fields, then builds the
 * request URI and command URLs from them, applies what the probe learned and encodes Basic
 * credentials. parseTarget picks its source, skips the scheme, scans for a page-name marker to cut
 * the base prefix, splits off a user part and hands the host part to splitHostPort; it writes the
 * target only once every check has passed. makeCredentialLine relies on base64Encode.
 * StoredAddress::store fills the address once and refuses later calls until clear() empties it.
 */
#include "camlink/target.h"

#include <array>
#include <cctype>
#include <cstring>

namespace cam::camlink {
namespace {

// Page names that end the base prefix, in the order they are tested at each position.
constexpr std::array<std::string_view, 7> kStreamPathMarkers = {
    "ImageViewer", "nphMotionJpeg", "RecordFrame", "CgiPlayback",
    "cgi-bin", "CgiMultiCameraDisp", "CgiSorvianLite"};
// Unlike the stream-path list, this one has no "cgi-bin" and adds the setup, motion-detection and
// multi-camera body pages, so a page URL such as ".../cgi-bin/CgiCameraSetup" is cut at the page
// name and its base prefix keeps "cgi-bin/".
constexpr std::array<std::string_view, 10> kPageUrlMarkers = {
    "ImageViewer", "nphMotionJpeg", "RecordFrame", "CgiPlayback", "CgiMultiCameraDisp",
    "CgiMDetectPreview", "CgiMotionDetect", "CgiCameraSetup", "CgiMultiCameraBody",
    "CgiSorvianLite"};
// Names that mark a viewer page wherever the scan passes them.
constexpr std::array<std::string_view, 3> kViewerPageNames = {
    "ImageViewer", "CgiMultiCameraBody", "nphMotionJpeg"};

// substr clamps its count, so a text shorter than the prefix simply compares unequal without a
// length check.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Letters are widened to unsigned char before tolower, because passing a negative char to tolower
// is undefined; only ASCII case folding is done.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

template <std::size_t N>
bool anyStartsAt(std::string_view rest, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names)
    if (startsWith(rest, name)) return true;
  return false;
}

}  // namespace

// Scanning backwards makes the last colon the separator, and a "]" met first means an IPv6 literal
// with no port. Examples: "[fe80::1]:8443" gives host "[fe80::1]" and 8443; "[fe80::1]" stops at
// once and returns 0 with the whole text as host; "cam" has no colon and returns 0.
int splitHostPort(std::string_view hostPart, std::string& host) {
  for (std::size_t i = hostPart.size(); i-- > 0;) {
    char c = hostPart[i];
    if (c == ']') break;
    if (c != ':') continue;
    // The port is the decimal number that follows; like atoi, it stops at the first
    // non-digit and an empty number is 0. Values that cannot be a port are refused.
    long value = 0;
    for (std::size_t j = i + 1; j < hostPart.size(); ++j) {
      char d = hostPart[j];
      if (d < '0' || d > '9') break;
      value = value * 10 + (d - '0');
      // Checking after each digit keeps a long digit run from overflowing long; "cam:99999" is
      // refused once its fifth digit makes 99999.
      if (value > 65535) return -1;
    }
    host.assign(hostPart.substr(0, i));
    // "cam:" or "cam:x" gives 0 here, which parseTarget turns into the scheme's default port.
    return static_cast<int>(value);
  }
  host.assign(hostPart);
  return 0;
}

int parseTarget(CameraTarget& target) {
  const bool fromStreamPath =
      startsWith(target.streamPath, "http://") || startsWith(target.streamPath, "https://");
  std::string_view source = fromStreamPath ? target.streamPath : target.pageUrl;
  if (source.size() < 8) return -1;

  const bool secure = startsWithNoCase(source, "https://");
  std::string_view rest = source.substr(secure ? 8 : 7);

  bool viewerPage = false;
  std::size_t cut = std::string_view::npos;
  // Viewer names are tested before the marker at the same position, so a cut at ImageViewer or
  // nphMotionJpeg also sets viewerPage. Example: rest "cam/nphMotionJpeg?x" cuts at 4, giving base
  // prefix "cam/" and viewerPage true.
  for (std::size_t pos = 0; pos < rest.size(); ++pos) {
    std::string_view here = rest.substr(pos);
    if (anyStartsAt(here, kViewerPageNames)) viewerPage = true;
    bool marker = fromStreamPath ? anyStartsAt(here, kStreamPathMarkers)
                                 : anyStartsAt(here, kPageUrlMarkers);
    if (marker) {
      cut = pos;
      break;
    }
  }
  if (cut == std::string_view::npos) return -1;

  std::string_view basePrefix = rest.substr(0, cut);
  // The base prefix keeps its trailing "/"; when it has no "/", find gives npos and the whole
  // prefix is the host part.
  std::string_view hostPart = basePrefix.substr(0, basePrefix.find('/'));
  std::string_view userPart;
  bool hasUserPart = false;
  // Only the first "@" splits the user part from the host.
  if (std::size_t at = hostPart.find('@'); at != std::string_view::npos) {
    userPart = hostPart.substr(0, at);
    hostPart = hostPart.substr(at + 1);
    hasUserPart = true;
  }
  std::string host;
  int port = splitHostPort(hostPart, host);
  // The target is written only after this point, so a refused port leaves every field as it was.
  if (port < 0) return -1;

  target.secure = secure;
  target.basePrefix.assign(basePrefix);
  target.host = std::move(host);
  // An explicit ":0" is treated like no port and also becomes 80 or 443.
  target.port = port != 0 ? port : (secure ? 443 : 80);
  target.viewerPage = viewerPage;
  // A user part from a page URL is dropped, and one with no ":" sets nothing, leaving earlier
  // names in place.
  if (fromStreamPath && hasUserPart) {
    if (std::size_t colon = userPart.find(':'); colon != std::string_view::npos) {
      target.userName.assign(userPart.substr(0, colon));
      target.password.assign(userPart.substr(colon + 1));
    }
  }
  return 0;
}

std::string streamRequestUri(std::string_view streamPath, std::string_view basePrefix) {
  std::string uri;
  if (startsWith(streamPath, "?Record")) {
    uri.append("http://").append(basePrefix).append("cgi-bin/nphReplayRecord");
  } else if (startsWith(streamPath, "?")) {
    uri.append("http://").append(basePrefix).append("nphMotionJpeg");
  }
  uri.append(streamPath);
  return uri;
}

std::string commandUrl(const CameraTarget& target, std::string_view path) {
  std::string url = target.secure ? "https://" : "http://";
  url.append(target.host);
  if (target.port != (target.secure ? 443 : 80)) url.append(":").append(std::to_string(target.port));
  url.append(path);
  return url;
}

void acceptProbeCredentials(CameraTarget& target, std::string_view user, std::string_view password) {
  target.userName.assign(user.substr(0, kProbeCredentialMax));
  target.password.assign(password.substr(0, kProbeCredentialMax));
}

// The prefix test is case-sensitive; longer cookies are cut to kCookieMax.
bool acceptProbeCookie(CameraTarget& target, std::string_view cookieText) {
  if (!startsWith(cookieText, kCookiePrefix)) return false;
  target.cookie.assign(cookieText.substr(0, kCookieMax));
  return true;
}

// A user with an empty password still gives "user:"; admin and secret encode to
// "YWRtaW46c2VjcmV0".
std::string makeCredentialLine(std::string_view user, std::string_view password) {
  if (user.empty() && password.empty()) return {};
  std::string pair;
  pair.append(user).append(":").append(password);
  return "Authorization: Basic " + base64Encode(pair);
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves the exact output size: every started group of three bytes becomes four characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte is widened to unsigned char before shifting so high bytes do not sign-extend into
    // the 24-bit group that is then read as four 6-bit indices.
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                      static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left gives two characters and "=="; two bytes give three and "=". Example: "ab"
  // becomes "YWI=".
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(left == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool StoredAddress::store(const sockaddr* address, socklen_t length) {
  // A stored address is never replaced: the first one wins until clear(), and a length larger than
  // sockaddr_storage is refused.
  if (present() || address == nullptr || length == 0 || length > sizeof(storage_)) return false;
  std::memcpy(&storage_, address, length);
  length_ = length;
  return true;
}

}  // namespace cam::camlink

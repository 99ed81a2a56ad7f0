/*
 * Builds the exact bytes of the camera requests and the zoom command path, and writes requests
 * out. Each builder clears a RequestText and fills it through composeGet, or through direct
 * appends for CONNECT. append sets an overflow flag once a piece does not fit, so a builder checks
 * once at the end and reports -1 rather than checking every append. The three GetLayout constants
 * choose the HTTP version and the spelling of the Host line for each control. sendRequest refuses
 * an overflowed text, and sendAll loops until every byte is written.
 */
#include "camlink/request.h"

#include <cstdio>
#include <cstring>

namespace cam::camlink {
namespace {

// Which Host header line to write: none, "Host: " or "HOST: ". The spelling differs between the
// Viewlink and Flowlink layouts.
enum class HostLine { None, Host, HOST };

struct GetLayout {
  const char* version;  // " HTTP/1.1\r\n" or " HTTP/1.0\r\n"
  HostLine hostLine;
};

constexpr GetLayout kViewlinkLayout{" HTTP/1.1\r\n", HostLine::Host};
constexpr GetLayout kEarlinkLayout{" HTTP/1.0\r\n", HostLine::None};
constexpr GetLayout kFlowlinkLayout{" HTTP/1.1\r\n", HostLine::HOST};

constexpr std::string_view kSensorCheckPage = "Get?Func=SensorCheck&Kind=1";

// The request line's URI is given in pieces; then Host, credential, Cookie and blank lines.
int composeGet(RequestText& out, std::initializer_list<std::string_view> uri,
               const GetLayout& layout, std::string_view host, std::string_view port,
               std::string_view credentialLine, std::string_view cookie) {
  // Starting with clear also resets the overflow flag, so one RequestText can be reused for one
  // request after another.
  out.clear();
  out.append("GET ");
  // Pieces are joined with no separator, so empty pieces (no proxy prefix, no query) add nothing.
  for (std::string_view piece : uri) out.append(piece);
  out.append(layout.version);
  if (layout.hostLine != HostLine::None) {
    out.append(layout.hostLine == HostLine::Host ? "Host: " : "HOST: ");
    out.append(host);
    out.append(":");
    out.append(port);
    out.append("\r\n");
  }
  if (!credentialLine.empty()) {
    out.append(credentialLine);
    out.append("\r\n");
  }
  if (!cookie.empty()) {
    out.append("Cookie: ");
    out.append(cookie);
    out.append("\r\n");
  }
  out.append("\r\n");
  // The overflow check can wait until the end because append ignores every piece after the first
  // one that did not fit.
  return out.overflowed() ? -1 : static_cast<int>(out.length());
}

// Earlink's absolute-URI prefix, only through a proxy: "http://host" and ":port" unless 80.
std::string earlinkProxyPrefix(const PathTarget& target) {
  if (!target.viaProxy) return {};
  std::string prefix = "http://" + target.host;
  if (target.port != "80") prefix.append(":").append(target.port);
  return prefix;
}

}  // namespace

void RequestText::append(std::string_view piece) {
  if (overflow_) return;
  // One byte stays free, as for a terminated C string of the same buffer.
  if (piece.size() >= kCapacity - length_) {
    // The flag stays set until clear(), so every later piece is dropped.
    overflow_ = true;
    return;
  }
  std::memcpy(buffer_ + length_, piece.data(), piece.size());
  length_ += piece.size();
}

int buildSensorCheckRequest(const CameraTarget& target, RequestText& out) {
  return composeGet(out, {"http://", target.basePrefix, kSensorCheckPage}, kViewlinkLayout,
                    target.host, std::to_string(target.port), target.credentialLine,
                    target.cookie);
}

int buildStreamRequest(const CameraTarget& target, RequestText& out) {
  return composeGet(out, {streamRequestUri(target.streamPath, target.basePrefix)},
                    kViewlinkLayout, target.host, std::to_string(target.port),
                    target.credentialLine, target.cookie);
}

int buildTunnelRequest(std::string_view host, std::string_view port, RequestText& out) {
  out.clear();
  out.append("CONNECT ");
  out.append(host);
  out.append(":");
  out.append(port);
  out.append(" HTTP/1.0\r\n\r\n");
  return out.overflowed() ? -1 : static_cast<int>(out.length());
}

int buildTunnelRequest(const CameraTarget& target, RequestText& out) {
  return buildTunnelRequest(target.host, std::to_string(target.port), out);
}

int buildEarlinkSensorCheckRequest(const PathTarget& target, RequestText& out) {
  return composeGet(out, {earlinkProxyPrefix(target), "/", kSensorCheckPage}, kEarlinkLayout,
                    {}, {}, target.credentialLine, target.cookie);
}

int buildEarlinkStreamRequest(const PathTarget& target, RequestText& out) {
  // The "?" is written only with a query, so an empty query leaves the path bare.
  std::string_view mark = target.query.empty() ? "" : "?";
  return composeGet(out, {earlinkProxyPrefix(target), target.path, mark, target.query},
                    kEarlinkLayout, {}, {}, target.credentialLine, target.cookie);
}

int splitCameraUrl(std::string_view url, CameraUrl& out) {
  std::string_view rest;
  bool secure;
  // substr clamps to the string's length, so a URL shorter than the prefix simply fails the
  // comparison.
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
    secure = false;
  } else if (url.substr(0, 8) == "https://") {
    rest = url.substr(8);
    secure = true;
  } else {
    return -1;
  }
  std::size_t slash = rest.find('/');
  // With no "/" the whole remainder is the host part, since substr with npos runs to the end.
  std::string_view hostPart = rest.substr(0, slash);
  if (hostPart.empty()) return -1;
  std::string host;
  int port = splitHostPort(hostPart, host);
  if (port < 0 || host.empty()) return -1;
  // out is written only after every check has passed, so a failed split leaves it as it was.
  out.secure = secure;
  out.hostPart.assign(hostPart);
  out.rest.assign(slash == std::string_view::npos ? std::string_view{} : rest.substr(slash));
  out.host = std::move(host);
  out.port = port != 0 ? port : (secure ? 443 : 80);
  return 0;
}

int buildFlowlinkRequest(const CameraUrl& url, bool viaProxy, std::string_view credentialLine,
                         std::string_view cookie, RequestText& out) {
  // Directly, the request line holds only the rest; through a proxy, the scheme and host part are
  // put in front to form an absolute URI.
  std::string_view scheme = viaProxy ? "http://" : "";
  std::string_view hostPart = viaProxy ? std::string_view(url.hostPart) : "";
  return composeGet(out, {scheme, hostPart, url.rest}, kFlowlinkLayout, url.host,
                    std::to_string(url.port), credentialLine, cookie);
}

int sendRequest(ByteChannel& channel, const RequestText& request) {
  if (request.overflowed()) return -1;
  return sendAll(channel, request.text().data(), request.length());
}

int sendAll(ByteChannel& channel, const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    // Each write asks for at most 2^30 bytes so the length fits the int parameter; the loop sends
    // whatever remains.
    int chunk = length > 1 << 30 ? 1 << 30 : static_cast<int>(length);
    int n = channel.write(bytes, chunk);
    // A zero-byte write also counts as a failure, which keeps the loop from spinning.
    if (n <= 0) return -1;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string zoomCommandPath(int speed, bool wide, bool stop, int teleMag, int wideMag) {
  char path[128];
  if (stop) {
    // A stop ignores the speed and both magnifications, and sends kZoomStopMag with speed 0.
    std::snprintf(path, sizeof path, "/nphPtzf?Func=Set&ZoomMag=%d&ZoomSpeed=0&Sync=0", kZoomStopMag);
  } else {
    std::snprintf(path, sizeof path, "/nphPtzf?Func=Set&ZoomMag=%d&ZoomSpeed=%d&Sync=0", wide ? wideMag : teleMag, speed);
  }
  return path;
}

}  // namespace cam::camlink

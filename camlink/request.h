// The request texts the controls write on their own sockets, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "camlink/channel.h"
#include "camlink/target.h"

namespace cam::camlink {

// One request text in a fixed 1,024-byte buffer. A text that does not fit is refused
// (the builders return -1) instead of being cut or written past the buffer.
class RequestText {
 public:
  static constexpr std::size_t kCapacity = 1024;

  void clear() { length_ = 0; overflow_ = false; }
  void append(std::string_view piece);
  bool overflowed() const { return overflow_; }
  std::string_view text() const { return {buffer_, length_}; }
  std::size_t length() const { return length_; }

 private:
  char buffer_[kCapacity];
  std::size_t length_ = 0;
  bool overflow_ = false;
};

// Viewlink. Each returns the text's length, or -1 when it does not fit.
//   GET http://<base prefix>Get?Func=SensorCheck&Kind=1 HTTP/1.1
//   Host: <host>:<port>          (always with the port)
//   <credential line>            (when not empty)
//   Cookie: <cookie>             (when not empty)
//   <blank line>
int buildSensorCheckRequest(const CameraTarget& target, RequestText& out);
// GET <stream request URI> HTTP/1.1, then the same lines as the sensor check.
int buildStreamRequest(const CameraTarget& target, RequestText& out);
// CONNECT <host>:<port> HTTP/1.0 and a blank line. The port is given as text so that
// Earlink and Flowlink (which keep it as text) write exactly what they hold.
int buildTunnelRequest(std::string_view host, std::string_view port, RequestText& out);
int buildTunnelRequest(const CameraTarget& target, RequestText& out);

// Earlink's camera address, as its control takes its audio URL apart.
struct PathTarget {
  std::string host;            // as written into the request (brackets kept)
  std::string port;            // text, as the page gave it
  std::string path;            // e.g. "/nphAudio"
  std::string query;           // without "?"; may be empty
  bool viaProxy = false;       // absolute URIs when a proxy is in use
  std::string credentialLine;  // "Authorization: Basic ..." or empty
  std::string cookie;          // or empty
};

// Earlink (HTTP/1.0, no Host line):
//   GET [http://<host>[:<port> unless 80]]/Get?Func=SensorCheck&Kind=1 HTTP/1.0
//   GET [http://<host>[:<port> unless 80]]<path>[?<query>] HTTP/1.0
// then the credential line, the cookie line and a blank line.
int buildEarlinkSensorCheckRequest(const PathTarget& target, RequestText& out);
int buildEarlinkStreamRequest(const PathTarget& target, RequestText& out);

// Flowlink's camera URL as it splits it: "http(s)://" <host part> <rest>.
struct CameraUrl {
  bool secure = false;
  std::string hostPart;  // up to the first "/" ("cam:8080", "[fe80::1]")
  std::string rest;      // from the first "/" on; may be empty
  std::string host;      // host part less the port; brackets kept
  int port = 80;         // 80 or 443 when the URL gives none
};
// 0 on success; -1 without "http://" / "https://", without a host, or with a bad port.
int splitCameraUrl(std::string_view url, CameraUrl& out);

// Flowlink: "GET <rest> HTTP/1.1" directly, "GET http://<host part><rest> HTTP/1.1" through a
// proxy; then "HOST: <host>:<port>", the credential line, the cookie line and a blank line.
int buildFlowlinkRequest(const CameraUrl& url, bool viaProxy, std::string_view credentialLine,
                         std::string_view cookie, RequestText& out);

// The camera zoom command both zooming controls send through the HTTP client:
//   /nphPtzf?Func=Set&ZoomMag=<wide ? wideMag : teleMag>&ZoomSpeed=<speed>&Sync=0
// and for a stop /nphPtzf?Func=Set&ZoomMag=32768&ZoomSpeed=0&Sync=0.
inline constexpr int kZoomStopMag = 32768;
std::string zoomCommandPath(int speed, bool wide, bool stop, int teleMag, int wideMag);

// Sends the whole text. 0, or -1 when a write fails (the caller closes the connection).
int sendRequest(ByteChannel& channel, const RequestText& request);

}  // namespace cam::camlink

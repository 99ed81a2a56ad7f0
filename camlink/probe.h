// The camera probe: one request for the camera's root page through the platform HTTP client,
// so that the client applies the proxy settings, asks for credentials and keeps the cookies;
// then what it learned is read back into the CameraTarget (user name, password, credential
// line, "SESSIONID" cookie) and the stored address (the proxy, or the peer of a secure request).
// Viewlink, Earlink and Flowlink probe the same way with the differences their ProbeVariant
// names; Flowlink's also classifies the network path to the camera.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "camlink/errors.h"
#include "camlink/target.h"

namespace cam::camlink {

// Results of probeCamera().
inline constexpr int kProbeSuccess = 1;
inline constexpr int kProbeStop = -1;   // final for the session
inline constexpr int kProbeRetry = -2;  // worth another attempt

// Prefix of the per-window dialog lock name; the browser window follows in decimal.
inline constexpr std::string_view kDialogLockPrefix = "Quellmark Communications ActiveX App";

struct ProbeVariant {
  std::string_view agent;      // the HTTP session's agent name
  int receiveTimeoutMs;        // set on the session when > 0
  int connectTimeoutMs;        // likewise
  int sendTimeoutMs;           // likewise
  int connectRetries;          // set when >= 0
  unsigned secureRequestFlags; // request flags besides "secure" for an https camera
  unsigned dialogFlags;        // the credentials dialog's flags
  bool serialised;             // URL and dialog locks per browser window
  bool keepsCookie;            // reads the "SESSIONID" cookie back
  bool needsUserName;          // a user name that cannot be read back fails the probe
  bool classifiesNetwork;      // fills a NetworkPath
  // Longest user name and password read back (longer ones fail the read-back): Viewlink
  // carries them whole; Earlink and Flowlink keep their 16-byte fields.
  std::size_t credentialMax = kCredentialMax;
};

extern const ProbeVariant kViewlinkProbe;  // agent "QVTRM40_OCX"
extern const ProbeVariant kEarlinkProbe;   // agent "Earlink.ocx", connect and send time-outs
extern const ProbeVariant kFlowlinkProbe;  // agent "Streaming Plugin", no locks, no cookie

// How the PC reaches the camera (Flowlink's choice of connection kinds depends on it).
inline constexpr int kSameSubnet = 0;
inline constexpr int kRouted = 1;
inline constexpr int kThroughProxy = 2;

struct NetworkPath {
  int relation = kRouted;
  sockaddr_storage local{};      // the local end of the probe's socket
  socklen_t localLength = 0;
  in_addr netmask{};             // of the local IPv4 address (255.255.255.0 when unknown)
};

// What the caller lends the probe.
struct ProbeContext {
  std::uintptr_t browserWindow = 0;          // parent of the dialog, part of the lock names
  const std::atomic<bool>* stop = nullptr;   // teardown: ends lock waits and network waits
  std::function<void(const char*)> log;      // trace lines (Flowlink's)
  std::function<void(const char*)> message;  // message box text (Earlink's time-out failure)
};

// The probe. Reads host, port, secure flag, base prefix, user name and password from the
// target; on success it overwrites user name and password with the ones the request used,
// sets the credential line from them and keeps the cookie. Errors go to `error` as bits with
// the client's error number. The stored address is set only when none is stored yet.
int probeCamera(const ProbeVariant& variant, CameraTarget& target, StoredAddress& stored,
                LinkError& error, const ProbeContext& context, NetworkPath* path = nullptr);

// Up to `attempts` probes, `pause` apart, repeating only a retry result while no stop is asked.
int probeCameraAttempts(const ProbeVariant& variant, CameraTarget& target, StoredAddress& stored,
                        LinkError& error, const ProbeContext& context, int attempts = 3,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(1000),
                        NetworkPath* path = nullptr);

// "http://host/" or "http://host:port/" ("https" when secure, the port left out when 80/443).
std::string probeUrl(const CameraTarget& target);

// Flowlink's camera address: "http://" or "https://", then the host part up to the first "/";
// a port after its last ":" unless a "]" follows that ":"; 80 or 443 by default. Fills secure,
// host, port and base prefix (the host part and "/"). 0, or -1 with no scheme or no host.
int flowlinkProbeTarget(std::string_view url, CameraTarget& target);

}  // namespace cam::camlink

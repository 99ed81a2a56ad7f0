// The camera probe, in the order it runs (on the session's connection thread, or Flowlink's
// probe thread): locks, session, connection, request, send (again without certificate checks
// after an unknown-authority complaint), status, credentials dialog, socket diagnostics,
// credentials and cookie read back.
#include "camlink/probe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "camlink/resolver.h"
#include "camlink/socket.h"
#include "camlink/trust.h"
#include "platform/http/http.h"
#include "platform/sync/sync.h"

namespace cam::camlink {

namespace h = cam::http;

const ProbeVariant kViewlinkProbe = {
    "QVTRM40_OCX", 5000, 0, 0, -1, h::kFlagIgnoreCertCnInvalid,
    h::kDialogFilterForErrors | h::kDialogChangeOptions | h::kDialogGenerateData | h::kDialogSerialize,
    /*serialised=*/true, /*keepsCookie=*/true, /*needsUserName=*/false, /*classifiesNetwork=*/false,
    /*credentialMax=*/kProbeCredentialMax};

const ProbeVariant kEarlinkProbe = {
    "Earlink.ocx", 5000, 5000, 5000, 1, 0,
    h::kDialogFilterForErrors | h::kDialogChangeOptions | h::kDialogGenerateData | h::kDialogSerialize,
    /*serialised=*/true, /*keepsCookie=*/true, /*needsUserName=*/false, /*classifiesNetwork=*/false};

const ProbeVariant kFlowlinkProbe = {
    "Streaming Plugin", 0, 0, 0, -1, h::kFlagIgnoreCertCnInvalid | h::kFlagIgnoreCertDateInvalid,
    h::kDialogFilterForErrors | h::kDialogChangeOptions | h::kDialogGenerateData,
    /*serialised=*/false, /*keepsCookie=*/false, /*needsUserName=*/true, /*classifiesNetwork=*/true};

// ---- Addresses ----

std::string probeUrl(const CameraTarget& target) {
  std::string url = target.secure ? "https://" : "http://";
  url.append(target.host);
  if (target.port != (target.secure ? 443 : 80)) url.append(":").append(std::to_string(target.port));
  url.append("/");
  return url;
}

int flowlinkProbeTarget(std::string_view url, CameraTarget& target) {
  bool secure;
  if (url.substr(0, 8) == "https://") {
    secure = true;
    url.remove_prefix(8);
  } else if (url.substr(0, 7) == "http://") {
    secure = false;
    url.remove_prefix(7);
  } else {
    return -1;
  }
  std::string_view hostPart = url.substr(0, url.find('/'));
  std::string host;
  int port = splitHostPort(hostPart, host);
  if (host.empty() || port < 0) return -1;
  target.secure = secure;
  target.host = std::move(host);
  target.port = port != 0 ? port : (secure ? 443 : 80);
  target.basePrefix.assign(hostPart).append("/");
  return 0;
}

namespace {

const sockaddr_in* asIpv4(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&address) : nullptr;
}

// The first resolved address of the host is IPv4 and differs from the peer's IPv4 address:
// the request went to someone else, a proxy.
bool peerIsNotTheCamera(const CameraTarget& target, const h::SocketInfo& info) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList list;
  std::string port = std::to_string(target.port);
  if (list.resolve(resolverHost(target.host).c_str(), port.c_str(), &hints) != 0 || !list.first())
    return false;
  const addrinfo* first = list.first();
  const sockaddr_in* peer = asIpv4(info.peer);
  if (first->ai_family != AF_INET || !peer || info.peer_length == 0) return false;
  const auto* resolved = reinterpret_cast<const sockaddr_in*>(first->ai_addr);
  return resolved->sin_addr.s_addr != peer->sin_addr.s_addr;
}

// The netmask of the local interface that carries the address (255.255.255.0 when none does).
constexpr std::uint32_t kDefaultNetmask = 0xFFFFFF00u;

in_addr netmaskOf(in_addr local) {
  in_addr mask{};
  mask.s_addr = htonl(kDefaultNetmask);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return mask;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr != local.s_addr) continue;
    mask = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr;
    break;
  }
  freeifaddrs(list);
  return mask;
}

int relationOf(const h::SocketInfo& info, in_addr netmask) {
  if (info.peer.ss_family == AF_INET && info.local.ss_family == AF_INET) {
    std::uint32_t peer = reinterpret_cast<const sockaddr_in*>(&info.peer)->sin_addr.s_addr;
    std::uint32_t local = reinterpret_cast<const sockaddr_in*>(&info.local)->sin_addr.s_addr;
    return (peer & netmask.s_addr) == (local & netmask.s_addr) ? kSameSubnet : kRouted;
  }
  if (info.peer.ss_family == AF_INET6 && info.local.ss_family == AF_INET6) {
    const auto& peer = reinterpret_cast<const sockaddr_in6*>(&info.peer)->sin6_addr;
    const auto& local = reinterpret_cast<const sockaddr_in6*>(&info.local)->sin6_addr;
    return std::memcmp(&peer, &local, 8) == 0 ? kSameSubnet : kRouted;
  }
  return kRouted;
}

void say(const std::function<void(const char*)>& to, const char* text) {
  if (to) to(text);
}

}  // namespace

// ---- The probe ----

int probeCamera(const ProbeVariant& variant, CameraTarget& target, StoredAddress& stored,
                LinkError& error, const ProbeContext& context, NetworkPath* path) {
  // 1. Nothing to probe without a camera address.
  if (target.basePrefix.empty()) {
    error.set(errbit::kNoBasePrefix, errno);
    return kProbeStop;
  }
  // 2. The camera URL; 3. the lock names.
  const std::string url = probeUrl(target);
  const std::string window = std::to_string(context.browserWindow);
  // 4. One probe per camera URL and browser window at a time.
  sync::NamedLock urlLock;
  if (variant.serialised && !urlLock.acquire(url + window, context.stop)) return kProbeStop;

  // 5. The session, with the preconfigured proxy; 6. its time-outs.
  int lastError = h::kErrorNone;
  auto session = h::Session::open(variant.agent, h::Access::kPreconfigured, {}, {}, &lastError);
  if (!session) {
    say(context.log, "Session Create Failed");
    error.set(errbit::kHttpSession, lastError);
    return kProbeRetry;
  }
  session->set_abort_flag(context.stop);
  if (variant.receiveTimeoutMs > 0) session->set_timeout(h::Timeout::kReceive, variant.receiveTimeoutMs);
  if (variant.connectTimeoutMs > 0 &&
      session->set_timeout(h::Timeout::kConnect, variant.connectTimeoutMs) != h::kErrorNone)
    say(context.message, "set connect timeout fail");
  if (variant.sendTimeoutMs > 0) session->set_timeout(h::Timeout::kSend, variant.sendTimeoutMs);
  if (variant.connectRetries >= 0) session->set_connect_retries(variant.connectRetries);

  // 7. The connection, with no user name or password of its own.
  auto connection = h::Connection::connect(*session, target.host, target.port, "", "", &lastError);
  // 8. GET / HTTP/1.0, always from the camera, never cached.
  unsigned flags = h::kFlagReload | h::kFlagNoCacheWrite;
  if (target.secure) flags |= h::kFlagSecure | variant.secureRequestFlags;
  std::unique_ptr<h::Request> request;
  if (connection) request = h::Request::open(*connection, "GET", "/", "HTTP/1.0", flags, "", &lastError);
  if (!request) {
    say(context.log, "HttpSession Create Failed");
    error.set(errbit::kHttpRequest, lastError);
    return kProbeRetry;
  }
  checkCertificateOnFirstUse(*request);
  // 9. Credentials the page gave in the stream path.
  if (!target.userName.empty() && !target.password.empty()) {
    request->set_user_name(target.userName);
    request->set_password(target.password);
  }

  int status = 0;
  for (;;) {
    // 10. Send; a certificate from an unknown authority is accepted on the second try, unless
    // it differs from the one this camera showed before.
    int sent = request->send();
    if (sent == h::kErrorInvalidCa) {
      request->set_security_flags(request->security_flags() | h::kSecurityIgnoreCertErrors);
      sent = request->send();
    }
    if (sent != h::kErrorNone) {
      say(context.log, "SendReq Failed");
      error.set(errbit::kProbeSend, sent);
      return kProbeRetry;
    }
    // 11. The status.
    if (int e = request->query_status(&status); e != h::kErrorNone) {
      error.set(errbit::kProbeStatus, e);
      return kProbeStop;
    }
    if (status != 401) break;
    // 12. The credentials dialog, one per browser window at a time; a retry sends again.
    int answer;
    {
      sync::NamedLock dialogLock;
      if (variant.serialised &&
          !dialogLock.acquire(std::string(kDialogLockPrefix) + window, context.stop))
        return kProbeStop;
      answer = h::error_dialog(*request, context.browserWindow, h::kErrorIncorrectPassword,
                               variant.dialogFlags);
    }
    if (answer == h::kErrorForceRetry) continue;
    lastError = answer;
    error.set(errbit::kAuthDialog, lastError);
    break;
  }
  // 13., 14. Anything but 200 ends the probe.
  if (status == 407) error.set(errbit::kProxyAuth, lastError);
  if (status != 200) {
    error.set(errbit::kProbeNot200, lastError);
    return kProbeStop;
  }

  // 15. The socket the request used: a proxy in between becomes the stored address.
  h::SocketInfo info;
  int infoError = request->query_socket_info(&info);
  bool proxyFound = false;
  if (target.secure) {
    proxyFound = infoError == h::kErrorNone && peerIsNotTheCamera(target, info);
  } else if (infoError != h::kErrorNone) {
    if (!variant.classifiesNetwork) error.set(errbit::kSocketInfo, infoError);
  } else if (info.flags & h::kSocketViaProxy) {
    if (info.peer_length == 0)
      error.set(errbit::kProxyPeer, h::kErrorIncorrectHandleState);
    else
      proxyFound = true;
  }
  if (proxyFound) stored.store(reinterpret_cast<const sockaddr*>(&info.peer), info.peer_length);
  if (variant.classifiesNetwork && path) {
    *path = NetworkPath{};
    if (infoError == h::kErrorNone) {
      path->local = info.local;
      path->localLength = info.local_length;
    }
    const sockaddr_in* local = asIpv4(path->local);
    path->netmask.s_addr = htonl(kDefaultNetmask);
    if (local) path->netmask = netmaskOf(local->sin_addr);
    if (proxyFound)
      path->relation = kThroughProxy;
    else if (infoError == h::kErrorNone)
      path->relation = relationOf(info, path->netmask);
  }

  // 16. The user name and password the request used, whole (not through 16-byte fields: a
  // longer name would fail to read back and the stream would go out without credentials).
  char user[kProbeCredentialMax + 1];
  char password[kProbeCredentialMax + 1];
  std::size_t size = std::min(sizeof user, variant.credentialMax + 1);
  if (int e = request->query_user_name(user, &size); e != h::kErrorNone) {
    if (variant.needsUserName) {
      say(context.log, "User Failed");
      return kProbeStop;
    }
    error.set(errbit::kUserReadBack, e);
  } else {
    size = std::min(sizeof password, variant.credentialMax + 1);
    bool passwordRead = request->query_password(password, &size) == h::kErrorNone;
    acceptProbeCredentials(target, user, passwordRead ? std::string_view(password) : target.password);
  }
  target.credentialLine = makeCredentialLine(target.userName, target.password);

  // 17. The session cookie for the camera URL, through a 75-byte field.
  if (variant.keepsCookie) {
    char cookie[kCookieMax + 1];
    size = sizeof cookie;
    if (h::get_cookie(url, "SESSIONID", cookie, &size) == h::kErrorNone) acceptProbeCookie(target, cookie);
  }
  // 18. The handles close as they go out of scope, the URL lock last.
  return kProbeSuccess;
}

int probeCameraAttempts(const ProbeVariant& variant, CameraTarget& target, StoredAddress& stored,
                        LinkError& error, const ProbeContext& context, int attempts,
                        std::chrono::milliseconds pause, NetworkPath* path) {
  int result = kProbeRetry;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(pause);
    result = probeCamera(variant, target, stored, error, context, path);
    if (result != kProbeRetry || sync::stopRequested(context.stop)) break;
  }
  return result;
}

}  // namespace cam::camlink

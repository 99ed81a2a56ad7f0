// Fuzzes what the page gives: stream path and page URL (split at the first NUL byte) go
// through the address parse, the stream URI and the request texts of the three controls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "camlink/camlink.h"

using namespace cam::camlink;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  CameraTarget target;
  target.streamPath.assign(input.substr(0, nul));
  if (nul != std::string_view::npos) target.pageUrl.assign(input.substr(nul + 1));

  if (parseTarget(target) == 0) {
    check(target.port > 0 && target.port <= 65535);
    check(target.basePrefix.size() <= input.size());
    check(target.host.size() <= target.basePrefix.size());
    target.credentialLine = makeCredentialLine(target.userName, target.password);
    RequestText request;
    for (int rc : {buildSensorCheckRequest(target, request), buildStreamRequest(target, request),
                   buildTunnelRequest(target, request)}) {
      check(rc == -1 || (rc > 0 && static_cast<std::size_t>(rc) < RequestText::kCapacity));
    }
    (void)commandUrl(target, "/nphPtzf");
    (void)resolverHost(target.host);
  }

  CameraUrl url;
  if (splitCameraUrl(input, url) == 0) {
    check(url.port > 0 && url.port <= 65535);
    RequestText request;
    int rc = buildFlowlinkRequest(url, size % 2 == 0, "", "", request);
    check(rc == -1 || static_cast<std::size_t>(rc) < RequestText::kCapacity);
  }

  std::string encoded = base64Encode(input);
  check(encoded.size() == (size + 2) / 3 * 4);
  return 0;
}

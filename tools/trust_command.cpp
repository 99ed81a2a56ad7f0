// camtool trust: the camera certificates the controls accepted on first use, one per camera
// (host and port), and forgetting one so that the camera's new certificate is accepted.
//   list                 every remembered certificate: HOST:PORT and its SHA-256 fingerprint
//   forget HOST:PORT     forget the camera's certificate
#include <charconv>
#include <string>
#include <vector>

#include "camlink/trust.h"
#include "tools/camtool.h"

namespace cam::tools {
namespace {

// Printed to out, with status 0, when no arguments are given, and to err after every usage error.
constexpr char kUsage[] =
    "usage: camtool trust COMMAND [HOST:PORT]\n"
    "\n"
    "  list              the certificates remembered on first use: HOST:PORT and SHA-256 fingerprint\n"
    "  forget HOST:PORT  forget the camera's certificate; the next one it shows is accepted and\n"
    "                    remembered (an IPv6 host in brackets: [::1]:443)\n";

// Writes the message, a blank line and the usage text. Returns 2, the usage-error status.
int UsageError(std::ostream& err, const std::string& message) {
  err << "camtool trust: " << message << "\n\n" << kUsage;
  return 2;
}

// Splits at the last colon, so "[::1]:8443" gives host "[::1]" and port 8443. Rejected are input
// with no colon, input starting with a colon, and input ending in ']', such as "[::1]", whose last
// colon lies inside the brackets.
bool ParseCamera(const std::string& camera, std::string* host, int* port) {
  const size_t colon = camera.rfind(':');
  if (colon == std::string::npos || colon == 0 || camera.back() == ']') return false;
  const char* first = camera.data() + colon + 1;
  const char* last = camera.data() + camera.size();
  auto [end, ec] = std::from_chars(first, last, *port);
  // from_chars must use every character after the colon: "44x" stops at x, an empty port fails,
  // and "-1" or "65536" fall outside 1 to 65535.
  if (ec != std::errc() || end != last || first == last || *port < 1 || *port > 65535) return false;
  *host = camera.substr(0, colon);
  return true;
}

}  // namespace

// Exit statuses: 0 for success, 1 when the store fails or there is nothing to forget, 2 for a
// usage error. A known command with the wrong argument count falls through to the usage error.
int RunTrust(Args args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    out << kUsage;
    return 0;
  }
  if (args[0] == "list" && args.size() == 1) {
    std::vector<camlink::TrustRecord> records;
    if (camlink::listTrustedCertificates(records) != 0) {
      err << "camtool trust list: the settings store could not be read\n";
      return 1;
    }
    for (const camlink::TrustRecord& record : records)
      out << record.camera << "  SHA256 " << record.fingerprint << "\n";
    return 0;
  }
  if (args[0] == "forget" && args.size() == 2) {
    std::string host;
    int port = 0;
    if (!ParseCamera(args[1], &host, &port)) return UsageError(err, "forget needs HOST:PORT");
    // Less than 0 means the store could not be changed, 0 means nothing was remembered for the
    // camera, and anything else means it was forgotten. The name from trustName is what both
    // messages print.
    const int forgotten = camlink::forgetTrustedCertificate(host, port);
    const std::string name = camlink::trustName(host, port);
    if (forgotten < 0) {
      err << "camtool trust forget: the settings store could not be changed\n";
      return 1;
    }
    if (forgotten == 0) {
      err << "camtool trust forget: no certificate remembered for " << name << "\n";
      return 1;
    }
    out << "forgot the certificate of " << name << "\n";
    return 0;
  }
  return UsageError(err, "unknown command or wrong arguments");
}

}  // namespace cam::tools

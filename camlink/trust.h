// Certificates trusted on first use. A camera's certificate that does not verify against the
// system's store (cameras carry self-signed ones) is accepted the first time it is seen, and its
// SHA-256 fingerprint is remembered per camera (host and port) in the settings store under
// "Software\Quellmark\NetworkCamera\TrustedCertificates\<host>:<port>" (value "SHA256"). Later
// the same certificate is accepted silently and a different one is refused, with a trace naming
// both fingerprints, until the record is forgotten. Certificates that verify are never recorded.
// Called from whichever thread connects (connection, session or probe threads); one lock keeps a
// lookup and its first record together within the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cam::http {
class Request;
}

namespace cam::camlink {

inline constexpr const char* kTrustedCertificatesKey =
    "Software\\Quellmark\\NetworkCamera\\TrustedCertificates\\";

// "AB:CD:..." (32 hexadecimal pairs), as `openssl x509 -fingerprint -sha256` prints it.
std::string certificateFingerprint(std::string_view der);

// The record's name for a camera: host (IPv6 literals in brackets, letters in lower case) ":" port.
std::string trustName(std::string_view host, int port);

enum class Trust {
  kFirstUse,     // not seen before: accepted, and remembered when the store took it
  kKnown,        // the remembered certificate
  kChanged,      // another certificate than the remembered one: refuse
};

struct TrustVerdict {
  Trust trust = Trust::kFirstUse;
  std::string remembered;  // the fingerprint on record (empty on first use)
  std::string presented;   // the fingerprint of the certificate at hand
  bool accepted() const { return trust != Trust::kChanged; }
};

// Looks the certificate (DER) up for the camera and remembers it on first use.
TrustVerdict trustCertificate(std::string_view host, int port, std::string_view der);

// Words for the user when a certificate was refused.
std::string changedCertificateText(std::string_view host, int port, const TrustVerdict& verdict);

// Makes the request refuse a certificate that does not verify and differs from the one
// remembered for its host and port (http::kErrorCertRefused), remembering it on first use.
void checkCertificateOnFirstUse(http::Request& request);

struct TrustRecord {
  std::string camera;       // host:port
  std::string fingerprint;
};
// Every remembered certificate, sorted by camera. 0, or -1 when the store could not be read.
int listTrustedCertificates(std::vector<TrustRecord>& out);
// Forgets the camera's certificate: 1 when one was remembered, 0 when none, -1 on a store error.
int forgetTrustedCertificate(std::string_view host, int port);

}  // namespace cam::camlink

/*
 * Keeps one SHA-256 fingerprint per camera in the settings store and judges presented certificates
 * against it. trustCertificate builds the key path from trustName, then, under one process-wide
 * lock, either compares the stored value with the presented one or writes the presented one as the
 * first record. listTrustedCertificates and forgetTrustedCertificate take the same lock and key
 * layout, and checkCertificateOnFirstUse routes an HTTP request's certificate check through
 * trustCertificate.
 */
#include "camlink/trust.h"

#include <openssl/sha.h>

#include <cctype>
#include <mutex>

#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/trace/trace.h"

namespace cam::camlink {
namespace {

constexpr const char* kFingerprintValue = "SHA256";

// A function-local static is built once, even across threads. All three store functions share it,
// so two connections to one new camera cannot both take the first-use path at once.
std::mutex& trustLock() {
  static std::mutex lock;
  return lock;
}

std::string keyPath(std::string_view host, int port) {
  return std::string(kTrustedCertificatesKey) + trustName(host, port);
}

// The key without its trailing separator.
std::string_view folderPath() {
  std::string_view path = kTrustedCertificatesKey;
  // Drops the trailing backslash so the folder itself can be opened; the constant is never empty,
  // so the suffix always exists.
  path.remove_suffix(1);
  return path;
}

}  // namespace

std::string certificateFingerprint(std::string_view der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Each of the 32 digest bytes becomes two upper-case hex digits, joined by colons: 95 characters
  // in all. For example, byte 0xA7 gives kHex[10] 'A' and kHex[7] '7'.
  for (unsigned char byte : digest) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

std::string trustName(std::string_view host, int port) {
  // Brackets are stripped first and added back for any host containing ':'. So "[FE80::1]" and
  // "fe80::1" with port 443 both give "[fe80::1]:443", and "Cam.Local" with port 80 gives
  // "cam.local:80".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string name;
  const bool v6 = host.find(':') != std::string_view::npos;
  if (v6) name.push_back('[');
  for (char c : host) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (v6) name.push_back(']');
  return name + ":" + std::to_string(port);
}

TrustVerdict trustCertificate(std::string_view host, int port, std::string_view der) {
  TrustVerdict verdict;
  verdict.presented = certificateFingerprint(der);
  const std::string path = keyPath(host, port);
  const std::string name = trustName(host, port);
  std::lock_guard lock(trustLock());
  settings::Store store;
  settings::Key key;
  if (store.open_key(path, key) == settings::Status::ok &&
      key.read_text(kFingerprintValue, verdict.remembered) == settings::Status::ok &&
      !verdict.remembered.empty()) {
    verdict.trust = verdict.remembered == verdict.presented ? Trust::kKnown : Trust::kChanged;
    if (verdict.trust == Trust::kChanged)
      trace::tracef("camlink: the certificate of %s changed: remembered SHA256 %s, presented SHA256 %s; "
                    "refused (camtool trust forget %s accepts the new one)\n",
                    name.c_str(), verdict.remembered.c_str(), verdict.presented.c_str(), name.c_str());
    return verdict;
  }
  // First use: remember it. A store that cannot take it costs only the memory, not the camera.
  settings::Status s = store.create_key(path, key);
  if (s == settings::Status::ok) s = key.write_text(kFingerprintValue, verdict.presented);
  if (s == settings::Status::ok)
    trace::tracef("camlink: first certificate of %s remembered: SHA256 %s\n", name.c_str(),
                  verdict.presented.c_str());
  else
    trace::tracef("camlink: first certificate of %s (SHA256 %s) not remembered: %s\n", name.c_str(),
                  verdict.presented.c_str(), settings::status_text(s));
  return verdict;
}

std::string changedCertificateText(std::string_view host, int port, const TrustVerdict& verdict) {
  const std::string name = trustName(host, port);
  return "the certificate of " + name + " is not the one it showed before (SHA256 " + verdict.remembered +
         ", now " + verdict.presented + "); 'camtool trust forget " + name + "' accepts the new one";
}

void checkCertificateOnFirstUse(http::Request& request) {
  request.set_certificate_check([](const std::string& host, int port, std::string_view der) {
    return trustCertificate(host, port, der).accepted() ? http::kErrorNone : http::kErrorCertRefused;
  });
}

int listTrustedCertificates(std::vector<TrustRecord>& out) {
  out.clear();
  std::lock_guard lock(trustLock());
  settings::Store store;
  settings::Key folder;
  settings::Status s = store.open_key(folderPath(), folder);
  // No folder means nothing was ever remembered: an empty list and success, not an error.
  if (s == settings::Status::not_found) return 0;
  std::vector<std::string> cameras;
  if (s == settings::Status::ok) s = folder.subkeys(cameras);
  if (s != settings::Status::ok) return -1;
  for (const std::string& camera : cameras) {
    settings::Key key;
    TrustRecord record{camera, {}};
    // A camera key whose value cannot be read is left out of the list rather than failing it.
    if (folder.open_key(camera, key) == settings::Status::ok &&
        key.read_text(kFingerprintValue, record.fingerprint) == settings::Status::ok)
      out.push_back(std::move(record));
  }
  return 0;
}

int forgetTrustedCertificate(std::string_view host, int port) {
  std::lock_guard lock(trustLock());
  settings::Store store;
  const std::string path = keyPath(host, port);
  // A path the store rejects is reported as having no record, not as a store error.
  if (settings::check_path(path) != settings::Status::ok) return 0;
  switch (store.delete_key(path)) {
    case settings::Status::ok: return 1;
    case settings::Status::not_found: return 0;
    default: return -1;
  }
}

}  // namespace cam::camlink

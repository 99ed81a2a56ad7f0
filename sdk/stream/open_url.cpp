// The RTSP address for an open block's URL. See open_url.h.
#include "open_url.h"

#include <cctype>
#include <cstdio>

namespace cam::rs {
namespace {

std::string PercentEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string RtspOpenUrl(std::string_view url, bool http_tunnel, const std::string& user,
                        const std::string& password) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return {};
  const bool web = StartsWithNoCase(url, "http://");
  if (!web && !StartsWithNoCase(url, "rtsp://")) return {};
  if (web && !http_tunnel) return {};
  url.remove_prefix(7);
  const size_t authority_end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, authority_end);
  std::string rest(authority_end == std::string_view::npos ? "" : url.substr(authority_end));
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");

  std::string credentials;
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    credentials = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  } else if (!user.empty()) {
    credentials = PercentEncode(user) + ":" + PercentEncode(password) + "@";
  }

  // host, "[v6]" kept bracketed, and the port after it
  size_t host_end;
  if (!authority.empty() && authority[0] == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos || host_end == 1) return {};
    ++host_end;
  } else {
    host_end = authority.find(':');
    if (host_end == std::string_view::npos) host_end = authority.size();
  }
  std::string_view host = authority.substr(0, host_end);
  std::string_view port = authority.substr(host_end);
  if (host.empty()) return {};
  if (!port.empty()) {
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return {};
    unsigned value = 0;
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return {};
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return {};
  } else if (web) {
    port = ":80";  // the RTSP client would take 554
  }
  return "rtsp://" + credentials + std::string(host) + std::string(port) + rest;
}

}  // namespace cam::rs

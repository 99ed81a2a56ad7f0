/*
 * Parses and builds HTTP/1.x text for the simulator. header_end finds the blank line that ends a
 * header block, and parse_request splits that block into a Request: method, target, path, raw
 * query and headers. Helpers then decode query items, percent escapes and Base64, check a WxH
 * size, escape HTML and write a response head. Request::header does a linear, case-insensitive
 * search, and keep_alive builds on it. Parsing works on string_view slices and copies only what it
 * stores in the Request.
 */
#include "http.h"

#include <charconv>

namespace cam::sim {
namespace {

// ASCII only: any byte outside A to Z passes unchanged, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Strings of different lengths return false before any byte is compared.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Removes spaces and tabs from both ends, but CR only from the end, so the CR of a CR LF line end
// left by a split on LF is dropped.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Returns -1 for a byte that is not a hex digit, so callers test for >= 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Uses the standard alphabet only: '=', '-', '_' and any other byte give -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Returns the first match in arrival order, so a repeated header's later copies are never seen.
// The pointer stays valid only while headers is unchanged.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return &value;
  return nullptr;
}

// The whole value is compared, so "keep-alive, Upgrade" counts as neither keep-alive nor close.
bool Request::keep_alive() const {
  const std::string* connection = header("Connection");
  if (minor_version == 0) return connection && iequals(*connection, "keep-alive");
  return !(connection && iequals(*connection, "close"));
}

std::size_t header_end(std::string_view buf) {
  // The first empty line: LF LF or LF CR LF.
  for (std::size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != '\n') continue;
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

std::optional<Request> parse_request(std::string_view head) {
  Request req;
  std::size_t eol = head.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  // Trimming drops the CR of a CR LF line end before the request line is split.
  std::string_view line = trim(head.substr(0, eol));
  head.remove_prefix(eol + 1);

  // The method ends at the first space and the version starts after the last one. Everything
  // between is the target, so "GET /a b HTTP/1.1" gives the target "/a b". One space makes sp1
  // equal sp2 and rejects the line.
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(trim(line.substr(sp1 + 1, sp2 - sp1 - 1)));
  std::string_view version = line.substr(sp2 + 1);
  // The version must match exactly, case included.
  if (version == "HTTP/1.0") req.minor_version = 0;
  else if (version == "HTTP/1.1") req.minor_version = 1;
  else return std::nullopt;
  // "GET  HTTP/1.1" (two spaces) reaches here with an empty target and is rejected.
  if (req.method.empty() || req.target.empty()) return std::nullopt;

  std::string_view target = req.target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      std::size_t slash = target.find('/');
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  // Rejects any other form, such as "*" or a bare host.
  if (target.empty() || target.front() != '/') return std::nullopt;
  // The path is everything before the first '?'. The query is stored raw, and a '#' is not split
  // off.
  std::size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));

  while (!head.empty()) {
    eol = head.find('\n');
    std::string_view hl = head.substr(0, eol);
    // A last line without an LF is still read as a header.
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (!hl.empty() && hl.back() == '\r') hl.remove_suffix(1);
    if (hl.empty()) break;
    std::size_t colon = hl.find(':');
    // A line with no colon, or one that starts with a colon, rejects the whole request. There is
    // no support for folded continuation lines.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    req.headers.emplace_back(std::string(trim(hl.substr(0, colon))),
                             std::string(trim(hl.substr(colon + 1))));
  }
  // Only the first Content-Length is read. from_chars rejects an empty value, a sign, trailing
  // text and any value that overflows size_t.
  if (const std::string* cl = req.header("Content-Length")) {
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    if (ec != std::errc() || ptr != cl->data() + cl->size()) return std::nullopt;
    req.content_length = n;
  }
  return req;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // '+' becomes a space in names as well as in values.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_items(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> items;
  // The query is split on '&' before decoding, so an encoded "%26" stays inside its item. Empty
  // items are skipped, and order and duplicates are kept.
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    // An item without '=' gets an empty value.
    if (eq == std::string_view::npos) items.emplace_back(percent_decode(item), std::string());
    else items.emplace_back(percent_decode(item.substr(0, eq)), percent_decode(item.substr(eq + 1)));
  }
  return items;
}

// Compares the decoded name exactly, case included, and re-parses the whole query on each call.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (auto& [key, value] : query_items(query))
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  std::size_t i = 0;
  // Each symbol adds 6 bits, and a byte is emitted whenever 8 or more are held. For "TWE=" (19,
  // 22, 4), 19<<6|22 = 1238 gives 1238>>4 = 77 ('M'). Then 1238<<6|4 = 79236 gives (79236>>2)&0xFF
  // = 97 ('a'), so the result is "Ma". Bits shifted out of the top of acc wrap away because acc is
  // unsigned.
  for (; i < text.size() && text[i] != '='; ++i) {
    int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Once a '=' appears, only '=' may follow it.
  for (; i < text.size(); ++i)
    if (text[i] != '=') return std::nullopt;
  // The total length, padding included, must be a multiple of 4.
  if (text.size() % 4 != 0) return std::nullopt;
  return out;
}

std::string base64_encode(std::string_view data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of 3 bytes becomes 4 symbols. The unsigned char casts stop bytes above 127
  // from sign-extending.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one or two bytes is padded to 4 symbols. "Ma" gives "TWE=", and "M" gives "TQ==".
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  // A single quote passes through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::pair<int, int>> parse_size(std::string_view text) {
  // Splits at the first lowercase 'x'. "640X480" has no split point and is rejected.
  std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  int w = 0, h = 0;
  auto r1 = std::from_chars(text.data(), text.data() + x, w);
  auto r2 = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
  // Each side must be used up entirely. from_chars accepts a leading '-', but the range check
  // below rejects it, as it does 0: "0x10" fails.
  if (r1.ec != std::errc() || r1.ptr != text.data() + x) return std::nullopt;
  if (r2.ec != std::errc() || r2.ptr != text.data() + text.size()) return std::nullopt;
  if (w < 1 || h < 1 || w > 9999 || h > 9999) return std::nullopt;
  return std::make_pair(w, h);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // An unknown code still gets a reason word, so the status line keeps its three fields.
    default: return "Status";
  }
}

// lines come without line ends. For example, (1, 404, {}, 0, false) gives "HTTP/1.1 404 Not
// Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n".
std::string response_head(int minor_version, int status, const std::vector<std::string>& lines,
                          long long body_length, bool keep_alive) {
  std::string head = "HTTP/1." + std::to_string(minor_version) + " " + std::to_string(status) +
                     " " + std::string(reason_phrase(status)) + "\r\n";
  for (const std::string& line : lines) head += line + "\r\n";
  if (body_length >= 0) head += "Content-Length: " + std::to_string(body_length) + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace cam::sim

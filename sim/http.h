// The simulator's HTTP request reader: request line, header lines and query, with bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cam::sim {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct Request {
  std::string method;
  std::string target;  // as sent (absolute "http://host/..." or "/...")
  std::string path;    // "/..." with the scheme and authority removed
  std::string query;   // after '?', not decoded
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t content_length = 0;

  const std::string* header(std::string_view name) const;  // case-insensitive
  bool keep_alive() const;  // HTTP/1.1 unless "Connection: close"
};

// Where the header block ends in buf (index just past the empty line), or npos while incomplete.
// Lines may end with LF or CR LF.
std::size_t header_end(std::string_view buf);
// Parses one header block; nullopt when it is not a request.
std::optional<Request> parse_request(std::string_view head);

// One query value by exact name, percent-decoded ('+' is a space).
std::optional<std::string> query_value(std::string_view query, std::string_view name);
std::vector<std::pair<std::string, std::string>> query_items(std::string_view query);
std::string percent_decode(std::string_view text);

std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view data);

std::string html_escape(std::string_view text);

// Parses "WxH" (decimal, each 1 to 9999); nullopt otherwise.
std::optional<std::pair<int, int>> parse_size(std::string_view text);

std::string_view reason_phrase(int status);
// "HTTP/1.m SSS Reason\r\n" + the header lines + "Content-Length" (when body_length >= 0) +
// "Connection: close" unless keep_alive + blank line.
std::string response_head(int minor_version, int status, const std::vector<std::string>& lines,
                          long long body_length, bool keep_alive);

}  // namespace cam::sim

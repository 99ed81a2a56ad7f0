#pragma once
// The audio control's addresses: "AudioPath", "RedirectPath" and the page URL split into scheme,
// host, port, path, query and credentials; the language and interval values a redirect address
// carries; and the address the browser is sent to when the audio connection is lost.
//
// Plain functions on text; any thread.
#include <string>
#include <string_view>

namespace cam::audio {

// Bounds of the split (bytes; a cut never splits a UTF-8 character).
inline constexpr size_t kAddressMax = 1024;   // text taken from the page
inline constexpr size_t kSchemeMax = 10;
inline constexpr size_t kHostPartMax = 262;   // "user:password@host:port"; longer fails
inline constexpr size_t kPathQueryMax = 256;  // from the first "/" after the host
inline constexpr size_t kCredentialMax = 15;  // user name and password each

struct SplitAddress {
    std::string scheme = "http";
    std::string host;  // empty: the text had no "://" (a path relative to the page)
    std::string port;  // "80", or "443" for "https", when the text names none
    std::string path;
    std::string query;  // without "?"
    std::string user;
    std::string password;
};

// 0, or -1 when a "://" is not followed by a "/" or the host part is too long (`out` is then
// left as it was).
int split_address(std::string_view text, SplitAddress* out);

// A number from a redirect address: the text from `word` up to the next "&", past the word and
// its "=", read as a decimal integer. `absent` when the word does not occur; 0 when no "&"
// follows it (or nothing follows the "=").
int address_value(std::string_view text, std::string_view word, int absent);
inline int address_language(std::string_view redirect) { return address_value(redirect, "Language", 0); }
inline int address_interval(std::string_view redirect) { return address_value(redirect, "Interval", -1); }

// Where a redirect goes: "http://host[:port]path?query", or "https://..." for "https"; the port
// is left out when it is the scheme's own, the "?" is always written.
std::string redirect_url(const SplitAddress& to);

}  // namespace cam::audio

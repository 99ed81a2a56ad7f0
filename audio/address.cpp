#include "audio/address.h"

#include <climits>

#include "platform/text/utf8.h"

namespace cam::audio {

namespace {

const char* default_port(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// The rest from the path's "/": cut, then split at its first "?".
void split_path(std::string_view rest, SplitAddress& a) {
    const std::string cut = text::cut_to_bytes(rest, kPathQueryMax);
    const size_t q = cut.find('?');
    a.path = cut.substr(0, q);
    a.query = q == std::string::npos ? std::string() : cut.substr(q + 1);
}

}  // namespace

int split_address(std::string_view whole, SplitAddress* out) {
    const std::string taken = text::cut_to_bytes(whole, kAddressMax);
    const std::string_view text = taken;
    SplitAddress a;
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos) {
        // Relative to the page: no host, all of it is path and query.
        a.port = default_port(a.scheme);
        split_path(text, a);
        *out = std::move(a);
        return 0;
    }
    a.scheme = text::cut_to_bytes(text.substr(0, sep), kSchemeMax);
    const size_t host_at = sep + 3;
    const size_t slash = text.find('/', host_at);
    if (slash == std::string_view::npos) return -1;
    const std::string_view part = text.substr(host_at, slash - host_at);
    if (part.size() > kHostPartMax) return -1;

    // From the end: the first ":" met starts the port, an "@" ends the host and leaves the user
    // information before it. An IPv6 literal in brackets has no port inside it: the scan jumps
    // to its "[" and looks on only for the "@" of credentials written before it.
    size_t host_begin = 0, host_end = part.size();
    bool have_port = false;
    for (size_t i = part.size(); i-- > 0;) {
        const char c = part[i];
        if (c == ']') {
            const size_t open = part.rfind('[', i);
            if (open == std::string_view::npos) break;
            have_port = true;
            i = open;
            continue;
        }
        if (c == ':' && !have_port) {
            have_port = true;
            a.port = std::string(part.substr(i + 1));
            host_end = i;
        } else if (c == '@') {
            const std::string_view user_info = part.substr(0, i);
            const size_t colon = user_info.rfind(':');
            a.user = text::cut_to_bytes(user_info.substr(0, colon), kCredentialMax);
            if (colon != std::string_view::npos)
                a.password = text::cut_to_bytes(user_info.substr(colon + 1), kCredentialMax);
            host_begin = i + 1;
            break;
        }
    }
    a.host = std::string(part.substr(host_begin, host_end - host_begin));
    // "cam:" names no port either.
    if (a.port.empty()) a.port = default_port(a.scheme);
    split_path(text.substr(slash), a);
    *out = std::move(a);
    return 0;
}

int address_value(std::string_view text, std::string_view word, int absent) {
    const size_t at = text.find(word);
    if (at == std::string_view::npos) return absent;
    const size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) return 0;
    // Past the word and its "=": a segment too short to hold a digit reads as 0.
    const size_t digits_at = at + word.size() + 1;
    if (digits_at >= amp) return 0;
    const std::string_view value = text.substr(digits_at, amp - digits_at);
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > INT_MAX) {
            n = INT_MAX;
            break;
        }
    }
    return int(negative ? -n : n);
}

std::string redirect_url(const SplitAddress& to) {
    const bool https = to.scheme == "https";
    std::string url = https ? "https://" : "http://";
    url += to.host;
    if (to.port != default_port(https ? "https" : "http")) url += ":" + to.port;
    url += to.path;
    url += '?';
    url += to.query;
    return url;
}

}  // namespace cam::audio

// Which proxy a request goes through. The preconfigured settings are the environment's, read the
// way the usual command-line tools read them: http_proxy for plain requests (lower case only),
// https_proxy or HTTPS_PROXY for secure ones, all_proxy or ALL_PROXY for both when those are unset,
// and no_proxy or NO_PROXY for the hosts reached directly.
#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/http/internal.h"

namespace cam::http::detail {

namespace {

// Returns the value of the first of the two variables that is set and non-empty, trying name
// before other. A variable set to an empty string counts as unset, so an empty lower-case one
// still lets the upper-case one through. Returns an empty string when neither applies.
std::string env(const char* name, const char* other = nullptr) {
    for (const char* n : {name, other}) {
        if (!n) continue;
        const char* value = std::getenv(n);
        if (value && *value) return value;
    }
    return {};
}

// Lowers byte by byte in ASCII. The cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string lower(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// Strips one pair of brackets only when both ends carry them: "[::1]" gives "::1", while "[::1" is
// returned unchanged.
std::string_view unbracket(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// "a.b.c.d/n" or "x::y/n" against an address literal.
bool in_network(std::string_view entry, std::string_view host) {
    // Only called for entries that contain a slash, so the address part and the prefix length both
    // come from real text.
    std::size_t slash = entry.find('/');
    std::string net(unbracket(entry.substr(0, slash)));
    std::string bits_text(entry.substr(slash + 1));
    if (bits_text.empty() || bits_text.size() > 3) return false;
    for (char c : bits_text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    int bits = std::atoi(bits_text.c_str());
    unsigned char a[16], b[16];
    std::string h(host);
    int length = 0;
    // Both sides must parse as the same family, so a host name never matches and an IPv4 network
    // never matches an IPv6 literal.
    if (inet_pton(AF_INET, net.c_str(), a) == 1 && inet_pton(AF_INET, h.c_str(), b) == 1) {
        length = 4;
    } else if (inet_pton(AF_INET6, net.c_str(), a) == 1 && inet_pton(AF_INET6, h.c_str(), b) == 1) {
        length = 16;
    } else {
        return false;
    }
    // A prefix longer than the address is rejected. A prefix of 0 skips the loop and matches any
    // address of that family.
    if (bits > length * 8) return false;
    for (int i = 0; i < length && bits > 0; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

}  // namespace

// all_proxy fills in whichever of the two schemes is still empty after its own variable is read.
// The bypass list gets no such fallback.
ProxySettings preconfigured_proxy() {
    ProxySettings p;
    std::string all = env("all_proxy", "ALL_PROXY");
    p.http = env("http_proxy");
    if (p.http.empty()) p.http = all;
    p.https = env("https_proxy", "HTTPS_PROXY");
    if (p.https.empty()) p.https = all;
    p.bypass = env("no_proxy", "NO_PROXY");
    return p;
}

// The host is lowered, unbracketed and stripped of trailing dots, so "Example.COM." compares as
// "example.com". Entries split on commas, semicolons, spaces and tabs, and empty entries from
// repeated separators are skipped.
bool bypassed(std::string_view bypass, std::string_view host_text) {
    std::string host = lower(unbracket(host_text));
    while (!host.empty() && host.back() == '.') host.pop_back();
    std::size_t pos = 0;
    while (pos < bypass.size()) {
        std::size_t end = bypass.find_first_of(",; \t", pos);
        if (end == std::string_view::npos) end = bypass.size();
        std::string_view entry = bypass.substr(pos, end - pos);
        // Steps past the separator; after the last entry pos passes the end and the loop stops.
        pos = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry == "<local>") {
            // "<local>" covers only dotless names such as "intranet". Any address literal has a
            // dot or a colon, so literals never match it.
            if (host.find_first_of(".:") == std::string::npos) return true;
            continue;
        }
        if (entry.find('/') != std::string_view::npos) {
            if (in_network(entry, host)) return true;
            continue;
        }
        entry = unbracket(entry);
        // "*.example.com", ".example.com" and "example.com" all reduce to "example.com", which
        // then matches that name and every name below it.
        if (entry.substr(0, 2) == "*.") entry.remove_prefix(2);
        if (!entry.empty() && entry[0] == '.') entry.remove_prefix(1);
        std::string name = lower(entry);
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (name.empty()) continue;
        if (host == name) return true;
        // The suffix must begin right after a dot. "a.example.com" matches "example.com", but
        // "badexample.com" does not.
        if (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
            host[host.size() - name.size() - 1] == '.')
            return true;
    }
    return false;
}

// An empty result means a direct connection: either no proxy is set for the scheme or the host is
// on the bypass list.
std::string proxy_for(const ProxySettings& proxy, bool secure, std::string_view host) {
    const std::string& chosen = secure ? proxy.https : proxy.http;
    if (chosen.empty() || bypassed(proxy.bypass, host)) return {};
    return chosen;
}

}  // namespace cam::http::detail

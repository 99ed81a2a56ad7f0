/*
 * Parses absolute URLs into scheme, user info, host, port and path, and builds address strings
 * back from those parts. resolve_url trims a reference and then either reparses it, when it has a
 * scheme, or combines it with the parsed base. In both cases the result is rebuilt as origin_of
 * plus a path run through remove_dot_segments. url_from_argument turns a command-line path into a
 * percent-encoded file URL, and file_path_of decodes such a URL back into a path. No state is kept
 * between calls.
 */
#include "host/url.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include "host/text.h"

namespace cam::host {
namespace {

// Removes "." and ".." segments from an absolute path (query kept as it is).
std::string remove_dot_segments(std::string_view path) {
    // The query is set aside so that a "/" or ".." inside it is never treated as a path segment;
    // it is appended unchanged at the end.
    std::string_view query;
    if (std::size_t q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q);
        path = path.substr(0, q);
    }
    std::vector<std::string_view> out;
    std::size_t i = 0;
    bool trailing_slash = false;
    // "<=" lets a path ending in "/" produce a last, empty segment. E.g. "/a/b/.." gives the
    // segments "", "a", "b" and a final "..", which pops "b" and leaves out = {"a"}.
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        bool last = slash == std::string_view::npos;
        if (seg == ".") {
            trailing_slash = last;
        } else if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailing_slash = last;
        } else if (!(seg.empty() && i == 0)) {
            out.push_back(seg);
            trailing_slash = false;
        }
        if (last) break;
        i = slash + 1;
    }
    std::string result;
    for (std::string_view seg : out) {
        result += '/';
        result += seg;
    }
    // A path ending on "." or "..", or emptied by "..", still ends in "/": "/a/b/.." becomes
    // "/a/", and "/.." becomes "/".
    if (trailing_slash || result.empty()) result += '/';
    result += query;
    return result;
}

std::string origin_of(const Url& url) {
    std::string out = url.scheme + "://";
    if (!url.user.empty() || !url.password.empty()) {
        out += url.user;
        if (!url.password.empty()) out += ":" + url.password;
        out += "@";
    }
    out += url.host;
    if (url.port) out += ":" + std::to_string(url.port);
    return out;
}

// Everything from the first "#" on is cut; with no "#", find returns npos and the whole text is
// kept.
std::string drop_fragment(std::string_view text) { return std::string(text.substr(0, text.find('#'))); }

}  // namespace

std::string Url::bare_host() const {
    // "[::1]" gives "::1"; the size check keeps a lone "[" from being taken as both brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// The text before the first ":" must be non-empty, start with a letter and continue with letters,
// digits, "+", "-" or ".". So "C:\x" counts as having a scheme, while ":x" and "1a:x" do not.
bool has_scheme(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

std::optional<Url> parse_url(std::string_view text) {
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos || !has_scheme(text)) return std::nullopt;
    if (text.find(':') != sep) return std::nullopt;
    Url url;
    for (char c : text.substr(0, sep)) url.scheme += ascii_lower(c);
    std::string_view rest = text.substr(sep + 3);
    // The fragment is dropped before the authority is split, so an "@" or ":" after "#" has no
    // effect.
    rest = rest.substr(0, rest.find('#'));
    std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user info, and its first ":" splits user from password: "u@x:p@host"
    // gives user "u@x" and password "p".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        std::size_t colon = info.find(':');
        url.user = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) url.password = std::string(info.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // A bracketed IPv6 host keeps its brackets, and only ":port" may follow the closing bracket;
    // anything else rejects the URL.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host = std::string(authority.substr(0, close + 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        // Without brackets, the last ":" separates the port. "host:" leaves an empty port, which
        // is ignored, so the port stays 0.
        std::size_t colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    for (char& c : url.host) c = ascii_lower(c);
    if (!port.empty()) {
        int n = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        // The whole port text must be decimal digits with a value in 1..65535, so "0", "+80",
        // "80x" and "65536" all fail.
        if (ec != std::errc() || p != port.data() + port.size() || n < 1 || n > 65535) return std::nullopt;
        url.port = n;
    }
    if (url.host.empty() && url.scheme != "file") return std::nullopt;
    // The path always starts with "/": no path gives "/", and a bare query "?q" gives "/?q".
    url.path = path.empty() ? "/" : path.front() == '?' ? "/" + std::string(path) : std::string(path);
    return url;
}

// Spaces, tabs, CR and LF are trimmed from both ends of the reference before any test.
std::string resolve_url(std::string_view base, std::string_view ref) {
    std::size_t first = ref.find_first_not_of(" \t\r\n");
    ref = first == std::string_view::npos ? std::string_view() : ref.substr(first);
    while (!ref.empty() && (ref.back() == ' ' || ref.back() == '\t' || ref.back() == '\r' || ref.back() == '\n'))
        ref.remove_suffix(1);
    // A reference with a scheme ignores the base. If it does not parse, as with "mailto:x", it is
    // returned as written minus its fragment.
    if (has_scheme(ref)) {
        auto url = parse_url(ref);
        if (!url) return drop_fragment(ref);
        return origin_of(*url) + remove_dot_segments(url->path);
    }
    auto b = parse_url(base);
    // If the base does not parse, the reference cannot be resolved and comes back without its
    // fragment.
    if (!b) return drop_fragment(ref);
    // An empty or fragment-only reference means the base itself, query included, since b->path
    // keeps it.
    if (ref.empty() || ref.front() == '#') return origin_of(*b) + b->path;
    // A network-path reference "//host/p" takes the base's scheme and is resolved again as an
    // absolute URL.
    if (ref.size() >= 2 && ref[0] == '/' && ref[1] == '/') return resolve_url(base, b->scheme + ":" + std::string(ref));
    std::string r = drop_fragment(ref);
    // r cannot be empty here, since ref is non-empty and does not start with "#".
    if (r.front() == '/') return origin_of(*b) + remove_dot_segments(r);
    std::string base_path = b->path.substr(0, b->path.find('?'));
    // A query-only reference keeps the base's path and replaces its query, without dot-segment
    // removal.
    if (r.front() == '?') return origin_of(*b) + base_path + r;
    // A relative path joins the base directory, which runs up to the last "/". E.g. base path
    // "/cam/view/index.html?x" and "../img/a.jpg" give "/cam/view/../img/a.jpg", then
    // "/cam/img/a.jpg".
    std::string dir = base_path.substr(0, base_path.rfind('/') + 1);
    return origin_of(*b) + remove_dot_segments(dir + r);
}

std::string url_from_argument(std::string_view argument) {
    // Only a text with a scheme and "://" passes as a URL, so "C:\pages\a.html" takes the
    // file-path branch.
    if (has_scheme(argument) && argument.find("://") != std::string_view::npos) return std::string(argument);
    std::error_code ec;
    // If the path cannot be made absolute, the argument is used as given; either way,
    // lexically_normal folds "." and "..".
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(std::string(argument)), ec);
    std::string text = (ec ? std::filesystem::path(std::string(argument)) : path).lexically_normal().string();
    std::string out = "file://";
    static const char kHex[] = "0123456789ABCDEF";
    // Each byte other than letters, digits and "/-_.~" becomes "%XX" in upper-case hex. So a space
    // is "%20", and each byte of a multi-byte UTF-8 character is encoded on its own.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string file_path_of(std::string_view url) {
    auto u = parse_url(url);
    // Anything that does not parse as a URL, or has a scheme other than "file", yields the empty
    // string.
    if (!u || u->scheme != "file") return {};
    std::string_view path = u->path;
    // The query is cut before decoding, so an encoded "%3F" still decodes to a "?" in the path.
    path = path.substr(0, path.find('?'));
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A "%" without two characters after it, or whose two characters do not parse as hex, is
        // copied unchanged.
        if (path[i] == '%' && i + 2 < path.size()) {
            int v = 0;
            auto [p, ec] = std::from_chars(path.data() + i + 1, path.data() + i + 3, v, 16);
            if (ec == std::errc() && p == path.data() + i + 3) {
                out += char(v);
                i += 2;
                continue;
            }
        }
        out += path[i];
    }
    return out;
}

}  // namespace cam::host

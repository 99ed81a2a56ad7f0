#pragma once
// Page addresses: "http://", "https://" and "file://" URLs, relative references resolved against
// the page's address the way a browser does, and the command line's page argument (a URL or a
// file path) made into a URL.
#include <optional>
#include <string>
#include <string_view>

namespace cam::host {

struct Url {
    std::string scheme;  // lower case: "http", "https", "file", ...
    std::string user;
    std::string password;
    std::string host;  // an IPv6 literal keeps its brackets; empty for file URLs
    int port = 0;      // 0: the scheme's default
    std::string path;  // from the first "/" on, query included, fragment left out; at least "/"

    bool secure() const { return scheme == "https"; }
    int effective_port() const { return port ? port : secure() ? 443 : 80; }
    // The host without the brackets of an IPv6 literal.
    std::string bare_host() const;
};

// Splits an absolute URL ("scheme://[user[:password]@]host[:port][/path][?query][#fragment]").
// Nullopt without "://", with an empty host (other than for "file"), or a port outside 1..65535.
std::optional<Url> parse_url(std::string_view text);

// Whether the text starts with a scheme ("letters, digits, + - .", then ":").
bool has_scheme(std::string_view text);

// `ref` resolved against the absolute URL `base`: absolute references stay as they are; "//host",
// "/path", "?query" and relative paths take what they lack from `base`; "." and ".." segments are
// removed; a fragment is dropped.
std::string resolve_url(std::string_view base, std::string_view ref);

// The page argument of the command line as a URL: a text with a scheme as it stands, anything
// else a file path made absolute (against the working folder) into "file://" + path, with the
// bytes a URL cannot hold percent-encoded.
std::string url_from_argument(std::string_view argument);

// The local path of a "file://" URL, percent-decoded; empty when the URL is not a file URL.
std::string file_path_of(std::string_view url);

}  // namespace cam::host

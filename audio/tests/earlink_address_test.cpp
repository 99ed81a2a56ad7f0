// The audio control's addresses: splitting, the values a redirect address carries, and the
// address a redirect goes to.
#include "audio/address.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace cam::audio {
namespace {

struct SplitCase {
    std::string text;
    int result;
    SplitAddress want;  // checked when the split succeeds
};

TEST(EarlinkAddress, Splits) {
    const std::string a20(20, 'a'), b20(20, 'b');
    const std::string host262 = std::string(258, 'h') + ":554";
    const SplitCase cases[] = {
        {"http://cam/nphAudio", 0, {"http", "cam", "80", "/nphAudio", "", "", ""}},
        {"https://cam/nphAudio?Mode=Mixed", 0, {"https", "cam", "443", "/nphAudio", "Mode=Mixed", "", ""}},
        // Only exactly "https" has 443 as its own port.
        {"HTTPS://cam/a", 0, {"HTTPS", "cam", "80", "/a", "", "", ""}},
        {"http://user:pw@cam:8080/a?b?c", 0, {"http", "cam", "8080", "/a", "b?c", "user", "pw"}},
        // The password is split off at the last ":" of the user information, the host at the last "@".
        {"http://a:b:c@d@cam/x", 0, {"http", "cam", "80", "/x", "", "a:b", "c@d"}},
        {"http://a:b:c@cam/x", 0, {"http", "cam", "80", "/x", "", "a:b", "c"}},
        {"http://" + a20 + ":" + b20 + "@cam/", 0, {"http", "cam", "80", "/", "", a20.substr(0, 15), b20.substr(0, 15)}},
        {"http://onlyuser@cam/", 0, {"http", "cam", "80", "/", "", "onlyuser", ""}},
        // IPv6 literals keep their brackets; a colon inside them is no port.
        {"http://[::1]:8080/nphAudio", 0, {"http", "[::1]", "8080", "/nphAudio", "", "", ""}},
        {"https://u:p@[fe80::1]/x?y", 0, {"https", "[fe80::1]", "443", "/x", "y", "u", "p"}},
        {"http://cam:/x", 0, {"http", "cam", "80", "/x", "", "", ""}},
        // Relative to the page: no host, all of it is path and query.
        {"/nphAudio?Mode=Mixed", 0, {"http", "", "80", "/nphAudio", "Mode=Mixed", "", ""}},
        {"", 0, {"http", "", "80", "", "", "", ""}},
        {"verylongscheme://cam/", 0, {"verylongsc", "cam", "80", "/", "", "", ""}},
        {"http://" + host262 + "/x", 0, {"http", std::string(258, 'h'), "554", "/x", "", "", ""}},
        // Path and query together at most 256 bytes.
        {"http://cam/" + std::string(300, 'p') + "?q", 0, {"http", "cam", "80", "/" + std::string(255, 'p'), "", "", ""}},
        // Failures: no "/" after the host, a host part over 262 bytes, and a "/" that lies past
        // the first 1,024 bytes.
        {"http://cam", -1, {}},
        {"http://" + host262 + "9/x", -1, {}},
        {std::string(1020, 's') + "://cam/x", -1, {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        SplitAddress got;
        got.host = "untouched";
        ASSERT_EQ(split_address(c.text, &got), c.result);
        if (c.result != 0) {
            EXPECT_EQ(got.host, "untouched");
            continue;
        }
        EXPECT_EQ(got.scheme, c.want.scheme);
        EXPECT_EQ(got.host, c.want.host);
        EXPECT_EQ(got.port, c.want.port);
        EXPECT_EQ(got.path, c.want.path);
        EXPECT_EQ(got.query, c.want.query);
        EXPECT_EQ(got.user, c.want.user);
        EXPECT_EQ(got.password, c.want.password);
    }
}

TEST(EarlinkAddress, CutsNeverSplitACharacter) {
    // 14 ASCII letters and a two-byte letter: 16 bytes, cut to the 14 before it.
    SplitAddress got;
    ASSERT_EQ(split_address("http://abcdefghijklmn\xC3\xA9:pw@cam/", &got), 0);
    EXPECT_EQ(got.user, "abcdefghijklmn");
}

TEST(EarlinkAddress, LanguageAndInterval) {
    const struct {
        const char* redirect;
        int language, interval;
    } cases[] = {
        {"/index.html?Language=5&Interval=0", 5, 0},
        // No "&" after the language: English.
        {"/index.html?Interval=3&Language=5", 0, 3},
        {"/index.html", 0, -1},
        {"Language=14&Interval=-2&", 14, -2},
        {"Language=&Interval&", 0, 0},
        {"Language= 12x&", 12, -1},
        {"Language=99999999999999&", INT_MAX, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        EXPECT_EQ(address_language(c.redirect), c.language);
        EXPECT_EQ(address_interval(c.redirect), c.interval);
    }
}

TEST(EarlinkAddress, RedirectAddresses) {
    const struct {
        SplitAddress to;
        const char* url;
    } cases[] = {
        {{"http", "cam", "80", "/index.html", "Language=5&Interval=0", "", ""},
         "http://cam/index.html?Language=5&Interval=0"},
        {{"http", "cam", "8080", "/index.html", "", "", ""}, "http://cam:8080/index.html?"},
        {{"https", "cam", "443", "/a", "b", "", ""}, "https://cam/a?b"},
        {{"https", "cam", "80", "/a", "b", "", ""}, "https://cam:80/a?b"},
        {{"ftp", "[::1]", "21", "/a", "", "", ""}, "http://[::1]:21/a?"},
    };
    for (const auto& c : cases) EXPECT_EQ(redirect_url(c.to), c.url);
}

}  // namespace
}  // namespace cam::audio

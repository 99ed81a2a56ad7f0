// Addresses, the command line, and where credentials come from when no one can be asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/credentials.h"
#include "host/options.h"
#include "host/url.h"

namespace cam::host {
namespace {

// Each reference is resolved against a base with a port, a query and a fragment. "../../../../x"
// climbs no higher than the root and gives "/x", a bare "?..." keeps the path and replaces only
// the query, "" and "#only" give the base without its fragment, "//other/p" keeps only the scheme,
// and surrounding spaces and line ends are trimmed first.
TEST(HostUrl, RelativeReferencesResolveAgainstThePage) {
    const char* base = "http://cam:8080/dir/ImageViewer?Resolution=640x480#top";
    const struct {
        const char* ref;
        const char* want;
    } cases[] = {
        {"CgiPanTilt?Direction=Direct", "http://cam:8080/dir/CgiPanTilt?Direction=Direct"},
        {"/CgiPanTilt?x=1#frag", "http://cam:8080/CgiPanTilt?x=1"},
        {"../up/./page.html", "http://cam:8080/up/page.html"},
        {"../../../../x", "http://cam:8080/x"},
        {"?Resolution=320x240", "http://cam:8080/dir/ImageViewer?Resolution=320x240"},
        {"", "http://cam:8080/dir/ImageViewer?Resolution=640x480"},
        {"#only", "http://cam:8080/dir/ImageViewer?Resolution=640x480"},
        {"//other/p", "http://other/p"},
        {"HTTPS://[::1]:8443/a/../b", "https://[::1]:8443/b"},
        {"  spaced.html \r\n", "http://cam:8080/dir/spaced.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url(base, c.ref), c.want) << c.ref;
    // File URLs resolve the same way. An absolute path replaces the whole path under the empty
    // host.
    EXPECT_EQ(resolve_url("file:///tmp/pages/a.html", "b.html"), "file:///tmp/pages/b.html");
    EXPECT_EQ(resolve_url("file:///tmp/pages/a.html", "/etc/x"), "file:///etc/x");
}

TEST(HostUrl, SplitsAddresses) {
    auto u = parse_url("https://user:pw@[fe80::1]:8443/nph?x=1#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->user, "user");
    EXPECT_EQ(u->password, "pw");
    // The host keeps the brackets of an IPv6 literal, and bare_host strips them.
    EXPECT_EQ(u->host, "[fe80::1]");
    EXPECT_EQ(u->bare_host(), "fe80::1");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/nph?x=1");
    // The host is lowercased, and a missing path becomes "/" in front of the query. With no port
    // written, effective_port falls back to 80 for http.
    auto plain = parse_url("http://Cam?q");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "cam");
    EXPECT_EQ(plain->effective_port(), 80);
    EXPECT_EQ(plain->path, "/?q");
    // Rejected: no scheme, empty host, port 0, port above 65535, a non-digit port, and an unclosed
    // bracket.
    for (const char* bad : {"cam/page", "http://", "http://cam:0/", "http://cam:70000/", "http://cam:8x/", "http://[::1/"}) {
        EXPECT_FALSE(parse_url(bad)) << bad;
    }
}

TEST(HostUrl, FilePathsBecomeFileUrlsAndBack) {
    // The paths hold characters a URL gives meaning to (space, '#', '?', '%') and non-ASCII bytes.
    // Each must survive the round trip to a file URL and back exactly.
    for (const char* path : {"/tmp/a page#1?.html", "/tmp/%41.html", "/tmp/\xC3\xA9.html"}) {
        std::string url = url_from_argument(path);
        EXPECT_EQ(url.rfind("file:///tmp/", 0), 0u) << url;
        EXPECT_EQ(file_path_of(url), path);
    }
    // A relative argument is made absolute against the current folder and normalized, so "sub/.."
    // disappears.
    std::string relative = url_from_argument("sub/../page.html");
    EXPECT_EQ(file_path_of(relative), (std::filesystem::current_path() / "page.html").string());
    EXPECT_EQ(url_from_argument("http://cam/x"), "http://cam/x");
    EXPECT_EQ(file_path_of("http://cam/x"), "");
}

TEST(HostCommandLine, OptionsAndTheirErrors) {
    CommandLine cl;
    std::string error;
    // Options are accepted as "--opt value" and "--opt=value". A snapshot splits at its first
    // colon, so "0:b:c.png" gives time 0 and file "b:c.png". A click is "time:[id:]x,y" with the
    // id optional.
    ASSERT_TRUE(parse_command_line({"--headless", "--run-for", "2.5", "--snapshot", "1:a.png", "--snapshot=0:b:c.png",
                                    "--stop-at", "3", "--click", "2:10,20", "--click=1.5:Ear:14,0",
                                    "--print-navigations", "--user", "u", "--password=p",
                                    "--no-netrc", "--insecure", "--register", "x.so", "--unregister", "y.so",
                                    "--properties", "Cam", "http://cam/"},
                                   &cl, &error))
        << error;
    EXPECT_TRUE(cl.headless);
    EXPECT_EQ(cl.run_for, 2.5);
    ASSERT_EQ(cl.snapshots.size(), 2u);
    EXPECT_EQ(cl.snapshots[0], (std::pair<double, std::string>{1.0, "a.png"}));
    EXPECT_EQ(cl.snapshots[1], (std::pair<double, std::string>{0.0, "b:c.png"}));
    EXPECT_EQ(cl.stop_at, std::vector<double>{3.0});
    EXPECT_EQ(cl.clicks, (std::vector<TimedClick>{{2.0, "", 10, 20}, {1.5, "Ear", 14, 0}}));
    EXPECT_TRUE(cl.print_navigations);
    EXPECT_EQ(cl.user, "u");
    EXPECT_EQ(cl.password, "p");
    EXPECT_FALSE(cl.netrc);
    EXPECT_TRUE(cl.insecure);
    EXPECT_EQ(cl.properties, "Cam");
    EXPECT_EQ(cl.register_libraries, std::vector<std::string>{"x.so"});
    EXPECT_EQ(cl.unregister_libraries, std::vector<std::string>{"y.so"});
    EXPECT_EQ(cl.page, "http://cam/");

    // With only --register, no page is needed. The page left in cl by the previous call does not
    // carry over.
    ASSERT_TRUE(parse_command_line({"--register", "x.so"}, &cl, &error));  // no page needed
    EXPECT_TRUE(cl.page.empty());

    // Each must fail: no arguments, an unknown option, a missing value, a negative or NaN time, a
    // snapshot without a time or a file, a click without y, a non-numeric time, an empty id, a
    // negative coordinate, a password without a user, a value given to a flag, an empty properties
    // name, and two pages.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--bogus", "p"},
        {"--run-for"},
        {"--run-for", "-1", "p"},
        {"--run-for", "nan", "p"},
        {"--snapshot", "x.png", "p"},
        {"--snapshot", "1:", "p"},
        {"--click", "1:10", "p"},
        {"--click", "x:1,2", "p"},
        {"--click", "1::1,2", "p"},
        {"--click", "1:-1,2", "p"},
        {"--password", "p", "page"},
        {"--headless=1", "p"},
        {"--properties=", "p"},
        {"a", "b"},
    };
    for (const auto& args : bad) {
        // The error is cleared so each case shows that it writes its own message.
        error.clear();
        EXPECT_FALSE(parse_command_line(args, &cl, &error)) << (args.empty() ? "(none)" : args[0]);
        EXPECT_FALSE(error.empty());
    }
}

TEST(HostCredentials, NetrcEntries) {
    // Three entries result. The lines after "macdef" up to the blank line are a macro body, so
    // "machine fake" there is not an entry. Quoted tokens may hold spaces and backslash escapes,
    // and "account" is read past.
    const auto entries = parse_netrc(
        "machine cam login admin password secret\n"
        "macdef init\ncd /\nmachine fake login x\n\n"
        "machine \"other host\" login \"a b\" password \"q\\\"q\" account z\n"
        "default login guest password guest\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].machine, "other host");
    EXPECT_EQ(entries[1].login, "a b");
    EXPECT_EQ(entries[1].password, "q\"q");
    // The machine name matches regardless of case.
    auto cam = find_netrc(entries, "CAM");
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->login, "admin");
    EXPECT_EQ(cam->password, "secret");
    EXPECT_EQ(find_netrc(entries, "fake")->login, "guest");  // inside the macro: not an entry
    // With no matching machine and no default entry, nothing is found. A bare "machine" token
    // yields no entry at all.
    EXPECT_FALSE(find_netrc(parse_netrc("machine a login b"), "c"));
    EXPECT_TRUE(parse_netrc("machine").empty());
}

TEST(HostCredentials, HeadlessAnswersComeFromTheOptionsThenNetrc) {
    http::CredentialsPrompt prompt;
    prompt.host = "cam";
    prompt.port = 80;

    // A user given in the options wins over a netrc entry for the same host.
    CredentialsBroker options({true, std::string("u"), "p", parse_netrc("machine cam login n password m")});
    auto a = options.ask(prompt);
    EXPECT_TRUE(a.retry);
    EXPECT_EQ(a.user, "u");
    EXPECT_EQ(a.password, "p");

    CredentialsBroker netrc({true, std::nullopt, "", parse_netrc("machine cam login n password m")});
    a = netrc.ask(prompt);
    EXPECT_TRUE(a.retry);
    EXPECT_EQ(a.user, "n");
    EXPECT_EQ(a.password, "m");

    // Sent already and refused: cancel rather than loop.
    prompt.user = "n";
    // The prompt already carries the login that netrc would supply, so it was refused: asking
    // again would loop.
    EXPECT_FALSE(netrc.ask(prompt).retry);

    prompt.user.clear();
    prompt.host = "elsewhere";
    // A host with no entry, and no default to fall back on, gets no answer.
    EXPECT_FALSE(netrc.ask(prompt).retry);

    // The file itself.
    char dir[] = "/tmp/cam_netrc_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/netrc";
    std::ofstream(path) << "default login d password e\n";
    auto loaded = load_netrc(path);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].login, "d");
    // A missing file gives no entries rather than an error.
    EXPECT_TRUE(load_netrc(std::string(dir) + "/missing").empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cam::host

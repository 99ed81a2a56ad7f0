// The client against a loopback server: the request on the wire, status, body in pieces,
// credentials through the dialog, the cookie store, failures and the socket diagnostics.
#include <gmock/gmock.h>

#include <thread>

#include "platform/http/tests/fixture.h"

namespace cam::http::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using HttpClient = HttpTest;

TEST_F(HttpClient, WritesTheRequestTheCallerOpened) {
    LoopbackServer server([](const Received&, Reply& reply) { reply.write(answer(200, "ok")); });
    auto e = open("127.0.0.1", server.port(), "/nphPtzf?Func=Set&ZoomMag=3", kFlagReload | kFlagPragmaNoCache,
                  "Zoom Control");
    ASSERT_TRUE(e.request);
    ASSERT_EQ(e.request->send(), kErrorNone);
    int status = 0;
    ASSERT_EQ(e.request->query_status(&status), kErrorNone);
    EXPECT_EQ(status, 200);

    // The server recorded the request before its handler answered, so it is present once the
    // status has come back.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(seen[0].head, StartsWith("GET /nphPtzf?Func=Set&ZoomMag=3 HTTP/1.0\r\n"));
    EXPECT_EQ(seen[0].header("User-Agent"), "Zoom Control");
    // Host must carry the port as well as the address.
    EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(seen[0].header("Pragma"), "no-cache");
    // An empty value means the header is absent: no credentials are sent unasked.
    EXPECT_EQ(seen[0].header("Authorization"), "");
}

TEST_F(HttpClient, ReportsEachStatusAndItsHeaders) {
    // Each code gets a fresh server. 204 gets an empty body, and the header is looked up in lower
    // case.
    for (int code : {200, 204, 401, 404, 500, 503}) {
        LoopbackServer server([code](const Received&, Reply& reply) {
            reply.write(answer(code, code == 204 ? "" : "text", "X-Probe: seen\r\n"));
        });
        auto e = open("127.0.0.1", server.port());
        ASSERT_EQ(e.request->send(), kErrorNone) << code;
        int status = 0;
        ASSERT_EQ(e.request->query_status(&status), kErrorNone);
        EXPECT_EQ(status, code);
        EXPECT_EQ(e.request->header("x-probe"), "seen");
    }
}

TEST_F(HttpClient, ReadsALongBodyInPieces) {
    std::string body;
    // Builds about 300000 bytes of "0,1,2,…", far more than one read of 1000 returns.
    for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
    LoopbackServer server([&](const Received&, Reply& reply) { reply.write(answer(200, body)); });
    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    int error = -1;
    EXPECT_EQ(read_all(*e.request, 1000, &error), body);
    EXPECT_EQ(error, kErrorNone);
    // got is preset to 99 so that the check below proves the read wrote 0.
    std::size_t got = 99;
    char c;
    EXPECT_EQ(e.request->read(&c, 1, &got), kErrorNone);  // the end stays the end
    EXPECT_EQ(got, 0u);
}

// A server-push answer never ends: send() must come back after the head and reading must hand out
// pieces while the server keeps writing; closing the request ends the stream.
TEST_F(HttpClient, StreamsAnEndlessBody) {
    LoopbackServer server([](const Received&, Reply& reply) {
        // No Content-Length, so the body only ends when the connection does.
        if (!reply.write("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n")) return;
        std::string part(4096, 'p');
        // Ends when a write fails, after the client closes or the server's destructor shuts the
        // socket down.
        while (reply.write(part)) {
        }
    });
    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    char buffer[1000];
    std::size_t total = 0;
    // Each of the 500 reads must return at least one byte without an error.
    for (int i = 0; i < 500; ++i) {
        std::size_t got = 0;
        ASSERT_EQ(e.request->read(buffer, sizeof buffer, &got), kErrorNone);
        ASSERT_GT(got, 0u);
        EXPECT_EQ(buffer[0], 'p');
        total += got;
    }
    EXPECT_GE(total, 500u);
    // Closing the request makes the handler's next write fail, which ends its thread.
    e.request.reset();
}

TEST_F(HttpClient, BodyCutShortIsAnError) {
    LoopbackServer server([](const Received&, Reply& reply) {
        // Promises 5000 bytes, sends 9, then the connection closes.
        reply.write("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nonly this");
    });
    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    int error = 0;
    // read_all stops at the error and returns what did arrive.
    EXPECT_EQ(read_all(*e.request, 100, &error), "only this");
    EXPECT_EQ(error, kErrorPartialBody);
}

// The camera asks for Basic credentials; the host's dialog supplies them.
class HttpCredentials : public HttpTest {
protected:
    // Built anew for each test: 401 with realm "camera" unless the request carries exactly
    // admin:secret.
    LoopbackServer server{[](const Received& r, Reply& reply) {
        if (r.basic_credentials() == "admin:secret")
            reply.write(answer(200, "welcome"));
        else
            reply.write(answer(401, "who?", "WWW-Authenticate: Basic realm=\"camera\"\r\n"));
    }};
    std::vector<CredentialsPrompt> prompts;
    // Installs a dialog that records every prompt and always answers with the given retry flag and
    // the fixed names.
    void answer_with(bool retry) {
        set_credentials_ui([this, retry](const CredentialsPrompt& p) {
            prompts.push_back(p);
            return CredentialsAnswer{retry, "admin", "secret"};
        });
    }
    // Returns -1 when query_status leaves the value untouched.
    static int status_of(Request& r) {
        int status = -1;
        r.query_status(&status);
        return status;
    }
    static constexpr unsigned kFlags = kDialogFilterForErrors | kDialogChangeOptions | kDialogGenerateData;
};

TEST_F(HttpCredentials, DialogRetryThenSuccessAndTheUsedNamesReadBack) {
    answer_with(true);
    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    ASSERT_EQ(status_of(*e.request), 401);
    // The parent value 77 must reach the prompt unchanged. kErrorForceRetry tells the caller to
    // send again.
    EXPECT_EQ(error_dialog(*e.request, 77, kErrorIncorrectPassword, kFlags | kDialogSerialize), kErrorForceRetry);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].parent, 77u);
    EXPECT_EQ(prompts[0].host, "127.0.0.1");
    EXPECT_EQ(prompts[0].port, server.port());
    EXPECT_EQ(prompts[0].realm, "camera");
    EXPECT_FALSE(prompts[0].proxy);

    // The second send of the same request must carry the names the dialog supplied.
    ASSERT_EQ(e.request->send(), kErrorNone);
    EXPECT_EQ(status_of(*e.request), 200);
    // A piece size of 3 takes three reads for "welcome".
    EXPECT_EQ(read_all(*e.request, 3), "welcome");
    EXPECT_EQ(server.requests().back().basic_credentials(), "admin:secret");

    char user[16], password[16];
    std::size_t size = sizeof user;
    ASSERT_EQ(e.request->query_user_name(user, &size), kErrorNone);
    EXPECT_STREQ(user, "admin");
    // On success, size reports the length without the terminator.
    EXPECT_EQ(size, 5u);
    size = sizeof password;
    ASSERT_EQ(e.request->query_password(password, &size), kErrorNone);
    EXPECT_STREQ(password, "secret");
    size = 5;  // "admin" and its terminator need 6
    EXPECT_EQ(e.request->query_user_name(user, &size), kErrorInsufficientBuffer);
    // On a short buffer, size reports the room needed including the terminator.
    EXPECT_EQ(size, 6u);

    // A later request to the same camera, in another session, profits from the accepted names.
    auto again = open("127.0.0.1", server.port());
    ASSERT_EQ(again.request->send(), kErrorNone);
    EXPECT_EQ(status_of(*again.request), 200);
    EXPECT_EQ(again.request->user_name(), "admin");
    // Still one prompt: the stored names were sent without asking.
    EXPECT_EQ(prompts.size(), 1u);

    // ... until the browser session ends.
    end_browser_session();
    auto fresh = open("127.0.0.1", server.port());
    ASSERT_EQ(fresh.request->send(), kErrorNone);
    // Once the session has ended, no stored names are sent, so the camera refuses again.
    EXPECT_EQ(status_of(*fresh.request), 401);
    EXPECT_EQ(fresh.request->user_name(), "");
}

TEST_F(HttpCredentials, CancelledOrMissingDialogLeavesTheRequestAlone) {
    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    EXPECT_EQ(error_dialog(*e.request, 0, kErrorIncorrectPassword, kFlags), kErrorCancelled);  // no UI installed
    answer_with(false);
    EXPECT_EQ(error_dialog(*e.request, 0, kErrorIncorrectPassword, kFlags), kErrorCancelled);
    // Only the second call reached the dialog, since none was installed for the first.
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(e.request->user_name(), "");
    ASSERT_EQ(e.request->send(), kErrorNone);
    // Sending again with no names still meets the camera's 401.
    EXPECT_EQ(status_of(*e.request), 401);
}

TEST_F(HttpCredentials, FilterAsksNothingWhenTheAnswerNeedsNoCredentials) {
    LoopbackServer open_camera([](const Received&, Reply& reply) { reply.write(answer(200)); });
    answer_with(true);
    auto e = open("127.0.0.1", open_camera.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    // The answer is 200, so the filter returns without prompting.
    EXPECT_EQ(error_dialog(*e.request, 0, kErrorIncorrectPassword, kFlags), kErrorNone);
    EXPECT_TRUE(prompts.empty());
}

TEST_F(HttpClient, CookieStoreIsSharedAndReadByName) {
    LoopbackServer server([](const Received& r, Reply& reply) {
        // One answer sets two cookies.
        reply.write(answer(200, "", "Set-Cookie: SESSIONID=abc123; path=/\r\nSet-Cookie: lang=en; path=/\r\n"));
    });
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::string text;
    // SetUp ended the browser session, so the store starts empty.
    EXPECT_EQ(get_cookie(url, "SESSIONID", &text), kErrorItemNotFound);

    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    ASSERT_EQ(get_cookie(url, "SESSIONID", &text), kErrorNone);
    EXPECT_EQ(text, "SESSIONID=abc123");
    // An empty name yields every cookie that matches the URL.
    ASSERT_EQ(get_cookie(url, "", &text), kErrorNone);
    EXPECT_THAT(text, HasSubstr("lang=en"));
    EXPECT_THAT(text, HasSubstr("SESSIONID=abc123"));
    EXPECT_EQ(get_cookie(url, "missing", &text), kErrorItemNotFound);
    EXPECT_EQ(get_cookie("https://127.0.0.1/", "SESSIONID", &text), kErrorNone);  // cookies ignore the port
    // A different host sees none of them.
    EXPECT_EQ(get_cookie("http://10.1.2.3/", "SESSIONID", &text), kErrorItemNotFound);

    char small[16];
    std::size_t size = sizeof small;  // "SESSIONID=abc123" is 16 characters
    EXPECT_EQ(get_cookie(url, "SESSIONID", small, &size), kErrorInsufficientBuffer);
    // 17 is the 16 characters plus the terminator.
    EXPECT_EQ(size, 17u);

    // Another session, even on another thread, sends them; a request without cookies does not.
    std::thread([&] {
        // A new session on another thread still finds the shared store.
        auto other = open("127.0.0.1", server.port());
        ASSERT_EQ(other.request->send(), kErrorNone);
        auto quiet = open("127.0.0.1", server.port(), "/", kFlagNoCookies);
        ASSERT_EQ(quiet.request->send(), kErrorNone);
    }).join();
    auto seen = server.requests();
    // The first request, then "other", then "quiet".
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_THAT(seen[1].header("Cookie"), HasSubstr("SESSIONID=abc123"));
    EXPECT_EQ(seen[2].header("Cookie"), "");

    end_browser_session();
    // Ending the browser session empties the store.
    EXPECT_EQ(get_cookie(url, "SESSIONID", &text), kErrorItemNotFound);
}

TEST_F(HttpClient, CookieMatchingFollowsDomainPathAndSecurity) {
    LoopbackServer server([](const Received& r, Reply& reply) {
        // deep is limited to /cgi; gone expired long ago, so it is never stored or never matched.
        reply.write(answer(200, "",
                           "Set-Cookie: deep=1; path=/cgi\r\n"
                           "Set-Cookie: gone=3; path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT\r\n"));
    });
    auto e = open("127.0.0.1", server.port(), "/cgi/page");
    ASSERT_EQ(e.request->send(), kErrorNone);
    // /cgi and /cgi/x match path /cgi, while /cgix and / do not. https is accepted, ftp is not,
    // and gone is never found.
    struct Case {
        const char* url;
        const char* name;
        bool found;
    } cases[] = {
        {"http://127.0.0.1/cgi/x", "deep", true},   {"http://127.0.0.1/cgi", "deep", true},
        {"http://127.0.0.1/cgix", "deep", false},   {"http://127.0.0.1/", "deep", false},
        {"https://127.0.0.1/cgi", "deep", true},
        {"http://127.0.0.1/", "gone", false},       {"ftp://127.0.0.1/", "deep", false},
    };
    for (const Case& c : cases) {
        std::string text;
        int error = get_cookie(c.url, c.name, &text);
        EXPECT_EQ(error == kErrorNone, c.found) << c.url << " " << c.name;
    }
}

TEST_F(HttpClient, FailuresHaveTheirNumbers) {
    std::atomic<bool> abort{false};
    struct Case {
        const char* what;
        std::function<void(const Received&, Reply&)> server;
        int expected;
    } cases[] = {
        {"not HTTP", [](const Received&, Reply& r) { r.write("garbage garbage\r\n\r\n"); }, kErrorBadResponse},
        {"silent", [](const Received&, Reply& r) { r.wait_closed(); }, kErrorTimeout},
        {"closed at once", [](const Received&, Reply&) {}, kErrorNoAnswer},
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.server);
        auto e = open("127.0.0.1", server.port());
        // The 300 ms receive timeout keeps the silent case short.
        e.request->set_timeout(Timeout::kReceive, 300);
        EXPECT_EQ(e.request->send(), c.expected) << c.what;
        int status = 0;
        // A failed send leaves no status to query.
        EXPECT_EQ(e.request->query_status(&status), kErrorIncorrectHandleState) << c.what;
    }

    // Nobody listens on a port that was free a moment ago.
    int closed_port;
    {
        LoopbackServer gone([](const Received&, Reply&) {});
        closed_port = gone.port();
    }
    auto refused = open("127.0.0.1", closed_port);
    // Two retries keep the refused case short.
    refused.request->set_connect_retries(2);
    EXPECT_EQ(refused.request->send(), kErrorCannotConnect);

    // The owner raises the abort flag while the request waits for a silent server.
    LoopbackServer silent([](const Received&, Reply& r) { r.wait_closed(); });
    auto waiting = open("127.0.0.1", silent.port());
    waiting.request->set_abort_flag(&abort);
    std::thread raiser([&] {
        while (silent.requests().empty()) std::this_thread::yield();
        abort = true;
    });
    EXPECT_EQ(waiting.request->send(), kErrorAborted);
    raiser.join();
}

TEST_F(HttpClient, RejectsMalformedHandles) {
    auto session = Session::open("agent");
    ASSERT_TRUE(session);
    int error = 0;
    // CR LF in the agent is refused, and error reports why.
    EXPECT_FALSE(Session::open("bad\r\nagent", Access::kPreconfigured, {}, {}, &error));
    EXPECT_EQ(error, kErrorInvalidArgument);
    // An empty host, a host with a slash, and a port above 65535 are each refused.
    EXPECT_FALSE(Connection::connect(*session, "", 80, {}, {}, &error));
    EXPECT_FALSE(Connection::connect(*session, "cam/evil", 80, {}, {}, &error));
    EXPECT_FALSE(Connection::connect(*session, "cam", 70000, {}, {}, &error));
    auto connection = Connection::connect(*session, "cam", 80);
    ASSERT_TRUE(connection);
    // A space in the path, CR LF in the verb, and an HTTP/2 version are each refused; the error is
    // checked after the last.
    EXPECT_FALSE(Request::open(*connection, "GET", "/a b", "HTTP/1.0", 0, {}, &error));
    EXPECT_FALSE(Request::open(*connection, "GET\r\n", "/", "HTTP/1.0", 0, {}, &error));
    EXPECT_FALSE(Request::open(*connection, "GET", "/", "HTTP/2", 0, {}, &error));
    EXPECT_EQ(error, kErrorInvalidArgument);
    auto request = Request::open(*connection, "GET", "/", "HTTP/1.0", 0);
    ASSERT_TRUE(request);
    // An extra header line without a colon makes send fail.
    EXPECT_EQ(request->send("Broken header line"), kErrorInvalidArgument);
    SocketInfo info;
    // There is no socket before a send.
    EXPECT_EQ(request->query_socket_info(&info), kErrorIncorrectHandleState);
}

TEST_F(HttpClient, FollowsRedirectsUnlessTold) {
    LoopbackServer server([](const Received& r, Reply& reply) {
        // /old answers with a relative Location of /new.
        if (r.target == "/old")
            reply.write(answer(302, "", "Location: /new\r\n"));
        else
            reply.write(answer(200, "new page"));
    });
    for (bool follow : {true, false}) {
        auto e = open("127.0.0.1", server.port(), "/old", follow ? 0 : kFlagNoAutoRedirect);
        ASSERT_EQ(e.request->send(), kErrorNone);
        int status = 0;
        e.request->query_status(&status);
        EXPECT_EQ(status, follow ? 200 : 302);
        // Not following, the caller gets the 302 and its empty body.
        EXPECT_EQ(read_all(*e.request, 100), follow ? "new page" : "");
    }
}

TEST_F(HttpClient, SocketInfoNamesBothEndsOfADirectConnection) {
    for (int family : {AF_INET, AF_INET6}) {
        // A family the host cannot open is skipped.
        int probe = ::socket(family, SOCK_STREAM, 0);
        bool available = probe >= 0;
        if (probe >= 0) ::close(probe);
        if (!available) continue;
        LoopbackServer server([](const Received&, Reply& reply) { reply.write(answer(200)); }, family);
        // An IPv6 literal is given to the client in brackets.
        auto e = open(family == AF_INET ? "127.0.0.1" : "[::1]", server.port());
        ASSERT_EQ(e.request->send(), kErrorNone);
        SocketInfo info;
        ASSERT_EQ(e.request->query_socket_info(&info), kErrorNone);
        EXPECT_EQ(info.flags, 0u);
        ASSERT_EQ(info.peer.ss_family, family);
        ASSERT_EQ(info.local.ss_family, family);
        if (family == AF_INET) {
            auto* peer = reinterpret_cast<sockaddr_in*>(&info.peer);
            EXPECT_EQ(ntohs(peer->sin_port), server.port());
            EXPECT_EQ(ntohl(peer->sin_addr.s_addr), INADDR_LOOPBACK);
            // The kernel assigned the local end a nonzero port.
            EXPECT_NE(reinterpret_cast<sockaddr_in*>(&info.local)->sin_port, 0);
        } else {
            EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&info.peer)->sin6_port), server.port());
        }
    }
}

}  // namespace
}  // namespace cam::http::testing

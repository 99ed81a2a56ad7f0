// Which proxy a request takes, and a real proxy (tinyproxy) between the client and the server.
#include <gmock/gmock.h>

#include "platform/http/internal.h"
#include "platform/http/testing/peers.h"
#include "platform/http/tests/fixture.h"

namespace cam::http::testing {
namespace {

using HttpProxy = HttpTest;

TEST(HttpProxyRules, BypassList) {
    struct Case {
        const char* list;
        const char* host;
        bool direct;
    } cases[] = {
        {"", "cam", false},
        {"*", "cam.example", true},
        {"cam.example", "cam.example", true},
        {"cam.example", "CAM.Example.", true},
        {"example", "cam.example", true},
        {".example", "cam.example", true},
        {"*.example", "cam.example", true},
        {"ample", "cam.example", false},
        {"other, cam.example", "cam.example", true},
        {"other;cam", "cam", true},
        {"<local>", "cam", true},
        {"<local>", "cam.example", false},
        {"192.168.0.0/16", "192.168.7.9", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"10.0.0.0/8", "cam", false},
        {"::1", "[::1]", true},
        {"[fe80::]/16", "[fe80::1]", true},
        {"127.0.0.1", "127.0.0.10", false},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::bypassed(c.list, c.host), c.direct) << c.list << " / " << c.host;
}

TEST_F(HttpProxy, PreconfiguredSettingsComeFromTheEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        const char* http;
        const char* https;
        const char* bypass;
    } cases[] = {
        {{}, "", "", ""},
        {{{"http_proxy", "p:1"}, {"https_proxy", "q:2"}, {"no_proxy", "cam"}}, "p:1", "q:2", "cam"},
        {{{"HTTPS_PROXY", "q:2"}, {"NO_PROXY", "x"}}, "", "q:2", "x"},
        {{{"all_proxy", "a:3"}, {"http_proxy", "p:1"}}, "p:1", "a:3", ""},
        {{{"ALL_PROXY", "a:3"}}, "a:3", "a:3", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        for (auto [name, value] : c.env) ::setenv(name, value, 1);
        auto session = Session::open("agent");
        ASSERT_TRUE(session);
        EXPECT_EQ(session->proxy().http, c.http);
        EXPECT_EQ(session->proxy().https, c.https);
        EXPECT_EQ(session->proxy().bypass, c.bypass);
        EXPECT_EQ(Session::open("agent", Access::kDirect)->proxy().http, "");
    }
    EXPECT_EQ(detail::proxy_for({"p:1", "q:2", "cam"}, false, "cam"), "");
    EXPECT_EQ(detail::proxy_for({"p:1", "q:2", "cam"}, false, "other"), "p:1");
    EXPECT_EQ(detail::proxy_for({"p:1", "q:2", "cam"}, true, "other"), "q:2");
}

TEST_F(HttpProxy, RequestsGoThroughARealProxy) {
    ProxyPeer proxy;
    if (find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    LoopbackServer server([](const Received& r, Reply& reply) {
        reply.write(answer(200, "via " + r.header("Via"), "Set-Cookie: SESSIONID=proxied\r\n"));
    });
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);

    auto e = open("127.0.0.1", server.port());
    ASSERT_EQ(e.request->send(), kErrorNone);
    int status = 0;
    e.request->query_status(&status);
    EXPECT_EQ(status, 200);
    EXPECT_THAT(read_all(*e.request, 100), ::testing::HasSubstr("tinyproxy"));
    SocketInfo info;
    ASSERT_EQ(e.request->query_socket_info(&info), kErrorNone);
    EXPECT_EQ(info.flags, kSocketViaProxy);
    ASSERT_EQ(info.peer.ss_family, AF_INET);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&info.peer)->sin_port), proxy.port());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "test agent");
    std::string cookie;
    EXPECT_EQ(get_cookie("http://127.0.0.1/", "SESSIONID", &cookie), kErrorNone);
    EXPECT_EQ(cookie, "SESSIONID=proxied");

    // The bypass list sends the same request straight to the server.
    ::setenv("no_proxy", "127.0.0.1", 1);
    auto direct = open("127.0.0.1", server.port());
    ASSERT_EQ(direct.request->send(), kErrorNone);
    ASSERT_EQ(direct.request->query_socket_info(&info), kErrorNone);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&info.peer)->sin_port), server.port());
}

// A proxy that wants credentials answers 407, for a plain request and for a tunnel alike; the
// dialog's answer goes on the request as proxy credentials.
TEST_F(HttpProxy, ProxyCredentialsThroughTheDialog) {
    if (find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    ProxyPeer proxy("127.0.0.1", "puser ppass");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("http_proxy", address.c_str(), 1);
    ::setenv("https_proxy", address.c_str(), 1);
    std::vector<CredentialsPrompt> prompts;
    set_credentials_ui([&](const CredentialsPrompt& p) {
        prompts.push_back(p);
        return CredentialsAnswer{true, "puser", "ppass"};
    });
    LoopbackServer server([](const Received&, Reply& reply) { reply.write(answer(200, "through")); });
    std::unique_ptr<TlsPeer> camera;
    if (!find_program("openssl").empty()) camera = std::make_unique<TlsPeer>("localhost");

    for (bool secure : {false, true}) {
        if (secure && !camera) continue;
        auto e = secure ? open("localhost", camera->port(), "/", kFlagSecure) : open("127.0.0.1", server.port());
        e.request->set_security_flags(kSecurityIgnoreCertErrors);
        ASSERT_EQ(e.request->send(), kErrorNone);
        int status = 0;
        e.request->query_status(&status);
        EXPECT_EQ(status, 407) << secure;
        EXPECT_EQ(error_dialog(*e.request, 0, kErrorIncorrectPassword, kDialogFilterForErrors | kDialogChangeOptions),
                  kErrorForceRetry);
        ASSERT_FALSE(prompts.empty());
        EXPECT_TRUE(prompts.back().proxy);
        ASSERT_EQ(e.request->send(), kErrorNone);
        e.request->query_status(&status);
        EXPECT_EQ(status, 200) << secure;
        EXPECT_EQ(e.request->user_name(), "");  // the server itself wanted none
    }
}

}  // namespace
}  // namespace cam::http::testing

// Secure requests against openssl s_server with a self-signed certificate: the named certificate
// errors, and the resend after the request's security flags waive them.
#include <gmock/gmock.h>
#include <openssl/conf.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/http/testing/peers.h"
#include "platform/http/tests/fixture.h"

namespace cam::http::testing {
namespace {

using HttpTls = HttpTest;

TEST_F(HttpTls, CertificateErrorsAndTheResendWithSecurityFlags) {
    if (find_program("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    struct Case {
        const char* certificate_name;
        unsigned request_flags;
        unsigned waived_before;
        int first_error;
    } cases[] = {
        // A self-signed certificate is from an unknown authority, whatever else is waived.
        {"localhost", kFlagSecure, 0, kErrorInvalidCa},
        {"localhost", kFlagSecure | kFlagIgnoreCertCnInvalid | kFlagIgnoreCertDateInvalid, 0, kErrorInvalidCa},
        // With the authority waived, a certificate for another host still fails on its name.
        {"camera.invalid", kFlagSecure, kSecurityIgnoreUnknownCa, kErrorCertCnInvalid},
    };
    for (const Case& c : cases) {
        TlsPeer peer(c.certificate_name);
        ASSERT_NE(peer.port(), 0) << "openssl s_server did not start";
        auto e = open("localhost", peer.port(), "/", c.request_flags);
        ASSERT_TRUE(e.request);
        unsigned flags = e.request->security_flags();
        EXPECT_EQ(flags & kSecuritySecure, kSecuritySecure);
        EXPECT_EQ((flags & kSecurityIgnoreCertCnInvalid) != 0, (c.request_flags & kFlagIgnoreCertCnInvalid) != 0);
        if (c.waived_before) e.request->set_security_flags(flags | c.waived_before);
        EXPECT_EQ(e.request->send(), c.first_error) << c.certificate_name;

        e.request->set_security_flags(e.request->security_flags() | kSecurityIgnoreCertErrors);
        ASSERT_EQ(e.request->send(), kErrorNone) << c.certificate_name;
        int status = 0;
        e.request->query_status(&status);
        EXPECT_EQ(status, 200);
        EXPECT_THAT(read_all(*e.request, 512), ::testing::HasSubstr("s_server"));
        SocketInfo info;
        ASSERT_EQ(e.request->query_socket_info(&info), kErrorNone);
        EXPECT_EQ(info.flags, kSocketSecure);
    }
}

TEST_F(HttpTls, ThroughAProxyTheRequestTunnels) {
    if (find_program("openssl").empty() || find_program("tinyproxy").empty())
        GTEST_SKIP() << "openssl or tinyproxy is not installed";
    TlsPeer camera("localhost");
    ProxyPeer proxy("127.0.0.2");
    ASSERT_NE(camera.port(), 0);
    ASSERT_NE(proxy.port(), 0);
    ::setenv("https_proxy", ("http://127.0.0.2:" + std::to_string(proxy.port())).c_str(), 1);
    auto e = open("localhost", camera.port(), "/", kFlagSecure);
    EXPECT_EQ(e.request->send(), kErrorInvalidCa);  // the certificate is checked through the tunnel too
    e.request->set_security_flags(kSecurityIgnoreCertErrors);
    ASSERT_EQ(e.request->send(), kErrorNone);
    EXPECT_THAT(read_all(*e.request, 512), ::testing::HasSubstr("s_server"));
    SocketInfo info;
    ASSERT_EQ(e.request->query_socket_info(&info), kErrorNone);
    EXPECT_EQ(info.flags, kSocketSecure | kSocketViaProxy | kSocketTunnel);
    ASSERT_EQ(info.peer.ss_family, AF_INET);
    auto* peer = reinterpret_cast<sockaddr_in*>(&info.peer);
    EXPECT_EQ(ntohs(peer->sin_port), proxy.port());
    EXPECT_EQ(ntohl(peer->sin_addr.s_addr), 0x7F000002u);
}

// With a library policy that allows TLS 1.0 on both ends, a camera offering nothing newer than
// 1.0 or 1.1 is still refused at the handshake, before the request and its credentials go out;
// TLS 1.2 goes through. The client runs in a child process so that the policy stays there.
TEST_F(HttpTls, OldProtocolsAreRefusedBeforeCredentialsGoOut) {
    if (find_program("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    constexpr int kHandshakeFailed = 35;  // the transfer library's own code
    TempDir dir;
    const std::string policy = dir.file("permissive.cnf");
    std::ofstream(policy) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = policy\n"
                             "[policy]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";
    struct Case {
        const char* server_option;
        bool refused;
    } cases[] = {{"-tls1", true}, {"-tls1_1", true}, {"-tls1_2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server_option);
        ::setenv("OPENSSL_CONF", policy.c_str(), 1);
        TlsPeer camera("localhost", {c.server_option});  // prints what it receives
        ::unsetenv("OPENSSL_CONF");
        ASSERT_NE(camera.port(), 0) << "openssl s_server did not start";

        int result[2];
        ASSERT_EQ(::pipe(result), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("OPENSSL_CONF", policy.c_str(), 1);
            int error = CONF_modules_load_file(policy.c_str(), nullptr, 0) == 1 ? kErrorNone : -1;
            if (error == kErrorNone) {
                auto session = Session::open("test agent");
                auto connection = Connection::connect(*session, "localhost", camera.port(), "admin", "se:cret");
                auto request = Request::open(*connection, "GET", "/", "HTTP/1.1", kFlagSecure);
                request->set_security_flags(kSecurityIgnoreCertErrors);  // self-signed: only the protocol counts
                request->set_timeout(Timeout::kReceive, 1000);          // the echo server never answers
                error = request->send();
            }
            [[maybe_unused]] ssize_t w = ::write(result[1], &error, sizeof error);
            ::_exit(0);
        }
        ::close(result[1]);
        int error = -1;
        ASSERT_EQ(::read(result[0], &error, sizeof error), ssize_t(sizeof error));
        ::close(result[0]);
        ::waitpid(child, nullptr, 0);

        if (c.refused) {
            EXPECT_EQ(error, kHandshakeFailed);
            camera.server().wait_for_line("ERROR");  // the server's report of the failed handshake
            EXPECT_THAT(camera.server().seen(), ::testing::HasSubstr("ERROR"));
            EXPECT_THAT(camera.server().seen(), ::testing::Not(::testing::HasSubstr("Authorization")));
        } else {
            EXPECT_EQ(error, kErrorTimeout);
            camera.server().wait_for_line("Authorization: ");
            EXPECT_THAT(camera.server().seen(), ::testing::HasSubstr("Authorization: Basic YWRtaW46c2U6Y3JldA==\r\n"));
        }
    }
}

}  // namespace
}  // namespace cam::http::testing

// Secure requests against openssl s_server with a self-signed certificate: the named certificate
// errors, and the resend after the request's security flags waive them.
#include <gmock/gmock.h>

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

}  // namespace
}  // namespace cam::http::testing

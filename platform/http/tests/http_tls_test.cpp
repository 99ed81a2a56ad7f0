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

}  // namespace
}  // namespace cam::http::testing

// The live view against a camera whose certificate is not the one it showed before: the session
// fails with the probe's error bit and code, and the reason under them names both fingerprints;
// once the old certificate is forgotten the same camera streams and its certificate is remembered.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "camlink/errors.h"
#include "camlink/trust.h"
#include "platform/http/http.h"
#include "sim/sim.h"
#include "viewer/stream_session.h"

namespace cam::viewer {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms, up to 2000 times, and returns as soon as the session has left probing and
// connecting; if it is still in one of them after the last poll, that state is returned and the
// test's comparison fails.
StreamSession::State settle(StreamSession& s) {
    for (int i = 0; i < 2000; ++i) {
        const auto st = s.state();
        if (st != StreamSession::kProbing && st != StreamSession::kConnecting) return st;
        std::this_thread::sleep_for(5ms);
    }
    return s.state();
}

// Parses the PEM, re-encodes the certificate as DER and fingerprints those bytes; a failure at any
// step gives an empty string, which the test treats as fatal.
std::string fingerprint_of_pem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    const int length = certificate ? i2d_X509(certificate, &der) : -1;
    std::string text = length > 0 ? camlink::certificateFingerprint(
                                        std::string_view(reinterpret_cast<char*>(der), size_t(length)))
                                  : std::string();
    OPENSSL_free(der);
    X509_free(certificate);
    return text;
}

TEST(StreamSessionTrust, ChangedCertificateShownUntilForgotten) {
    // A short pause between session steps lets settle finish quickly; it is set back to 100 at the
    // end.
    StreamSession::set_step_pause_for_tests(5);
    sim::Options options;
    options.tls = true;
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    const std::string presented = fingerprint_of_pem(camera.certificate_pem());
    ASSERT_FALSE(presented.empty());
    // What the camera showed before (the store is this test program's own).
    const camlink::TrustVerdict before = camlink::trustCertificate("127.0.0.1", camera.port(), "earlier certificate");
    ASSERT_EQ(before.trust, camlink::Trust::kFirstUse);

    // The order matters: the remembered pass must fail before forgetting makes the second pass
    // stream.
    for (bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "forgotten" : "remembered");
        if (forgotten) ASSERT_EQ(camlink::forgetTrustedCertificate("127.0.0.1", camera.port()), 1);
        StreamBuffer buffer;
        buffer.set_string(0, "?Resolution=320x240");
        StreamSession session(buffer);
        session.set_page_url(camera.url("/ImageViewer?Resolution=320x240"));
        ASSERT_EQ(session.start(), 0);
        if (!forgotten) {
            EXPECT_EQ(settle(session), StreamSession::kFailed);
            EXPECT_EQ(session.error_bits(), camlink::errbit::kProbeSend) << std::hex << session.error_bits();
            EXPECT_EQ(session.error_code(), http::kErrorCertRefused);
            const std::string hint = session.error_hint();
            // The hint has to name both the stored fingerprint and the one the camera presented.
            EXPECT_NE(hint.find(before.presented), std::string::npos) << hint;
            EXPECT_NE(hint.find(presented), std::string::npos) << hint;
        } else {
            EXPECT_EQ(settle(session), StreamSession::kStreaming) << std::hex << session.error_bits();
            std::vector<camlink::TrustRecord> records;
            ASSERT_EQ(camlink::listTrustedCertificates(records), 0);
            const std::string name = camlink::trustName("127.0.0.1", camera.port());
            // Once the camera streams, the store holds a record under this host and port whose
            // fingerprint is the presented one.
            auto record = std::find_if(records.begin(), records.end(),
                                       [&](const camlink::TrustRecord& r) { return r.camera == name; });
            ASSERT_NE(record, records.end());
            EXPECT_EQ(record->fingerprint, presented);
        }
    }
    StreamSession::set_step_pause_for_tests(100);
}

}  // namespace
}  // namespace cam::viewer

/*
 * Tests StreamSession against a simulated camera and bare loopback peers, plain and TLS. start()
 * hands the work to a session thread that probes the page, checks the sensor and opens the stream.
 * The test waits with settle() until the state leaves probing and connecting, then pumps receive()
 * into the shared StreamBuffer and decodes the pictures. Each case then checks the final state,
 * error bits, error code, capabilities and the exact requests the simulator recorded. The fixture
 * sets static, process-wide knobs and restores them afterwards, so tests must not rely on values
 * left by another.
 */
#include "viewer/stream_session.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "camlink/tests/loopback.h"
#include "camlink/tests/tls_peer.h"
#include "platform/http/http.h"
#include "sim/sim.h"
#include "viewer/frame_image.h"
#include "viewer/tests/picture_check.h"

namespace cam::viewer {
namespace {

using namespace std::chrono_literals;

struct StreamSessionTest : ::testing::Test {
    // The step pause is a static setting shared by every session, so 5 here keeps all polling in
    // these tests short.
    StreamSessionTest() { StreamSession::set_step_pause_for_tests(5); }
    ~StreamSessionTest() override {
        // Restores the pause to 100 and clears the global credentials hook, so a dialog answer
        // installed by one test cannot reach the next.
        StreamSession::set_step_pause_for_tests(100);
        http::set_credentials_ui({});
    }

    // Waits until the session leaves the states in which its thread works.
    static StreamSession::State settle(StreamSession& s) {
        // 2000 tries of 5 ms bound the wait at about ten seconds; if the thread is still working
        // then, the last state is returned so the caller's assertion shows where it stuck.
        for (int i = 0; i < 2000; ++i) {
            const auto st = s.state();
            if (st != StreamSession::kProbing && st != StreamSession::kConnecting) return st;
            std::this_thread::sleep_for(5ms);
        }
        return s.state();
    }

    // Pumps as the control's timer would until n pictures were decoded.
    static int pump_pictures(StreamSession& s, StreamBuffer& buffer, int n, int* width = nullptr) {
        int decoded = 0;
        // got > 0 is bytes just placed in the buffer's receive area, 0 means the stream ended and
        // stops the loop, and anything below 0 means nothing yet, so it sleeps 2 ms; at worst 4000
        // tries take about eight seconds.
        for (int i = 0; i < 4000 && decoded < n; ++i) {
            const int got = s.receive();
            if (got > 0 && buffer.take_received(size_t(got)) == StreamBuffer::Take::Frame) {
                DecodeResult r = decode_frame(buffer.frame(), size_t(buffer.frame_length()));
                // The frame slot must be released before the next receive: while it stays ready, a
                // later completed picture is dropped rather than delivered.
                buffer.set_frame_ready(false);
                // Only pictures that decode to an image count toward n, so a cut or damaged frame
                // cannot satisfy the caller.
                if (r.image) {
                    ++decoded;
                    if (width) *width = r.image->width();
                }
            } else if (got == 0) {
                break;
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
        return decoded;
    }

    static std::string first_line_with(const sim::Simulator& camera, const std::string& part) {
        // Returns the whole recorded request, not one line, of the first one containing part; an
        // empty string means none matched, which the EXPECT_NE checks rely on.
        for (const auto& r : camera.requests())
            if (r.bytes.find(part) != std::string::npos) return r.bytes;
        return {};
    }
};

TEST_F(StreamSessionTest, ProbesChecksSensorAndStreamsPictures) {
    sim::Options options;
    options.sensor_check.sensor = true;
    options.sensor_check.alarm1 = true;
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    StreamBuffer buffer;
    buffer.set_string(0, "?Resolution=320x240");
    StreamSession session(buffer);
    session.set_page_url(camera.url("/ImageViewer?Resolution=320x240"));
    ASSERT_EQ(session.start(), 0);
    const auto settled = settle(session);
    // On failure, dumps every request the simulator saw, showing how far the session got before it
    // stopped.
    if (settled != StreamSession::kStreaming)
        for (const auto& r : camera.requests()) ADD_FAILURE() << r.bytes;
    ASSERT_EQ(settled, StreamSession::kStreaming) << std::hex << session.error_bits();
    int width = 0;
    EXPECT_EQ(pump_pictures(session, buffer, 3, &width), 3);
    EXPECT_EQ(width, 320);

    const auto caps = session.capabilities();
    EXPECT_TRUE(caps.has_sensor);
    EXPECT_EQ(caps.alarm_bits, 2);  // sensor and alarm input 1 together mean input 2
    EXPECT_TRUE(caps.viewer_page);
    const std::string host = "127.0.0.1:" + std::to_string(camera.port());
    // The sensor check must be exactly this: an absolute-form URL, the Host line and the
    // simulator's session cookie, with no other header.
    EXPECT_EQ(first_line_with(camera, "SensorCheck"),
              "GET http://" + host + "/Get?Func=SensorCheck&Kind=1 HTTP/1.1\r\nHost: " + host + "\r\nCookie: " +
                  camera.session_cookie() + "\r\n\r\n");
    // The query after nphMotionJpeg comes from the string stored at index 0 of the buffer.
    EXPECT_NE(first_line_with(camera, "GET http://" + host + "/nphMotionJpeg?Resolution=320x240 HTTP/1.1\r\n"), "");
    session.close();
    // close() brings the session back to idle before it returns, with no settle needed.
    EXPECT_EQ(session.state(), StreamSession::kIdle);
}

TEST_F(StreamSessionTest, CredentialsFromTheDialogReachTheStreamRequest) {
    // Longer than the 15 characters of old fixed fields: carried whole, not dropped.
    for (auto [user, password] : {std::pair{"admin", "secret"}, std::pair{"operator-of-the-night", "a-passphrase-of-words"}}) {
        SCOPED_TRACE(user);
        sim::Options options;
        options.user = user;
        options.password = password;
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        int prompts = 0;
        // Counts prompts; exactly one is expected, so the answer from a single dialog has to serve
        // both the sensor check and the stream request.
        http::set_credentials_ui([&](const http::CredentialsPrompt&) {
            ++prompts;
            return http::CredentialsAnswer{true, user, password};
        });
        StreamBuffer buffer;
        buffer.set_string(0, "?Resolution=160x120");
        StreamSession session(buffer);
        session.set_page_url(camera.url("/ImageViewer?Resolution=160x120"));
        ASSERT_EQ(session.start(), 0);
        ASSERT_EQ(settle(session), StreamSession::kStreaming) << std::hex << session.error_bits();
        EXPECT_EQ(prompts, 1);
        EXPECT_EQ(pump_pictures(session, buffer, 1), 1);
        // The expected header is Basic with the Base64 of "user:password"; it must appear as a
        // whole line in both requests and also be what the buffer keeps as its credential line.
        const std::string line = "Authorization: Basic " + camlink::base64Encode(std::string(user) + ":" + password);
        for (const char* page : {"SensorCheck", "nphMotionJpeg"}) {
            const std::string request = first_line_with(camera, page);
            EXPECT_NE(request.find("\r\n" + line + "\r\n"), std::string::npos) << request;
        }
        EXPECT_EQ(buffer.credential_line(), line);
    }
}

TEST_F(StreamSessionTest, FailuresLeaveTheirErrorBits) {
    struct Case {
        const char* name;
        sim::Options options;
        bool cancel_dialog;
        uint32_t bit;
        StreamSession::State state;
        int code = -1;  // -1: any
    };
    sim::Options auth;
    auth.user = "u";
    auth.password = "p";
    sim::Options bad_stream;
    // parse_fault is dereferenced directly, so each fault text here must parse.
    bad_stream.faults.push_back(*sim::parse_fault("kind=503,path=/nphMotionJpeg"));
    sim::Options no_sensor;
    no_sensor.sensor_check.status = 404;
    sim::Options cut_sensor;
    cut_sensor.faults.push_back(*sim::parse_fault("kind=cut,after=0,path=/Get"));
    const Case cases[] = {
        {"401 cancelled", auth, true, camlink::errbit::kAuthDialog, StreamSession::kFailed},
        // The status, not a stale number from the connect.
        {"stream answered 503", bad_stream, false, camlink::errbit::kRequest, StreamSession::kFailed, 503},
        {"sensor check cut", cut_sensor, false, camlink::errbit::kRequest, StreamSession::kFailed},
        {"sensor check 404 still streams", no_sensor, false, 0, StreamSession::kStreaming},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator camera(c.options);
        ASSERT_TRUE(camera.start());
        http::set_credentials_ui(c.cancel_dialog ? http::CredentialsUi{} : http::CredentialsUi{});
        StreamBuffer buffer;
        buffer.set_string(0, "?Resolution=320x240");
        StreamSession session(buffer);
        session.set_page_url(camera.url("/ImageViewer?Resolution=320x240"));
        ASSERT_EQ(session.start(), 0);
        EXPECT_EQ(settle(session), c.state);
        // A bit of 0 means no particular bit is checked, and a code of -1 means any error code is
        // accepted.
        if (c.bit) {
            EXPECT_TRUE(session.error_bits() & c.bit) << std::hex << session.error_bits();
        }
        if (c.code >= 0) {
            EXPECT_EQ(session.error_code(), c.code);
        }
        // A 404 sensor check is not an error: the session still streams, with no error bits and
        // no_alarm_support set.
        if (c.state == StreamSession::kStreaming) {
            EXPECT_EQ(session.error_bits(), 0u);
            EXPECT_TRUE(session.capabilities().no_alarm_support);
        }
    }
}

// Ordinary HTTP/1.1 servers: answers that keep the connection open, chunked streams, and a camera
// that stops answering. Each ends streaming undamaged pictures or failing with its error at
// once, never waiting in "Connecting..." for a close that does not come.
TEST_F(StreamSessionTest, AnswersAreReadByTheirFramingWithinADeadline) {
    // A 500 ms reply deadline makes the stall cases fail quickly with ETIMEDOUT; the library
    // default is put back after the loop.
    StreamSession::set_reply_timeout_for_tests(500);
    struct Case {
        const char* name;
        bool keep_alive, chunked;
        const char* fault;
        StreamSession::State state;
        int code;
        bool no_alarm_support;
    };
    const Case cases[] = {
        {"sensor check kept alive", true, false, "kind=none", StreamSession::kStreaming, 0, false},
        {"chunked sensor check and stream", false, true, "kind=none", StreamSession::kStreaming, 0, false},
        {"404 kept alive", false, false, "kind=404,path=/Get", StreamSession::kStreaming, 0, true},
        {"503 kept alive", false, false, "kind=503,path=/Get", StreamSession::kFailed, 503, false},
        {"stall before the stream's answer", false, false, "kind=stall,after=0,path=/nphMotionJpeg",
         StreamSession::kFailed, ETIMEDOUT, false},
        {"stall inside the sensor check's head", true, false, "kind=stall,after=20,path=/Get", StreamSession::kFailed,
         ETIMEDOUT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.keep_alive = c.keep_alive;
        options.chunked = c.chunked;
        options.sensor_check.sensor = true;
        // Every case pushes a fault specification; the healthy ones use kind=none.
        options.faults.push_back(*sim::parse_fault(c.fault));
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        StreamBuffer buffer;
        buffer.set_string(0, "?Resolution=320x240");
        StreamSession session(buffer);
        session.set_page_url(camera.url("/ImageViewer?Resolution=320x240"));
        ASSERT_EQ(session.start(), 0);
        ASSERT_EQ(settle(session), c.state) << std::hex << session.error_bits();
        EXPECT_EQ(session.capabilities().no_alarm_support, c.no_alarm_support);
        if (c.state == StreamSession::kFailed) {
            // A failure must carry exactly the request bit, and its code is either the HTTP status
            // or ETIMEDOUT for a stall.
            EXPECT_EQ(session.error_bits(), camlink::errbit::kRequest) << std::hex << session.error_bits();
            EXPECT_EQ(session.error_code(), c.code);
            continue;
        }
        EXPECT_EQ(session.error_bits(), 0u);
        // The sensor is reported exactly when the sensor check succeeded, that is, when alarm
        // support was not turned off by the 404.
        EXPECT_EQ(session.capabilities().has_sensor, !c.no_alarm_support);
        // Six pictures must arrive whole, at 320 by 240, and differ from one another.
        test::expect_sim_pictures_whole_and_moving(test::receive_pictures(session, buffer, 6), 320, 240);
    }
    StreamSession::set_reply_timeout_for_tests(camlink::kReadTimeoutMs);
}

TEST_F(StreamSessionTest, ACameraThatRefusesConnectionsFailsTheProbe) {
    std::string url;
    {
        // The simulator lives only in this block, so its destruction frees the port before the
        // session connects to it.
        sim::Simulator camera;
        ASSERT_TRUE(camera.start());
        url = camera.url("/ImageViewer?Resolution=320x240");
    }  // gone: its port now refuses connections
    StreamBuffer buffer;
    buffer.set_string(0, "?Resolution=320x240");
    StreamSession session(buffer);
    session.set_page_url(url);
    ASSERT_EQ(session.start(), 0);
    EXPECT_EQ(settle(session), StreamSession::kFailed);
    EXPECT_TRUE(session.error_bits() & camlink::errbit::kProbeSend) << std::hex << session.error_bits();
    // The refused connect must leave a nonzero error code alongside the probe bit.
    EXPECT_NE(session.error_code(), 0);
}

TEST_F(StreamSessionTest, StreamsOverTlsOrFailsWithTheHandshakeBit) {
    struct {
        const char* name;
        const char* fault;
        StreamSession::State state;
        uint32_t bits;
    } cases[] = {
        {"handshakes accepted", "kind=none", StreamSession::kStreaming, 0},
        // The probe's two handshakes go through (the self-signed certificate is refused once,
        // then accepted); the session's own ones are refused.
        {"session's handshake refused", "kind=handshake,after=2", StreamSession::kFailed,
         camlink::errbit::kTlsHandshake},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.tls = true;
        options.faults.push_back(*sim::parse_fault(c.fault));
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        StreamBuffer buffer;
        buffer.set_string(0, "?Resolution=320x240");
        StreamSession session(buffer);
        session.set_page_url(camera.url("/ImageViewer?Resolution=320x240"));
        ASSERT_EQ(session.start(), 0);
        ASSERT_EQ(settle(session), c.state) << std::hex << session.error_bits();
        // Compared exactly: a refused handshake must set only the handshake bit, and success must
        // set none.
        EXPECT_EQ(session.error_bits(), c.bits) << std::hex << session.error_bits();
        if (c.state == StreamSession::kStreaming) EXPECT_EQ(pump_pictures(session, buffer, 2), 2);
    }
}

// A camera that speaks only TLS 1.0 and 1.1: still refused (the probe cannot reach it), and the
// session says why rather than leaving a bare error number.
TEST_F(StreamSessionTest, ACameraWithOnlyOldTlsIsRefusedWithItsReason) {
    if (!camlink::test::haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
    camlink::test::TempDir dir;
    ASSERT_TRUE(camlink::test::makeCertificate(dir.path(), "server", "cam"));
    // Security level 0 and a protocol range of TLS 1.0 to 1.1 let OpenSSL serve only the old
    // versions with this certificate.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(context, nullptr);
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate_file(context, (dir.path() / "server.crt").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, (dir.path() / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
    camlink::test::LoopbackListener listener;
    std::atomic<bool> stop{false};
    // The accept poll waits 50 ms at a time so the stop flag is seen soon; each client gets one
    // handshake attempt, after which its SSL object is freed.
    std::thread camera([&] {
        while (!stop) {
            camlink::Socket client = listener.accept(50);
            if (!client.valid()) continue;
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, client.fd());
            SSL_accept(ssl);
            SSL_free(ssl);
        }
    });
    StreamBuffer buffer;
    buffer.set_string(0, "?Resolution=320x240");
    {
        StreamSession session(buffer);
        session.set_page_url("https://127.0.0.1:" + std::to_string(listener.port()) + "/ImageViewer");
        ASSERT_EQ(session.start(), 0);
        EXPECT_EQ(settle(session), StreamSession::kFailed);
        EXPECT_TRUE(session.error_bits() & camlink::errbit::kProbeSend) << std::hex << session.error_bits();
        // Beyond the probe bit, the session must give a readable hint naming the TLS version it
        // needs.
        EXPECT_NE(session.error_hint().find("TLS 1.2 or later"), std::string::npos) << session.error_hint();
    }
    stop = true;
    camera.join();
    SSL_CTX_free(context);
}

TEST_F(StreamSessionTest, TeardownDoesNotWaitForACameraThatNeverAnswers) {
    camlink::test::SilentListener silent;
    ASSERT_TRUE(silent.listener.ok());
    // Once fill() succeeds, the session's connect does not complete, so 300 ms later the session
    // is expected to be still probing.
    ASSERT_TRUE(silent.fill());
    StreamBuffer buffer;
    buffer.set_string(0, "?Resolution=320x240");
    auto session = std::make_unique<StreamSession>(buffer);
    session->set_page_url("http://127.0.0.1:" + std::to_string(silent.listener.port()) + "/ImageViewer");
    ASSERT_EQ(session->start(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session->state(), StreamSession::kProbing);
    // The page goes away: without the stop flag reaching the connect this lasts minutes.
    auto gone = std::async(std::launch::async, [&] { session.reset(); });
    EXPECT_EQ(gone.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace cam::viewer

// The audio session end to end against the camera simulator (plain and over TLS): the camera's
// tone is played into the in-memory sound card, the microphone's tone reaches the camera's upload
// record, the camera's "Stop" returns to listening, 404 and 503 stop the session, and a camera
// that goes away stops it and then asks for the redirect.
#ifdef CAM_HAVE_SIM
#include <gtest/gtest.h>

#include "audio/session.h"
#include "audio/tests/session_camera.h"
#include "platform/http/http.h"
#include "platform/http/testing/peers.h"
#include "platform/sound/sound.h"
#include "sim/sim.h"

namespace cam::audio {
namespace {

using namespace test;

// Each test gets the memory card as sound driver and a recording link; a test builds its own
// simulator and then calls Start with it.
struct SimSessionTest : ::testing::Test {
    void SetUp() override {
        // Every proxy variable is cleared, so the session connects straight to the simulator. Only
        // the tunnel test sets https_proxy again, after this has run.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            ::unsetenv(name);
        http::end_browser_session();
        sound::set_driver(card);
        // The capture rearm time is cut to 5 for these tests; TearDown sets it back to 50.
        WaveCapture::set_rearm_ms_for_tests(5);
    }
    void TearDown() override {
        // The session is destroyed while the memory card is still the sound driver, and only then
        // is the driver cleared.
        session.reset();
        sound::set_driver(nullptr);
        WaveCapture::set_rearm_ms_for_tests(50);
    }

    // Builds a session for path /nphAudio with an empty query at the simulator's loopback port,
    // over https when tls is set, with a probe pause of only 20 ms. The assignment destroys any
    // earlier session. The link is attached after construction, so it records events from then on.
    AudioSession& Start(sim::Simulator& camera, bool tls = false) {
        AudioSessionOptions options;
        options.connection.probe_pause_ms = 20;
        session = std::make_unique<AudioSession>(
            AudioAddress{tls ? "https" : "http", "127.0.0.1", std::to_string(camera.port()), "/nphAudio", ""}, 0, link,
            options);
        link.Attach(session.get());
        return *session;
    }

    template <class Done>
    bool PlayUntil(Done done) {
        // Each poll moves the memory card on by 10 and sleeps 2 ms to give the session thread a
        // turn, then asks done(). The result is WaitFor's, so it is false if done() never holds in
        // time.
        return WaitFor([&] {
            card->advance(10);
            std::this_thread::sleep_for(2ms);
            return done();
        });
    }

    // Made with the fixture and installed as driver in SetUp; one card serves every session a test
    // starts.
    std::shared_ptr<sound::MemoryDriver> card = std::make_shared<sound::MemoryDriver>();
    RecordingLink link;
    std::unique_ptr<AudioSession> session;
};

TEST_F(SimSessionTest, ListenTalkAndStopOverPlainAndTls) {
    // The same scenario runs once over plain HTTP and once over TLS, each time against a new
    // simulator that sends a 1000 Hz tone.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        sim::Options options;
        options.tls = tls;
        options.audio.tone_hz = 1000;
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        AudioSession& s = Start(camera, tls);

        ASSERT_EQ(s.Listen(true), 0);
        ASSERT_TRUE(link.WaitFor("FirstAnswer 200"));
        // At least 32000 sounding values must reach the card's output before the tone is checked.
        ASSERT_TRUE(PlayUntil([&] { return Sounding(card->played()).size() >= 32000; }));
        EXPECT_TRUE(IsTone(Sounding(card->played()), 1000, 32000));

        // The microphone input is queued on the card before Talk, so there is something to upload
        // as soon as talking starts.
        card->feed_input(Tone(500, 1.0, 8000, 8000).data(), 16000);
        ASSERT_EQ(s.Talk(true), 0);
        // Waits until the simulator's latest upload record holds at least 3200 codes, that is four
        // 800-byte writes.
        ASSERT_TRUE(PlayUntil([&] {
            const auto uploads = camera.audio_uploads();
            return !uploads.empty() && uploads.back().codes.size() >= 3200;
        }));
        const std::string up = camera.audio_uploads().back().codes;
        EXPECT_EQ(up.size() % 800, 0u);
        // The uploaded G.726 codes are decoded back and must carry the 500 Hz microphone tone.
        EXPECT_TRUE(IsTone(DecodeG726(std::span(reinterpret_cast<const uint8_t*>(up.data()), up.size())), 500, 32000));
        EXPECT_EQ(camera.audio_uploads().size(), 1u) << "talking goes on the listening connection";
        EXPECT_LT(s.backlog_size(), 2048u) << "what comes in while talking is dropped";

        // The simulator's "Stop" ends talking. Talking began while listening, so the session
        // releases talk and presses listen again.
        camera.send_audio_control("Stop");
        ASSERT_TRUE(link.WaitFor("PressListen"));
        EXPECT_EQ(s.GetState(), AudioSessionApi::kListening);
        EXPECT_TRUE(link.saw("ReleaseTalk"));
        // The session and the recorded events are cleared while this iteration's simulator still
        // exists; the simulator is destroyed at the end of the loop body.
        session.reset();
        link.Reset();
    }
}

// A secure camera behind a proxy (on another loopback address than the camera's): the session
// asks the proxy for a tunnel, runs TLS through it, and hears the camera; talking is not offered.
TEST_F(SimSessionTest, ThroughAProxyTunnelOverTls) {
    if (http::testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    http::testing::ProxyPeer proxy("127.0.0.2");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    ::setenv("https_proxy", ("http://127.0.0.2:" + std::to_string(proxy.port())).c_str(), 1);
    sim::Options options;
    options.tls = true;
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    // https_proxy was set after SetUp cleared it, so only this session goes through the proxy.
    AudioSession& s = Start(camera, true);
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("FirstAnswer 200"));
    // Through the proxy the session offers no talking, which reaches the link as DisableTalk.
    ASSERT_TRUE(link.WaitFor("DisableTalk"));
    ASSERT_TRUE(PlayUntil([&] { return Sounding(card->played()).size() >= 32000; }));
    EXPECT_TRUE(IsTone(Sounding(card->played()), 1000, 32000));
    bool through_proxy = false;
    // Looks for a request whose first line is the absolute form naming the camera's address and
    // port; rfind from position 0 only matches at the start.
    for (const auto& r : camera.requests())
        if (r.bytes.rfind("GET http://127.0.0.1:" + std::to_string(camera.port()) + "/nphAudio HTTP/1.0\r\n", 0) == 0)
            through_proxy = true;
    EXPECT_TRUE(through_proxy) << "the request names the camera, as requests through a proxy do";
}

// The camera's permissions reach the buttons; taking listening away while listening ends it.
TEST_F(SimSessionTest, PermissionsFromTheCameraEnableAndDisableTheButtons) {
    sim::Simulator camera;
    ASSERT_TRUE(camera.start());
    AudioSession& s = Start(camera);
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("FirstAnswer 200"));
    // With output enabled and input disabled, only talking is disabled and listening stays
    // available.
    camera.set_audio_permission("Output:enable;Input:disable");
    ASSERT_TRUE(link.WaitFor("DisableTalk"));
    EXPECT_FALSE(link.saw("DisableListen"));
    // Reversed, listening is disabled and released, talking is enabled, and the session leaves the
    // listening state.
    camera.set_audio_permission("Output:disable;Input:enable");
    ASSERT_TRUE(link.WaitFor("DisableListen"));
    ASSERT_TRUE(link.WaitFor("EnableTalk"));
    EXPECT_TRUE(link.saw("ReleaseListen"));
    EXPECT_NE(s.GetState(), AudioSessionApi::kListening);
}

TEST_F(SimSessionTest, NotFoundAndUnavailableStopTheSession) {
    for (const auto kind : {sim::FaultKind::NotFound, sim::FaultKind::Unavailable}) {
        // One simulator per fault, answering /nphAudio with that status. The status is the one
        // expected in the first answer.
        const int status = kind == sim::FaultKind::NotFound ? 404 : 503;
        SCOPED_TRACE(status);
        sim::Fault fault;
        fault.kind = kind;
        fault.path = "/nphAudio";
        sim::Options options;
        options.faults = {fault};
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        AudioSession& s = Start(camera);
        ASSERT_EQ(s.Listen(true), 0);
        ASSERT_TRUE(link.WaitFor("FirstAnswer " + std::to_string(status)));
        ASSERT_TRUE(link.WaitFor("ReleaseListen"));
        EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
        // A refused answer stops the session without asking for the redirect.
        EXPECT_FALSE(link.saw("MarkRedirect"));
        session.reset();
        link.Reset();
    }
}

TEST_F(SimSessionTest, ACameraThatGoesAwayStopsTheSessionThenTheRedirectIsAskedFor) {
    sim::Simulator camera;
    ASSERT_TRUE(camera.start());
    AudioSession& s = Start(camera);
    ASSERT_EQ(s.Listen(true), 0);
    // Waits until the simulator holds the audio stream open, so that stopping it cuts a live
    // stream and not a connection attempt.
    ASSERT_TRUE(WaitFor([&] { return camera.active_audio_streams() == 1; }));
    camera.stop();
    ASSERT_TRUE(link.WaitFor("ReleaseListen"));
    EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
    EXPECT_FALSE(link.saw("MarkRedirect"));
    // A second Listen now finds no camera to connect to; that failure is what asks for the
    // redirect, and the session stays stopped.
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("MarkRedirect"));
    EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
}

}  // namespace
}  // namespace cam::audio
#endif

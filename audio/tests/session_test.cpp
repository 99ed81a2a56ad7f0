// The audio session against a loopback camera, with the in-memory sound card and an injected
// clock: the request texts, listening (parts and raw), talking, the camera's "Stop", answers
// other than 200, a lost connection and the redirect, the silence deadline, a stream that never
// completes a part, and a real proxy in between.
#include "audio/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/tests/session_camera.h"
#include "platform/http/http.h"
#include "platform/http/testing/peers.h"
#include "platform/sound/sound.h"

namespace cam::audio {
namespace {

using namespace test;

// Besides the card and link, this fixture has an injected clock starting at 1000 and its own
// loopback camera for the tests that make none.
struct SessionTest : ::testing::Test {
    void SetUp() override {
        // Proxy variables are cleared so connections go straight to the loopback camera. The proxy
        // test sets http_proxy again after this has run.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            ::unsetenv(name);
        http::end_browser_session();
        sound::set_driver(card);
        // The capture rearm time is cut to 5 here; TearDown sets it back to 50.
        WaveCapture::set_rearm_ms_for_tests(5);
    }
    void TearDown() override {
        // The session is destroyed while the memory card is still the driver, and only then is the
        // driver cleared.
        session.reset();
        sound::set_driver(nullptr);
        WaveCapture::set_rearm_ms_for_tests(50);
    }

    // A new session (and control, and sound card) for the camera.
    AudioSession& Start(LoopbackCamera& cam, const std::string& query = "") {
        // Drops any earlier session and its recorded events, then installs a fresh card, so
        // whatever the card counts belongs to this session alone.
        session.reset();
        link.Reset();
        card = std::make_shared<sound::MemoryDriver>();
        sound::set_driver(card);
        AudioSessionOptions options;
        // The session reads its time only from this member, so time moves only when a test sets
        // it.
        options.clock = [this] { return clock.load(); };
        options.connection.probe_pause_ms = 20;
        session = std::make_unique<AudioSession>(
            AudioAddress{"http", "127.0.0.1", cam.port_text(), "/nphAudio", query}, 0, link, options);
        link.Attach(session.get());
        return *session;
    }
    // Uses the fixture's own camera.
    AudioSession& Start(const std::string& query = "") { return Start(camera, query); }

    // Plays the card in 10 ms steps, giving the session thread time between them, until done().
    template <class Done>
    bool PlayUntil(Done done) {
        return WaitFor([&] {
            // Moves the card on 10 ms per poll and sleeps 1 ms to give the session thread a turn.
            card->advance(10);
            std::this_thread::sleep_for(1ms);
            return done();
        });
    }

    std::shared_ptr<sound::MemoryDriver> card = std::make_shared<sound::MemoryDriver>();
    // Starting at 1000 makes the first silence deadline 1000 + kSilenceMs.
    std::atomic<int64_t> clock{1000};
    // Members are destroyed in reverse order, so the session goes before the link, the camera and
    // the clock it uses.
    LoopbackCamera camera;
    RecordingLink link;
    std::unique_ptr<AudioSession> session;
};

TEST_F(SessionTest, SendsTheSensorCheckAndTheAudioRequestWithCredentialsAndCookie) {
    camera.set_sensor_reply(200, "Sensor=1\r\nAlarm2=1");
    AudioSession& s = Start("Mode=x");
    s.SetUser("admin");
    s.SetPassword("pw");
    s.SetUser("a-name-of-16-chr");  // too long: the previous one stays
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("FirstAnswer 200"));
    // The sensor check goes out as its own request with the same credentials and cookie; only the
    // audio request carries the query passed to Start.
    EXPECT_EQ(camera.request_starting("GET /Get"),
              "GET /Get?Func=SensorCheck&Kind=1 HTTP/1.0\r\nAuthorization: Basic YWRtaW46cHc=\r\n"
              "Cookie: SESSIONID=cam7\r\n\r\n");
    EXPECT_EQ(camera.request_starting("GET /nph"),
              "GET /nphAudio?Mode=x HTTP/1.0\r\nAuthorization: Basic YWRtaW46cHc=\r\nCookie: SESSIONID=cam7\r\n\r\n");
    bool sensor = false;
    uint32_t mask = 0;
    // The sensor reply set up above must give sensor true and a mask of 2.
    s.GetSensorInfo(&sensor, &mask);
    EXPECT_TRUE(sensor);
    EXPECT_EQ(mask, 2u);
    int status = 0;
    bool no_alarm = true;
    // The same reply counts as an alarm, so no_alarm comes back false.
    s.GetAnswer(&status, &no_alarm);
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(no_alarm);
}

TEST_F(SessionTest, PlaysTheCamerasToneFromPartsOrRawStream) {
    // The same codes are used for both ways of sending.
    const auto codes = EncodeG726(Tone(1000, 2.0, 8000, 8000));
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "parts");
        LoopbackCamera camera;
        AudioSession& s = Start(camera);
        ASSERT_EQ(s.Listen(true), 0);
        ASSERT_TRUE(WaitFor([&] { return camera.audio_open(); }));
        if (raw) {
            // The raw case sends only a part header without a length. The session must switch to
            // raw parsing and disable talking before the codes follow as a plain stream.
            camera.Send("--myboundary\r\nContent-Type: audio/g726\r\n\r\n");
            ASSERT_TRUE(WaitFor([&] { return s.parse_mode() == AudioStreamBuffer::kRaw; }));
            EXPECT_TRUE(link.saw("DisableTalk"));
            camera.Send(std::string(codes.begin(), codes.end()));
        } else {
            // The parts case sends the codes cut into 800-byte parts.
            camera.Send(Parts(codes, 800));
        }
        // Nothing plays before a second of audio is waiting.
        ASSERT_TRUE(WaitFor([&] { return s.backlog_size() >= AudioSession::kStartBuffering; }));
        // 3 * 32000 / 2 = 48000 sounding values must play before the tone is checked.
        ASSERT_TRUE(PlayUntil([&] { return Sounding(card->played()).size() >= 3 * 32000 / 2; }));
        const auto sounding = Sounding(card->played());
        EXPECT_TRUE(IsTone(sounding, 1000, 32000));
        EXPECT_EQ(s.GetState(), AudioSessionApi::kListening);
        // Each iteration's session is reset before its local camera is destroyed.
        session.reset();
    }
}

// The camera's "Stop" ends talking: back to listening when talking began while listening,
// otherwise stopped. What was uploaded meanwhile is the microphone's tone in 800-byte writes.
TEST_F(SessionTest, TalkUploadsTheMicrophoneUntilTheCameraSaysStop) {
    // Whether listening starts first, the state expected after "Stop", and whether listen is
    // pressed again.
    struct Case {
        bool from_listening;
        int state_after_stop;
        bool presses_listen;
    } cases[] = {{true, AudioSessionApi::kListening, true}, {false, AudioSessionApi::kStopped, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_listening ? "talk while listening" : "talk alone");
        LoopbackCamera cam;
        AudioSession& s = Start(cam);
        if (c.from_listening) {
            ASSERT_EQ(s.Listen(true), 0);
            ASSERT_TRUE(WaitFor([&] { return cam.audio_open(); }));
        }
        // The microphone input is queued on the card before Talk.
        card->feed_input(Tone(500, 1.0, 8000, 8000).data(), 16000);
        ASSERT_EQ(s.Talk(true), 0);
        EXPECT_EQ(s.GetState(), AudioSessionApi::kTalking);
        EXPECT_EQ(card->outputs_open(), 0) << "the output closes while talking";
        // 3200 bytes are four 800-byte writes.
        ASSERT_TRUE(PlayUntil([&] { return cam.uploaded().size() >= 3200; }));
        const std::string up = cam.uploaded();
        EXPECT_EQ(up.size() % 800, 0u);
        EXPECT_TRUE(IsTone(DecodeG726(std::span(reinterpret_cast<const uint8_t*>(up.data()), up.size())), 500, 32000));
        EXPECT_EQ(cam.audio_connections(), 1) << "one connection carries both directions";

        // A 4-byte part carrying an x-Control header of "=Stop" is how the loopback camera says
        // Stop.
        cam.Send(Parts({1, 2, 3, 4}, 4, "x-Control: =Stop\r\n"));
        ASSERT_TRUE(WaitFor([&] { return s.GetState() != AudioSessionApi::kTalking; }));
        EXPECT_EQ(s.GetState(), c.state_after_stop);
        EXPECT_TRUE(link.saw("ReleaseTalk"));
        if (c.presses_listen) {
            EXPECT_TRUE(link.WaitFor("PressListen"));
        } else {
            EXPECT_FALSE(link.saw("PressListen"));
        }
        session.reset();
    }
}

TEST_F(SessionTest, AnswersOtherThan200StopTheSession) {
    struct Case {
        int sensor_status, audio_status;
        const char* first_answer;  // "" when none comes
        int status_after;
    } cases[] = {
        {200, 404, "FirstAnswer 404", 404},
        {200, 503, "FirstAnswer 503", 503},
        {404, 200, "FirstAnswer 200 no-alarm", 200},
        {200, 500, "", 500},
        {500, 200, "", 200},
    };
    // Only a 404 on the sensor check keeps listening, with a no-alarm first answer. A 500 on
    // either request gives no FirstAnswer at all. After a 500 on the sensor check the audio
    // request is never made, yet GetAnswer still reports 200.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sensor_status) + "/" + std::to_string(c.audio_status));
        LoopbackCamera cam;
        cam.set_sensor_reply(c.sensor_status, "");
        cam.set_audio_status(c.audio_status);
        Start(cam);
        ASSERT_EQ(session->Listen(true), 0);
        if (c.audio_status == 200 && c.sensor_status == 404) {
            ASSERT_TRUE(link.WaitFor(c.first_answer));
            EXPECT_EQ(session->GetState(), AudioSessionApi::kListening);
        } else {
            ASSERT_TRUE(link.WaitFor("ReleaseListen"));
            EXPECT_EQ(session->GetState(), AudioSessionApi::kStopped);
            if (*c.first_answer) {
                EXPECT_TRUE(link.saw(c.first_answer));
            }
            EXPECT_FALSE(link.saw("MarkRedirect")) << "never connected";
        }
        int status = 0;
        // Only the status is asked for here; the alarm pointer is left null.
        session->GetAnswer(&status, nullptr);
        EXPECT_EQ(status, c.status_after);
        // The camera sees no audio connection only when the sensor check got 500.
        EXPECT_EQ(cam.audio_connections(), c.sensor_status == 500 ? 0 : 1);
        session.reset();
    }
}

TEST_F(SessionTest, LostConnectionStopsAndAFailedReconnectAsksForTheRedirect) {
    AudioSession& s = Start();
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(WaitFor([&] { return camera.audio_open(); }));
    // Cut drops the open connection while the camera keeps running, and that loss alone stops the
    // session without asking for the redirect.
    camera.Cut();
    ASSERT_TRUE(link.WaitFor("ReleaseListen"));
    EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
    EXPECT_FALSE(link.saw("MarkRedirect"));

    // With the camera stopped, the next Listen cannot connect. That failed reconnect asks for the
    // redirect and releases listen again, which the cleared link records afresh.
    camera.Stop();
    link.Clear();
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("MarkRedirect"));
    EXPECT_TRUE(link.saw("ReleaseListen"));
    EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
}

TEST_F(SessionTest, ThirtySilentSecondsStopTheSessionAndAByteRearmsThem) {
    AudioSession& s = Start();
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(WaitFor([&] { return s.deadline() == 1000 + kSilenceMs; }));
    clock = 21000;
    // One byte at time 21000 moves the deadline to 21000 + kSilenceMs.
    camera.Send("x");
    ASSERT_TRUE(WaitFor([&] { return s.deadline() == 21000 + kSilenceMs; }));
    // One ms short of the deadline, 100 ms of real time must pass with the session still
    // listening.
    clock = 21000 + kSilenceMs - 1;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.GetState(), AudioSessionApi::kListening);
    // At exactly the deadline the session stops: reaching it is enough, and it need not be passed.
    clock = 21000 + kSilenceMs;
    ASSERT_TRUE(link.WaitFor("ReleaseListen"));
    EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
}

// A camera that never answers the audio request fails it after the reply time-out; the next
// listen connects afresh.
TEST_F(SessionTest, ACameraThatNeverAnswersFailsTheRequest) {
    // The session is built by hand instead of with Start in order to set a 200 ms reply time-out,
    // so this one keeps the default probe pause.
    camera.set_audio_silent(true);
    session.reset();
    link.Reset();
    AudioSessionOptions options;
    options.clock = [this] { return clock.load(); };
    options.connection.reply_timeout_ms = 200;
    session = std::make_unique<AudioSession>(AudioAddress{"http", "127.0.0.1", camera.port_text(), "/nphAudio", ""}, 0,
                                             link, options);
    link.Attach(session.get());
    ASSERT_EQ(session->Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("ReleaseListen"));
    EXPECT_EQ(session->GetState(), AudioSessionApi::kStopped);
    // Once the camera answers again, a second Listen opens a second audio connection and gets 200.
    camera.set_audio_silent(false);
    ASSERT_EQ(session->Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("FirstAnswer 200"));
    EXPECT_EQ(camera.audio_connections(), 2);
}

// A part header without a length can never complete: once the receive buffer is full the
// session stops instead of waiting for ever.
TEST_F(SessionTest, APartThatNeverCompletesStopsTheSession) {
    AudioSession& s = Start();
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(WaitFor([&] { return camera.audio_open(); }));
    // The part header has no length, so the 20000 bytes after it can never finish the part.
    camera.Send("--myboundary\r\nContent-Type: audio/basic\r\n\r\n" + std::string(20000, 'z'));
    ASSERT_TRUE(link.WaitFor("ReleaseListen"));
    EXPECT_EQ(s.GetState(), AudioSessionApi::kStopped);
}

// Through a proxy talking is not offered, and the camera's audio still comes.
TEST_F(SessionTest, ThroughAProxyListeningWorksAndTalkingIsDisabled) {
    http::testing::ProxyPeer proxy;
    if (http::testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    AudioSession& s = Start();
    ASSERT_EQ(s.Listen(true), 0);
    ASSERT_TRUE(link.WaitFor("FirstAnswer 200"));
    ASSERT_TRUE(link.WaitFor("DisableTalk"));
    // The camera found a request starting with "GET /nphAudio", so it reached the camera through
    // the proxy.
    EXPECT_NE(camera.request_starting("GET /nphAudio"), "") << "the proxy passed the request on";
    // Audio is sent only after the checks above, as a 1000 Hz tone in 800-byte parts.
    camera.Send(Parts(EncodeG726(Tone(1000, 2.0, 8000, 8000)), 800));
    ASSERT_TRUE(PlayUntil([&] { return Sounding(card->played()).size() >= 32000; }));
    EXPECT_TRUE(IsTone(Sounding(card->played()), 1000, 32000));
    // Talking must still not be enabled at the end.
    EXPECT_FALSE(link.talk_enabled());
}

}  // namespace
}  // namespace cam::audio

// The MPEG-4 player's microphone-only session against a loopback camera: its request, 1,000-byte
// uploads of the microphone's tone, and the three ways the camera ends a talk.
#include "audio/mic_session.h"

#include <gtest/gtest.h>

#include "audio/tests/session_camera.h"
#include "platform/http/http.h"
#include "platform/sound/sound.h"

namespace cam::audio {
namespace {

using namespace test;

// Locked because the session's hooks may record events while the test thread reads them.
struct MicRecord {
    std::mutex mutex;
    std::vector<std::string> events;
    void Note(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
};

TEST(MicSession, UploadsUntilTheCameraEndsTheTalk) {
    // The proxy variables are cleared so requests go straight to the loopback camera.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) ::unsetenv(name);
    WaveCapture::set_rearm_ms_for_tests(5);
    struct Case {
        const char* name;
        std::string camera_says;
        std::vector<std::string> events;
    } cases[] = {
        {"Stop", Parts({1, 2}, 2, "x-Control: =Stop\r\n"), {"log Mic Send Timeout\n", "click"}},
        {"Input:disable", Parts({1, 2}, 2, "x-Permission: =Input:disable;Output:enable\r\n"),
         {"log Set MicBtn Disabled", "click"}},
        {"raw stream", "--myboundary\r\nContent-Type: audio/g726\r\n\r\n", {"post 1130", "post 1130", "click"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = std::make_shared<sound::MemoryDriver>();
        sound::set_driver(card);
        LoopbackCamera camera;
        MicRecord record;
        MicSessionHooks hooks;
        hooks.post_message = [&](int message) { record.Note("post " + std::to_string(message)); };
        hooks.click_mic_button = [&] { record.Note("click"); };
        hooks.log = [&](const char* text) { record.Note(std::string("log ") + text); };
        AudioSessionOptions options;
        // A fixed clock keeps the session's time-based steps the same on every run.
        options.clock = [] { return int64_t(1000); };
        MicSession mic(AudioAddress{"http", "127.0.0.1", camera.port_text(), "/nphAudio", "Mode=Mixed"}, 0, hooks,
                       options);
        // One second of a 500 Hz tone at 8,000 Hz is 16,000 bytes of microphone input.
        card->feed_input(Tone(500, 1.0, 8000, 8000).data(), 16000);
        ASSERT_EQ(mic.Talk(true), 0);
        // Each pass advances the card 10 ms so the capture keeps producing. 3,000 bytes are three
        // 1,000-byte uploads.
        ASSERT_TRUE(WaitFor([&] {
            card->advance(10);
            std::this_thread::sleep_for(1ms);
            return camera.uploaded().size() >= 3000;
        }));
        EXPECT_EQ(camera.request_starting("GET /nph"), "GET /nphAudio?Mode=Mixed HTTP/1.0\r\nCookie: SESSIONID=cam7\r\n\r\n");
        const std::string up = camera.uploaded();
        EXPECT_EQ(up.size() % 1000, 0u);
        // The uploaded codes decode at 32,000 Hz, and the 500 Hz tone must still dominate.
        EXPECT_TRUE(IsTone(DecodeG726(std::span(reinterpret_cast<const uint8_t*>(up.data()), up.size())), 500, 32000));

        // Each reply (a Stop control word, a disabled input permission, or a switch to a raw
        // stream) must end the talk with exactly the events listed for its case.
        camera.Send(c.camera_says);
        ASSERT_TRUE(WaitFor([&] { return record.Events().size() >= c.events.size(); }));
        EXPECT_EQ(mic.GetState(), MicSession::kStopped);
        EXPECT_EQ(record.Events(), c.events);
    }
    sound::set_driver(nullptr);
    WaveCapture::set_rearm_ms_for_tests(50);
}

TEST(MicSession, AFailedConnectEndsTheTalkWithoutARedirect) {
    auto card = std::make_shared<sound::MemoryDriver>();
    sound::set_driver(card);
    LoopbackCamera camera;
    // Stopping first makes the connect be refused. With one probe attempt, the only event expected
    // is the button click.
    camera.Stop();
    MicRecord record;
    MicSessionHooks hooks;
    hooks.click_mic_button = [&] { record.Note("click"); };
    AudioSessionOptions options;
    options.connection.probe_attempts = 1;
    MicSession mic(AudioAddress{"http", "127.0.0.1", camera.port_text(), "/nphAudio", "Mode=Mixed"}, 0, hooks, options);
    ASSERT_EQ(mic.Talk(true), 0);
    ASSERT_TRUE(WaitFor([&] { return !record.Events().empty(); }));
    EXPECT_EQ(record.Events(), std::vector<std::string>{"click"});
    EXPECT_EQ(mic.GetState(), MicSession::kStopped);
    sound::set_driver(nullptr);
}

}  // namespace
}  // namespace cam::audio

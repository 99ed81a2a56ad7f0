// The player's microphone sender against the camera simulator: the audio request, the fed tone
// arriving at the camera intact, and the three ways the camera ends a talk reaching the player's
// windows as posted messages.
#include "media/mic_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/g726.h"
#include "audio/wave_capture.h"
#include "platform/sound/memory.h"
#include "platform/sound/sound.h"
#include "platform/trace/trace.h"
#include "platform/window/window.h"
#include "sim/sim.h"

namespace cam::media {
namespace {

using namespace std::chrono_literals;

// Clears the usual proxy variables of the environment before any sender connects to the simulator.
void NoProxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        ::unsetenv(name);
}

// 16-bit little-endian mono PCM of a sine.
std::vector<uint8_t> Tone(double hz, double seconds, int rate, double amplitude) {
    // Two bytes per sample: 4.0 s at 8000 Hz gives 32000 samples and 64000 bytes.
    std::vector<uint8_t> pcm(size_t(seconds * rate) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        // An amplitude of 8000 stays well inside the int16_t range, so the cast keeps every value.
        const auto s = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
        pcm[2 * i] = uint8_t(s & 0xFF);
        pcm[2 * i + 1] = uint8_t((s >> 8) & 0xFF);
    }
    return pcm;
}

// The sine of `hz` that fits the samples best (least squares): its amplitude, and the share of
// the signal's power it holds (1.0 for a clean sine).
struct ToneFit {
    double amplitude = 0;
    double purity = 0;
};
ToneFit FitTone(const std::vector<uint8_t>& pcm, double hz, int rate) {
    const size_t n = pcm.size() / 2;
    double c = 0, s = 0, power = 0;
    for (size_t i = 0; i < n; ++i) {
        // Rebuilds each little-endian sample and reads it back as signed.
        const double x = int16_t(uint16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        const double phase = 2 * M_PI * hz * double(i) / rate;
        c += x * std::cos(phase);
        s += x * std::sin(phase);
        power += x * x;
    }
    // Empty or silent input returns zeros instead of dividing by zero.
    if (n == 0 || power == 0) return {};
    // The correlations scaled by 2/n are the cosine and sine coefficients; for Tone's phase-zero
    // sine of amplitude 8000, s nears 8000·n/2, so b nears 8000 and a nears 0.
    const double a = 2 * c / double(n), b = 2 * s / double(n);
    const double amplitude = std::hypot(a, b);
    // Purity is the fitted sine's power A²/2 over the samples' mean power; a clean sine of
    // amplitude 8000 has mean power 32,000,000, giving 1.0.
    return {amplitude, amplitude * amplitude / 2 / (power / double(n))};
}

// The player's control window and microphone button, recording what reaches them.
struct PlayerWindows {
    // Guards seen, which the window handlers fill and the test reads through Seen.
    std::mutex mutex;
    std::vector<std::string> seen;
    win::Handle control = 0, button = 0;
    std::function<void()> on_click;  // the button's own handler

    PlayerWindows() {
        win::WindowSpec top;
        top.rect = {0, 0, 200, 100};
        top.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) -> win::LResult {
            // Only messages from WM_USER up are kept, as the message number and wParam, such as
            // the expected "control <WM_USER+106> 0".
            if (msg >= win::WM_USER) Note("control " + std::to_string(msg) + " " + std::to_string(wp));
            return win::default_proc(h, msg, wp, lp);
        };
        control = win::create_window(top);
        win::WindowSpec mic;
        mic.parent = control;
        mic.rect = {3, 1, 19, 16};
        mic.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) -> win::LResult {
            if (msg == win::WM_LBUTTONDOWN) Note("button down");
            if (msg == win::WM_LBUTTONUP) {
                Note("button up");
                // The click acts on button-up, after "button up" is recorded.
                if (on_click) on_click();
            }
            return win::default_proc(h, msg, wp, lp);
        };
        button = win::create_window(mic);
    }
    ~PlayerWindows() { win::destroy_window(control); }
    void Note(std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

class MicSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        NoProxies();
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        // TearDown puts the rearm interval back to 50.
        audio::WaveCapture::set_rearm_ms_for_tests(5);
    }
    void TearDown() override {
        // Drops the memory driver so the next test starts without this card.
        sound::set_driver(nullptr);
        audio::WaveCapture::set_rearm_ms_for_tests(50);
    }

    // Runs the card's clock and the window thread until check() holds.
    template <class Check>
    bool RunUntil(sound::MemoryDriver& card, Check check) {
        return win::run_until(
            [&] {
                // Each pass moves the card's clock on by 10 and yields 1 ms; the loop gives up
                // after 20 s.
                card.advance(10);
                std::this_thread::sleep_for(1ms);
                return check();
            },
            20s);
    }
};

TEST_F(MicSenderTest, SendsTheMicrophoneUntilTheCameraEndsTheTalk) {
    const std::vector<std::string> press = {"button down", "button up"};
    // The control-window entry a raw stream is expected to produce twice, before the press.
    const std::string no_mic = "control " + std::to_string(win::WM_USER + 106) + " 0";
    struct Case {
        const char* name;
        bool raw;                     // the camera answers with a raw stream: no talk at all
        std::function<void(sim::Simulator&)> end;
        std::vector<std::string> windows;
        const char* log;
    } cases[] = {
        {"Stop", false, [](sim::Simulator& s) { s.send_audio_control("Stop"); }, press, "Mic Send Timeout\n\t\n"},
        {"Input:disable", false, [](sim::Simulator& s) { s.set_audio_permission("Output:enable;Input:disable"); },
         press, "Set MicBtn Disabled\t\n"},
        {"raw stream", true, nullptr, {no_mic, no_mic, "button down", "button up"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own card, simulator, traces and windows.
        auto card = std::make_shared<sound::MemoryDriver>();
        sound::set_driver(card);
        sim::Options options;
        options.audio.raw = c.raw;
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        trace::Capture traces;
        PlayerWindows windows;
        auto sender = MicSender::Create(camera.url("/nphAudio?Mode=Mixed"), {windows.control, windows.button});
        ASSERT_TRUE(sender);
        int button_talk = 0;
        // Records what Talk(0) returns when the button is clicked; -2 would mean there is no
        // sender.
        windows.on_click = [&] { button_talk = sender ? sender->Talk(0) : -2; };

        const auto tone = Tone(440, 4.0, 8000, 8000);
        // The whole 4 s tone is fed before talking, so capture has input from the start.
        card->feed_input(tone.data(), tone.size());
        ASSERT_EQ(sender->Talk(1), 0);
        ASSERT_EQ(sender->Talk(1), 0);  // already talking
        if (!c.raw) {
            ASSERT_TRUE(RunUntil(*card, [&] {
                const auto up = camera.audio_uploads();
                // Waits until the first upload's total reaches at least 8000.
                return !up.empty() && up[0].total >= 8000;
            }));
            std::vector<std::string> audio_requests;
            for (const auto& r : camera.requests())
                if (r.bytes.find("/nphAudio") != std::string::npos) audio_requests.push_back(r.bytes);
            // Exactly one audio request: an HTTP/1.0 GET carrying the simulator's session cookie.
            EXPECT_EQ(audio_requests, std::vector<std::string>{"GET /nphAudio?Mode=Mixed HTTP/1.0\r\nCookie: " +
                                                               camera.session_cookie() + "\r\n\r\n"});
            // Ends the talk in the case's way: a Stop control, or the input permission turned off.
            c.end(camera);
        }
        // Waits for as many window entries as the case lists; the 50 ms run after it lets any
        // extra entry show up in the comparison.
        ASSERT_TRUE(RunUntil(*card, [&] { return windows.Seen().size() >= c.windows.size(); }));
        win::run_until([] { return false; }, 50ms);  // nothing more arrives
        EXPECT_EQ(windows.Seen(), c.windows);
        // In every case, the raw stream included, the sender ends stopped.
        EXPECT_EQ(sender->GetState(), audio::MicSession::kStopped);
        EXPECT_EQ(button_talk, -1) << "the talk had ended before the button's handler ran";
        if (c.log) {
            EXPECT_TRUE(traces.contains(c.log));
        }
        if (c.raw) continue;

        // What the camera recorded is the microphone's tone: 1,000 code bytes per write, decoding
        // back to a clean 440 Hz sine of about the fed level.
        sender.reset();
        const std::string codes = camera.audio_uploads().at(0).codes;
        EXPECT_EQ(codes.size() % 1000, 0u);
        audio::G726Decoder decoder;
        std::vector<uint8_t> pcm(codes.size() * 16);
        ASSERT_GT(decoder.Decode({reinterpret_cast<const uint8_t*>(codes.data()), codes.size()}, pcm), 0);
        // 32000 / 10 samples are 100 ms at 32000 Hz; at two bytes each, the first 6400 bytes are
        // dropped.
        pcm.erase(pcm.begin(), pcm.begin() + 32000 / 10 * 2);  // the coder's first 100 ms settle
        // The fit uses 32000 Hz for the decoded samples, not the fed tone's 8000.
        const ToneFit fit = FitTone(pcm, 440, 32000);
        EXPECT_GT(fit.purity, 0.99);
        // Within 10% of the fed amplitude of 8000.
        EXPECT_NEAR(fit.amplitude, 8000, 800);
    }
}

TEST_F(MicSenderTest, TalkWithoutAMicrophoneOrACamera) {
    // A URL without a scheme, or with rtsp, gives no sender.
    EXPECT_FALSE(MicSender::Create("127.0.0.1/nphAudio?Mode=Mixed", {}));
    EXPECT_FALSE(MicSender::Create("rtsp://127.0.0.1/nphAudio?Mode=Mixed", {}));

    sound::MemoryDriver::Options no_input;
    no_input.input = false;
    sound::set_driver(std::make_shared<sound::MemoryDriver>(no_input));
    // Creation succeeds with an http URL; the missing input shows only when talking.
    auto sender = MicSender::Create("http://127.0.0.1:9/nphAudio?Mode=Mixed", {});
    ASSERT_TRUE(sender);
    trace::Capture traces;
    EXPECT_EQ(sender->Talk(1), -1);
    EXPECT_EQ(traces.joined(), "") << "the player's microphone fails without an error text";
    EXPECT_EQ(sender->GetState(), audio::MicSession::kStopped);
    // Ending a talk that never started also gives -1.
    EXPECT_EQ(sender->Talk(0), -1);
}

}  // namespace
}  // namespace cam::media

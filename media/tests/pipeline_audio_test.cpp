// The audio output on the in-memory sound card: gain, clamping, the noise gate, position, pause
// and flush, no device; and a G.726 tone decoded by the stream decoder reaching the card intact.
#include "media/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <vector>

#include "audio/g726.h"
#include "media/stream_decoder.h"
#include "platform/sound/sound.h"

namespace cam::media {
namespace {

TEST(AudioOutputGain, ScalesTruncatesAndClamps) {
    struct Case {
        double gain;
        int16_t in, out;
    };
    const Case cases[] = {
        {1.0, 1234, 1234},       {std::pow(10.0, 0 * 0.05), -77, -77},  // 0 dB from the engine is 1.0
        {kAudioStartGain, 1000, 5000},  {kAudioStartGain, 10000, 32767},    // clamped, not wrapped
        {kAudioStartGain, -10000, -32768}, {0.5, 3, 1},  {0.5, -3, -1},   // toward zero
        {0.0, 32767, 0},
    };
    for (const Case& c : cases) {
        int16_t s[2] = {c.in, 0};
        const int peak = ApplyBlockGain(s, 2, c.gain);
        EXPECT_EQ(s[0], c.out) << c.gain << " x " << c.in;
        EXPECT_EQ(peak, std::abs(int(c.out)));
    }
}

// The codec's output format: 4 blocks of one 4000-sample frame.
constexpr AudioFormat kFormat{};
constexpr size_t kBlockSamples = 4000;

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        card_ = std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{true, true, 5});
        sound::set_driver(card_);
    }
    void TearDown() override {
        if (out_) {
            EXPECT_EQ(out_->ops.destroy(out_), 0);
        }
        sound::set_driver(nullptr);
    }
    // Takes a frame, fills it with the constant `value` and queues it.
    void queue_constant(int16_t value) {
        AudioFrame* f = out_->ops.get_frame(out_);
        ASSERT_NE(f, nullptr);
        auto* s = reinterpret_cast<int16_t*>(f->samples);
        std::fill(s, s + f->samples_per_frame, value);
        ASSERT_EQ(out_->ops.queue_frame(out_, f), 0);
    }
    // The constant runs the card played, silence left out.
    std::vector<int16_t> played_runs() {
        const std::vector<uint8_t> bytes = card_->played();
        std::vector<int16_t> runs;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, &bytes[i], 2);
            if (s != 0 && (runs.empty() || runs.back() != s)) runs.push_back(s);
        }
        return runs;
    }
    void set_gain(double g) { ASSERT_EQ(out_->ops.set_param(out_, kAudioGain, reinterpret_cast<intptr_t>(&g)), 0); }

    std::shared_ptr<sound::MemoryDriver> card_;
    AudioOutput* out_ = nullptr;
};

TEST_F(AudioOutputTest, TheGateOpensAt768AndClosesBelow385) {
    ASSERT_EQ(CreateAudioOutput(&kFormat, &out_), 0);
    ASSERT_EQ(out_->ops.set_param(out_, kAudioStart, 0), 0);
    set_gain(1.0);
    // Closed at first: 700 stays out; 1000 opens; 700 and 400 play while open; 300 closes; 700
    // after it stays out again.
    for (int16_t v : {0, 700, 1000, 700, 400, 300, 700}) {
        queue_constant(v);
        card_->advance(130);
    }
    EXPECT_EQ(played_runs(), (std::vector<int16_t>{1000, 700, 400}));
}

TEST_F(AudioOutputTest, GainStartsAtFiveMuteHoldsUntilANewGain) {
    ASSERT_EQ(CreateAudioOutput(&kFormat, &out_), 0);
    out_->ops.set_param(out_, kAudioStart, 0);
    queue_constant(1000);  // x 5
    card_->advance(130);
    out_->ops.set_param(out_, kAudioMute, 1);
    queue_constant(1000);
    card_->advance(130);
    out_->ops.set_param(out_, kAudioMute, 0);  // does not bring the gain back
    queue_constant(1000);
    card_->advance(130);
    set_gain(2.0);
    queue_constant(-1000);
    card_->advance(130);
    queue_constant(-20000);  // x 2 clamps
    card_->advance(130);
    EXPECT_EQ(played_runs(), (std::vector<int16_t>{5000, -2000, -32768}));
}

TEST_F(AudioOutputTest, PositionCountsWholeFramesAndPlaybackPacesTheTaker) {
    ASSERT_EQ(CreateAudioOutput(&kFormat, &out_), 0);
    uint32_t ms = 777;
    EXPECT_EQ(out_->ops.get_param(out_, kAudioPlayedMs, &ms), kErrFailed) << "its caller does not look";
    EXPECT_EQ(ms, 0u);
    for (int i = 0; i < 4; ++i) queue_constant(1000);
    card_->advance(100);
    out_->ops.get_param(out_, kAudioPlayedMs, &ms);
    EXPECT_EQ(ms, 0u) << "created paused";

    // Every block is out: the next taker waits until the card hands one back.
    auto taker = std::async(std::launch::async, [this] { return out_->ops.get_frame(out_); });
    EXPECT_EQ(taker.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    out_->ops.set_param(out_, kAudioStart, 0);
    card_->advance(200);  // one frame and a bit
    AudioFrame* f = taker.get();
    ASSERT_NE(f, nullptr);
    out_->ops.get_param(out_, kAudioPlayedMs, &ms);
    EXPECT_EQ(ms, 125u);
    card_->advance(100);
    out_->ops.get_param(out_, kAudioPlayedMs, &ms);
    EXPECT_EQ(ms, 250u);
    EXPECT_EQ(out_->ops.return_frame(out_, f), 0);

    // Pause holds the position; flush hands every block back, so four frames are there at once.
    out_->ops.set_param(out_, kAudioPause, 0);
    card_->advance(500);
    out_->ops.get_param(out_, kAudioPlayedMs, &ms);
    EXPECT_EQ(ms, 250u);
    ASSERT_EQ(out_->ops.set_param(out_, kAudioFlush, 0), 0);
    std::vector<AudioFrame*> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(out_->ops.get_frame(out_));
    for (AudioFrame* x : frames) ASSERT_NE(x, nullptr);
    for (AudioFrame* x : frames) EXPECT_EQ(out_->ops.return_frame(out_, x), 0);
    EXPECT_EQ(out_->ops.set_param(out_, 99, 0), kErrBadParam);
}

TEST_F(AudioOutputTest, BlocksOfSeveralFramesPlayWhenTheirLastFrameIsQueuedAndFlushMakesThemWhole) {
    AudioFormat format = kFormat;
    format.blocks = 2;
    format.frames_per_block = 2;
    format.samples_per_frame = 2000;
    ASSERT_EQ(CreateAudioOutput(&format, &out_), 0);
    out_->ops.set_param(out_, kAudioStart, 0);
    set_gain(1.0);
    queue_constant(1000);  // the block's first frame waits for its second
    card_->advance(100);
    EXPECT_TRUE(played_runs().empty());
    queue_constant(2000);
    card_->advance(130);
    EXPECT_EQ(played_runs(), (std::vector<int16_t>{1000, 2000}));

    // A block taken in part is whole again after a flush: all four frames are free at once.
    AudioFrame* taken = out_->ops.get_frame(out_);
    ASSERT_NE(taken, nullptr);
    ASSERT_EQ(out_->ops.set_param(out_, kAudioFlush, 0), 0);
    std::vector<AudioFrame*> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(out_->ops.get_frame(out_));
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(std::unique(frames.begin(), frames.end()), frames.end());
    EXPECT_EQ(std::count(frames.begin(), frames.end(), nullptr), 0);
}

TEST_F(AudioOutputTest, WithoutADeviceEveryBlockComesStraightBack) {
    sound::set_driver(std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{false, true, 10}));
    ASSERT_EQ(CreateAudioOutput(&kFormat, &out_), kErrNoDevice);
    ASSERT_NE(out_, nullptr);
    out_->ops.set_param(out_, kAudioStart, 0);
    for (int i = 0; i < 20; ++i) queue_constant(20000);  // would wait for a device otherwise
    uint32_t ms = 777;
    out_->ops.get_param(out_, kAudioPlayedMs, &ms);
    EXPECT_EQ(ms, 777u) << "left as it was";

    AudioFormat odd = kFormat;
    odd.bits = 8;
    AudioOutput* none = nullptr;
    EXPECT_EQ(CreateAudioOutput(&odd, &none), kErrFailed);
    EXPECT_EQ(none, nullptr);
}

// A sine of `hz` at 8000 samples per second coded as the stream carries G.726-32: high nibble
// first (the codec's own encoder puts the earlier code in the low nibble).
std::vector<uint8_t> tone_codes(double hz, double amplitude, size_t samples) {
    std::vector<uint8_t> pcm(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const int16_t s = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / 8000.0)));
        std::memcpy(&pcm[2 * i], &s, 2);
    }
    std::vector<uint8_t> codes(samples / 2 + 1);
    audio::G726Encoder encoder;
    const int n = encoder.Encode(pcm, codes);
    codes.resize(size_t(n));
    for (uint8_t& c : codes) c = uint8_t(c << 4 | c >> 4);
    return codes;
}

// Fits a * sin + b * cos + c at `hz` to the samples: the share of their power outside the fit.
double residual_share(const std::vector<double>& x, double hz, double rate) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, mean = 0;
    for (double v : x) mean += v;
    mean /= double(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double s = std::sin(2 * M_PI * hz * double(i) / rate), c = std::cos(2 * M_PI * hz * double(i) / rate);
        ss += s * s, cc += c * c, sc += s * c, xs += (x[i] - mean) * s, xc += (x[i] - mean) * c;
    }
    const double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double total = 0, rest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double s = std::sin(2 * M_PI * hz * double(i) / rate), c = std::cos(2 * M_PI * hz * double(i) / rate);
        const double e = x[i] - mean - a * s - b * c;
        total += (x[i] - mean) * (x[i] - mean);
        rest += e * e;
    }
    return rest / total;
}

TEST_F(AudioOutputTest, AToneDecodedFromTheStreamReachesTheCardIntact) {
    ASSERT_EQ(CreateAudioOutput(&kFormat, &out_), 0);
    AudioCodecParams params;
    params.codec = kCodecG726;
    const DecoderRequest request{kKindAudio, &params};
    StreamDecoder* d = nullptr;
    ASSERT_EQ(CreateStreamDecoder(&d, &request), 0);
    const OutputLink link{nullptr, out_, uint32_t(kFormat.blocks * kFormat.frames_per_block)};
    ASSERT_EQ(d->ops.set_output(d, &link), 0);

    // Three seconds of 1 kHz in units of one frame each (500 code bytes, 250 apart). Once the
    // four blocks are out, the card plays one (125 ms) before the next unit, as a device would
    // while the decoder waits: playback never runs dry.
    const std::vector<uint8_t> codes = tone_codes(1000, 3000, 24000);
    for (size_t at = 0, k = 0; at + 500 <= codes.size(); at += 500, ++k) {
        if (k >= 4) card_->advance(125);
        const AccessUnit unit{uint32_t(k * 250), 500, &codes[at], uint32_t(k * 250)};
        ASSERT_EQ(d->ops.decode(d, &unit), 0) << k;
    }
    card_->advance(4 * 125);
    d->ops.destroy(d);

    const std::vector<uint8_t> bytes = card_->played();
    std::vector<double> x;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t s;
        std::memcpy(&s, &bytes[i], 2);
        x.push_back(s);
    }
    // From the first sound on: every frame played, in order, without gaps.
    size_t first = 0;
    while (first < x.size() && x[first] == 0) ++first;
    ASSERT_GE(x.size() - first, 3 * 32000u - 100);
    x = std::vector<double>(x.begin() + long(first) + 400, x.begin() + long(first) + 3 * 32000 - 800);
    int crossings = 0;
    double peak = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        crossings += (x[i - 1] < 0) != (x[i] < 0);
        peak = std::max(peak, std::abs(x[i]));
    }
    const double hz = crossings / 2.0 / (double(x.size()) / 32000.0);
    EXPECT_NEAR(hz, 1000, 3);
    EXPECT_NEAR(peak, 5 * 3000, 5 * 3000 * 0.15) << "the start gain of five";
    const double share = residual_share(x, 1000, 32000);
    EXPECT_LT(share, 0.001) << "more than 30 dB of the power is the tone";
    std::printf("tone: %.1f Hz, peak %.0f, %.1f dB above the rest\n", hz, peak, -10 * std::log10(share));
}

}  // namespace
}  // namespace cam::media

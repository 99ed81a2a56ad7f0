// The stream decoders: real MPEG-4 and H.263 streams decoded into the renderer's window, the
// video loop's consumption rules, and the audio loop's gap, drift and start rules.
#include "media/stream_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/g726.h"
#include "media/audio_output.h"
#include "media/renderer.h"
#include "media/tests/pipeline_fakes.h"
#include "platform/window/window.h"
#include "sdk/video/tests/encoded_stream.h"

namespace cam::media {
namespace {

class WindowTest : public ::testing::Test {
protected:
    // Each test of this fixture brings up a headless window system of its own and shuts it down
    // afterwards, so no window outlives its test; if the backend cannot start, the ASSERT stops
    // the test before any window is made.
    void SetUp() override { ASSERT_TRUE(win::init(win::BackendKind::Headless)); }
    void TearDown() override { win::shutdown(); }
};

using StreamDecoders = WindowTest;

// The coded picture converted by the formula, as 0x00RRGGBB at (x, y).
gfx::Color expected_pixel(const vdec::test::Planes& p, int x, int y) {
    // Luma is full resolution, row-major, with a stride equal to the width.
    const int l = p.y[size_t(y) * p.width + x];
    // Chroma planes are half width and half height, so each cb/cr sample covers a 2 x 2 block of
    // luma. At width 320, pixel (5, 3) reads chroma index 1 * 160 + 2 = 162. Subtracting 128
    // centres the values at zero.
    const int d = p.cb[size_t(y / 2) * (p.width / 2) + x / 2] - 128, e = p.cr[size_t(y / 2) * (p.width / 2) + x / 2] - 128;
    auto c = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    // Each product is scaled by 2^14, and adding 8192 (half of 16384) before the shift rounds. An
    // arithmetic shift of a negative sum floors, though: for l = 100, e = -1, red is 100 +
    // ((-25802 + 8192) >> 14) = 100 - 2 = 98. Clamping keeps each channel in 0..255.
    return gfx::rgb(c(l + ((e * 25802 + 8192) >> 14)), c(l - ((e * 7671 + d * 3072 + 8192) >> 14)), c(l + ((d * 30397 + 8192) >> 14)));
}

// Mean difference per channel between the window and the coded picture, and the worst 8 x 8 block.
std::pair<double, double> window_difference(win::Handle w, const vdec::test::Planes& p) {
    // The window is the picture's size at the origin, so window pixel (x, y) is compared directly
    // with picture pixel (x, y), with no scaling.
    const gfx::Surface shot = win::snapshot(w);
    double total = 0, worst = 0;
    // The loops step by 8 and read up to by + 7 and bx + 7, so width and height must be multiples
    // of 8. Both tested sizes, 320 x 240 and 176 x 144, are.
    for (int by = 0; by < p.height; by += 8)
        for (int bx = 0; bx < p.width; bx += 8) {
            double block = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const gfx::Color got = shot.pixel(x, y), want = expected_pixel(p, x, y);
                    block += std::abs(gfx::red(got) - gfx::red(want)) + std::abs(gfx::green(got) - gfx::green(want)) +
                             std::abs(gfx::blue(got) - gfx::blue(want));
                }
            total += block;
            // A block's figure is its mean per channel sample over 64 pixels times 3 channels, so
            // a block whose every channel is off by 10 gives 10.
            worst = std::max(worst, block / (64 * 3));
        }
    // The mean divides by every channel sample of the picture, for example 320 * 240 * 3 = 230400.
    return {total / (double(p.width) * p.height * 3), worst};
}

TEST_F(StreamDecoders, DecodeRealStreamsIntoTheVideoWindow) {
    struct Case {
        uint32_t codec;
        AVCodecID encoder;
        int width, height;
    };
    // Each case pairs the decoder's codec id with the encoder that produces its test stream.
    const Case cases[] = {{kCodecMpeg4Sp, AV_CODEC_ID_MPEG4, 320, 240}, {kCodecH263, AV_CODEC_ID_H263, 176, 144}};
    for (const Case& c : cases) {
        const vdec::test::Stream s = vdec::test::encode(c.encoder, c.width, c.height, 10, 5);
        win::WindowSpec spec;
        spec.rect = gfx::Rect::from_xywh(0, 0, c.width, c.height);
        const win::Handle window = win::create_window(spec);
        ASSERT_NE(window, 0u);
        // The renderer gets the same window and picture size, so it draws 1:1 into the window.
        const RenderParams block = MakeRenderParams(uint16_t(c.width), uint16_t(c.height), window);
        VideoOutput* renderer = nullptr;
        ASSERT_EQ(CreateRenderer(&block, window, c.width, c.height, &renderer), 0);

        VideoCodecParams params;
        params.codec = c.codec;
        params.width = uint16_t(c.width);
        params.height = uint16_t(c.height);
        // Width goes in the high 16 bits and height in the low 16 bits: 320 x 240 gives 320 << 16
        // | 240 = 20971760.
        params.config_a = uint32_t(c.width) << 16 | uint32_t(c.height);
        const DecoderRequest request{kKindVideo, &params};
        StreamDecoder* d = nullptr;
        ASSERT_EQ(CreateStreamDecoder(&d, &request), 0);
        const OutputLink link{renderer, nullptr, 0};
        ASSERT_EQ(d->ops.set_output(d, &link), 0);
        // Until a unit has been decoded, the decoder has no picture to put back.
        EXPECT_EQ(d->ops.redraw(d), vdec::kErrNoPicture) << "nothing decoded yet";

        for (size_t k = 0; k < s.units.size(); ++k) {
            // Time stamps rise by 40 per unit, and the last field is left 0.
            const AccessUnit unit{uint32_t(k * 40), uint32_t(s.units[k].size()), s.units[k].data(), 0};
            ASSERT_EQ(d->ops.decode(d, &unit), 0) << k;
            // The window is checked right after each decode, so each decode must have drawn its
            // picture by the time it returns.
            const auto [mean, worst] = window_difference(window, s.pictures[k]);
            EXPECT_LT(mean, 2.0) << "picture " << k;
            EXPECT_LT(worst, 8.0) << "picture " << k;
        }
        uint32_t frames = 0;
        // kRenderFrames counts the renderer's completed draws.
        renderer->ops.get_param(renderer, kRenderFrames, &frames);
        EXPECT_EQ(frames, s.units.size()) << "one draw per picture";

        // Redraw puts the last picture back into a buffer that was written over.
        PictureBuffer* pic = renderer->ops.get_picture_buffer(renderer);
        // With the renderer's luma plane zeroed, the check below passes only if redraw copies the
        // decoder's last picture into the buffer again.
        std::memset(pic->y, 0, size_t(c.width) * c.height);
        ASSERT_EQ(d->ops.redraw(d), 0);
        EXPECT_LT(window_difference(window, s.pictures.back()).first, 2.0);
        renderer->ops.get_param(renderer, kRenderFrames, &frames);
        // A redraw is a draw too, so the count grows by one.
        EXPECT_EQ(frames, s.units.size() + 1);

        // The decoder goes first, then the renderer it draws into, then the window the renderer
        // draws on.
        EXPECT_EQ(d->ops.destroy(d), 0);
        renderer->ops.destroy(renderer);
        win::destroy_window(window);
    }
}

TEST(StreamDecoderVideo, ConsumesEachUnitUntilItsTail) {
    struct Case {
        const char* what;
        uint32_t length;
        std::vector<test::ScriptedDecoder::Step> script;
        std::vector<uint32_t> offered;  // bytes offered at each decoder call
        int result;
    };
    // The loop offers whatever is left of the unit and stops when the decoder takes nothing or at
    // most 2 bytes remain. For example, 90 bytes taken 30 at a time are offered as 90, 60, 30,
    // while 11 bytes taken 4 at a time leave 3, which are still offered.
    const Case cases[] = {
        {"one picture", 100, {{100, 0}}, {100}, 0},
        {"three pictures", 90, {{30, 0}}, {90, 60, 30}, 0},
        {"two unconsumed tail bytes end the unit", 10, {{4, 0}}, {10, 6}, 0},
        {"three left are offered", 11, {{4, 0}}, {11, 7, 3}, 0},
        {"a decoder that takes nothing ends the unit", 50, {{0, -3}}, {50}, -3},
        {"the last call's result counts", 20, {{10, -3}, {10, 0}}, {20, 10}, 0},
        {"a failure does not stop the loop", 20, {{10, 0}, {10, -3}}, {20, 10}, -3},
        {"more than offered counts as all", 20, {{50, 0}}, {20}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> offered;
        StreamDecoder* d = nullptr;
        // The scripted decoder appends every length it is offered to the local vector, which the
        // case then compares.
        ASSERT_EQ(CreateVideoDecoderWith(&d, kCodecMpeg4Sp, test::ScriptedDecoder::make(c.script, &offered)), 0);
        test::CountingVideoOutput out;
        const OutputLink link{&out, nullptr, 0};
        d->ops.set_output(d, &link);
        // Only the length matters to the scripted decoder, not the byte contents.
        std::vector<uint8_t> bytes(c.length, 0x55);
        const AccessUnit unit{0, c.length, bytes.data(), 0};
        // The unit's result is the result of the last decoder call, whether an earlier call failed
        // or succeeded.
        EXPECT_EQ(d->ops.decode(d, &unit), c.result) << c.what;
        EXPECT_EQ(offered, c.offered) << c.what;
        // One draw follows every decoder call, including a call that fails or consumes nothing.
        EXPECT_EQ(out.draws, int(c.offered.size())) << c.what << ": a draw after every call";
        d->ops.destroy(d);
    }
}

TEST(StreamDecoderVideo, RefusesWhatItCannotDecode) {
    std::vector<uint32_t> offered;
    StreamDecoder* d = nullptr;
    ASSERT_EQ(CreateVideoDecoderWith(&d, kCodecH263, test::ScriptedDecoder::make({{10, 0}}, &offered)), 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const AccessUnit unit{0, 4, bytes, 0}, empty{0, 0, bytes, 0}, no_bytes{0, 4, nullptr, 0};
    // Decoding before any output is set is refused.
    EXPECT_EQ(d->ops.decode(d, &unit), kErrBadArgument) << "no output yet";
    const OutputLink none{nullptr, nullptr, 0};
    // A link with no video output is refused.
    EXPECT_EQ(d->ops.set_output(d, &none), kErrBadArgument);
    test::CountingVideoOutput out;
    // The output gives no picture buffer, so a decode has nowhere to put its picture.
    out.has_buffer = false;
    const OutputLink link{&out, nullptr, 0};
    ASSERT_EQ(d->ops.set_output(d, &link), 0);
    EXPECT_EQ(d->ops.decode(d, &unit), kErrNoPicture);
    out.has_buffer = true;
    // Once a buffer is available again, malformed units are still refused: zero length, null bytes
    // and a null unit.
    EXPECT_EQ(d->ops.decode(d, &empty), kErrBadArgument);
    EXPECT_EQ(d->ops.decode(d, &no_bytes), kErrBadArgument);
    EXPECT_EQ(d->ops.decode(d, nullptr), kErrBadArgument);
    EXPECT_EQ(d->ops.decode(d, &unit), 0);
    d->ops.destroy(d);

    // None of these codec values is accepted for video, and a refused request leaves the pointer
    // null.
    for (uint32_t codec : {0u, 3u, 4u, 6u}) {
        VideoCodecParams params;
        params.codec = codec;
        const DecoderRequest request{kKindVideo, &params};
        StreamDecoder* x = nullptr;
        EXPECT_EQ(CreateStreamDecoder(&x, &request), kErrUnknownCodec) << codec;
        EXPECT_EQ(x, nullptr);
    }
    const DecoderRequest no_params{kKindAudio, nullptr};
    StreamDecoder* x = nullptr;
    // A request with no codec parameters is refused for audio as well.
    EXPECT_EQ(CreateStreamDecoder(&x, &no_params), kErrBadArgument);
}

// An audio decoder for codec 5 feeding the recording output, starting after `frames` frames.
StreamDecoder* audio_decoder(test::RecordingAudioOutput& out, uint32_t frames = 4) {
    // `frames` is how many frames are queued before playback is started; the default of 4 gives
    // the fourth-frame start the tests expect.
    AudioCodecParams params;
    params.codec = kCodecG726;
    const DecoderRequest request{kKindAudio, &params};
    StreamDecoder* d = nullptr;
    EXPECT_EQ(CreateStreamDecoder(&d, &request), 0);
    // Only the audio side of the link is set.
    const OutputLink link{nullptr, &out, frames};
    EXPECT_EQ(d->ops.set_output(d, &link), 0);
    return d;
}

// `n` code bytes of a loud pattern (so the decoded frame is not silent).
std::vector<uint8_t> codes(size_t n) {
    std::vector<uint8_t> c(n);
    // The sum wraps mod 256 in uint8_t, so the bytes run 0x7F, 0x8C, 0x99 and so on.
    for (size_t i = 0; i < n; ++i) c[i] = uint8_t(0x7F + i * 13);
    return c;
}

TEST(StreamDecoderAudio, GapsBecomeSilentFramesAndPlaybackStartsAtTheFourthFrame) {
    struct Unit {
        uint32_t time_stamp;
        uint32_t reference;
        uint32_t played_ms;
    };
    struct Case {
        const char* what;
        std::vector<Unit> units;
        std::vector<std::string> calls;
    };
    // These labels are what the recording output logs: each queued frame as silent or with sound,
    // and each set call with its id.
    const std::string S = "queue:silent", D = "queue:sound", start = "set:1";
    // Units 250 apart are in step. A first unit at 750 gets silent frames for 0, 250 and 500, and
    // these count toward the four frames that start playback. A played time more than 100 past the
    // unit's reference adds one uncounted silent frame. The offset then absorbs that frame's 250,
    // so the same 101 on the next unit adds nothing. A jump of an hour is passed through without
    // filling.
    const Case cases[] = {
        {"units in step", {{0, 0, 0}, {250, 0, 0}, {500, 0, 0}, {750, 0, 0}, {1000, 0, 0}}, {D, D, D, D, start, D}},
        {"three steps ahead: three silent frames first, counted", {{750, 0, 0}}, {S, S, S, D, start}},
        {"a gap mid-way", {{0, 0, 0}, {750, 0, 0}}, {D, S, S, D, start}},
        {"drift: one silent frame, not counted", {{0, 0, 101}, {250, 0, 0}, {500, 0, 0}, {750, 0, 0}}, {S, D, D, D, D, start}},
        {"drift at the limit adds nothing", {{0, 0, 100}}, {D}},
        {"the drift offset takes the silent frame's step", {{0, 0, 101}, {250, 0, 101}}, {S, D, D}},
        {"a jump of hours is not filled", {{0, 0, 0}, {3600000, 0, 0}}, {D, D}},
    };
    for (const Case& c : cases) {
        test::RecordingAudioOutput out;
        StreamDecoder* d = audio_decoder(out);
        const std::vector<uint8_t> bytes = codes(500);
        for (const Unit& u : c.units) {
            // The recording output answers played-time queries with this value, so each unit sees
            // its own.
            out.played_ms = u.played_ms;
            const AccessUnit unit{u.time_stamp, 500, bytes.data(), u.reference};
            EXPECT_EQ(d->ops.decode(d, &unit), 0) << c.what;
        }
        EXPECT_EQ(out.calls, c.calls) << c.what;
        d->ops.destroy(d);
    }
}

TEST(StreamDecoderAudio, DecodesHighNibbleFirstAndSilencesTheRestOfAShortFrame) {
    // Four frames of 4000 samples, each 8000 bytes.
    test::RecordingAudioOutput out(4, 4000);
    StreamDecoder* d = audio_decoder(out);
    // 700 bytes: one full frame (500) and 200 into a second.
    const std::vector<uint8_t> bytes = codes(700);
    const AccessUnit unit{0, 700, bytes.data(), 0};
    ASSERT_EQ(d->ops.decode(d, &unit), 0);
    // 500 code bytes fill one 8000-byte frame, so 700 bytes need a second frame.
    ASSERT_EQ(out.queued.size(), 2u);

    // The codec's own decoder, with each byte's nibbles swapped, gives the same samples.
    std::vector<uint8_t> swapped(bytes.size());
    // Nibbles are swapped, so 0x7F becomes 0xF7. Equal output then shows the stream decoder takes
    // each byte's high nibble where the reference takes the low one.
    for (size_t i = 0; i < bytes.size(); ++i) swapped[i] = uint8_t(bytes[i] << 4 | bytes[i] >> 4);
    audio::G726Decoder reference;
    // Each code byte yields 16 bytes of PCM: 700 * 16 = 11200, and the reference must fill all of
    // them.
    std::vector<uint8_t> pcm(700 * 16);
    ASSERT_EQ(reference.Decode(swapped, pcm), int(pcm.size()));
    EXPECT_TRUE(std::equal(out.queued[0].begin(), out.queued[0].end(), pcm.begin()));
    // The second frame's first 200 code bytes give 3200 bytes, which match the reference from byte
    // 8000, where the first frame ended.
    EXPECT_TRUE(std::equal(out.queued[1].begin(), out.queued[1].begin() + 3200, pcm.begin() + 8000));
    // The recording output fills every frame it hands out with 0xAA, so zeros here must have been
    // written by the decoder.
    EXPECT_TRUE(std::all_of(out.queued[1].begin() + 3200, out.queued[1].end(), [](uint8_t b) { return b == 0; }))
        << "the part no code reached is silence, not the frame's old samples";
    d->ops.destroy(d);
}

TEST(StreamDecoderAudio, ControlPausesPlaysAndRestartsAtAGivenTime) {
    test::RecordingAudioOutput out;
    // Playback here starts after two frames.
    StreamDecoder* d = audio_decoder(out, 2);
    const std::vector<uint8_t> bytes = codes(500);
    EXPECT_EQ(d->ops.control(d, kControlPlay, 0), 0);
    EXPECT_TRUE(out.calls.empty()) << "no start before the first frames are queued";
    const AccessUnit first{0, 500, bytes.data(), 0}, second{250, 500, bytes.data(), 0};
    d->ops.decode(d, &first);
    d->ops.decode(d, &second);
    d->ops.control(d, kControlPause, 0);
    d->ops.control(d, kControlPlay, 0);
    // In the recording, Play shows as set:1 and Pause as set:2. The first set:1 comes when the
    // second queued frame reaches the start count, not from the earlier Play.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"queue:sound", "queue:sound", "set:1", "set:2", "set:1"}));

    // Restart at 5000 ms: flushed; a unit at 5000 needs no gap frames, and the count starts again.
    out.calls.clear();
    // Restart logs set:3 before anything is queued.
    d->ops.control(d, kControlRestart, 5000);
    // The restart time equals the first unit's stamp, so no gap frames come before it. played_ms
    // stays 0, below both references, so no drift frame is added. The start count begins again,
    // giving set:1 after two frames.
    const AccessUnit later{5000, 500, bytes.data(), 4900}, next{5250, 500, bytes.data(), 5150};
    d->ops.decode(d, &later);
    d->ops.decode(d, &next);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"set:3", "queue:sound", "queue:sound", "set:1"}));
    EXPECT_EQ(d->ops.redraw(d), kErrFailed) << "audio has nothing to redraw";
    // Render parameters belong only to video decoders.
    EXPECT_EQ(d->ops.set_render_params(d, nullptr), kErrWrongKind);
    d->ops.destroy(d);
}

TEST(StreamDecoderAudio, ATakerWithoutFramesGivesUpTheUnit) {
    // An output with no frames hands out none, so the decoder has nowhere to place samples.
    test::RecordingAudioOutput out(0);
    StreamDecoder* d = audio_decoder(out);
    const std::vector<uint8_t> bytes = codes(10);
    const AccessUnit unit{0, 10, bytes.data(), 0};
    EXPECT_EQ(d->ops.decode(d, &unit), kErrNoFrame);
    d->ops.destroy(d);
}

}  // namespace
}  // namespace cam::media

// The codec around the core steps: G.711, gain, interpolation by four, nibble packing, the
// decoders' and the encoder's buffers, the stream decoder variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/g726.h"

namespace cam::audio {
namespace {

// The 72 taps that the interpolator must reproduce, in index order, when it is fed a single
// impulse. Phase 0 uses taps 0, 4, 8 and so on, one for each of 18 history entries, which is why 4
// × 18 = 72.
constexpr int16_t kFilter[72] = {
    4,   7,   11,  12,   6,    -6,   -25, -48, -68, -78, -72,  -51,  -18,  16,  40,  44,  26,  -7,
    -43, -64, -59, -26,  25,   73,   95,  75,  14,  -70, -143, -167, -113, 28,  235, 465, 662, 776,
    776, 662, 465, 235,  28,   -113, -167, -143, -70, 14,  75,   95,   73,   25,  -26, -59, -64, -43,
    -7,  26,  44,  40,   16,   -18,  -51, -72, -78, -68, -48,  -25,  -6,   6,   12,  11,  7,   4};

// Pairs of bytes are read as little-endian signed 16-bit values, so {0x34, 0x12} gives 4660 and
// {0x00, 0x80} gives -32768. A trailing odd byte is dropped.
std::vector<int> Samples(const std::vector<uint8_t>& le16) {
  std::vector<int> out;
  for (size_t i = 0; i + 1 < le16.size(); i += 2) out.push_back(static_cast<int16_t>(le16[i] | (le16[i + 1] << 8)));
  return out;
}

// A fixed seed gives the same bytes on every run, so two decoders can be fed identical streams.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Each input byte holds two 4-bit codes, and each code becomes four 16-bit samples, so one byte
// yields 2 × 4 × 2 = 16 output bytes. Decode must report exactly that many.
std::vector<int> DecodeAll(G726Decoder& decoder, const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> out(codes.size() * 16);
  EXPECT_EQ(decoder.Decode(codes, out), static_cast<int>(out.size()));
  return Samples(out);
}

// The decoder chain rebuilt from the core steps: code -> µ-law -> linear -> gain -> filter.
std::vector<int> ChainFromCore(const std::vector<int>& codes, float gain) {
  // A new state and filter are made on each call, so the result only matches a decoder that also
  // starts from reset.
  G726State state;
  G726Interpolator filter;
  std::vector<int> out;
  for (int code : codes) {
    int16_t four[4];
    filter.Run4(ApplyGain(UlawToLinear(static_cast<uint8_t>(state.DecodeCode(code, kG726CodingUlaw))), gain), four);
    out.insert(out.end(), four, four + 4);
  }
  return out;
}

TEST(G726G711, FullScaleAndZeroPointsAndRoundTrip) {
  struct Case {
    int pcm;
    uint8_t ulaw;
  };
  // Both 32767 and 32124 give 0xFF's opposite, 0x80, because 32124 is the largest magnitude that
  // 0x80 expands back to (see below). Inputs beyond it saturate.
  for (Case c : {Case{32767, 0x80}, Case{-32768, 0x00}, Case{32124, 0x80}, Case{-32124, 0x00}, Case{0, 0xFF},
                 Case{-1, 0x7F}, Case{100, 0xF2}, Case{-100, 0x72}, Case{1000, 0xCE}}) {
    EXPECT_EQ(LinearToUlaw(c.pcm), c.ulaw) << c.pcm;
  }
  EXPECT_EQ(UlawToLinear(0x80), 32124);
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(UlawToLinear(0x7F), 0);
  EXPECT_EQ(UlawToLinear(0xF2), 104);  // the step that holds 100
  // Every µ-law byte except 0x7F survives expansion followed by compression unchanged.
  for (int u = 0; u < 256; ++u) {
    if (u == 0x7F) continue;  // -0 comes back as +0
    EXPECT_EQ(LinearToUlaw(UlawToLinear(static_cast<uint8_t>(u))), u) << u;
  }
}

TEST(G726Gain, RoundingAndClipping) {
  struct Case {
    int sample;
    float gain;
    int want;
  };
  // The cases show truncation toward zero: 100 × 0.99999 = 99.999 gives 99, and 32124 × 0.0001 =
  // 3.21 gives 3. Results clip to -32768..32767, and 0 × infinity is expected to give 0.
  for (Case c : {Case{1000, 1.0f, 1000}, Case{-32124, 1.0f, -32124}, Case{100, 0.99999f, 99}, Case{-100, 0.99999f, -99},
                 Case{-32124, 1.0201f, -32768}, Case{-32124, 10.0f, -32768}, Case{32124, 10.0f, 32767},
                 Case{32124, 1.0201f, 32767}, Case{32124, 0.0001f, 3}, Case{-32124, 0.0001f, -3},
                 Case{0, INFINITY, 0}, Case{1, INFINITY, 32767}, Case{-1, INFINITY, -32768}}) {
    EXPECT_EQ(ApplyGain(c.sample, c.gain), c.want) << c.sample << " x " << c.gain;
  }
}

TEST(G726Volume, DecibelsToGain) {
  G726Decoder decoder;
  EXPECT_FLOAT_EQ(decoder.gain(), 1.0f);
  // SetVolume takes decibels and sets gain = 10^(dB/20). So -6 dB gives 0.50118723 and 20 dB gives
  // 10. It returns 0.
  EXPECT_EQ(decoder.SetVolume(-6), 0);
  EXPECT_FLOAT_EQ(decoder.gain(), 0.50118723f);
  EXPECT_EQ(decoder.SetVolume(20), 0);
  EXPECT_FLOAT_EQ(decoder.gain(), 10.0f);
  // Mute leaves a gain of 0.0001 rather than zero, so muted output is near silence, not exact
  // silence.
  EXPECT_EQ(decoder.Mute(), 0);
  EXPECT_FLOAT_EQ(decoder.gain(), 0.0001f);
}

TEST(G726Interpolator, ImpulseGivesTheCoefficientsInIndexOrder) {
  G726Interpolator filter;
  std::vector<int> out;
  for (int n = 0; n < 19; ++n) {
    int16_t four[4];
    // An input of 1024 makes each output (1024 × tap + 512) >> 10 equal to the tap itself. The 19
    // inputs give 76 outputs: 3 leading zeros, the 72 taps, and 1 trailing zero.
    filter.Run4(n == 0 ? 1024 : 0, four);
    out.insert(out.end(), four, four + 4);
  }
  // Phases 1-3 of the first sample still see the empty history; its phase 0 takes it in.
  std::vector<int> want = {0, 0, 0};
  want.insert(want.end(), kFilter, kFilter + 72);
  want.push_back(0);
  EXPECT_EQ(out, want);
}

// Run4 must match four Step calls with the same sample. After 800 steps, a multiple of 4, both
// filters sit at the same phase.
TEST(G726Interpolator, Run4IsFourSteps) {
  G726Interpolator by_four, by_step;
  std::mt19937 rng(4);
  for (int n = 0; n < 200; ++n) {
    int sample = std::uniform_int_distribution<int>(-32768, 32767)(rng);
    int16_t four[4];
    by_four.Run4(sample, four);
    for (int j = 0; j < 4; ++j) ASSERT_EQ(four[j], by_step.Step(sample)) << n << " " << j;
  }
  EXPECT_EQ(by_step.Step(0), by_four.Step(0));  // both still in the same phase
}

TEST(G726Interpolator, ConstantInputSettlesAt778Over1024) {
  G726Interpolator filter;
  int16_t four[4];
  // Nineteen calls fill the 18-entry history plus the one-sample lag of phases 1 to 3. After that
  // every phase outputs the same settled value.
  for (int n = 0; n < 19; ++n) filter.Run4(10000, four);  // phases 1-3 lag one sample
  for (int16_t v : four) EXPECT_EQ(v, 7598);  // (10000 * 778 + 512) >> 10
}

TEST(G726Interpolator, ClipsToPlusMinus32767) {
  for (int sign : {-1, 1}) {
    // History entry k (k = 0 newest) opposes / follows the sign of phase 0's tap k.
    G726Interpolator filter;
    int16_t four[4];
    // History is filled oldest first (k = 17 down to 0). Each entry is full scale with the sign
    // that makes every phase-0 product push the same way, so the sum overflows. The output clamps
    // to ±32767, never -32768.
    for (int k = 17; k >= 0; --k) filter.Run4((kFilter[4 * k] > 0) == (sign > 0) ? 32767 : -32768, four);
    EXPECT_EQ(four[3], sign * 32767);
  }
}

TEST(G726Decoder, FreshDecodersAgreeAndKeepNoSharedState) {
  G726Decoder a;
  std::vector<uint8_t> out(16, 0xEE);
  // One code byte in gives 16 bytes out.
  EXPECT_EQ(a.Decode(std::vector<uint8_t>{0x00}, out), 16);

  std::vector<uint8_t> first = RandomBytes(400, 1), second = RandomBytes(400, 2);
  G726Decoder alone1, alone2, mixed1, mixed2;
  std::vector<int> want1 = DecodeAll(alone1, first), want2 = DecodeAll(alone2, second);
  std::vector<int> got1, got2;
  // The streams are decoded in 100-byte chunks that alternate between two decoders. This must
  // equal one-shot decoding, so the codec and filter state carry over between calls and belong to
  // each object.
  for (size_t i = 0; i < 400; i += 100) {  // interleaved use of two decoders
    std::vector<int> part1 = DecodeAll(mixed1, {first.begin() + i, first.begin() + i + 100});
    std::vector<int> part2 = DecodeAll(mixed2, {second.begin() + i, second.begin() + i + 100});
    got1.insert(got1.end(), part1.begin(), part1.end());
    got2.insert(got2.end(), part2.begin(), part2.end());
  }
  EXPECT_EQ(got1, want1);
  EXPECT_EQ(got2, want2);
}

TEST(G726Decoder, LowNibbleFirstThroughGainAndFilter) {
  std::vector<uint8_t> bytes = RandomBytes(300, 3);
  std::vector<int> codes;
  for (uint8_t b : bytes) {
    // The low nibble is decoded first. The gain is applied before the filter, at each volume.
    codes.push_back(b & 0x0F);
    codes.push_back(b >> 4);
  }
  for (int db : {0, -6, 12}) {
    G726Decoder decoder;
    decoder.SetVolume(db);
    EXPECT_EQ(DecodeAll(decoder, bytes), ChainFromCore(codes, decoder.gain())) << db << " dB";
  }
}

TEST(G726Decoder, LoudOutputStaysWithinPlusMinus32767) {
  G726Decoder decoder;
  // A gain of 100 pushes random codes to both limits. The lowest value is -32767, matching the
  // interpolator's clip.
  decoder.SetVolume(40);
  std::vector<int> out = DecodeAll(decoder, RandomBytes(4000, 4));
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32767);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
}

TEST(G726Decoder, MutedDecoderStillAdvancesTheCodecState) {
  std::vector<uint8_t> before = RandomBytes(500, 5), after = RandomBytes(500, 6);
  G726Decoder muted, loud;
  muted.Mute();
  std::vector<int> quiet = DecodeAll(muted, before);
  EXPECT_LE(*std::max_element(quiet.begin(), quiet.end()), 5);
  EXPECT_GE(*std::min_element(quiet.begin(), quiet.end()), -5);
  // The loud decoder consumes the same bytes, so its codec state matches the muted one's from here
  // on.
  DecodeAll(loud, before);

  muted.SetVolume(0);
  std::vector<int> resumed = DecodeAll(muted, after), reference = DecodeAll(loud, after);
  // Once the filter history (18 samples = 9 bytes) holds only new samples, the outputs agree.
  EXPECT_EQ(std::vector<int>(resumed.begin() + 9 * 8, resumed.end()),
            std::vector<int>(reference.begin() + 9 * 8, reference.end()));
  EXPECT_NE(resumed, DecodeAll(*std::make_unique<G726Decoder>(), after));  // not a fresh state
}

// Two bytes need 32 output bytes. A 31-byte buffer is refused with -1, and none of its bytes are
// written.
TEST(G726Decoder, RefusesAnOutputTooSmall) {
  G726Decoder decoder;
  std::vector<uint8_t> out(31, 0xEE);
  EXPECT_EQ(decoder.Decode(std::vector<uint8_t>{0x12, 0x34}, out), -1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
}

// The stream decoder reads the high nibble first, applies no gain, and consumes only as many input
// bytes as whole 16-byte outputs fit. With a capacity of 100 it takes 100 / 16 = 6 bytes, and with
// 15 it takes none, yet it still returns 0. Both counts are in/out parameters.
TEST(G726StreamDecoder, HighNibbleFirstNoGainInputLimitedToOutput) {
  std::vector<uint8_t> bytes = RandomBytes(64, 7);
  std::vector<int> codes;
  for (uint8_t b : bytes) {
    codes.push_back(b >> 4);
    codes.push_back(b & 0x0F);
  }
  std::vector<int> want = ChainFromCore(codes, 1.0f);

  struct Case {
    uint32_t in_count;
    uint32_t capacity;
    uint32_t consumed;
  };
  for (Case c : {Case{64, 64 * 16, 64}, Case{64, 100, 6}, Case{10, 4096, 10}, Case{64, 15, 0}}) {
    G726StreamDecoder decoder;
    // The eight 0xEE guard bytes past the capacity must come back untouched.
    std::vector<uint8_t> out(c.capacity + 8, 0xEE);
    uint32_t in_count = c.in_count, capacity = c.capacity;
    EXPECT_EQ(decoder.Decode(bytes.data(), &in_count, out.data(), &capacity), 0);
    EXPECT_EQ(in_count, c.consumed);
    EXPECT_EQ(capacity, c.consumed * 16);
    std::vector<uint8_t> produced(out.begin(), out.begin() + capacity);
    EXPECT_EQ(Samples(produced), std::vector<int>(want.begin(), want.begin() + c.consumed * 8));
    EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

// The inverse of Samples: the low byte, then the high byte.
std::vector<uint8_t> Le16(const std::vector<int>& samples) {
  std::vector<uint8_t> out;
  for (int s : samples) {
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(s >> 8));
  }
  return out;
}

TEST(G726Encoder, PacksEarlierCodeLowAndCountsWholeBytes) {
  std::mt19937 rng(9);
  std::vector<int> samples(1600);
  for (int& s : samples) s = std::uniform_int_distribution<int>(-20000, 20000)(rng);
  samples[0] = 32767;  // full scale: µ-law 0x80 and 0x00
  samples[1] = -32768;
  G726State core;
  std::vector<int> codes;
  for (int s : samples) codes.push_back(core.EncodeSample(LinearToUlaw(s), kG726CodingUlaw));
  // The reset-state code for 32767 equals the code for µ-law 0x80, confirming the compression
  // step.
  EXPECT_EQ(codes[0], G726State().EncodeSample(0x80, kG726CodingUlaw));

  for (size_t count : {size_t{1600}, size_t{3}, size_t{1}, size_t{0}}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> pcm = Le16({samples.begin(), samples.begin() + count});
    pcm.push_back(0x7F);  // a trailing half sample is ignored
    // The output is sized one byte larger than needed, so the 0xEE sentinel at the end exposes any
    // overrun.
    std::vector<uint8_t> out((count + 1) / 2 + 1, 0xEE);
    G726Encoder encoder;
    // The return value counts only whole bytes, count / 2. With 3 samples it returns 1, but the
    // third code is still written into the low nibble of byte 1.
    EXPECT_EQ(encoder.Encode(pcm, out), static_cast<int>(count / 2));
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(i % 2 ? out[i / 2] >> 4 : out[i / 2] & 0x0F, codes[i]) << i;
    }
    if (count % 2) {
      EXPECT_EQ(out[count / 2] >> 4, 0);  // the odd code's byte: high nibble 0
    }
    EXPECT_EQ(out.back(), 0xEE);
  }
}

TEST(G726Encoder, TwoHundredMillisecondsGive800BytesAndSmallOutputIsRefused) {
  G726Encoder encoder;
  std::vector<uint8_t> pcm(3200), out(800);
  EXPECT_EQ(encoder.Encode(pcm, out), 800);
  std::vector<uint8_t> small(2, 0xEE);
  EXPECT_EQ(encoder.Encode(std::vector<uint8_t>(10), small), -1);  // 5 samples need 3 bytes
  // A refused output stays untouched.
  EXPECT_EQ(small, std::vector<uint8_t>(2, 0xEE));
}

TEST(G726Core, UnknownSelectorsAreRefusedWithoutTouchingTheState) {
  // Selectors other than kG726CodingUlaw return -1. The decoder writes a message to stderr and the
  // encoder stays silent. Afterwards the state still decodes like a fresh one.
  for (int selector : {0, 2, 4, -1}) {
    SCOPED_TRACE(selector);
    G726State state;
    testing::internal::CaptureStderr();
    EXPECT_EQ(state.DecodeCode(7, selector), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unsupport decode type\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(state.EncodeSample(1000, selector), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    G726State fresh;
    EXPECT_EQ(state.DecodeCode(7, kG726CodingUlaw), fresh.DecodeCode(7, kG726CodingUlaw));
  }
}

}  // namespace
}  // namespace cam::audio

// Our codec next to a second, independent G.726 implementation (spandsp) on long random streams:
// every code, µ-law byte and linear sample must agree. Skips when spandsp is not installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audio/g726.h"
#include "g726_suite.h"

#if CAM_HAVE_SPANDSP
#include <spandsp.h>
#endif

namespace cam::audio {
namespace {

#if CAM_HAVE_SPANDSP

constexpr size_t kSamples = 300000;

struct Coding {
  int ours;
  int theirs;
};
constexpr Coding kCodings[] = {{kG726CodingUlaw, G726_ENCODING_ULAW}, {kG726CodingLinear, G726_ENCODING_LINEAR}};

struct SpanCoder {
  explicit SpanCoder(int coding, int packing = G726_PACKING_NONE) : s(g726_init(nullptr, 32000, coding, packing)) {}
  ~SpanCoder() { g726_free(s); }
  g726_state_t* s;
};

TEST(G726_SUITE(G726Spandsp), RandomCodeStreamDecodesAlike) {
  std::mt19937 rng(726);
  std::vector<uint8_t> codes(kSamples);
  for (uint8_t& c : codes) c = static_cast<uint8_t>(rng() & 0x0F);
  for (Coding coding : kCodings) {
    SCOPED_TRACE(coding.ours);
    SpanCoder theirs(coding.theirs);
    std::vector<int16_t> out(kSamples);
    ASSERT_EQ(g726_decode(theirs.s, out.data(), codes.data(), static_cast<int>(kSamples)), static_cast<int>(kSamples));
    G726State ours;
    for (size_t i = 0; i < kSamples; ++i) {
      int got = ours.DecodeCode(codes[i], coding.ours);
      if (coding.ours == kG726CodingUlaw) {
        // spandsp hands µ-law bytes back packed into the sample buffer.
        ASSERT_EQ(got, reinterpret_cast<const uint8_t*>(out.data())[i]) << "code " << i;
      } else {
        // Ours returns sr << 2 whole; spandsp's 16-bit result keeps its low 16 bits.
        ASSERT_EQ(static_cast<int16_t>(got), out[i]) << "code " << i;
      }
    }
  }
}

TEST(G726_SUITE(G726Spandsp), RandomSampleStreamEncodesAlike) {
  std::mt19937 rng(32000);
  std::vector<int16_t> linear(kSamples);
  std::vector<uint8_t> ulaw(kSamples);
  // Bursts of different levels so that the scale factors and the predictor go everywhere.
  for (size_t i = 0; i < kSamples; ++i) {
    int level = 1 << ((i / 4000) % 16);
    linear[i] = static_cast<int16_t>(std::uniform_int_distribution<int>(-level, level - 1)(rng));
    ulaw[i] = static_cast<uint8_t>(rng());
  }
  for (Coding coding : kCodings) {
    SCOPED_TRACE(coding.ours);
    SpanCoder theirs(coding.theirs);
    std::vector<uint8_t> codes(kSamples);
    const auto* in = coding.ours == kG726CodingUlaw ? reinterpret_cast<const int16_t*>(ulaw.data()) : linear.data();
    ASSERT_EQ(g726_encode(theirs.s, codes.data(), in, static_cast<int>(kSamples)), static_cast<int>(kSamples));
    G726State ours;
    for (size_t i = 0; i < kSamples; ++i) {
      int sample = coding.ours == kG726CodingUlaw ? ulaw[i] : linear[i];
      ASSERT_EQ(ours.EncodeSample(sample, coding.ours), codes[i]) << "sample " << i;
    }
  }
}

// The whole microphone path: G.711 compression, encoding and packing (earlier code low).
TEST(G726_SUITE(G726Spandsp), EncoderOfLinearPcmMatchesUlawThenPackedCodes) {
  std::mt19937 rng(8000);
  std::vector<uint8_t> pcm(2 * kSamples);
  std::vector<uint8_t> ulaw(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    int level = 1 << ((i / 3000) % 16);
    auto sample = static_cast<int16_t>(std::uniform_int_distribution<int>(-level, level - 1)(rng));
    pcm[2 * i] = static_cast<uint8_t>(sample);
    pcm[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    ulaw[i] = linear_to_ulaw(sample);
  }
  SpanCoder theirs(G726_ENCODING_ULAW, G726_PACKING_RIGHT);
  std::vector<uint8_t> want(kSamples / 2);
  const auto* ulaw_in = reinterpret_cast<const int16_t*>(ulaw.data());  // spandsp reads µ-law bytes
  ASSERT_EQ(g726_encode(theirs.s, want.data(), ulaw_in, static_cast<int>(kSamples)), static_cast<int>(kSamples / 2));
  G726Encoder ours;
  std::vector<uint8_t> got(kSamples / 2);
  ASSERT_EQ(ours.Encode(pcm, got), static_cast<int>(kSamples / 2));
  EXPECT_EQ(got, want);
}

#else

TEST(G726_SUITE(G726Spandsp), RandomStreamsAgree) { GTEST_SKIP() << "spandsp is not installed: comparison skipped"; }

#endif

}  // namespace
}  // namespace cam::audio

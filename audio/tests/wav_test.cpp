// WAV files: the exact bytes written, and what the reader finds or refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/wav.h"

namespace cam::audio {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the characters of text as bytes, with no terminator.
void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Appends v least significant byte first, the order every number in a WAV file uses: 40 becomes
// 40, 0, 0, 0.
void Append32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field may differ from the body, so a test can declare a chunk longer or shorter than
// the bytes present. No pad byte is ever added here.
Bytes Chunk(const std::string& id, const Bytes& body, uint32_t declared_size) {
  Bytes out;
  Append(out, id);
  Append32(out, declared_size);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The declared size is the body's real size.
Bytes Chunk(const std::string& id, const Bytes& body) { return Chunk(id, body, static_cast<uint32_t>(body.size())); }

// A RIFF header whose size field is 0, then the given chunks exactly in order.
Bytes RiffWave(const std::vector<Bytes>& chunks) {
  Bytes out;
  Append(out, "RIFF");
  Append32(out, 0);  // not examined
  Append(out, "WAVE");
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// PCM, 1 channel, 8000 Hz, 16 bits (+ extra bytes for a longer format chunk).
Bytes Fmt8k(size_t extra = 0) {
  Bytes body = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  // The extra bytes are zeros. A format chunk longer than 16 bytes must still parse as the same
  // format.
  body.resize(16 + extra);
  return body;
}

TEST(Wav, BuildsTheExactBytesAndReadsThemBack) {
  Bytes data = {0x01, 0x02, 0x03, 0x04};
  Bytes file = BuildWav(PcmFormat(1, 32000, 16), data);
  Bytes want;
  Append(want, "RIFF");
  // 44 header bytes - 8 + 4 data bytes = 40.
  Append32(want, 40);
  Append(want, "WAVEfmt ");
  Append32(want, 16);
  want.insert(want.end(), {1, 0, 1, 0, 0x00, 0x7D, 0, 0, 0x00, 0xFA, 0, 0, 2, 0, 16, 0});
  Append(want, "data");
  Append32(want, 4);
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(file, want);

  WavView view;
  ASSERT_EQ(ParseWav(file, &view), WavError::kOk);
  EXPECT_EQ(view.format, PcmFormat(1, 32000, 16));
  EXPECT_EQ(Bytes(view.data.begin(), view.data.end()), data);
}

TEST(Wav, OddDataGetsAPadByteCountedInTheRiffSize) {
  Bytes file = BuildWav(PcmFormat(1, 8000, 8), Bytes{7, 8, 9});
  // 44 header bytes + 3 data bytes + 1 pad byte = 48.
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(file[4], 40);  // 36 + 3 + pad
  EXPECT_EQ(file.back(), 0);
  WavView view;
  ASSERT_EQ(ParseWav(file, &view), WavError::kOk);
  // The pad byte is not part of the data that comes back.
  EXPECT_EQ(view.data.size(), 3u);
}

TEST(Wav, SkipsOtherChunksPaddedToEvenAndLongFormats) {
  Bytes list = Chunk("LIST", Bytes{'a', 'b', 'c', 0});  // odd declared size, then its pad byte
  // Byte 4 is the low byte of the size field, so the chunk now declares 3 bytes and its fourth
  // byte, 0, is the pad byte ParseWav must skip.
  list[4] = 3;
  // The format chunk is 18 bytes long, so ParseWav must step over its 2 extra bytes to reach the
  // LIST chunk.
  Bytes file = RiffWave({Chunk("fmt ", Fmt8k(2)), list, Chunk("data", Bytes{5, 6})});
  WavView view;
  ASSERT_EQ(ParseWav(file, &view), WavError::kOk);
  EXPECT_EQ(view.format, PcmFormat(1, 8000, 16));
  EXPECT_EQ(Bytes(view.data.begin(), view.data.end()), (Bytes{5, 6}));
}

TEST(Wav, RefusesWhatIsNotAWholeWavFile) {
  struct Case {
    const char* what;
    Bytes file;
    WavError want;
  };
  Bytes not_wave = RiffWave({Chunk("fmt ", Fmt8k()), Chunk("data", Bytes{1, 2})});
  // Byte 8 is the first letter of "WAVE".
  not_wave[8] = 'X';
  const Case cases[] = {
      {"empty", {}, WavError::kNotRiffWave},
      {"header cut", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, WavError::kNotRiffWave},
      {"not WAVE", not_wave, WavError::kNotRiffWave},
      {"format too short", RiffWave({Chunk("fmt ", Bytes(14)), Chunk("data", Bytes{1, 2})}), WavError::kShortFormat},
      {"data before format", RiffWave({Chunk("data", Bytes{1, 2}), Chunk("fmt ", Fmt8k())}), WavError::kNoFormat},
      {"no format", RiffWave({Chunk("LIST", Bytes(4))}), WavError::kNoFormat},
      {"no data", RiffWave({Chunk("fmt ", Fmt8k())}), WavError::kNoData},
      {"data past the end", RiffWave({Chunk("fmt ", Fmt8k()), Chunk("data", Bytes{1, 2}, 3)}), WavError::kTruncated},
      {"data size unknown", RiffWave({Chunk("fmt ", Fmt8k()), Chunk("data", Bytes{1, 2}, 0xFFFFFFFF)}),
       WavError::kTruncated},
      {"format past the end", RiffWave({Chunk("fmt ", Fmt8k(), 40)}), WavError::kTruncated},
      {"other chunk past the end", RiffWave({Chunk("fmt ", Fmt8k()), Chunk("LIST", Bytes(4), 9)}),
       WavError::kTruncated},
  };
  // The 14-byte format gives kShortFormat rather than kTruncated because the size is tested
  // against 16 first. A declared size of 0xFFFFFFFF is just a chunk longer than what is left.
  for (const Case& c : cases) {
    WavView view;
    EXPECT_EQ(ParseWav(c.file, &view), c.want) << c.what;
    // Every expected error here differs from kOk, so each must have a non-empty text.
    EXPECT_STRNE(WavErrorText(c.want), "");
  }
}

}  // namespace
}  // namespace cam::audio

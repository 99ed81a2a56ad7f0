// WAV files (RIFF/WAVE): finding the format and the samples of a file held in memory, and
// building a file from a format and samples. All numbers little-endian.
//
//   bytes 0-3 "RIFF", 4-7 size of the rest, 8-11 "WAVE", then chunks: 4-byte id, 32-bit size,
//   the contents, one pad byte when the size is odd. "fmt " (at least 16 bytes: format tag,
//   channels, samples per second, average bytes per second, block align, bits per sample) comes
//   before "data" (the samples). Other chunks are skipped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cam::audio {

inline constexpr uint16_t kWavFormatPcm = 1;

struct WavFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;

  friend bool operator==(const WavFormat&, const WavFormat&) = default;
};

// PCM with block align and average bytes per second derived from the rest.
WavFormat PcmFormat(uint16_t channels, uint32_t samples_per_sec, uint16_t bits_per_sample);

enum class WavError {
  kOk,
  kNotRiffWave,    // no "RIFF" ... "WAVE" header
  kShortFormat,    // a "fmt " chunk of fewer than 16 bytes
  kNoFormat,       // "data" before any "fmt ", or no "fmt " at all
  kNoData,         // no "data" chunk
  kTruncated,      // a chunk says it is longer than what is left of the file
};

// A short English text for each error ("" for kOk).
const char* WavErrorText(WavError error);

struct WavView {
  WavFormat format;
  std::span<const uint8_t> data;  // inside the parsed bytes
};

// Reads the format and finds the samples of a whole file. Nothing beyond `file` is read, whatever
// the sizes in it say.
WavError ParseWav(std::span<const uint8_t> file, WavView* view);

// A whole file: header, a 16-byte "fmt " chunk and the "data" chunk (and a pad byte after odd
// data). The sizes are 32-bit: data longer than 4 GiB - 45 bytes gives an empty result.
std::vector<uint8_t> BuildWav(const WavFormat& format, std::span<const uint8_t> data);

// The header of such a file alone (44 bytes), for writers that stream the data after it;
// data_bytes at most 4 GiB - 45.
std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint32_t data_bytes);

}  // namespace cam::audio

/*
 * Reads and writes WAV files held in memory, little-endian throughout. ParseWav walks the chunks
 * after the 12-byte RIFF/WAVE header, lets each "fmt " chunk overwrite the format it has seen, and
 * returns at the first "data" chunk with the samples as a span into the caller's bytes.
 * BuildWavHeader writes a fixed 44-byte header with a 16-byte format chunk, and BuildWav appends
 * the samples and, after odd data, a pad byte. The small helpers in the unnamed namespace read and
 * write 16- and 32-bit numbers and 4-byte chunk ids.
 */
#include "audio/wav.h"

#include <cstring>

namespace cam::audio {
namespace {

// The second byte is the high one: bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Compares only the four characters of id and leaves out its terminating zero, so p needs just
// four readable bytes.
bool IdIs(const uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void PutId(std::vector<uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

// 12 bytes of RIFF header, 8 + 16 for the format chunk and 8 for the data chunk's id and size.
constexpr size_t kHeaderBytes = 44;

}  // namespace

WavFormat PcmFormat(uint16_t channels, uint32_t samples_per_sec, uint16_t bits_per_sample) {
  // Bytes per sample are rounded up to whole bytes: 1 channel of 16 bits gives 2, and so does 1
  // channel of 12 bits. With 32000 samples per second and 16 bits, the average is then 32000 * 2 =
  // 64000 bytes per second.
  auto block_align = static_cast<uint16_t>(channels * ((bits_per_sample + 7) / 8));
  return {kWavFormatPcm, channels, samples_per_sec, samples_per_sec * block_align, block_align, bits_per_sample};
}

const char* WavErrorText(WavError error) {
  switch (error) {
    case WavError::kOk:
      return "";
    case WavError::kNotRiffWave:
      return "not a WAV file (no RIFF/WAVE header)";
    case WavError::kShortFormat:
      return "its \"fmt \" chunk is shorter than 16 bytes";
    case WavError::kNoFormat:
      return "it has no \"fmt \" chunk before its samples";
    case WavError::kNoData:
      return "it has no \"data\" chunk";
    case WavError::kTruncated:
      return "it is truncated (a chunk runs past the end of the file)";
  }
  // Reached only for a value that is none of the enumerators.
  return "unknown WAV error";
}

WavError ParseWav(std::span<const uint8_t> file, WavView* view) {
  if (file.size() < 12 || !IdIs(file.data(), "RIFF") || !IdIs(file.data() + 8, "WAVE")) {
    return WavError::kNotRiffWave;
  }
  bool have_format = false;
  size_t offset = 12;
  // Each step checks size against left first, so offset never passes file.size() and this
  // subtraction cannot wrap. Fewer than 8 bytes left, meaning no room for another id and size, end
  // the walk.
  while (file.size() - offset >= 8) {
    const uint8_t* chunk = file.data() + offset;
    uint32_t size = Le32(chunk + 4);
    size_t left = file.size() - offset - 8;
    if (IdIs(chunk, "fmt ")) {
      // The check against 16 comes before the check against what is left, so a 14-byte "fmt "
      // chunk gives kShortFormat even when it fits in the file.
      if (size < 16) return WavError::kShortFormat;
      if (size > left) return WavError::kTruncated;
      const uint8_t* f = chunk + 8;
      // Only the first 16 bytes are read and any extra ones are skipped with the chunk. A later
      // "fmt " chunk overwrites this one.
      view->format = {Le16(f), Le16(f + 2), Le32(f + 4), Le32(f + 8), Le16(f + 12), Le16(f + 14)};
      have_format = true;
    } else if (IdIs(chunk, "data")) {
      if (!have_format) return WavError::kNoFormat;
      if (size > left) return WavError::kTruncated;
      // The span points into the caller's bytes, so it is valid only while they are. On any error
      // return, data is left untouched, but format may already have been written by an earlier
      // chunk.
      view->data = file.subspan(offset + 8, size);
      return WavError::kOk;
    } else if (size > left) {
      return WavError::kTruncated;
    }
    offset += 8 + size;
    // A pad byte is skipped only if one is there, so odd data at the very end of the file is still
    // accepted.
    if (size % 2 && offset < file.size()) ++offset;  // pad byte
  }
  // The walk ran out without meeting "data": the error is kNoData if a format chunk was seen,
  // otherwise kNoFormat.
  return have_format ? WavError::kNoData : WavError::kNoFormat;
}

std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint32_t data_bytes) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes);
  PutId(out, "RIFF");
  // 36 + data + pad: 4 data bytes give 40, and 3 data bytes also give 40 because of the pad byte.
  // The sum is 32-bit, hence the limit on data_bytes given in the header.
  Put32(out, static_cast<uint32_t>(kHeaderBytes - 8 + data_bytes + data_bytes % 2));
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  // The format chunk is always written as 16 bytes, whatever the format tag is.
  Put32(out, 16);
  Put16(out, format.format_tag);
  Put16(out, format.channels);
  Put32(out, format.samples_per_sec);
  Put32(out, format.avg_bytes_per_sec);
  Put16(out, format.block_align);
  Put16(out, format.bits_per_sample);
  PutId(out, "data");
  // The data size leaves out the pad byte, which is counted only in the RIFF size.
  Put32(out, data_bytes);
  return out;
}

std::vector<uint8_t> BuildWav(const WavFormat& format, std::span<const uint8_t> data) {
  // The largest data allowed keeps 36 + data + pad, and the whole file, within 32 bits; anything
  // longer returns an empty vector instead of a header with wrapped sizes.
  if (data.size() > UINT32_MAX - kHeaderBytes - 1) return {};
  std::vector<uint8_t> out = BuildWavHeader(format, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

}  // namespace cam::audio

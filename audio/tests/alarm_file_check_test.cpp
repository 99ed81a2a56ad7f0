// The alarm sound's file check: what passes, what is too long, and what is not taken as a PCM WAV
// file, on files written for each case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio/alarm_file_check.h"
#include "audio/wav.h"

namespace cam::audio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Appends only the id's characters with no terminator, so "RIFF" adds exactly 4 bytes.
void Put(Bytes& b, const std::string& id) { b.insert(b.end(), id.begin(), id.end()); }
// Little-endian, low byte first: 0x1234 is written as 0x34, 0x12.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// The low half goes first, then the high half, so 8000 (0x1F40) is written as 40 1F 00 00.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}

// "RIFF" ... "fmt " with a format block of fmt_size bytes (8 kHz mono 8-bit unless told), then
// the chunks.
Bytes Wav(uint16_t tag, uint32_t avg_bytes_per_sec, std::vector<Bytes> chunks, uint32_t fmt_size = 16) {
  Bytes b;
  Put(b, "RIFF");
  // The RIFF size stays 0 in every file built here; no case fills it in.
  Put32(b, 0);
  Put(b, "WAVE");
  Put(b, "fmt ");
  // The declared size is written as given even when the block below is not padded to match it.
  // With 0xFFFFFFF0 the data chunk still follows at byte 36.
  Put32(b, fmt_size);
  Put16(b, tag);
  // The 16-byte block is channels 1, rate 8000, the given average, block align 1 and 8 bits. It
  // spans bytes 20..35, so the chunks start at byte 36.
  Put16(b, 1);
  Put32(b, 8000);
  Put32(b, avg_bytes_per_sec);
  Put16(b, 1);
  Put16(b, 8);
  // Pads only for sizes 17..63. With 18 the block ends at byte 38, where the first chunk then
  // begins.
  if (fmt_size > 16 && fmt_size < 64) b.resize(b.size() + fmt_size - 16);
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// Id, 32-bit size, then that many zero bytes. Chunk("LIST", 4) takes 12 bytes (36..47), so a
// following "data" starts at byte 48; with a 2-byte LIST it starts at byte 46.
Bytes Chunk(const std::string& id, size_t size) {
  Bytes b;
  Put(b, id);
  Put32(b, uint32_t(size));
  b.resize(b.size() + size);
  return b;
}

// A "data" id whose byte count says `seconds` at 8000 bytes per second; the samples are not there.
Bytes DataClaiming(uint32_t seconds) {
  // Only 8 bytes: DataClaiming(12) states 96000 bytes while the file ends right after the count.
  Bytes b;
  Put(b, "data");
  Put32(b, seconds * 8000);
  return b;
}

// Mono, 8 kHz, 8-bit, so seconds are sample_bytes / 8000: 79200 is 9.9 s and 80000 is 10 s.
Bytes Pcm(size_t sample_bytes) { return BuildWav(PcmFormat(1, 8000, 8), Bytes(sample_bytes, 0x80)); }

// Keeps the first n bytes; an n past the end would pad with zeros instead.
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

class AlarmFileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id, so separate test processes write to separate folders; TearDown removes
    // the whole folder.
    dir_ = fs::temp_directory_path() / ("alarm_check_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const Bytes& b) {
    // A counter numbers the files case1.wav, case2.wav and so on, so no case overwrites another
    // within a test.
    const fs::path p = dir_ / ("case" + std::to_string(++files_) + ".wav");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned and checked.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p.string();
  }
  fs::path dir_;
  int files_ = 0;
};

TEST_F(AlarmFileCheck, FilesAndTheirAnswers) {
  struct Case {
    const char* what;
    Bytes file;
    int expected;
  } cases[] = {
      {"9.9 s of PCM counts as 9 whole seconds", Pcm(79200), kAlarmFileOk},
      {"exactly 10 s", Pcm(80000), kAlarmFileTooLong},
      {"an empty data chunk (the smallest whole file)", Pcm(0), kAlarmFileOk},
      {"compressed, however short", Wav(0x11, 8000, {Chunk("data", 80)}), kAlarmFileNotPcmWav},
      {"39 bytes that start like a WAV file", Cut(Pcm(100), 39), kAlarmFileNotPcmWav},
      {"\"data\" as the last 4 bytes read, without its count", Cut(Pcm(100), 40), kAlarmFileNotPcmWav},
      {"not RIFF", [] { Bytes b = Pcm(100); b[3] = 'X'; return b; }(), kAlarmFileNotPcmWav},
      {"no \"fmt \" at byte 12", [] { Bytes b = Pcm(100); b[12] = 'F'; return b; }(), kAlarmFileNotPcmWav},
      {"an average of 0 bytes per second", Wav(1, 0, {Chunk("data", 8)}), kAlarmFileNotPcmWav},
      {"\"data\" after a 4-byte chunk is on the steps", Wav(1, 8000, {Chunk("LIST", 4), Chunk("data", 8)}),
       kAlarmFileOk},
      {"\"data\" after a 2-byte chunk falls between the steps",
       Wav(1, 8000, {Chunk("LIST", 2), Chunk("data", 8)}), kAlarmFileNotPcmWav},
      {"an 18-byte format block: the search starts at byte 38", Wav(1, 8000, {DataClaiming(3)}, 18),
       kAlarmFileOk},
      {"only the count is read, not the samples", Wav(1, 8000, {DataClaiming(12)}), kAlarmFileTooLong},
      {"\"data\" beyond the first 5120 bytes", Wav(1, 8000, {Chunk("LIST", 5120), Chunk("data", 8)}),
       kAlarmFileNotPcmWav},
      {"a format block size near 4 GiB", Wav(1, 8000, {Chunk("data", 8)}, 0xFFFFFFF0u), kAlarmFileNotPcmWav},
      {"no data chunk", Wav(1, 8000, {Chunk("LIST", 40)}), kAlarmFileNotPcmWav},
  };
  // Each case is judged twice, from the written file and from the same bytes in memory, and both
  // answers must match.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAlarmSoundFile(Write(c.file)), c.expected) << c.what;
    EXPECT_EQ(CheckAlarmSoundHead(c.file, c.file.size()), c.expected) << c.what << " (bytes)";
  }
}

TEST_F(AlarmFileCheck, PathsThatAreNoReadableFile) {
  const std::string fifo = (dir_ / "pipe.wav").string();
  // A FIFO with no writer; CheckAlarmSoundFile must return instead of blocking on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = Write(Pcm(100));
  ::chmod(unreadable.c_str(), 0);
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty path", ""},
      {"missing file", (dir_ / "missing.wav").string()},
      {"a folder", dir_.string()},
      {"a named pipe (no writer: must not wait for one)", fifo},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckAlarmSoundFile(c.path), kAlarmFileNotPcmWav) << c.what;
  // Root ignores the mode-0 permission, so the unreadable case is checked only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(CheckAlarmSoundFile(unreadable), kAlarmFileNotPcmWav) << "no read permission";
  }
}

}  // namespace
}  // namespace cam::audio

// Fuzzes the alarm sound's file check with a file's first bytes and a size taken from the input:
// it must stay inside the bytes, answer 0, -1 or -2, and give a truncated file the answer of its
// first 5120 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/alarm_file_check.h"

using namespace cam::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks how much larger the file claims to be than the bytes at hand.
  const std::uint64_t extra = std::uint64_t(data[0]) << 8;
  const std::span<const std::uint8_t> head(data + 1, size - 1);
  const int answer = CheckAlarmSoundHead(head, head.size() + extra);
  if (answer != kAlarmFileOk && answer != kAlarmFileNotPcmWav && answer != kAlarmFileTooLong) std::abort();
  if (head.size() > 5120 && CheckAlarmSoundHead(head.first(5120), head.size() + extra) != answer) std::abort();
  return 0;
}

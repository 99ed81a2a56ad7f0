#pragma once
// Whether a WAV file may be the live view's alarm sound: a RIFF/WAVE file in PCM form that plays
// for less than 10 seconds. The settings dialog checks the chosen file before saving it, and
// `camtool alarm check` reports the same answer. Only the file's first 5120 bytes are looked at,
// in the layout the alarm player expects:
//
//   0-3 "RIFF", 8-11 "WAVE", 12-15 "fmt ", 16-19 format block size, 20-21 format tag (1 PCM),
//   28-31 average bytes per second; the "data" id is looked for in 4-byte steps from byte 36 (a
//   format block of up to 16 bytes) or from 20 + the format block size, and is followed by the
//   samples' byte count.
//
// Any thread; nothing is kept between calls.
#include <cstdint>
#include <span>
#include <string>

namespace cam::audio {

inline constexpr int kAlarmFileOk = 0;
inline constexpr int kAlarmFileNotPcmWav = -1;  // unreadable, not RIFF/WAVE/PCM, no "data" found
inline constexpr int kAlarmFileTooLong = -2;    // 10 seconds or more (whole seconds)

// Opens a regular file (an empty path, a folder, a device or a pipe gives -1) and checks it.
int CheckAlarmSoundFile(const std::string& path);

// The same rules on a file's first bytes (at most the first 5120 are looked at) and its size.
int CheckAlarmSoundHead(std::span<const uint8_t> head, uint64_t file_size);

}  // namespace cam::audio

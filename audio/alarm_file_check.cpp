#include "audio/alarm_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/wav.h"

namespace cam::audio {
namespace {

constexpr uint64_t kMinFileBytes = 40;
constexpr size_t kHeadBytes = 5120;
constexpr uint32_t kMaxSeconds = 10;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool IdAt(std::span<const uint8_t> b, size_t at, const char (&id)[5]) {
  return at + 4 <= b.size() && std::memcmp(b.data() + at, id, 4) == 0;
}

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int CheckAlarmSoundHead(std::span<const uint8_t> head, uint64_t file_size) {
  if (file_size < kMinFileBytes || head.size() < kMinFileBytes) return kAlarmFileNotPcmWav;
  if (head.size() > kHeadBytes) head = head.first(kHeadBytes);
  if (!IdAt(head, 0, "RIFF") || !IdAt(head, 8, "WAVE") || !IdAt(head, 12, "fmt ")) return kAlarmFileNotPcmWav;
  if ((head[20] | (head[21] << 8)) != kWavFormatPcm) return kAlarmFileNotPcmWav;

  // 64-bit: a format block size near 4 GiB must not wrap the start back into the bytes read.
  const uint64_t format_size = Le32(&head[16]);
  uint64_t at = format_size < 17 ? 36 : 20 + format_size;
  for (; at + 4 <= head.size(); at += 4) {
    if (!IdAt(head, size_t(at), "data")) continue;
    if (at + 8 > head.size()) return kAlarmFileNotPcmWav;  // the byte count was not read
    const uint32_t data_bytes = Le32(&head[size_t(at) + 4]);
    const uint32_t bytes_per_second = Le32(&head[28]);
    if (bytes_per_second == 0) return kAlarmFileNotPcmWav;
    return data_bytes / bytes_per_second < kMaxSeconds ? kAlarmFileOk : kAlarmFileTooLong;
  }
  return kAlarmFileNotPcmWav;
}

int CheckAlarmSoundFile(const std::string& path) {
  if (path.empty()) return kAlarmFileNotPcmWav;
  // Non-blocking so that a named pipe given as the path cannot hang the caller.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return kAlarmFileNotPcmWav;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAlarmFileNotPcmWav;
  const uint64_t size = uint64_t(st.st_size);
  if (size < kMinFileBytes) return kAlarmFileNotPcmWav;

  std::vector<uint8_t> head(size < kHeadBytes ? size_t(size) : kHeadBytes);
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(file.fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kAlarmFileNotPcmWav;
    if (n == 0) break;  // the file shrank meanwhile
    got += size_t(n);
  }
  if (got == 0) return kAlarmFileNotPcmWav;
  head.resize(got);
  return CheckAlarmSoundHead(head, size);
}

}  // namespace cam::audio

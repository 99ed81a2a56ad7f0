// The audio page's pieces: the code stream sent down (a tone or a looped WAV through the G.726
// encoder), the part texts, and the record of what clients upload. The page itself
// (Simulator::Impl::audio_page in audio.cpp) runs on its connection's thread; the record is
// shared by every audio connection and the public API, under its own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/g726.h"
#include "sim.h"

namespace cam::sim {

// One connection's codes: 8 kHz PCM from a tone (phase kept from call to call) or a looped WAV,
// encoded with the connection's own encoder so that a decoder starting with the connection
// follows it.
class CodeStream {
 public:
  CodeStream(std::shared_ptr<const std::vector<std::int16_t>> wav, int level)
      : wav_(std::move(wav)), level_(level) {}
  // The next `bytes` code bytes (2 samples each) of a tone of `tone_hz` (0: silence), or of the
  // WAV when there is one.
  std::string next(std::size_t bytes, int tone_hz);

 private:
  std::shared_ptr<const std::vector<std::int16_t>> wav_;
  int level_;
  double phase_ = 0;  // in cycles, 0..1
  std::size_t wav_at_ = 0;
  audio::G726Encoder encoder_;
  std::vector<std::uint8_t> pcm_;
};

// "--myboundary" CR LF "Content-Type: audio/g726-32" CR LF "Content-Length: N" CR LF, the
// optional "x-Permission=..." and "x-Control=..." lines, CR LF, the codes, CR LF.
std::string audio_part(std::string_view codes, std::string_view permission,
                       std::string_view control);
// The one part header of raw mode; bare codes follow.
std::string_view raw_audio_head();

// Reads an 8 kHz 16-bit mono PCM WAV into samples; nullopt with *error otherwise.
std::optional<std::vector<std::int16_t>> load_audio_wav(const std::string& path,
                                                        std::string* error);

// What every audio connection uploaded: per connection the latest `limit` bytes in memory, and
// every byte appended to a file when one is open.
class UploadRecord {
 public:
  explicit UploadRecord(std::size_t limit) : limit_(limit) {}
  ~UploadRecord();  // closes the file
  // Takes the file to append to (owned from here on; null: memory only).
  void set_file(std::FILE* file);
  UploadRecord(const UploadRecord&) = delete;
  UploadRecord& operator=(const UploadRecord&) = delete;

  void begin(std::uint64_t connection);
  void append(std::uint64_t connection, std::string_view bytes);
  void end(std::uint64_t connection);

  std::vector<AudioUpload> uploads() const;
  void clear();
  bool wait_for(std::size_t bytes, std::chrono::milliseconds timeout) const;

 private:
  AudioUpload* find(std::uint64_t connection);  // under mu_

  const std::size_t limit_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::list<AudioUpload> uploads_;  // guarded by mu_; codes may grow to limit + limit / 4
  std::uint64_t total_ = 0;         // guarded by mu_: bytes since the last clear
  std::FILE* file_ = nullptr;       // guarded by mu_
};

}  // namespace cam::sim

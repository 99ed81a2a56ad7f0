// The camera's audio page "/nphAudio": G.726 parts paced in real time down the connection, and
// whatever the client writes after its request recorded as uploaded codes. One connection's
// thread does both: it sleeps in poll until the next part is due or upload bytes arrive.
#include "audio.h"

#include <poll.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

#include "audio/wav.h"
#include "server.h"

namespace cam::sim {

// ---------------------------------------------------------------------------------------------
// Codes and parts

std::string CodeStream::next(std::size_t bytes, int tone_hz) {
  // Each code byte carries two samples, and each PCM sample is two bytes. For example, 160 bytes
  // give 320 samples and 640 PCM bytes.
  const std::size_t samples = bytes * 2;
  pcm_.resize(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    int v = 0;
    // A loaded WAV takes precedence over the tone, and wav_at_ wraps so the file loops without a
    // gap.
    if (wav_ && !wav_->empty()) {
      v = (*wav_)[wav_at_];
      wav_at_ = (wav_at_ + 1) % wav_->size();
    } else if (tone_hz > 0 && tone_hz < 4000) {
      v = static_cast<int>(std::lround(level_ * std::sin(2 * std::numbers::pi * phase_)));
      // The phase advances tone/8000 cycles per sample; 1000 Hz gives 0.125, which is 8 samples
      // per cycle. floor keeps it in 0..1 so it does not grow across calls.
      phase_ += tone_hz / 8000.0;
      phase_ -= std::floor(phase_);
    }
    // Samples are stored little-endian, low byte first.
    pcm_[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    pcm_[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  std::string codes(bytes, '\0');
  // The encoder is a member, so its state carries from one call to the next and the codes form one
  // continuous stream.
  encoder_.Encode(pcm_, {reinterpret_cast<std::uint8_t*>(codes.data()), codes.size()});
  return codes;
}

std::string audio_part(std::string_view codes, std::string_view permission,
                       std::string_view control) {
  // Content-Length counts the code bytes only, not the CR LF that closes the part.
  std::string part = "--myboundary\r\nContent-Type: audio/g726-32\r\nContent-Length: ";
  part += std::to_string(codes.size());
  part += "\r\n";
  // Empty permission or control strings leave their lines out entirely.
  if (!permission.empty()) part += "x-Permission=" + std::string(permission) + "\r\n";
  if (!control.empty()) part += "x-Control=" + std::string(control) + "\r\n";
  part += "\r\n";
  part += codes;
  part += "\r\n";
  return part;
}

std::string_view raw_audio_head() { return "--myboundary\r\nContent-Type: audio/g726\r\n\r\n"; }

std::optional<std::vector<std::int16_t>> load_audio_wav(const std::string& path,
                                                        std::string* error) {
  auto fail = [&](std::string text) -> std::optional<std::vector<std::int16_t>> {
    if (error) *error = path + ": " + text;
    return std::nullopt;
  };
  std::ifstream file(path, std::ios::binary);
  // errno is read right after the failed open to explain why.
  if (!file) return fail(std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  audio::WavView view;
  if (audio::WavError e = audio::ParseWav(bytes, &view); e != audio::WavError::kOk)
    return fail(audio::WavErrorText(e));
  const audio::WavFormat& f = view.format;
  // Anything other than 8 kHz, 16-bit, mono PCM is refused rather than converted.
  if (f.format_tag != audio::kWavFormatPcm || f.channels != 1 || f.samples_per_sec != 8000 ||
      f.bits_per_sample != 16)
    return fail("not 8 kHz 16-bit mono PCM");
  // With fewer than two bytes there is no whole sample. An odd trailing byte is dropped by the /2.
  if (view.data.size() < 2) return fail("no samples");
  std::vector<std::int16_t> samples(view.data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(view.data[2 * i] | (view.data[2 * i + 1] << 8));
  return samples;
}

// ---------------------------------------------------------------------------------------------
// Upload record

UploadRecord::~UploadRecord() {
  if (file_) std::fclose(file_);
}

void UploadRecord::set_file(std::FILE* file) {
  std::lock_guard lock(mu_);
  // Replacing the file closes the previous one, since the record owns it.
  if (file_) std::fclose(file_);
  file_ = file;
}

AudioUpload* UploadRecord::find(std::uint64_t connection) {
  for (AudioUpload& u : uploads_)
    if (u.connection == connection) return &u;
  return nullptr;
}

void UploadRecord::begin(std::uint64_t connection) {
  std::lock_guard lock(mu_);
  // A repeated begin leaves the existing entry as it is.
  if (!find(connection)) uploads_.push_back({connection, {}, 0, true});
}

void UploadRecord::append(std::uint64_t connection, std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    AudioUpload* u = find(connection);
    // An append with no begin still creates an open entry for that connection.
    if (!u) u = &uploads_.emplace_back(AudioUpload{connection, {}, 0, true});
    u->codes.append(bytes);
    // Trimmed in steps of a quarter of the limit, so that a long upload is not moved per piece.
    if (u->codes.size() > limit_ + limit_ / 4) u->codes.erase(0, u->codes.size() - limit_);
    // total counts every byte appended, including bytes later trimmed from codes.
    u->total += bytes.size();
    total_ += bytes.size();
    if (file_) {
      // Every byte goes to the file, and it is flushed each time so the file is current while the
      // upload runs.
      std::fwrite(bytes.data(), 1, bytes.size(), file_);
      std::fflush(file_);
    }
  }
  // The notify runs after the lock is released, so woken waiters do not block on it.
  cv_.notify_all();
}

void UploadRecord::end(std::uint64_t connection) {
  std::lock_guard lock(mu_);
  if (AudioUpload* u = find(connection)) u->open = false;
}

std::vector<AudioUpload> UploadRecord::uploads() const {
  std::lock_guard lock(mu_);
  std::vector<AudioUpload> out(uploads_.begin(), uploads_.end());
  for (AudioUpload& u : out)
    if (u.codes.size() > limit_) u.codes.erase(0, u.codes.size() - limit_);
  return out;
}

void UploadRecord::clear() {
  std::lock_guard lock(mu_);
  // Closed entries are dropped, while open ones stay but are emptied so their connections keep
  // recording.
  uploads_.remove_if([](const AudioUpload& u) { return !u.open; });
  for (AudioUpload& u : uploads_) {
    u.codes.clear();
    u.total = 0;
  }
  total_ = 0;
}

bool UploadRecord::wait_for(std::size_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Returns true if total_ reached `bytes` before the timeout, counting from the last clear.
  return cv_.wait_for(lock, timeout, [&] { return total_ >= bytes; });
}

// ---------------------------------------------------------------------------------------------
// The page

bool Simulator::Impl::audio_page(Transport& transport, ResponseWriter& out,
                                 const Request& request, std::uint64_t connection,
                                 std::string& pending) {
  std::string head = response_head(
      request.minor_version, 200,
      {"Content-Type: multipart/x-mixed-replace;boundary=myboundary", "Cache-Control: no-cache"},
      -1, false);
  // A HEAD request gets the response head and nothing more.
  if (!out.write(head) || request.method == "HEAD") return false;

  // Snapshotting the generation means a one-shot control word sent before this connection opened
  // is not delivered to it.
  std::uint64_t seen_once;
  bool raw;
  {
    std::lock_guard lock(state_mu);
    seen_once = audio_once_generation;
    // raw is read once, so changing it affects only connections opened later.
    raw = audio.raw;
  }
  if (raw && !out.write(raw_audio_head())) return false;

  // The Stream guard marks the upload open and counts the stream, then undoes both on every return
  // path.
  struct Stream {
    Impl& impl;
    std::uint64_t connection;
    Stream(Impl& i, std::uint64_t c) : impl(i), connection(c) {
      impl.uploads.begin(connection);
      ++impl.audio_streams;
    }
    ~Stream() {
      impl.uploads.end(connection);
      --impl.audio_streams;
    }
  } stream(*this, connection);
  // Bytes that arrived after the request, already read into pending, are the first upload bytes.
  if (!pending.empty()) uploads.append(connection, pending);
  pending.clear();

  CodeStream codes(audio_wav, options.audio.tone_level);
  const std::size_t part_bytes = static_cast<std::size_t>(options.audio.part_bytes);
  // Each code byte is two samples at 8 kHz, which is 250 µs. For example, 160 bytes give a 40 ms
  // period.
  const auto period = std::chrono::microseconds(250 * options.audio.part_bytes);
  // due starts at now, so the first part goes out immediately.
  auto due = std::chrono::steady_clock::now();
  char chunk[16384];
  while (!stop_signal.stopped()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= due) {
      std::string permission, control;
      int tone;
      {
        std::lock_guard lock(state_mu);
        permission = audio.permission;
        control = audio.control;
        tone = audio.tone_hz;
        // A new generation replaces the control line of exactly one part on this connection.
        if (audio_once_generation != seen_once) {
          seen_once = audio_once_generation;
          control = audio_once;
        }
      }
      std::string piece = codes.next(part_bytes, tone);
      if (!out.write(raw ? piece : audio_part(piece, permission, control))) return false;
      ++audio_parts;
      // Adding the period to due, rather than to now, keeps the average rate even when a write
      // takes time.
      due += period;
      // A client that fell far behind (a slow link, a drip fault) gets the pace again, no burst.
      const auto after = std::chrono::steady_clock::now();
      if (after - due > std::chrono::seconds(1)) due = after;
      continue;
    }
    // Short waits, so that a stopping server is noticed without its wake-up.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
    pollfd p{transport.fd(), POLLIN, 0};
    // Data already buffered in the transport counts as readable without calling poll.
    int n = transport.buffered() ? 1 : ::poll(&p, 1, static_cast<int>(std::min<long>(wait, 50)));
    if (n < 0 && errno != EINTR) return false;
    // A timeout or EINTR loops back to check whether a part is due.
    if (n <= 0) continue;
    long got = transport.read(chunk, sizeof chunk);
    if (got <= 0) return false;  // the client left
    uploads.append(connection, std::string_view(chunk, static_cast<std::size_t>(got)));
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Public face

void Simulator::set_audio_permission(std::string value) {
  std::lock_guard lock(impl_->state_mu);
  impl_->audio.permission = std::move(value);
}

void Simulator::set_audio_control(std::string value) {
  std::lock_guard lock(impl_->state_mu);
  impl_->audio.control = std::move(value);
}

// Bumping the generation makes each running stream send the word once.
void Simulator::send_audio_control(std::string word) {
  std::lock_guard lock(impl_->state_mu);
  impl_->audio_once = std::move(word);
  ++impl_->audio_once_generation;
}

void Simulator::set_audio_raw(bool raw) {
  std::lock_guard lock(impl_->state_mu);
  impl_->audio.raw = raw;
}

// The tone is read for every part, so a change applies from the next part.
void Simulator::set_audio_tone(int hz) {
  std::lock_guard lock(impl_->state_mu);
  impl_->audio.tone_hz = hz;
}

std::vector<AudioUpload> Simulator::audio_uploads() const { return impl_->uploads.uploads(); }
void Simulator::clear_audio_uploads() { impl_->uploads.clear(); }
bool Simulator::wait_for_upload(std::size_t bytes, std::chrono::milliseconds timeout) const {
  return impl_->uploads.wait_for(bytes, timeout);
}
std::size_t Simulator::active_audio_streams() const { return impl_->audio_streams.load(); }
std::uint64_t Simulator::audio_parts_sent() const { return impl_->audio_parts.load(); }

}  // namespace cam::sim

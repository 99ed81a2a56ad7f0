/*
 * Reads HTTP/1.x answers from a byte channel by their framing, all under one deadline fixed at
 * construction. fill pulls blocks into buffer_ with a timed wait; readHead takes lines from that
 * buffer within line and head limits, then readBody reads by chunking, by Content-Length or until
 * the close, leaving any surplus for takeLeftover. ChunkDecoder keeps its state across calls, so
 * chunks may split anywhere between blocks. readSensorCheckAnswer strings these together and feeds
 * the body's lines to the sensor-check rules; every failure is kept as a kind plus an errno-style
 * number.
 */
#include "camlink/answer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "camlink/errors.h"

namespace cam::camlink {
namespace {

// Read size per fill; the block sits on the stack.
constexpr std::size_t kBlock = 4096;
// Chunk framing may cost more than the data it frames; this much of it is allowed per body byte.
constexpr std::size_t kFramingAllowance = 8;
// Bounds a chunk extension or trailer line, and is added once to the raw-byte limit in readBody.
constexpr std::size_t kMaxChunkLine = 4096;
constexpr std::size_t kMaxBoundary = 70;

// ASCII only, so comparisons don't depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- Head -----------------------------------------------------------------------------------

const std::string* AnswerHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsNoCase(key, name)) return &value;
  return nullptr;
}

// Only the last coding counts: "gzip, chunked" is chunked, "chunked, gzip" is not.
bool AnswerHead::chunked() const {
  const std::string* coding = header("Transfer-Encoding");
  if (coding == nullptr) return false;
  std::string_view last = *coding;
  if (std::size_t comma = last.rfind(','); comma != std::string_view::npos)
    last = last.substr(comma + 1);
  return equalsNoCase(trim(last), "chunked");
}

long long AnswerHead::contentLength() const {
  const std::string* text = header("Content-Length");
  if (text == nullptr) return -1;
  std::string_view digits = trim(*text);
  // At most 15 digits keeps the value below 10^15, far from overflow; signs, inner spaces or any
  // other character give -1, as "12a" does.
  if (digits.empty() || digits.size() > 15) return -1;
  long long value = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return -1;
    value = value * 10 + (d - '0');
  }
  return value;
}

std::string AnswerHead::boundary() const {
  const std::string* type = header("Content-Type");
  if (type == nullptr) return {};
  std::string_view rest = *type;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view item = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    // Parameters without '=' or with another name are skipped, so "multipart/x-mixed-replace;
    // boundary=\"ffmpeg\"" yields ffmpeg.
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trim(item.substr(0, eq)), "boundary"))
      continue;
    std::string_view value = trim(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // A bad boundary ends the search with an empty result instead of trying a later parameter.
    if (value.empty() || value.size() > kMaxBoundary) return {};
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    return std::string(value);
  }
  return {};
}

// ---- Reader ---------------------------------------------------------------------------------

AnswerReader::AnswerReader(ByteChannel& channel, AnswerLimits limits)
    : channel_(channel),
      limits_(limits),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs)) {}

// Returns false so callers can fail and return in one statement; fill's int return turns it into
// 0.
bool AnswerReader::fail(AnswerFailure failure, int error) {
  failure_ = failure;
  error_ = error;
  return false;
}

int AnswerReader::fill() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return fail(AnswerFailure::kTimeout, ETIMEDOUT);
  // Cleared first so a stale errno from earlier code is not reported as this failure.
  errno = 0;
  const int ready = channel_.waitReadable(static_cast<int>(left.count()));
  if (ready == 0) return fail(AnswerFailure::kTimeout, ETIMEDOUT);
  if (ready < 0) return fail(AnswerFailure::kReadError, errno != 0 ? errno : EIO);
  char block[kBlock];
  errno = 0;
  const int n = channel_.read(block, static_cast<int>(sizeof block));
  if (n > 0) {
    buffer_.append(block, static_cast<std::size_t>(n));
    return 1;
  }
  if (n == 0) return fail(AnswerFailure::kClosed, 0);
  // A TLS-level timeout or an ETIMEDOUT read counts as the deadline passing, not as a read error.
  if (n == kTlsTimeout || errno == ETIMEDOUT) return fail(AnswerFailure::kTimeout, ETIMEDOUT);
  return fail(AnswerFailure::kReadError, errno != 0 ? errno : EIO);
}

bool AnswerReader::takeLine(std::string& line) {
  const std::size_t lf = buffer_.find('\n');
  if (lf == std::string::npos) return false;
  std::size_t end = lf;
  if (end > 0 && buffer_[end - 1] == '\r') --end;
  line.assign(buffer_, 0, end);
  buffer_.erase(0, lf + 1);
  // Counts the terminator too, so maxHead covers every byte of the head.
  headBytes_ += lf + 1;
  return true;
}

int AnswerReader::readHead(AnswerHead& head) {
  head = AnswerHead{};
  std::string line;
  bool haveStatus = false;
  for (;;) {
    while (!takeLine(line)) {
      // Checked before each fill, so an unterminated line or head cannot grow past its limit by
      // more than one block.
      if (buffer_.size() > limits_.maxLine || headBytes_ + buffer_.size() > limits_.maxHead) {
        fail(AnswerFailure::kTooLarge, EMSGSIZE);
        return -1;
      }
      if (!fill()) return -1;
    }
    if (line.size() > limits_.maxLine || headBytes_ > limits_.maxHead) {
      fail(AnswerFailure::kTooLarge, EMSGSIZE);
      return -1;
    }
    if (!haveStatus) {
      if (line.empty()) continue;  // stray line ends before the status line
      // "HTTP/1.x SSS reason"
      if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) {
        fail(AnswerFailure::kMalformed, EPROTO);
        return -1;
      }
      // The status is the three digits right after the first space; for "HTTP/1.1 200" the space
      // is at 8 and 8 + 4 = 12 fits the line exactly.
      const std::size_t space = line.find(' ');
      if (space == std::string::npos || space + 4 > line.size()) {
        fail(AnswerFailure::kMalformed, EPROTO);
        return -1;
      }
      int status = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
          fail(AnswerFailure::kMalformed, EPROTO);
          return -1;
        }
        status = status * 10 + (line[i] - '0');
      }
      head.status = status;
      // Only an exact "HTTP/1.0" prefix gives 0; any other version counts as 1.
      head.minorVersion = line.compare(0, 8, "HTTP/1.0") == 0 ? 0 : 1;
      haveStatus = true;
      continue;
    }
    if (line.empty()) return head.status;
    if ((line[0] == ' ' || line[0] == '\t') && !head.headers.empty()) {
      head.headers.back().second += " " + std::string(trim(line));  // folded line
      continue;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon are skipped rather than failing the head.
    if (colon == std::string::npos) continue;
    head.headers.emplace_back(std::string(trim(std::string_view(line).substr(0, colon))),
                              std::string(trim(std::string_view(line).substr(colon + 1))));
  }
}

int AnswerReader::readBody(const AnswerHead& head, std::string& body) {
  body.clear();
  if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304)
    return 0;
  if (head.chunked()) {
    ChunkDecoder decoder;
    std::size_t raw = 0;
    // With default limits: 65,536 x 8 + 4,096 = 528,384 framed bytes at most.
    const std::size_t rawLimit = limits_.maxBody * kFramingAllowance + kMaxChunkLine;
    for (;;) {
      if (!buffer_.empty()) {
        raw += buffer_.size();
        // Decodes the whole buffer in place and keeps only its decoded front; the decoder's state
        // carries any partial chunk into the next block.
        const std::size_t n =
            decoder.decode(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size());
        body.append(buffer_.data(), n);
        buffer_.clear();
      }
      if (decoder.failed()) return fail(AnswerFailure::kMalformed, EPROTO), -1;
      // raw counts framing as well, so a stream made mostly of framing still hits a limit.
      if (body.size() > limits_.maxBody || raw > rawLimit)
        return fail(AnswerFailure::kTooLarge, EMSGSIZE), -1;
      if (decoder.done()) return 0;
      if (!fill()) return -1;
    }
  }
  const long long length = head.contentLength();
  if (length >= 0) {
    // Refused before any read, so an announced oversize body is never buffered.
    if (static_cast<unsigned long long>(length) > limits_.maxBody)
      return fail(AnswerFailure::kTooLarge, EMSGSIZE), -1;
    while (buffer_.size() < static_cast<std::size_t>(length))
      if (!fill()) return -1;
    // Bytes past the length stay in buffer_ for takeLeftover.
    body.assign(buffer_, 0, static_cast<std::size_t>(length));
    buffer_.erase(0, static_cast<std::size_t>(length));
    return 0;
  }
  // Neither: the body ends with the connection.
  for (;;) {
    if (buffer_.size() > limits_.maxBody) return fail(AnswerFailure::kTooLarge, EMSGSIZE), -1;
    if (!fill()) {
      if (failure_ != AnswerFailure::kClosed) return -1;
      // A close is this body's normal end; fail(kClosed) left error_ at 0, and clearing the kind
      // makes the read a success.
      failure_ = AnswerFailure::kNone;
      body = std::move(buffer_);
      buffer_.clear();
      return 0;
    }
  }
}

std::string AnswerReader::takeLeftover() {
  std::string rest = std::move(buffer_);
  // A moved-from string's contents are unspecified, so it is emptied explicitly.
  buffer_.clear();
  return rest;
}

// ---- Chunks ---------------------------------------------------------------------------------

std::size_t ChunkDecoder::decode(std::uint8_t* data, std::size_t length) {
  std::size_t out = 0;
  // Zero remaining after the size line means the last chunk, so trailers follow; remaining_ is
  // always 0 again before the next size line.
  auto sizeLineDone = [&] {
    digits_ = 0;
    lineBytes_ = 0;
    trailerLineEmpty_ = true;
    state_ = remaining_ == 0 ? State::kTrailer : State::kData;
  };
  for (std::size_t i = 0; i < length && state_ != State::kDone && state_ != State::kFailed;) {
    const std::uint8_t c = data[i];
    switch (state_) {
      case State::kSize: {
        const int v = hexValue(c);
        if (v >= 0) {
          // Up to 15 hex digits keeps remaining_ below 16^15 = 2^60, within 64 bits.
          if (++digits_ > 15) {
            state_ = State::kFailed;
            // Failing states break without advancing i; the loop condition then stops.
            break;
          }
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
        } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
          state_ = State::kExtension;
          lineBytes_ = 0;
        } else if (digits_ > 0 && c == '\r') {
          state_ = State::kSizeLf;
        } else if (digits_ > 0 && c == '\n') {
          // A bare LF after the size is accepted like CR LF.
          sizeLineDone();
        } else {
          state_ = State::kFailed;
          break;
        }
        ++i;
        break;
      }
      case State::kExtension:
        if (c == '\n') sizeLineDone();
        else if (++lineBytes_ > kMaxChunkLine) state_ = State::kFailed;
        ++i;
        break;
      case State::kSizeLf:
        if (c != '\n') {
          state_ = State::kFailed;
          break;
        }
        sizeLineDone();
        ++i;
        break;
      case State::kData: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, length - i));
        // memmove because output and input share the buffer; out never passes i, so no unread byte
        // is overwritten. Example: "5\r\nhello\r\n0\r\n\r\n" moves hello to the front, returns 5
        // and ends in kDone.
        std::memmove(data + out, data + i, take);
        out += take;
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c == '\r') state_ = State::kDataLf;
        else if (c == '\n') state_ = State::kSize;
        else {
          state_ = State::kFailed;
          break;
        }
        ++i;
        break;
      case State::kDataLf:
        if (c != '\n') {
          state_ = State::kFailed;
          break;
        }
        state_ = State::kSize;
        ++i;
        break;
      case State::kTrailer:
        if (c == '\n') {
          // CR is ignored, so a "\r\n" line counts as empty and ends the body.
          if (trailerLineEmpty_) state_ = State::kDone;
          trailerLineEmpty_ = true;
          lineBytes_ = 0;
        } else if (c != '\r') {
          trailerLineEmpty_ = false;
          if (++lineBytes_ > kMaxChunkLine) state_ = State::kFailed;
        }
        ++i;
        break;
      case State::kDone:
      case State::kFailed: break;
    }
  }
  return out;
}

// ---- Sensor check ---------------------------------------------------------------------------

int readSensorCheckAnswer(ByteChannel& channel, SensorCheckReply& reply, AnswerLimits limits,
                          AnswerFailure* failure, int* error) {
  AnswerReader reader(channel, limits);
  AnswerHead head;
  const int status = reader.readHead(head);
  if (status >= 0) {
    // The 404 mark comes from the head alone, before and regardless of the body.
    if (status == 404) reply.noAlarmSupport = 255;
    std::string body;
    // What arrived before a body failure still counts, as line by line it would.
    const bool whole = reader.readBody(head, body) == 0;
    if (!whole) body += reader.takeLeftover();
    std::string_view rest = body;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      // When the body was complete, a last line without LF still counts.
      if (lf == std::string_view::npos && !whole) break;  // a cut last line
      std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) break;
      applySensorCheckLine(line, reply);
    }
    // Runs for every readable head, even when the body failed.
    finishSensorCheck(reply);
  }
  // Written on every path; after a complete read they hold kNone and 0.
  if (failure) *failure = reader.failure();
  if (error) *error = reader.error();
  return status;
}

}  // namespace cam::camlink

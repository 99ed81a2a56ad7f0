// HTTP/1.x answers read by their framing: a bounded head read in blocks, then a body that ends
// by its Content-Length, by its last chunk, or by the close, all within a deadline. A server
// or proxy that keeps the connection alive (or stops sending) thus never leaves the reader
// waiting for a close. Also the chunk decoder for a chunked stream and the boundary a
// multipart answer names. Runs on whichever thread owns the channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camlink/channel.h"
#include "camlink/reply.h"

namespace cam::camlink {

struct AnswerLimits {
  std::size_t maxLine = 8192;         // one status or header line
  std::size_t maxHead = 65536;        // status line and every header line together
  std::size_t maxBody = 65536;        // a text body read whole (sensor check, error pages)
  int timeoutMs = kReadTimeoutMs;     // head and body together
};

// Failures of the reader, kept with an errno-style number in AnswerReader::error().
enum class AnswerFailure {
  kNone,
  kClosed,     // the peer closed before the head (or the framed body) was complete
  kTimeout,    // the deadline passed (ETIMEDOUT)
  kTooLarge,   // a line, the head or the body outgrew its limit (EMSGSIZE)
  kMalformed,  // not an HTTP status line, or bad chunk framing (EPROTO)
  kReadError,  // the channel failed (its own error number, or EIO)
};

struct AnswerHead {
  int status = -1;
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;

  // Case-insensitive; the first header of that name.
  const std::string* header(std::string_view name) const;
  bool chunked() const;                 // Transfer-Encoding ends in "chunked"
  long long contentLength() const;      // -1 when absent or not a number
  // The boundary named by a multipart Content-Type ("boundary=ffmpeg"), quotes removed;
  // empty when there is none.
  std::string boundary() const;
};

class AnswerReader {
 public:
  explicit AnswerReader(ByteChannel& channel, AnswerLimits limits = {});

  // Reads the status line and header lines. The status (>= 0), or -1 (failure() says why).
  int readHead(AnswerHead& head);
  // Reads the body the head announces, de-chunked, into body. 0, or -1. A body without
  // length or chunking ends with the close; a 204, 304 or 1xx answer has none.
  int readBody(const AnswerHead& head, std::string& body);

  // Bytes read past the head that belong to the body (the stream's first bytes).
  std::string takeLeftover();

  AnswerFailure failure() const { return failure_; }
  int error() const { return error_; }  // ETIMEDOUT, EMSGSIZE, EPROTO, ECONNRESET, ...

 private:
  // Reads more into buffer_; false on failure (failure_ set) or close (when closeIsError).
  int fill();
  bool fail(AnswerFailure failure, int error);
  // One line from buffer_ (LF or CR LF cut), or false when more bytes are needed.
  bool takeLine(std::string& line);

  ByteChannel& channel_;
  AnswerLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;
  std::size_t headBytes_ = 0;
  AnswerFailure failure_ = AnswerFailure::kNone;
  int error_ = 0;
};

// Undoes chunked transfer coding in place, piece by piece as the bytes arrive. Chunk sizes,
// extensions and trailers are bounded; the zero-size chunk ends the body.
class ChunkDecoder {
 public:
  // Decodes data[0, length) in place; returns how many body bytes now stand at its front.
  std::size_t decode(std::uint8_t* data, std::size_t length);
  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kFailed; }

 private:
  enum class State { kSize, kExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kDone, kFailed };
  State state_ = State::kSize;
  std::uint64_t remaining_ = 0;
  int digits_ = 0;
  std::size_t lineBytes_ = 0;  // extension or trailer line length so far
  bool trailerLineEmpty_ = true;
};

// The sensor check's answer read by its framing: the status, then the body's lines under the
// sensor-check rules (up to an empty line). The status, or -1 when the head cannot be read
// (failure and error in *reader after the call).
int readSensorCheckAnswer(ByteChannel& channel, SensorCheckReply& reply,
                          AnswerLimits limits = {}, AnswerFailure* failure = nullptr,
                          int* error = nullptr);

}  // namespace cam::camlink

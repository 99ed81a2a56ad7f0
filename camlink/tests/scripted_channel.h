// A ByteChannel for tests: reads come from a script of chunks (each read returns at most
// the rest of the current chunk), writes are collected and may be cut short or fail.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camlink/channel.h"

namespace cam::camlink::test {

class ScriptedChannel : public ByteChannel {
 public:
  explicit ScriptedChannel(std::vector<std::string> chunks = {}, int endResult = 0)
      : chunks_(std::move(chunks)), endResult_(endResult) {}

  int read(void* buffer, int size) override {
    ++reads;
    while (next_ < chunks_.size() && offset_ == chunks_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == chunks_.size()) return endResult_;
    const std::string& chunk = chunks_[next_];
    int n = static_cast<int>(std::min<std::size_t>(size, chunk.size() - offset_));
    std::memcpy(buffer, chunk.data() + offset_, n);
    offset_ += n;
    return n;
  }

  int write(const void* data, int length) override {
    if (failAfter >= 0 && static_cast<int>(written.size()) >= failAfter) return -1;
    int n = maxWrite > 0 ? std::min(length, maxWrite) : length;
    written.append(static_cast<const char*>(data), n);
    ++writes;
    return n;
  }

  // Bytes not yet read.
  std::string unread() const {
    std::string rest;
    for (std::size_t i = next_; i < chunks_.size(); ++i)
      rest += chunks_[i].substr(i == next_ ? offset_ : 0);
    return rest;
  }

  std::string written;
  int maxWrite = 0;    // > 0: each write takes at most this many bytes
  int failAfter = -1;  // >= 0: writes fail once this many bytes were taken
  int reads = 0;
  int writes = 0;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
  int endResult_;
};

}  // namespace cam::camlink::test

#pragma once
// A channel that hands the fuzzer's bytes out in pieces of a fixed size, as a camera's answer
// arrives over the network, for the reader fuzz targets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camlink/camlink.h"

namespace cam::camlink {

class PieceChannel : public ByteChannel {
 public:
  PieceChannel(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  int read(void* buffer, int want) override {
    if (offset_ == size_) return 0;
    std::size_t n = std::min({static_cast<std::size_t>(want), piece_, size_ - offset_});
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  int write(const void*, int length) override { return length; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

}  // namespace cam::camlink

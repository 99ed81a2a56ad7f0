// The G.726 packing conversion: RFC 3551 order (first code word in the low bits) to the
// high-bits-first order the stream decoder reads, and back.
#include <gtest/gtest.h>

#include <vector>

#include "g726_pack.h"

namespace {

struct Case {
  int bits;
  std::vector<uint8_t> lsb_first, msb_first;
};

TEST(G726Pack, ConvertsBothWaysForEveryCodeSize) {
  const Case cases[] = {
      {4, {0x21, 0xA5, 0x0F}, {0x12, 0x5A, 0xF0}},
      {2, {0x39}, {0x6C}},                           // codes 1 2 3 0
      {3, {0xD1, 0x58, 0x1F}, {0x29, 0xCB, 0xB8}},   // codes 1 2 3 4 5 6 7 0
      {5, {0x41, 0x0C, 0x00, 0x00, 0x00}, {0x08, 0x86, 0x00, 0x00, 0x00}},  // codes 1 2 3 0 0 0 0 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> out(c.lsb_first.size());
    ASSERT_TRUE(cam::rs::RepackG726(c.lsb_first.data(), out.size(), c.bits, true, out.data()));
    EXPECT_EQ(out, c.msb_first);
    ASSERT_TRUE(cam::rs::RepackG726(c.msb_first.data(), out.size(), c.bits, false, out.data()));
    EXPECT_EQ(out, c.lsb_first);
    std::vector<uint8_t> in_place = c.lsb_first;  // the library converts packets where they lie
    ASSERT_TRUE(cam::rs::RepackG726(in_place.data(), in_place.size(), c.bits, true, in_place.data()));
    EXPECT_EQ(in_place, c.msb_first);
  }
}

TEST(G726Pack, RefusesCodeSizesOutsideTwoToFive) {
  uint8_t byte = 0x5A;
  for (int bits : {0, 1, 6, 8}) {
    EXPECT_FALSE(cam::rs::RepackG726(&byte, 1, bits, true, &byte));
    EXPECT_EQ(byte, 0x5A);
  }
}

}  // namespace

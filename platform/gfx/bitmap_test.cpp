/*
 * Checks the bitmap against the DIB layout: header fields, row stride and block order for several
 * sizes, where picture rows land in memory for positive and negative heights, which sizes and
 * coordinates are refused, and how 8-bit pixels read and write through the colour table.
 */
#include "platform/gfx/bitmap.h"

#include <gtest/gtest.h>

#include <climits>

namespace cam::gfx {
namespace {

TEST(GfxBitmap, HeaderAndStrideFollowTheDibLayout) {
    struct Case {
        int width, height, bits;
        size_t stride;
    };
    // Stride is bits × width rounded up to whole 32-bit words: 321 × 24 = 7704 bits, (7704 + 31) /
    // 32 = 241 words, 964 bytes; 5 × 8 = 40 bits gives 2 words, 8 bytes; 4 × 24 = 96 bits needs no
    // padding.
    for (Case c : {Case{3, 2, 24, 12}, Case{321, 240, 24, 964}, Case{4, 3, 24, 12}, Case{1, 5, 8, 4}, Case{5, 1, 8, 8}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        auto b = Bitmap::create(c.width, c.height, c.bits);
        ASSERT_TRUE(b);
        const DibHeader& h = b->header();
        EXPECT_EQ(h.size, 40u);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.planes, 1);
        EXPECT_EQ(h.bit_count, c.bits);
        EXPECT_EQ(h.compression, 0u);
        EXPECT_EQ(b->stride(), c.stride);
        EXPECT_EQ(h.image_size, c.stride * size_t(c.height));
        size_t table = c.bits == 8 ? 256 : 0;
        EXPECT_EQ(h.colors_used, table);
        EXPECT_EQ(b->color_table().size(), table);
        // One block: header, colour table, pixels, in that order.
        EXPECT_EQ(b->block().size(), 40 + table * 4 + h.image_size);
        // For 8-bit the pixels start 40 + 256 × 4 = 1064 bytes into the block; for 24-bit they
        // follow the header directly.
        EXPECT_EQ(reinterpret_cast<const std::byte*>(b->bits().data()), b->block().data() + 40 + table * 4);
    }
}

TEST(GfxBitmap, RowsAreBottomUpForPositiveHeights) {
    auto up = Bitmap::create(3, 2, 24);
    ASSERT_TRUE(up);
    up->set_pixel(0, 0, rgb(0x11, 0x22, 0x33));  // top-left of the picture
    // It is the last row in memory, stored blue, green, red.
    EXPECT_EQ(up->bits()[12], 0x33);
    EXPECT_EQ(up->bits()[13], 0x22);
    EXPECT_EQ(up->bits()[14], 0x11);
    EXPECT_EQ(up->scanline(0).data(), up->bits().data() + 12);
    // Nine bytes are three pixels of three bytes; the three padding bytes are not part of the
    // scanline.
    EXPECT_EQ(up->scanline(0).size(), 9u);
    EXPECT_EQ(up->pixel(0, 0), rgb(0x11, 0x22, 0x33));

    auto down = Bitmap::create(3, -2, 24);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->bottom_up());
    EXPECT_EQ(down->height(), 2);
    EXPECT_EQ(down->scanline(0).data(), down->bits().data());
}

TEST(GfxBitmap, BadSizesAndOutOfRangeAccessAreRefused) {
    EXPECT_FALSE(Bitmap::create(4, 4, 16));
    EXPECT_FALSE(Bitmap::create(4, 4, 32));
    EXPECT_FALSE(Bitmap::create(0, 4, 24));
    EXPECT_FALSE(Bitmap::create(4, 0, 24));
    EXPECT_FALSE(Bitmap::create(-4, 4, 24));
    EXPECT_FALSE(Bitmap::create(Bitmap::kMaxSide + 1, 4, 24));
    // INT_MIN has no positive counterpart, and INT_MAX × INT_MAX would overflow any size
    // computation; both must be refused.
    EXPECT_FALSE(Bitmap::create(4, INT_MIN, 24));
    EXPECT_FALSE(Bitmap::create(INT_MAX, INT_MAX, 24));

    auto b = Bitmap::create(2, 2, 24);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->scanline(-1).empty());
    EXPECT_TRUE(b->scanline(2).empty());
    // Column 2 is one past the last column of a 2-wide picture.
    EXPECT_FALSE(b->set_pixel(2, 0, 0xFFFFFF));
    EXPECT_FALSE(b->set_pixel(0, -1, 0xFFFFFF));
    EXPECT_EQ(b->pixel(-1, 0), 0u);
    for (uint8_t byte : b->bits()) EXPECT_EQ(byte, 0);  // starts zero-filled; nothing was written
}

TEST(GfxBitmap, EightBitPixelsGoThroughTheColourTable) {
    auto b = Bitmap::create(2, 1, PixelFormat::Indexed8);
    ASSERT_TRUE(b);
    // The table starts as the grey ramp used for greyscale frames.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(b->color_table()[size_t(i)], rgb(uint8_t(i), uint8_t(i), uint8_t(i)));
    b->color_table()[7] = rgb(200, 10, 10);
    b->scanline(0)[0] = 7;
    EXPECT_EQ(b->pixel(0, 0), rgb(200, 10, 10));
    // Setting a colour stores the nearest entry's index.
    EXPECT_TRUE(b->set_pixel(1, 0, rgb(190, 20, 5)));
    EXPECT_EQ(b->scanline(0)[1], 7);
    // Entry i of the ramp is grey i, so (99, 101, 100) lands on index 100.
    EXPECT_TRUE(b->set_pixel(1, 0, rgb(99, 101, 100)));
    EXPECT_EQ(b->scanline(0)[1], 100);
}

}  // namespace
}  // namespace cam::gfx

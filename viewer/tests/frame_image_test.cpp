#include "viewer/frame_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "viewer/tests/jpeg_fixture.h"

namespace cam::viewer {
namespace {

// A JPEG of a known picture: left half red, right half blue (colour), or a left-to-right ramp
// (greyscale). Quality 95 keeps the colours close.
std::vector<uint8_t> make_jpeg(int width, int height, bool grey) {
    const std::string bytes = test::encode_jpeg(width, height, grey ? 1 : 3, [&](std::vector<JSAMPLE>& row, int y) {
        for (int x = 0; x < width; ++x) {
            if (grey) {
                row[size_t(x)] = JSAMPLE(x * 255 / std::max(width - 1, 1));
            } else {
                const bool left = x < width / 2;
                row[size_t(x) * 3 + 0] = left ? 230 : 10;
                row[size_t(x) * 3 + 1] = JSAMPLE(20 + (x * 7 + y * 13) % 31);  // detail, so the scan dominates
                row[size_t(x) * 3 + 2] = left ? 10 : 230;
            }
        }
    }, 95);
    return {bytes.begin(), bytes.end()};
}

bool near(int a, int b) { return std::abs(a - b) <= 24; }

TEST(FrameImage, ColourPictureBecomesBgrBitmapBottomUp) {
    const auto jpeg = make_jpeg(321, 40, false);
    DecodeResult r = decode_frame(jpeg.data(), jpeg.size());
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.image->width(), 321);
    EXPECT_EQ(r.image->height(), 40);
    EXPECT_EQ(r.image->bit_count(), 24);
    EXPECT_EQ(r.image->stride(), 964u);
    EXPECT_TRUE(r.image->bottom_up());
    EXPECT_EQ(r.image->header().height, 40);
    // Bytes in memory are blue, green, red.
    const auto top = r.image->scanline(0);
    EXPECT_TRUE(near(top[0], 10) && near(top[2], 230)) << int(top[0]) << "," << int(top[2]);
    const auto right = top.subspan(300 * 3);
    EXPECT_TRUE(near(right[0], 230) && near(right[2], 10));
    // The first scanline lands in the last row of the block.
    const auto bits = r.image->bits();
    EXPECT_EQ(bits.data() + 39 * 964, top.data());
}

TEST(FrameImage, GreyPictureGetsGreyTable) {
    const auto jpeg = make_jpeg(64, 8, true);
    DecodeResult r = decode_frame(jpeg.data(), jpeg.size());
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(r.image->bit_count(), 8);
    ASSERT_EQ(r.image->color_table().size(), 256u);
    EXPECT_EQ(r.image->color_table()[200], gfx::rgb(200, 200, 200));
    EXPECT_TRUE(near(r.image->scanline(3)[63], 255));
    EXPECT_TRUE(near(r.image->scanline(3)[0], 0));
}

TEST(FrameImage, PrefixTruncationAndGarbage) {
    const auto jpeg = make_jpeg(320, 240, false);
    {
        // A four-byte prefix before the start of image is skipped.
        std::vector<uint8_t> prefixed = {0x00, 0x00, 0x00, 0x10};
        prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
        EXPECT_EQ(jpeg_start(prefixed.data(), prefixed.size()), 4);
        DecodeResult r = decode_frame(prefixed.data(), prefixed.size());
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_EQ(r.image->width(), 320);
    }
    {
        // A picture cut in the middle is completed with an end-of-image and shown, with a warning.
        DecodeResult r = decode_frame(jpeg.data(), jpeg.size() * 3 / 4);
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_TRUE(r.truncated);
        EXPECT_FALSE(r.warning.empty());
    }
    // A small picture whose header claims 16000 x 16000: refused before anything is allocated.
    std::vector<uint8_t> huge = jpeg;
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
            huge[i + 5] = huge[i + 7] = 0x3E;
            huge[i + 6] = huge[i + 8] = 0x80;
            break;
        }
    }
    struct Case { const char* name; std::vector<uint8_t> bytes; };
    const Case broken[] = {
        {"empty", {}},
        {"not a jpeg", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"start of image only", {0xFF, 0xD8, 0xFF}},
        {"header cut", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)},
        {"declares 16000 x 16000", huge},
    };
    for (const Case& c : broken) {
        DecodeResult r = decode_frame(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(r.image) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace cam::viewer

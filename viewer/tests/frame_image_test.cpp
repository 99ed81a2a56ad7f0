#include "viewer/frame_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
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

// A progressive grey picture of `scans` AC scans that code nothing: each is a few end-of-band
// runs of 4-bit codes (EOB0..EOB14) that cover every block, so it costs some twenty bytes while
// the decoder still visits every block of the picture for it. 4096 x 4096 with 13,500 scans is a
// 300 KB frame that takes seconds to decode without a bound.
std::vector<uint8_t> scan_flood(int width, int height, int scans) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& body) {
        out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0x00;  // 8-bit table 0
    segment(0xDB, quant);
    segment(0xC2, {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 1, 1, 0x11, 0});
    std::vector<uint8_t> table = {0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // AC table 0
    for (int r = 0; r <= 14; ++r) table.push_back(uint8_t(r << 4));
    segment(0xC4, table);

    const long blocks = long((width + 7) / 8) * long((height + 7) / 8);
    for (int scan = 0; scan < scans; ++scan) {
        segment(0xDA, {1, 1, 0x00, 1, 63, 0x00});
        uint32_t acc = 0;
        int filled = 0;
        auto put = [&](uint32_t bits, int count) {
            for (int i = count - 1; i >= 0; --i) {
                acc = (acc << 1) | ((bits >> i) & 1);
                if (++filled == 8) {
                    out.push_back(uint8_t(acc));
                    if (uint8_t(acc) == 0xFF) out.push_back(0x00);
                    acc = 0;
                    filled = 0;
                }
            }
        };
        for (long left = blocks; left > 0;) {
            const long run = std::min(left, 32767L);
            int r = 0;
            while ((2L << r) <= run) ++r;
            put(uint32_t(r), 4);  // the code of EOBr is r itself
            put(uint32_t(run - (1L << r)), r);
            left -= run;
        }
        if (filled) put(0xFF, 8 - filled);  // pad with one bits
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A progressive colour picture as an ordinary encoder writes it (ten scans).
std::vector<uint8_t> progressive_jpeg(int width, int height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &bytes, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    while (c.next_scanline < c.image_height) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE((i * 7 + c.next_scanline * 3) & 0xFF);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    jpeg_destroy_compress(&c);
    return out;
}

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

// Decoded for a smaller display: the smallest of 1/2, 1/4, 1/8 that still covers it both ways,
// the picture's own size reported beside the image's.
TEST(FrameImage, DecodedSmallForASmallerDisplay) {
    struct Case {
        int width, height;
        bool grey;
        gfx::Size fit;
        int scale, image_width, image_height;
    };
    const Case cases[] = {
        {640, 480, false, {320, 240}, 2, 320, 240},
        {1280, 960, false, {320, 240}, 4, 320, 240},
        {1280, 960, false, {160, 120}, 8, 160, 120},
        {1280, 960, false, {321, 240}, 2, 640, 480},  // a quarter would be a pixel short
        {640, 480, false, {321, 240}, 1, 640, 480},   // more than half: decoded whole
        {640, 480, false, {640, 480}, 1, 640, 480},
        {640, 480, false, {}, 1, 640, 480},            // no display size given
        {321, 241, false, {160, 120}, 2, 161, 121},   // sides rounded up
        {64, 32, true, {8, 4}, 8, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " for " << c.fit.width << "x" << c.fit.height);
        const auto jpeg = make_jpeg(c.width, c.height, c.grey);
        EXPECT_EQ(fit_scale(c.width, c.height, c.fit), c.scale);
        DecodeResult r = decode_frame(jpeg.data(), jpeg.size(), nullptr, c.fit);
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_EQ(r.scale, c.scale);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.image->width(), c.image_width);
        EXPECT_EQ(r.image->height(), c.image_height);
        EXPECT_EQ(r.image->bit_count(), c.grey ? 8 : 24);
        if (!c.grey) {
            // Still red on the left and blue on the right, in blue-green-red order.
            const auto row = r.image->scanline(c.image_height / 2);
            EXPECT_TRUE(near(row[0], 10) && near(row[2], 230));
            const size_t right = size_t(c.image_width - 1) * 3;
            EXPECT_TRUE(near(row[right], 230) && near(row[right + 2], 10));
        }
    }
    // The work bound holds however small the picture is made.
    const auto flood = scan_flood(4096, 4096, 13500);
    EXPECT_FALSE(decode_frame(flood.data(), flood.size(), nullptr, {512, 512}).image);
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

TEST(FrameImage, WorkPerPictureIsBounded) {
    const long big_blocks = 512L * 512L;  // a 4096 x 4096 grey picture
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decoded;
        const char* error;
    };
    const Case cases[] = {
        {"ordinary progressive colour", progressive_jpeg(320, 240), true, ""},
        {"scans at the bound", scan_flood(64, 48, kMaxScans), true, ""},
        {"one scan too many", scan_flood(64, 48, kMaxScans + 1), false, "scans"},
        {"thousands of empty scans", scan_flood(4096, 4096, 13500), false, "scans"},
        {"large picture, blocks at the bound", scan_flood(4096, 4096, int(kMaxScanBlocks / big_blocks)), true, ""},
        {"large picture, blocks over", scan_flood(4096, 4096, int(kMaxScanBlocks / big_blocks) + 1), false, "blocks"},
    };
    for (const Case& c : cases) {
        DecodeResult r = decode_frame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(bool(r.image), c.decoded) << c.name << ": " << r.error;
        EXPECT_THAT(r.error, ::testing::HasSubstr(c.error)) << c.name;
    }
    // An empty scan codes nothing: the picture is flat grey.
    const auto flat = scan_flood(16, 8, 3);
    DecodeResult r = decode_frame(flat.data(), flat.size());
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(r.image->scanline(7)[15], 128);
}

}  // namespace
}  // namespace cam::viewer

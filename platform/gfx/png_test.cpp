/*
 * Checks that write_png and read_png round-trip a surface's pixels exactly, and that each failure
 * comes back as false or empty rather than as a partial result. Temporary files go to the system
 * temp directory and are removed once read.
 */
#include "platform/gfx/png.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace cam::gfx {
namespace {

std::string temp_path(const char* name) {
    // The process id in the name keeps parallel test runs from sharing a file.
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
}

TEST(GfxPng, RoundTripKeepsEveryPixel) {
    // Every channel stays within a byte (at most 200), and the three channels differ per pixel, so
    // swapped channels or rows would fail the comparison.
    Surface s(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) s.set_pixel(x, y, rgb(uint8_t(x * 50), uint8_t(y * 100), uint8_t(x * 7 + y)));
    std::string path = temp_path("roundtrip.png");
    ASSERT_TRUE(write_png(s, path));
    auto back = read_png(path);
    std::remove(path.c_str());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 5);
    ASSERT_EQ(back->height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(back->pixel(x, y), s.pixel(x, y)) << x << "," << y;
}

TEST(GfxPng, FailuresAreReported) {
    EXPECT_FALSE(write_png(Surface(), temp_path("empty.png")));
    EXPECT_FALSE(write_png(Surface(2, 2), "/nonexistent-dir/x.png"));
    EXPECT_FALSE(read_png("/nonexistent-dir/x.png"));

    // Not a PNG, and a PNG cut after its header.
    std::string junk = temp_path("junk.png");
    { std::ofstream(junk) << "this is not a picture"; }
    EXPECT_FALSE(read_png(junk));
    std::string good = temp_path("good.png");
    ASSERT_TRUE(write_png(Surface(64, 64, rgb(1, 2, 3)), good));
    // A PNG's 8-byte signature and 25-byte header chunk end at byte 33, so 40 bytes keeps a valid
    // header and cuts into the pixel data.
    std::filesystem::resize_file(good, 40);
    EXPECT_FALSE(read_png(good));
    std::remove(junk.c_str());
    std::remove(good.c_str());
}

}  // namespace
}  // namespace cam::gfx

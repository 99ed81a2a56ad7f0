// The display on its own: a frame that cannot be decoded, and the meter.
#include "viewer/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/tests/jpeg_fixture.h"

namespace cam::viewer {
namespace {

// A JPEG of one grey level.
std::string grey_jpeg(int width, int height, JSAMPLE level) {
    return test::encode_jpeg(width, height, 1, [&](std::vector<JSAMPLE>& row, int) { std::fill(row.begin(), row.end(), level); });
}

StreamBuffer::Take receive(StreamBuffer& buffer, const std::string& bytes) {
    std::memcpy(buffer.receive_area(), bytes.data(), bytes.size());
    return buffer.take_received(bytes.size());
}

TEST(ViewlinkDisplay, AFrameThatCannotBeDecodedFreesTheSlotAndKeepsThePicture) {
    const std::string marker(StreamBuffer::kStartTemplate);
    const std::string stream = marker + grey_jpeg(32, 16, 60) + "\n" + marker + std::string(100, 'x') + "\n" +
                               marker + grey_jpeg(32, 16, 120) + "\n" + marker + grey_jpeg(32, 16, 200) + "\n" +
                               marker + std::string(100, 'y');
    StreamBuffer buffer;
    ResolutionSwitch resolution;
    Display display;
    // The camera's bytes up to a little into the part after its n-th marker (a part is cut once
    // the next one's header is complete and some of it has come).
    size_t fed = 0;
    auto feed_past_marker = [&](int n) {
        size_t at = 0;
        for (int i = 0; i < n; ++i) at = stream.find(marker, i == 0 ? 0 : at + 1);
        const size_t end = at + 2 * marker.size();
        const StreamBuffer::Take taken = receive(buffer, stream.substr(fed, end - fed));
        fed = end;
        return taken;
    };

    ASSERT_EQ(feed_past_marker(2), StreamBuffer::Take::Frame);
    ASSERT_TRUE(display.decode_waiting(buffer, resolution));
    EXPECT_EQ(display.image_width(), 32);
    EXPECT_NEAR(gfx::red(display.image()->pixel(5, 5)), 60, 4);

    ASSERT_EQ(feed_past_marker(3), StreamBuffer::Take::Frame);
    EXPECT_FALSE(display.decode_waiting(buffer, resolution));
    EXPECT_FALSE(buffer.frame_ready()) << "the slot is free for the next frame";
    EXPECT_EQ(display.image_width(), 32) << "the last picture stays";
    EXPECT_NEAR(gfx::red(display.image()->pixel(5, 5)), 60, 4);

    ASSERT_EQ(feed_past_marker(4), StreamBuffer::Take::Frame);
    ASSERT_TRUE(display.decode_waiting(buffer, resolution));
    EXPECT_NEAR(gfx::red(display.image()->pixel(5, 5)), 120, 4);
    // Decoded over the first picture's block: every row is the new frame's.
    ASSERT_EQ(feed_past_marker(5), StreamBuffer::Take::Frame);
    ASSERT_TRUE(display.decode_waiting(buffer, resolution));
    for (int y : {0, 8, 15}) EXPECT_NEAR(gfx::red(display.image()->pixel(31, y)), 200, 4) << y;
    EXPECT_EQ(display.frames(), 4);
}

TEST(ViewlinkDisplay, MeterShowsTheLevelsInTheirColours) {
    struct Case {
        int h, l;
        gfx::Color at50, at130, at200;  // inside [40,100), [100,160), [160,280)
    };
    const Case cases[] = {
        {10, 5, kMeterBase, kMeterAbove, kMeterRest},  // second level below the first
        {5, 10, kMeterBase, kMeterOver, kMeterRest},   // second level reaches past the first
        {0, 0, kMeterRest, kMeterRest, kMeterRest},
    };
    for (const Case& c : cases) {
        gfx::Surface s(320, 240, 0);
        gfx::Painter p(s);
        draw_meter(p, {0, 0, 320, 240}, c.h, c.l);
        EXPECT_EQ(s.pixel(50, 210), c.at50) << c.h << "/" << c.l;
        EXPECT_EQ(s.pixel(130, 210), c.at130) << c.h << "/" << c.l;
        EXPECT_EQ(s.pixel(200, 210), c.at200) << c.h << "/" << c.l;
        EXPECT_EQ(s.pixel(279, 219), kMeterRest);
        EXPECT_EQ(s.pixel(280, 210), 0u) << "ends at left + 280";
        EXPECT_EQ(s.pixel(50, 199), 0u) << "starts at top + 200";
        EXPECT_EQ(s.pixel(39, 210), 0u) << "starts at left + 40";
    }
}

}  // namespace
}  // namespace cam::viewer

// The display on its own: a frame that cannot be decoded, the meter, pictures decoded small for a
// small display, and the decode drawn as it goes.
#include "viewer/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/frame_image.h"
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

// A picture with detail at several scales: eight colour bars, a ramp down the picture and
// 64-pixel squares.
std::string detailed_jpeg(int width, int height) {
    return test::encode_jpeg(width, height, 3, [&](std::vector<JSAMPLE>& row, int y) {
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3 + 0] = (x * 8 / width) % 2 ? 220 : 30;
            row[size_t(x) * 3 + 1] = JSAMPLE(y * 255 / height);
            row[size_t(x) * 3 + 2] = (x / 64 + y / 64) % 2 ? 200 : 50;
        }
    }, 90);
}

// Hands one frame to the display as the stream leaves it (cut, in the slot, frame-ready).
bool show(Display& display, ResolutionSwitch& resolution, const std::string& jpeg) {
    const std::string marker(StreamBuffer::kStartTemplate);
    StreamBuffer buffer;
    if (receive(buffer, marker + jpeg + "\n" + marker + std::string(64, 'x')) != StreamBuffer::Take::Frame) return false;
    return display.decode_waiting(buffer, resolution);
}

// What the display draws at the top left of a surface of its size.
gfx::Surface drawn(Display& display) {
    gfx::Surface s(display.width(), display.height(), 0);
    gfx::Painter p(s);
    EXPECT_TRUE(display.draw_picture(p, s.bounds(), false));
    return s;
}

// Largest and mean difference of one colour channel over two surfaces of one size, and the share
// of channels more than 32 apart.
struct Difference {
    int largest = 0;
    double mean = 0;
    double over = 0;
};
Difference difference(const gfx::Surface& a, const gfx::Surface& b) {
    Difference d;
    long sum = 0, over = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16}) {
                const int v = std::abs(int((a.pixel(x, y) >> shift) & 0xFF) - int((b.pixel(x, y) >> shift) & 0xFF));
                d.largest = std::max(d.largest, v);
                sum += v;
                over += v > 32;
            }
    d.mean = double(sum) / (3.0 * a.width() * a.height());
    d.over = double(over) / (3.0 * a.width() * a.height());
    return d;
}

// A small display of a big picture decodes it small, keeps the picture's own size for everything
// counted in picture pixels, and draws what the whole decode drew within the JPEG's loss.
TEST(ViewlinkDisplay, SmallDisplayOfABigPictureDrawsTheSameFromASmallerDecode) {
    struct Case {
        int width, height, display_width, display_height, scale;
    };
    for (const Case c : {Case{640, 480, 320, 240, 2}, Case{1280, 960, 320, 240, 4}, Case{1280, 960, 160, 120, 8},
                         Case{1280, 960, 640, 480, 2}, Case{640, 480, 400, 300, 1}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " shown at " << c.display_width << "x"
                                        << c.display_height);
        const std::string jpeg = detailed_jpeg(c.width, c.height);
        ResolutionSwitch resolution;
        Display display;
        display.set_size(c.display_width, c.display_height);
        ASSERT_TRUE(show(display, resolution, jpeg));
        EXPECT_EQ(display.image_scale(), c.scale);
        EXPECT_EQ(display.image()->width(), c.width / c.scale);
        EXPECT_EQ(display.image_width(), c.width);
        EXPECT_EQ(display.image_height(), c.height);
        EXPECT_EQ(resolution.state, ResolutionSwitch::kRunning);

        // The picture as the whole decode showed it: every scale-th pixel.
        const std::unique_ptr<gfx::Bitmap> whole = decode_frame(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()).image;
        ASSERT_TRUE(whole);
        gfx::Surface expected(c.display_width, c.display_height, 0);
        gfx::Painter(expected).stretch_bitmap(expected.bounds(), *whole, whole->bounds(), gfx::ScaleMode::Nearest);
        const Difference d = difference(drawn(display), expected);
        EXPECT_LE(d.largest, 8);
        EXPECT_LT(d.mean, 2.0);
    }
}

// The click counts in the picture's own pixels whatever size it was decoded at: a click at
// (240, 60) of a 640 x 480 picture shown at 320 x 240 asks the camera to turn to (480, 120).
TEST(ViewlinkDisplay, AClickOnASmallerDecodeCountsInThePicturesOwnPixels) {
    ResolutionSwitch resolution;
    Display display;
    ASSERT_TRUE(show(display, resolution, detailed_jpeg(640, 480)));
    ASSERT_EQ(display.image_scale(), 2);
    const DigitalZoom::ClickResult r = display.zoom.click(240, 60, display.image_width(), display.image_height());
    ASSERT_TRUE(r.beyond_edge);
    EXPECT_EQ(click_command_url(false, "cam", 80, "CgiPanTilt", "", display.image_width(), display.image_height(),
                                r.residual, 0),
              "http://cam/CgiPanTilt?Direction=Direct&Width=640&Height=480&NewPosition.x=480&NewPosition.y=120&"
              "Language=0");
}

// The zoom moving asks for the picture's own pixels from the next frame on; until it comes the
// smaller decode shows the same part of the picture (no jump), and each frame is decoded once.
TEST(ViewlinkDisplay, ZoomGoesBackToWholeDecodesFromTheNextFrame) {
    const std::string jpeg = detailed_jpeg(1280, 960);
    ResolutionSwitch resolution;
    Display display;
    ASSERT_TRUE(show(display, resolution, jpeg));
    ASSERT_EQ(display.image_scale(), 4);

    display.zoom.wheel(5 * 120);
    display.zoom.tick(false, display.image_width(), display.image_height());
    ASSERT_DOUBLE_EQ(display.zoom.zoom(), 1.5);
    EXPECT_EQ(display.image_scale(), 4) << "the frame shown is not decoded again";
    // The same part of the picture as a whole decode at this zoom would show.
    Display whole;
    whole.zoom.set_zoom(1.5);
    ASSERT_TRUE(show(whole, resolution, jpeg));
    ASSERT_EQ(whole.image_scale(), 1);
    const Difference d = difference(drawn(display), drawn(whole));
    EXPECT_LT(d.over, 0.03) << "only where an edge falls a few picture pixels apart";
    EXPECT_LT(d.mean, 4.0);

    ASSERT_TRUE(show(display, resolution, jpeg));
    EXPECT_EQ(display.image_scale(), 1);
    EXPECT_EQ(display.image()->width(), 1280);

    // Back at 1.0: small again from the next frame.
    display.zoom.wheel(-5 * 120);
    display.zoom.tick(false, display.image_width(), display.image_height());
    ASSERT_DOUBLE_EQ(display.zoom.zoom(), 1.0);
    ASSERT_TRUE(show(display, resolution, jpeg));
    EXPECT_EQ(display.image_scale(), 4);
    EXPECT_EQ(display.frames(), 3);
}

// The same colours everywhere (the fourth byte of a window pixel is not part of its colour).
bool same_pixels(const gfx::Surface& a, const gfx::Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return a.width() == b.width() && a.height() == b.height();
}

// A paint's decode and draw in one leaves the window exactly as the decode followed by the draw
// does: at the picture's own size (the decoder writing onto the window, also inside a larger
// window and for a grey picture, and with the meter over it), clipped by the window's edge,
// stretched, decoded small, zoomed, and after the stream ended. A repaint without a new frame
// draws the same again from the frame kept.
TEST(ViewlinkDisplay, DecodeAndDrawMatchesDecodeThenDraw) {
    struct Case {
        const char* name;
        int width, height, display_width, display_height;
        gfx::Rect bounds;  // in a 700x560 window
        double zoom;
        bool ended, meter, grey;
    };
    const Case cases[] = {
        {"own size", 640, 480, 640, 480, {0, 0, 640, 480}, 1.0, false, false, false},
        {"own size inside a larger window", 640, 480, 640, 480, {30, 40, 670, 520}, 1.0, false, false, false},
        {"own size, grey, odd sizes", 333, 161, 333, 161, {1, 3, 334, 164}, 1.0, false, false, true},
        {"own size at an offset, clipped", 640, 480, 640, 480, {30, 100, 670, 580}, 1.0, false, false, false},
        {"own size with the meter", 320, 240, 320, 240, {5, 7, 325, 247}, 1.0, false, true, false},
        {"stretched", 320, 240, 400, 300, {0, 0, 400, 300}, 1.0, false, false, false},
        {"decoded small", 640, 480, 320, 240, {0, 0, 320, 240}, 1.0, false, false, false},
        {"zoomed", 320, 240, 320, 240, {0, 0, 320, 240}, 2.0, false, false, false},
        {"ended", 320, 240, 320, 240, {0, 0, 320, 240}, 1.0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = c.grey ? test::encode_jpeg(c.width, c.height, 1, [&](std::vector<JSAMPLE>& row, int y) {
            for (int x = 0; x < c.width; ++x) row[size_t(x)] = JSAMPLE((x * 7 + y * 3) % 256);
        }) : detailed_jpeg(c.width, c.height);
        const std::string marker(StreamBuffer::kStartTemplate);
        gfx::Surface windows[2];
        for (int fused = 0; fused < 2; ++fused) {
            Display display;
            display.set_size(c.display_width, c.display_height);
            if (c.zoom != 1.0) display.zoom.set_zoom(c.zoom);
            if (c.meter) display.comment.level1 = 12, display.comment.level2 = 4;
            StreamBuffer buffer;
            ResolutionSwitch resolution;
            ASSERT_EQ(receive(buffer, marker + jpeg + "\n" + marker + std::string(64, 'x')), StreamBuffer::Take::Frame);
            gfx::Surface& window = windows[fused];
            window.resize(700, 560, gfx::rgb(1, 2, 3));
            gfx::Painter painter(window);
            if (fused) {
                ASSERT_TRUE(display.decode_and_draw(buffer, resolution, painter, c.bounds, c.ended));
            } else {
                ASSERT_TRUE(display.decode_waiting(buffer, resolution));
                ASSERT_TRUE(display.draw_picture(painter, c.bounds, c.ended));
            }
            EXPECT_EQ(display.image_width(), c.width);
            if (fused) {
                gfx::Surface again(700, 560, gfx::rgb(1, 2, 3));
                gfx::Painter p(again);
                ASSERT_TRUE(display.decode_and_draw(buffer, resolution, p, c.bounds, c.ended));
                EXPECT_TRUE(same_pixels(again, window)) << "repaint";
            }
        }
        EXPECT_TRUE(same_pixels(windows[0], windows[1]));
        EXPECT_NE(windows[1].pixel(c.bounds.left + 1, c.bounds.top + 1), gfx::rgb(1, 2, 3)) << "drawn at all";
    }
}

// A frame whose picture is complete but whose end is broken (a second frame header where the
// end-of-image marker belongs) fails after its rows were on the window: the picture before comes
// back, and stays the one a repaint, a zoom or a click uses.
TEST(ViewlinkDisplay, AFrameThatFailsAfterItsRowsPutsThePictureBeforeBack) {
    const std::string first = grey_jpeg(64, 48, 40);
    std::string broken = grey_jpeg(64, 48, 220);
    ASSERT_EQ(broken.substr(broken.size() - 2), "\xFF\xD9");
    const size_t frame_header = broken.find("\xFF\xC0");
    ASSERT_NE(frame_header, std::string::npos);
    broken = broken.substr(0, broken.size() - 2) + broken.substr(frame_header, 19) + "\xFF\xD9";

    const std::string marker(StreamBuffer::kStartTemplate);
    const std::string stream = marker + first + "\n" + marker + broken + "\n" + marker + std::string(64, 'y');
    // A part is cut once the next one's header is complete and some of it has come.
    const size_t second_part = stream.find(marker, 1) + 2 * marker.size();
    StreamBuffer buffer;
    ResolutionSwitch resolution;
    Display display;
    display.set_size(64, 48);
    gfx::Surface window(80, 60, gfx::rgb(1, 2, 3));
    gfx::Painter painter(window);
    const gfx::Rect bounds{8, 6, 72, 54};
    ASSERT_EQ(receive(buffer, stream.substr(0, second_part)), StreamBuffer::Take::Frame);
    ASSERT_TRUE(display.decode_and_draw(buffer, resolution, painter, bounds, false));
    EXPECT_NEAR(gfx::red(window.pixel(40, 30)), 40, 3);

    ASSERT_EQ(receive(buffer, stream.substr(second_part)), StreamBuffer::Take::Frame);
    EXPECT_FALSE(display.decode_and_draw(buffer, resolution, painter, bounds, false));
    for (gfx::Point p : {gfx::Point{8, 6}, gfx::Point{40, 30}, gfx::Point{71, 53}})
        EXPECT_NEAR(gfx::red(window.pixel(p.x, p.y)), 40, 3) << p.x << "," << p.y;
    EXPECT_EQ(window.pixel(7, 30), gfx::rgb(1, 2, 3)) << "nothing beside the picture";
    EXPECT_EQ(window.pixel(72, 30), gfx::rgb(1, 2, 3));
    ASSERT_NE(display.image(), nullptr);
    EXPECT_NEAR(gfx::red(display.image()->pixel(5, 5)), 40, 3);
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

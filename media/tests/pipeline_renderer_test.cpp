// The renderer: the conversion formula, the zoomed source rectangle with its glide and clamping,
// the zoom text, and a window with nothing to draw into.
#include "media/renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/gfx/gfx.h"

namespace cam::media {
namespace {

struct Planes {
    Planes(int w, int h) : bytes(size_t(w) * h * 3 / 2) {
        pic = {bytes.data(), bytes.data() + size_t(w) * h, bytes.data() + size_t(w) * h * 5 / 4, uint16_t(w), uint16_t(h)};
    }
    std::vector<uint8_t> bytes;
    PictureBuffer pic;
};

TEST(RendererConversion, FollowsTheIntegerFormula) {
    struct Case {
        uint8_t y, cb, cr;
        uint8_t b, g, r;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128},  // grey stays grey
        {100, 127, 128, 98, 100, 100},   // d = -1: the shift rounds toward minus infinity
        {100, 128, 127, 100, 100, 98},
        {81, 90, 240, 10, 36, 255},      // red clamps at 255
        {16, 128, 255, 16, 0, 216},      // green clamps at 0
        {235, 255, 255, 255, 152, 255},
        {0, 0, 0, 0, 84, 0},
    };
    for (const Case& c : cases) {
        Planes p(2, 2);
        std::fill(p.pic.y, p.pic.y + 4, c.y);
        *p.pic.cb = c.cb;
        *p.pic.cr = c.cr;
        uint8_t bgr[12];
        ConvertPicture(p.pic, bgr, 6);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bgr[3 * i], c.b) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
            EXPECT_EQ(bgr[3 * i + 1], c.g) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
            EXPECT_EQ(bgr[3 * i + 2], c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        }
    }
}

TEST(RendererConversion, FastPathMatchesThePlainLoopAtEveryWidth) {
    std::mt19937 rng(7);
    for (int w : {2, 16, 18, 30, 32, 34, 48, 62, 96, 640}) {
        const int h = 6;
        Planes p(w, h);
        for (uint8_t& b : p.bytes) b = uint8_t(rng());
        // Bottom-up, as the bitmap lies: row 0 lands in the last row.
        std::vector<uint8_t> fast(size_t(w) * 3 * h), plain(fast.size());
        ConvertPicture(p.pic, fast.data() + size_t(w) * 3 * (h - 1), -ptrdiff_t(w) * 3);
        ConvertPictureScalar(p.pic, plain.data() + size_t(w) * 3 * (h - 1), -ptrdiff_t(w) * 3);
        EXPECT_EQ(fast, plain) << w;
        // Spot check of the layout: pixel (1, 0) of the picture is in the last row.
        const int d = p.pic.cb[0] - 128;
        EXPECT_EQ(plain[size_t(w) * 3 * (h - 1) + 3], uint8_t(std::clamp(p.pic.y[1] + ((d * 30397 + 8192) >> 14), 0, 255)));

        // Parts starting and ending on odd rows and columns, into 32-bit pixels and into 24-bit rows.
        const gfx::Rect part{1, 1, w - 1, h - 1};
        std::vector<uint32_t> xrgb(size_t(part.width()) * part.height());
        ConvertToXrgb(p.pic, part, xrgb.data(), ptrdiff_t(part.width()) * 4);
        std::vector<uint8_t> bgr(size_t(part.width()) * 3 * part.height());
        ConvertToBgr(p.pic, part, bgr.data(), ptrdiff_t(part.width()) * 3);
        for (int y = part.top; y < part.bottom; ++y)
            for (int x = part.left; x < part.right; ++x) {
                const uint8_t* want = &plain[size_t(h - 1 - y) * w * 3 + size_t(x) * 3];
                const size_t at = size_t(y - part.top) * part.width() + size_t(x - part.left);
                ASSERT_EQ(xrgb[at], gfx::rgb(want[2], want[1], want[0])) << w << ": " << x << "," << y;
                ASSERT_EQ(std::memcmp(&bgr[at * 3], want, 3), 0) << w << ": " << x << "," << y;
            }
    }
}

TEST(RendererZoomText, ShowsTheMagnification) {
    const std::pair<uint32_t, const char*> cases[] = {{100, "x1.0"}, {105, "x1.0"}, {150, "x1.5"}, {999, "x9.9"}, {1000, "x10.0"}};
    for (const auto& [zoom, text] : cases) {
        char out[8];
        ZoomText(zoom, out);
        EXPECT_STREQ(out, text) << zoom;
    }
}

// A renderer on a headless window of its own, drawing a picture whose every pixel differs from
// its neighbours' (so a source rectangle one pixel off shows).
class RendererTest : public ::testing::Test {
protected:
    static constexpr int W = 640, H = 480;
    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        win::WindowSpec spec;
        spec.rect = gfx::Rect::from_xywh(0, 0, W, H);
        window_ = win::create_window(spec);
        ASSERT_NE(window_, 0u);
        const RenderParams block = MakeRenderParams(W, H, window_);
        ASSERT_EQ(CreateRenderer(&block, window_, W, H, &r_), 0);
        PictureBuffer* pic = r_->ops.get_picture_buffer(r_);
        ASSERT_NE(pic, nullptr);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) pic->y[size_t(y) * W + x] = uint8_t(x * 7 + y * 3);
        for (int i = 0; i < W * H / 4; ++i) {
            pic->cb[i] = uint8_t(96 + i % 64);
            pic->cr[i] = uint8_t(160 - i % 48);
        }
        picture_ = gfx::Bitmap::create(W, H, 24);
        ConvertPictureScalar(*pic, picture_->scanline(0).data(), -ptrdiff_t(picture_->stride()));
    }
    void TearDown() override {
        if (r_) r_->ops.destroy(r_);
        win::shutdown();
    }
    // The window shows exactly `src` of the picture stretched over the whole client area.
    void expect_source(const gfx::Rect& src, const std::string& what) {
        gfx::Surface want(W, H);
        gfx::Painter(want).stretch_bitmap({0, 0, W, H}, *picture_, src, gfx::ScaleMode::Nearest);
        const gfx::Surface got = win::snapshot(window_);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) wrong += got.pixel(x, y) != want.pixel(x, y);
        EXPECT_EQ(wrong, 0) << what;
    }
    uint32_t get(uint32_t id) {
        uint32_t v = 0;
        EXPECT_EQ(r_->ops.get_param(r_, id, &v), 0);
        return v;
    }
    std::pair<int32_t, int32_t> centre() {
        int32_t xy[2] = {};
        r_->ops.get_param(r_, kRenderCentre, xy);
        return {xy[0], xy[1]};
    }

    win::Handle window_ = 0;
    VideoOutput* r_ = nullptr;
    std::unique_ptr<gfx::Bitmap> picture_;
};

TEST_F(RendererTest, DrawsTheWholePictureAndAZoomedPartGlidingTowardTheTarget) {
    ASSERT_EQ(r_->ops.draw(r_, nullptr), 0);
    expect_source({0, 0, W, H}, "zoom 100");

    struct Case {
        const char* what;
        uint32_t zoom;
        int32_t target_x, target_y;
        int draws;
        gfx::Rect src;
        std::pair<int32_t, int32_t> centre_after;
    };
    const Case cases[] = {
        // Zoom 400 is four times the area: half the width and half the height.
        {"400 in the middle", 400, 50, 50, 1, gfx::Rect::from_xywh(160, 120, 320, 240), {50, 50}},
        // One draw moves the centre 3 across and 2 down at most: 47 % of 640 and 52 % of 480.
        {"one step of the glide", 400, 0, 100, 1, gfx::Rect::from_xywh(300 - 160, 249 - 120, 320, 240), {0, 100}},
        // At the edges the rectangle stays inside and both centres read back clamped.
        {"top-left edge", 400, 0, 0, 20, gfx::Rect::from_xywh(0, 0, 320, 240), {25, 25}},
        {"bottom-right edge", 400, 100, 100, 20, gfx::Rect::from_xywh(320, 240, 320, 240), {75, 75}},
        // Zoom 1000: the table gives 640 / sqrt(10) = 202 by 151.
        {"zoom 1000 at the left", 1000, -500, 50, 20, gfx::Rect::from_xywh(0, 240 - 75, 202, 151), {15, 50}},
    };
    for (const Case& c : cases) {
        // The case's zoom, then back to the middle (the centre glides only while zoomed).
        r_->ops.set_param(r_, kRenderZoomOut, -1000);
        ASSERT_EQ(get(kRenderZoom), 100u);
        r_->ops.set_param(r_, kRenderZoomIn, int(c.zoom) - 100);
        ASSERT_EQ(get(kRenderZoom), c.zoom);
        int32_t middle[2] = {50, 50};
        r_->ops.set_param(r_, kRenderCentre, reinterpret_cast<intptr_t>(middle));
        for (int i = 0; i < 25; ++i) r_->ops.draw(r_, nullptr);
        int32_t target[2] = {c.target_x, c.target_y};
        r_->ops.set_param(r_, kRenderCentre, reinterpret_cast<intptr_t>(target));
        for (int i = 0; i < c.draws; ++i) ASSERT_EQ(r_->ops.draw(r_, nullptr), 0) << c.what;
        expect_source(c.src, c.what);
        EXPECT_EQ(centre(), c.centre_after) << c.what;
    }
}

TEST_F(RendererTest, ZoomStaysWithinItsRangeAndTheTextShowsInRed) {
    struct Step {
        uint32_t id;
        int value;
        uint32_t zoom;
    };
    const Step steps[] = {{kRenderZoomIn, 50, 150},   {kRenderZoomIn, 2000, 1000}, {kRenderZoomOut, -899, 101},
                          {kRenderZoomOut, -1, 100},  {kRenderZoomIn, -300, 100},  {kRenderZoomOut, 5000, 1000}};
    for (const Step& s : steps) {
        EXPECT_EQ(r_->ops.set_param(r_, s.id, s.value), kErrBadParam) << "only the parameter block answers 0";
        EXPECT_EQ(get(kRenderZoom), s.zoom) << s.value;
    }
    r_->ops.set_param(r_, kRenderZoomOut, -1000);
    r_->ops.set_param(r_, kRenderZoomIn, 50);
    auto red_pixels = [&] {
        const gfx::Surface shot = win::snapshot(window_);
        int n = 0;
        for (int y = 18; y < 45; ++y)
            for (int x = 18; x < 70; ++x) n += shot.pixel(x, y) == gfx::rgb(255, 0, 0);
        return n;
    };
    ASSERT_EQ(r_->ops.draw(r_, nullptr), 0);
    EXPECT_EQ(red_pixels(), 0) << "the text is off at first";
    r_->ops.set_param(r_, kRenderZoomText, 1);
    ASSERT_EQ(r_->ops.draw(r_, nullptr), 0);
    EXPECT_GT(red_pixels(), 20) << "x1.5 at (20, 20)";
}

TEST_F(RendererTest, AnEmptyClientAreaDrawsNothingAndCountsNoFrame) {
    ASSERT_EQ(r_->ops.draw(r_, nullptr), 0);
    EXPECT_EQ(get(kRenderFrames), 1u);
    win::move_window(window_, gfx::Rect::from_xywh(0, 0, 0, 100));
    EXPECT_EQ(r_->ops.draw(r_, nullptr), -1);
    win::move_window(window_, gfx::Rect::from_xywh(0, 0, 100, 0));
    EXPECT_EQ(r_->ops.draw(r_, nullptr), -1);
    EXPECT_EQ(get(kRenderFrames), 1u);
    // A window that went away is the same.
    win::destroy_window(window_);
    EXPECT_EQ(r_->ops.draw(r_, nullptr), -1);
    EXPECT_EQ(get(kRenderFrames), 1u);
}

TEST_F(RendererTest, AnswersItsParametersAndTakesANewBlock) {
    uint32_t size[2] = {};
    ASSERT_EQ(r_->ops.get_param(r_, kRenderSize, size), 0);
    EXPECT_EQ(size[0], uint32_t(W));
    EXPECT_EQ(size[1], uint32_t(H));
    EXPECT_EQ(get(kRenderWidth), uint32_t(W));
    EXPECT_EQ(get(kRenderHeight), uint32_t(H));
    uint32_t dummy = 0;
    EXPECT_EQ(r_->ops.get_param(r_, 0xFF07, &dummy), kErrBadParam);

    // A block whose source rectangle is the picture's left half.
    RenderParams half = MakeRenderParams(W, H, window_);
    half.src_width = W / 2;
    const RenderParamsChange change{&half, W, H};
    ASSERT_EQ(r_->ops.set_param(r_, kRenderSetParams, reinterpret_cast<intptr_t>(&change)), 0);
    const RenderParams* kept = nullptr;
    ASSERT_EQ(r_->ops.get_param(r_, kRenderParams, &kept), 0);
    EXPECT_EQ(kept->src_width, W / 2);
    // A fresh buffer: light on the left, dark on the right; the window shows only the left half.
    PictureBuffer* pic = r_->ops.get_picture_buffer(r_);
    ASSERT_NE(pic, nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) pic->y[size_t(y) * W + x] = x < W / 2 ? 200 : 50;
    ASSERT_EQ(r_->ops.draw(r_, nullptr), 0);
    EXPECT_EQ(win::snapshot(window_).pixel(W - 1, H - 1), gfx::rgb(200, 200, 200));
    EXPECT_EQ(win::snapshot(window_).pixel(0, 0), gfx::rgb(200, 200, 200));
}

}  // namespace
}  // namespace cam::media

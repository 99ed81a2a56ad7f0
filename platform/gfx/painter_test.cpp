#include "platform/gfx/painter.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace cam::gfx {
namespace {

constexpr Color kBack = 0x123456;

using PixelSet = std::set<std::pair<int, int>>;

// Pixels of the surface that differ from the background.
PixelSet painted(const Surface& s, Color back = kBack) {
    PixelSet out;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.pixel(x, y) != back) out.insert({x, y});
    return out;
}

// A 24-bit picture in which every pixel has its own colour.
std::unique_ptr<Bitmap> numbered(int w, int h) {
    auto b = Bitmap::create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->set_pixel(x, y, rgb(uint8_t(x * 10 + 1), uint8_t(y * 10 + 1), 0x80));
    return b;
}

TEST(GfxPainter, NearestStretchOfASourceRectangle) {
    auto src = numbered(6, 6);
    Surface s(12, 8, kBack);
    Painter(s).stretch_bitmap(Rect::from_xywh(2, 1, 8, 6), *src, Rect::from_xywh(1, 1, 4, 4));
    // 4 columns double; 4 rows become 6 by taking the source row under each row's centre.
    const int row_of[6] = {0, 1, 1, 2, 3, 3};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            bool inside = x >= 2 && x < 10 && y >= 1 && y < 7;
            Color want = inside ? src->pixel(1 + (x - 2) / 2, 1 + row_of[y - 1]) : kBack;
            ASSERT_EQ(s.pixel(x, y), want) << x << "," << y;
        }
}

TEST(GfxPainter, EightBitBitmapIsDrawnThroughItsTable) {
    auto b = Bitmap::create(2, 2, PixelFormat::Indexed8);
    b->color_table()[1] = rgb(255, 0, 0);
    b->color_table()[2] = rgb(0, 255, 0);
    b->color_table()[3] = rgb(0, 0, 255);
    b->scanline(0)[0] = 1;
    b->scanline(0)[1] = 2;
    b->scanline(1)[0] = 3;
    b->scanline(1)[1] = 0;
    Surface s(4, 4, kBack);
    Painter p(s);
    p.draw_bitmap({1, 1}, *b);
    EXPECT_EQ(s.pixel(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(s.pixel(2, 1), rgb(0, 255, 0));
    EXPECT_EQ(s.pixel(1, 2), rgb(0, 0, 255));
    EXPECT_EQ(s.pixel(2, 2), 0u);
    EXPECT_EQ(painted(s).size(), 4u);

    Surface big(4, 4, kBack);
    Painter(big).stretch_bitmap({0, 0, 4, 4}, *b, b->bounds(), ScaleMode::Halftone);
    EXPECT_EQ(big.pixel(0, 0), rgb(255, 0, 0));
    EXPECT_EQ(big.pixel(3, 3), 0u);
}

TEST(GfxPainter, OriginAndClipAreRespected) {
    Surface s(12, 10, kBack);
    Painter p(s, {5, 3}, {6, 4, 9, 7});
    EXPECT_EQ(p.clip_rect(), (Rect{1, 1, 4, 4}));
    p.fill_rect({-100, -100, 100, 100}, 0xFFFFFF);
    PixelSet want;
    for (int y = 4; y < 7; ++y)
        for (int x = 6; x < 9; ++x) want.insert({x, y});
    EXPECT_EQ(painted(s), want);

    // Every kind of drawing stays inside the clip.
    Surface t(12, 10, kBack);
    Painter q(t, {5, 3}, {6, 4, 9, 7});
    auto bmp = numbered(8, 8);
    q.draw_bitmap({0, 0}, *bmp);
    EXPECT_EQ(t.pixel(6, 4), bmp->pixel(1, 1));  // local (1, 1) is surface (6, 4)
    q.stretch_bitmap({-3, -3, 20, 20}, *bmp, bmp->bounds(), ScaleMode::Halftone);
    q.draw_line({-5, -5}, {20, 20}, 0xFFFFFF);
    q.fill_rounded_rect({-2, -2, 10, 10}, {6, 6}, 0xFFFFFF);
    const Point tri[] = {{-10, 0}, {10, -5}, {5, 20}};
    q.fill_polygon(tri, 0xFFFFFF);
    q.blit({0, 0}, s, s.bounds());
    const uint32_t argb[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
    q.draw_argb({3, 3}, {2, 2}, argb);
    for (auto [x, y] : painted(t)) EXPECT_TRUE((Rect{6, 4, 9, 7}.contains({x, y}))) << x << "," << y;
    q.add_clip_rect({0, 0, 2, 2});
    EXPECT_EQ(q.clip_rect(), (Rect{1, 1, 2, 2}));
}

TEST(GfxPainter, SourceOutsideThePictureIsLeftOut) {
    auto b = Bitmap::create(2, 2, 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) b->set_pixel(x, y, 0xFFFFFF);
    for (ScaleMode mode : {ScaleMode::Nearest, ScaleMode::Halftone}) {
        Surface s(8, 4, kBack);
        // Source columns −2 … 1: the left half has no picture, so only the right half is drawn.
        Painter(s).stretch_bitmap({0, 0, 8, 4}, *b, {-2, 0, 2, 2}, mode);
        PixelSet want;
        for (int y = 0; y < 4; ++y)
            for (int x = 4; x < 8; ++x) want.insert({x, y});
        EXPECT_EQ(painted(s), want);
    }
    Surface s(4, 4, kBack);
    Painter(s).stretch_bitmap({0, 0, 4, 4}, *b, {5, 5, 9, 9});
    Painter(s).stretch_bitmap({0, 0, 4, 4}, *b, {0, 0, 0, 2});
    EXPECT_TRUE(painted(s).empty());
}

TEST(GfxPainter, HalftoneAveragesWhenShrinkingAndInterpolatesWhenEnlarging) {
    // A 4x2 checkerboard of black and white shrinks to two mid-grey pixels.
    auto checker = Bitmap::create(4, 2, 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) checker->set_pixel(x, y, (x + y) % 2 ? 0xFFFFFF : 0);
    Surface small(2, 1, kBack);
    Painter(small).stretch_bitmap({0, 0, 2, 1}, *checker, checker->bounds(), ScaleMode::Halftone);
    EXPECT_EQ(small.pixel(0, 0), rgb(128, 128, 128));
    EXPECT_EQ(small.pixel(1, 0), rgb(128, 128, 128));
    // Nearest keeps only one of them.
    Painter(small).stretch_bitmap({0, 0, 2, 1}, *checker, checker->bounds(), ScaleMode::Nearest);
    EXPECT_TRUE(small.pixel(0, 0) == 0 || small.pixel(0, 0) == 0xFFFFFF);

    // Black to white over two pixels, enlarged to eight: the ends keep their colours and the
    // ramp between them rises.
    auto ramp = Bitmap::create(2, 1, 24);
    ramp->set_pixel(1, 0, 0xFFFFFF);
    Surface wide(8, 1, kBack);
    Painter(wide).stretch_bitmap({0, 0, 8, 1}, *ramp, ramp->bounds(), ScaleMode::Halftone);
    EXPECT_EQ(wide.pixel(0, 0), 0u);
    EXPECT_EQ(wide.pixel(7, 0), 0xFFFFFFu);
    for (int x = 1; x < 8; ++x) EXPECT_GE(red(wide.pixel(x, 0)), red(wide.pixel(x - 1, 0)));
    EXPECT_GT(red(wide.pixel(4, 0)), 0);
    EXPECT_LT(red(wide.pixel(4, 0)), 255);
}

TEST(GfxPainter, ClippedStretchMatchesTheUnclippedPicture) {
    auto src = numbered(20, 15);
    struct Case {
        Rect dst, src;
    };
    for (ScaleMode mode : {ScaleMode::Nearest, ScaleMode::Halftone})
        for (Case c : {Case{{0, 0, 37, 29}, {2, 1, 17, 13}}, Case{{0, 0, 7, 5}, {0, 0, 20, 15}}}) {
            Surface whole(40, 30, kBack), part(40, 30, kBack);
            Painter(whole).stretch_bitmap(c.dst, *src, c.src, mode);
            Rect clip{5, 3, 31, 21};
            Painter(part, {0, 0}, clip).stretch_bitmap(c.dst, *src, c.src, mode);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ(part.pixel(x, y), clip.contains({x, y}) ? whole.pixel(x, y) : kBack)
                        << int(mode) << " " << x << "," << y;
        }
}

// Every destination pixel inside the clip shows the source pixel under its centre, whether the
// width is stretched (column table) or not (whole rows converted at once, 16 pixels per step):
// odd widths, tails shorter than a step, source columns at odd byte offsets, clips and origins,
// bottom-up and top-down 24-bit pictures and 8-bit ones.
TEST(GfxPainter, NearestShowsThePixelUnderEachCentre) {
    struct Case {
        int w, h, bits;
        bool top_down;
        Rect dst, src, clip;
        Point origin;
    };
    const Case cases[] = {
        {64, 3, 24, false, {0, 0, 64, 3}, {0, 0, 64, 3}, {0, 0, 80, 40}, {0, 0}},
        {37, 5, 24, false, {3, 2, 40, 7}, {0, 0, 37, 5}, {0, 0, 80, 40}, {0, 0}},
        {37, 5, 24, true, {3, 2, 40, 7}, {0, 0, 37, 5}, {0, 0, 80, 40}, {0, 0}},
        {50, 9, 24, false, {1, 1, 34, 13}, {5, 2, 38, 8}, {0, 0, 80, 40}, {0, 0}},      // rows doubled
        {50, 9, 24, true, {0, 0, 17, 4}, {1, 0, 18, 9}, {0, 0, 80, 40}, {7, 5}},         // rows shrunk
        {70, 6, 24, false, {-5, 0, 65, 6}, {0, 0, 70, 6}, {2, 1, 49, 5}, {0, 0}},        // clipped both sides
        {33, 4, 24, false, {0, 0, 33, 4}, {0, 0, 33, 4}, {0, 0, 80, 40}, {60, 2}},       // off the right edge
        {1, 1, 24, false, {4, 4, 5, 5}, {0, 0, 1, 1}, {0, 0, 80, 40}, {0, 0}},
        {15, 2, 24, true, {0, 0, 15, 2}, {0, 0, 15, 2}, {0, 0, 80, 40}, {0, 0}},
        {47, 7, 24, false, {0, 0, 61, 7}, {3, 0, 47, 7}, {0, 0, 80, 40}, {0, 0}},        // stretched width
        {29, 6, 24, false, {2, 2, 16, 14}, {0, 0, 29, 6}, {0, 0, 80, 40}, {0, 0}},       // shrunk width
        {41, 5, 8, false, {0, 0, 38, 5}, {3, 0, 41, 5}, {1, 0, 30, 40}, {0, 0}},
        {41, 5, 8, true, {0, 0, 70, 10}, {0, 0, 41, 5}, {0, 0, 80, 40}, {0, 0}},
    };
    for (const Case& c : cases) {
        auto b = Bitmap::create(c.w, c.top_down ? -c.h : c.h, c.bits);
        ASSERT_TRUE(b);
        for (int i = 0; i < 256 && c.bits == 8; ++i) b->color_table()[size_t(i)] = rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                auto row = b->scanline(y);
                if (c.bits == 8) {
                    row[size_t(x)] = uint8_t(x * 5 + y * 31 + 1);
                } else {
                    b->set_pixel(x, y, rgb(uint8_t(x * 7 + y + 1), uint8_t(y * 37 + x), uint8_t(x * 3 + y * 11 + 128)));
                }
            }
        Surface s(80, 40, kBack);
        Painter(s, c.origin, c.clip).stretch_bitmap(c.dst, *b, c.src, ScaleMode::Nearest);
        const Rect dst = c.dst.offset(c.origin.x, c.origin.y);
        const Rect shown = dst.intersect(c.clip);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x) {
                Color want = kBack;
                if (shown.contains({x, y})) {
                    const int sx = c.src.left + (2 * (x - dst.left) + 1) * c.src.width() / (2 * dst.width());
                    const int sy = c.src.top + (2 * (y - dst.top) + 1) * c.src.height() / (2 * dst.height());
                    want = b->pixel(sx, sy);
                }
                ASSERT_EQ(s.pixel(x, y), want) << c.w << "x" << c.h << "/" << c.bits << " at " << x << "," << y;
            }
    }
}

TEST(GfxPainter, LinesIncludeBothEndsInEveryDirection) {
    struct Case {
        Point a, b;
        PixelSet want;
    };
    const Case cases[] = {
        {{1, 1}, {4, 3}, {{1, 1}, {2, 2}, {3, 2}, {4, 3}}},
        {{2, 6}, {2, 2}, {{2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}}},
        {{6, 4}, {3, 4}, {{3, 4}, {4, 4}, {5, 4}, {6, 4}}},
        {{0, 7}, {3, 4}, {{0, 7}, {1, 6}, {2, 5}, {3, 4}}},
    };
    for (const Case& c : cases) {
        for (auto [a, b] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
            Surface s(8, 8, kBack);
            Painter(s).draw_line(a, b, 0xFFFFFF);
            EXPECT_EQ(painted(s), c.want) << a.x << "," << a.y << " -> " << b.x << "," << b.y;
        }
    }
}

TEST(GfxPainter, PolygonFillsPixelsWhoseCentresAreInside) {
    Surface s(6, 6, kBack);
    const Point triangle[] = {{0, 0}, {4, 0}, {0, 4}};
    Painter(s).fill_polygon(triangle, 0xFFFFFF);
    EXPECT_EQ(painted(s), (PixelSet{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}}));

    // A pentagram: its centre is inside twice, so only the winding rule fills it.
    const Point star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    Surface even(21, 21, kBack), wind(21, 21, kBack);
    Painter(even).fill_polygon(star, 0xFFFFFF, FillRule::EvenOdd);
    Painter(wind).fill_polygon(star, 0xFFFFFF, FillRule::Winding);
    EXPECT_EQ(even.pixel(10, 10), kBack);
    EXPECT_EQ(wind.pixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(even.pixel(10, 3), 0xFFFFFFu);  // a point of the star
    EXPECT_EQ(wind.pixel(10, 3), 0xFFFFFFu);
    EXPECT_EQ(wind.pixel(10, 18), kBack);      // between the two lower points
}

TEST(GfxPainter, RoundedRectangleFillAndOutline) {
    Surface s(12, 12, kBack);
    Painter p(s);
    p.fill_rounded_rect({1, 1, 11, 11}, {10, 10}, 0xFFFFFF);  // a circle of diameter 10
    PixelSet fill = painted(s);
    // Row by row the circle spans 4, 8, 8, 10, 10, 10, 10, 8, 8, 4 pixels (those whose centres
    // lie within 5 of the middle), centred.
    const int widths[10] = {4, 8, 8, 10, 10, 10, 10, 8, 8, 4};
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            bool in = x >= (10 - widths[y]) / 2 && x < (10 + widths[y]) / 2;
            EXPECT_EQ(fill.count({x + 1, y + 1}), in ? 1u : 0u) << x << "," << y;
        }

    Surface o(12, 12, kBack);
    Painter(o).draw_rounded_rect({1, 1, 11, 11}, {10, 10}, 0xFFFFFF);
    PixelSet outline = painted(o);
    // The outline is the fill's border: each of its pixels has a 4-neighbour outside the fill.
    for (auto [x, y] : outline) {
        EXPECT_TRUE(fill.count({x, y}));
        bool border = !fill.count({x - 1, y}) || !fill.count({x + 1, y}) || !fill.count({x, y - 1}) || !fill.count({x, y + 1});
        EXPECT_TRUE(border) << x << "," << y;
    }
    for (auto [x, y] : fill) {
        bool border = !fill.count({x - 1, y}) || !fill.count({x + 1, y}) || !fill.count({x, y - 1}) || !fill.count({x, y + 1});
        if (border) {
            EXPECT_TRUE(outline.count({x, y})) << x << "," << y;
        }
    }

    // Without rounding it is the plain rectangle and its frame.
    Surface a(8, 8, kBack), b(8, 8, kBack);
    Painter(a).draw_rounded_rect({1, 2, 7, 6}, {0, 0}, 0xFFFFFF);
    Painter(b).frame_rect({1, 2, 7, 6}, 0xFFFFFF);
    EXPECT_EQ(painted(a), painted(b));
    EXPECT_EQ(painted(b).size(), 16u);
}

TEST(GfxPainter, BlitWithinOneSurfaceScrolls) {
    Surface s(3, 4, kBack);
    for (int y = 0; y < 4; ++y) Painter(s).fill_rect({0, y, 3, y + 1}, Color(y + 1));
    Painter(s).blit({0, 1}, s, {0, 0, 3, 3});  // scroll down one row
    EXPECT_EQ(s.pixel(1, 0), 1u);
    EXPECT_EQ(s.pixel(1, 1), 1u);
    EXPECT_EQ(s.pixel(1, 2), 2u);
    EXPECT_EQ(s.pixel(1, 3), 3u);
    Painter(s).blit({0, 0}, s, {0, 1, 3, 4});  // and back up
    EXPECT_EQ(s.pixel(1, 0), 1u);
    EXPECT_EQ(s.pixel(1, 1), 2u);
    EXPECT_EQ(s.pixel(1, 2), 3u);

    // Stretching a surface onto itself reads the source as it was before the call.
    Surface copy = s;
    Painter(s).stretch_surface({0, 0, 3, 4}, s, {0, 0, 3, 2});
    Surface want(3, 4, kBack);
    Painter(want).stretch_surface({0, 0, 3, 4}, copy, {0, 0, 3, 2});
    EXPECT_EQ(painted(s), painted(want));
    for (int y = 0; y < 4; ++y) EXPECT_EQ(s.pixel(0, y), want.pixel(0, y));
}

TEST(GfxPainter, TransparentImagesForButtonsIconsAndCursors) {
    constexpr Color kKey = 0xC4D1EF;
    auto button = Bitmap::create(2, 1, 24);
    button->set_pixel(0, 0, kKey);
    button->set_pixel(1, 0, 0x00FF00);
    Surface s(4, 4, kBack);
    Painter p(s);
    p.draw_bitmap_keyed({0, 0}, *button, button->bounds(), kKey);
    EXPECT_EQ(s.pixel(0, 0), kBack);
    EXPECT_EQ(s.pixel(1, 0), 0x00FF00u);

    // ARGB: transparent, opaque, half.
    const uint32_t argb[3] = {0x00FFFFFF, 0xFFFF0000, 0x80FFFFFF};
    p.fill_rect({0, 1, 3, 2}, 0);
    p.draw_argb({0, 1}, {3, 1}, argb);
    EXPECT_EQ(s.pixel(0, 1), 0u);
    EXPECT_EQ(s.pixel(1, 1), 0xFF0000u);
    EXPECT_EQ(s.pixel(2, 1), rgb(128, 128, 128));

    // 1-bit: set bits drawn.
    const uint8_t mono[1] = {0b1010'0000};
    p.draw_mono({0, 2}, {3, 1}, mono, 1, 0xFF);
    EXPECT_EQ(s.pixel(0, 2), 0xFFu);
    EXPECT_EQ(s.pixel(1, 2), kBack);
    EXPECT_EQ(s.pixel(2, 2), 0xFFu);

    // AND/XOR masks: black, white, transparent, inverted.
    const uint8_t and_mask[1] = {0b0011'0000};
    const uint8_t xor_mask[1] = {0b0101'0000};
    p.draw_masks({0, 3}, {4, 1}, and_mask, xor_mask, 1);
    EXPECT_EQ(s.pixel(0, 3), 0u);
    EXPECT_EQ(s.pixel(1, 3), 0xFFFFFFu);
    EXPECT_EQ(s.pixel(2, 3), kBack);
    EXPECT_EQ(s.pixel(3, 3), kBack ^ 0xFFFFFF);

    // Masks shorter than the size claims are refused rather than read past.
    p.draw_mono({0, 0}, {9, 2}, mono, 1, 0);
    EXPECT_EQ(s.pixel(0, 0), kBack);
}

}  // namespace
}  // namespace cam::gfx

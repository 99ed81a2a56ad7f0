/*
 * Draws the audio control's button pictures at run time from character grids rather than stored
 * images. draw fills a 25 x 20 surface with the look's face colour, adds a two-pixel bevel, then
 * paints the symbol centred and shifted by the look's offset. load_bitmap pairs each resource id
 * with a symbol and a released or pressed look, and greyed turns any picture into the light-grey
 * form that a disabled button shows.
 */
#include "audio/bitmaps.h"

#include <span>
#include <string_view>

#include "platform/gfx/geometry.h"

namespace cam::audio {

namespace {

// Symbols: '#' outline, 'o' body, 'w' highlight, '.' the button face.
constexpr std::string_view kSpeaker[] = {
    "......#.......",
    ".....##.......",
    "....#o#...#...",
    "...#oo#....#..",
    "####oo#.#...#.",
    "#wwooo#..#..#.",
    "#ooooo#..#..#.",
    "####oo#.#...#.",
    "...#oo#....#..",
    "....#o#...#...",
    ".....##.......",
    "......#.......",
};

constexpr std::string_view kMicrophone[] = {
    "....####....",
    "...#wooo#...",
    "...#wooo#...",
    "...#wooo#...",
    "...#wooo#...",
    ".#.#oooo#.#.",
    ".#.#oooo#.#.",
    ".#..####..#.",
    "..#......#..",
    "...######...",
    ".....##.....",
    "...######...",
};

constexpr std::string_view kBell[] = {
    ".....##.....",
    "....#oo#....",
    "...#wooo#...",
    "..#wooooo#..",
    "..#wooooo#..",
    "..#wooooo#..",
    ".#wooooooo#.",
    ".#wooooooo#.",
    "#wooooooooo#",
    "############",
    ".....##.....",
};

// One colour for each symbol character plus the two edge colours; kPressed swaps the lit and
// shadow edge colours of kReleased, which turns the raised bevel into a sunken one.
struct Look {
    gfx::Color face, lit_edge, shadow_edge, outline, body, highlight;
    int shift;  // the symbol moves down and right when pressed
};

constexpr Look kReleased{gfx::rgb(232, 236, 248), gfx::rgb(255, 255, 255), gfx::rgb(112, 124, 160),
                         gfx::rgb(34, 44, 84),    gfx::rgb(94, 112, 168),  gfx::rgb(200, 210, 240), 0};
constexpr Look kPressed{gfx::rgb(164, 178, 220), gfx::rgb(112, 124, 160), gfx::rgb(255, 255, 255),
                        gfx::rgb(20, 60, 30),    gfx::rgb(40, 150, 70),   gfx::rgb(170, 230, 180), 1};

gfx::Surface draw(std::span<const std::string_view> symbol, const Look& look) {
    gfx::Surface s(kBitmapWidth, kBitmapHeight, look.face);
    // A two-pixel edge: lit above and left, shadowed below and right (the other way when pressed).
    for (int i = 0; i < 2; ++i) {
        for (int x = i; x < kBitmapWidth - i; ++x) {
            s.set_pixel(x, i, look.lit_edge);
            s.set_pixel(x, kBitmapHeight - 1 - i, look.shadow_edge);
        }
        // The vertical pass runs after the horizontal one, so it decides the corners: the
        // top-right corner ends in the shadow colour and the bottom-left corner in the lit colour.
        for (int y = i; y < kBitmapHeight - i; ++y) {
            s.set_pixel(i, y, look.lit_edge);
            s.set_pixel(kBitmapWidth - 1 - i, y, look.shadow_edge);
        }
    }
    const int h = int(symbol.size()), w = int(symbol[0].size());
    // Worked example: the speaker grid is 14 wide and 12 high, so it starts at left (25 - 14) / 2
    // = 5 and top (20 - 12) / 2 = 4, or at 6 and 5 when pressed.
    const int left = (kBitmapWidth - w) / 2 + look.shift, top = (kBitmapHeight - h) / 2 + look.shift;
    for (int y = 0; y < h; ++y) {
        // The width comes from the first row, and a shorter row simply stops early; '.' and any
        // unknown character leave the face colour showing.
        for (int x = 0; x < w && x < int(symbol[size_t(y)].size()); ++x) {
            switch (symbol[size_t(y)][size_t(x)]) {
                case '#': s.set_pixel(left + x, top + y, look.outline); break;
                case 'o': s.set_pixel(left + x, top + y, look.body); break;
                case 'w': s.set_pixel(left + x, top + y, look.highlight); break;
                default: break;
            }
        }
    }
    return s;
}

}  // namespace

gfx::Surface load_bitmap(int id) {
    switch (id) {
        case kBitmapListen: return draw(kSpeaker, kReleased);
        case kBitmapListenPressed: return draw(kSpeaker, kPressed);
        case kBitmapTalk: return draw(kMicrophone, kReleased);
        case kBitmapTalkPressed: return draw(kMicrophone, kPressed);
        case kBitmapSettings: return draw(kBell, kReleased);
        // An unknown id yields a default-constructed surface instead of failing.
        default: return {};
    }
}

gfx::Surface greyed(const gfx::Surface& picture) {
    gfx::Surface out = picture;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const gfx::Color c = out.pixel(x, y);
            // The weights 30, 59 and 11 add up to 100, so luma stays within 0 to 255. White gives
            // 255 and maps to 255, while black gives 0 and maps to 128, so every output grey lies
            // between 128 and 255.
            const int luma = (gfx::red(c) * 30 + gfx::green(c) * 59 + gfx::blue(c) * 11) / 100;
            const auto g = uint8_t(128 + luma / 2);
            out.set_pixel(x, y, gfx::rgb(g, g, g));
        }
    }
    return out;
}

}  // namespace cam::audio

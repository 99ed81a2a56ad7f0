/*
 * Draws the player's pictures and cursors in code: small helpers paint clipped pixels, filled
 * boxes and two-pixel lines into a Picture, and one builder per face combines them. make_bitmap
 * and make_cursor map a resource id to a builder, giving an empty picture or the arrow for unknown
 * ids. darker_copy, grey_copy and to_argb derive new images from a finished Picture, each
 * returning a new value and leaving its input as it was.
 */
#include "player/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cam::player {
namespace {

constexpr gfx::Color kInk = gfx::rgb(0x30, 0x30, 0x50);
constexpr gfx::Color kFace = gfx::rgb(0x50, 0x6E, 0xA8);
constexpr gfx::Color kRed = gfx::rgb(0xD0, 0x20, 0x20);

// The size is computed in size_t so w * h cannot overflow int; every pixel starts as c.
Picture blank(int w, int h, gfx::Color c) { return Picture{w, h, std::vector<gfx::Color>(size_t(w) * size_t(h), c)}; }

// Writes outside the picture are dropped, so any shape below may run past an edge and is clipped.
void put(Picture& p, int x, int y, gfx::Color c) {
    if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = c;
}
// Fills the half-open box x0 <= x < x1, y0 <= y < y1; nothing is drawn when x1 <= x0 or y1 <= y0.
void fill(Picture& p, int x0, int y0, int x1, int y1, gfx::Color c) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) put(p, x, y, c);
}
// A line two pixels thick.
void line(Picture& p, int x0, int y0, int x1, int y1, gfx::Color c) {
    // Steps n times along the longer axis with integer interpolation. Example: (14,7) to (15,12)
    // gives n 5, y rising one a step and x staying 14 until the last step reaches 15; with n 0
    // only the start point is put.
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
        const int x = x0 + (n ? (x1 - x0) * i / n : 0), y = y0 + (n ? (y1 - y0) * i / n : 0);
        put(p, x, y, c);
        put(p, x + 1, y, c);
    }
}

// The status icons: paused (two bars), playing (a triangle), ready (a square), interrupted (a
// broken line with an exclamation mark).
Picture status_icons() {
    // Four 16-pixel cells side by side, in the order of the kIcon indexes: paused, playing, ready,
    // interrupted.
    Picture p = blank(64, 16, kIconTransparent);
    fill(p, 4, 3, 7, 13, gfx::rgb(0x20, 0x40, 0xA0));
    fill(p, 9, 3, 12, 13, gfx::rgb(0x20, 0x40, 0xA0));
    for (int y = 3; y < 13; ++y) {
        // half rises from 0 at y 3 to 4 at y 7 and falls back to 0 at y 12, so each row spans 1 +
        // 2 * half pixels from x 20, widest (9) at y 7 and 8.
        const int half = y < 8 ? y - 3 : 12 - y;
        fill(p, 16 + 4, y, 16 + 5 + half * 2, y + 1, gfx::rgb(0x10, 0x90, 0x30));
    }
    fill(p, 32 + 4, 4, 32 + 12, 12, gfx::rgb(0x40, 0x40, 0x40));
    // A bar over rows 2 to 9 and a dot over rows 11 to 13.
    fill(p, 48 + 7, 2, 48 + 10, 10, kRed);
    fill(p, 48 + 7, 11, 48 + 10, 14, kRed);
    return p;
}

// A loudspeaker on the left of a 24 x 20 face, with sound waves (on) or a red cross (off).
Picture speaker(bool on) {
    Picture p = blank(24, 20, kButtonTransparent);
    fill(p, 3, 7, 7, 13, kFace);
    // The cone grows by one row up and down per column: x 7 covers rows 6 to 14, x 11 rows 2 to
    // 18.
    for (int x = 7; x < 12; ++x) fill(p, x, 7 - (x - 6), x + 1, 13 + (x - 6), kFace);
    if (on) {
        line(p, 14, 7, 15, 12, kInk);
        line(p, 17, 4, 19, 15, kInk);
    } else {
        line(p, 14, 5, 21, 14, kRed);
        line(p, 14, 14, 21, 5, kRed);
    }
    return p;
}

// A microphone on its stand; the head is filled red while on.
Picture microphone(bool on) {
    Picture p = blank(24, 20, kButtonTransparent);
    // Only the head's colour depends on on; the stand is the same in both faces.
    fill(p, 9, 2, 15, 11, on ? kRed : kFace);
    line(p, 6, 9, 6, 12, kInk);
    line(p, 17, 9, 17, 12, kInk);
    fill(p, 7, 13, 17, 14, kInk);
    fill(p, 11, 14, 13, 17, kInk);
    fill(p, 8, 17, 16, 18, kInk);
    return p;
}

// Cursors: a hand-like pointer for playing, a magnifier with or without a sign for zooming.
win::Cursor magnifier(int sign) {
    constexpr int n = 32;
    std::vector<uint32_t> argb(size_t(n * n), 0);
    auto dot = [&](int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < n && y < n) argb[size_t(y * n + x)] = c;
    };
    const int cx = 12, cy = 12, r = 8;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // Pixels within one of radius 8 form the opaque black rim; those inside it get a
            // translucent white lens.
            if (d >= r - 1 && d <= r + 1) dot(x, y, 0xFF000000);
            else if (d < r - 1) dot(x, y, 0x60FFFFFF);
        }
    }
    // Three adjacent diagonals, nine pixels long, start 6 past the centre and run towards the
    // bottom-right corner.
    for (int i = 0; i < 9; ++i) {
        dot(cx + 6 + i, cy + 6 + i, 0xFF000000);
        dot(cx + 7 + i, cy + 6 + i, 0xFF000000);
        dot(cx + 6 + i, cy + 7 + i, 0xFF000000);
    }
    // Sign 0 draws no mark, a negative sign only the horizontal bar, a positive one also the
    // vertical bar.
    if (sign != 0) {
        for (int i = -4; i <= 4; ++i) dot(cx + i, cy, 0xFF000000);
        if (sign > 0)
            for (int i = -4; i <= 4; ++i) dot(cx, cy + i, 0xFF000000);
    }
    // The hotspot is the lens centre.
    return win::Cursor::from_argb(n, n, {cx, cy}, std::move(argb));
}

}  // namespace

Picture make_bitmap(int id) {
    switch (id) {
        case kBitmapStatusIcons: return status_icons();
        case kBitmapSpeakerOn: return speaker(true);
        case kBitmapSpeakerOff: return speaker(false);
        case kBitmapMicOff: return microphone(false);
        case kBitmapMicOn: return microphone(true);
        // A default Picture has zero size, so empty() is true for it.
        default: return {};
    }
}

Picture darker_copy(const Picture& p) {
    Picture out = p;
    // Returns before pixels[0] is read; the top-left colour is taken as the background and kept
    // wherever it appears.
    if (p.empty()) return out;
    const gfx::Color keep = p.pixels[0];
    for (gfx::Color& c : out.pixels) {
        if (c == keep) continue;
        // Each channel becomes v - 0.4v, truncated; e.g. 0xA8 (168) gives 100.
        auto dim = [](uint32_t v) { return uint8_t(double(v) - 0.4 * double(v)); };
        c = gfx::rgb(dim((c >> 16) & 0xFF), dim((c >> 8) & 0xFF), dim(c & 0xFF));
    }
    return out;
}

Picture grey_copy(const Picture& p, gfx::Color transparent) {
    Picture out = p;
    for (gfx::Color& c : out.pixels) {
        if (c == transparent) continue;
        // Weighted luminance, truncated; e.g. (0xD0, 0x20, 0x20) gives 62.19 + 18.78 + 3.65 = 84.
        const uint8_t g = uint8_t(0.299 * ((c >> 16) & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * (c & 0xFF));
        c = gfx::rgb(g, g, g);
    }
    return out;
}

std::vector<uint32_t> to_argb(const Picture& p, gfx::Color transparent) {
    std::vector<uint32_t> out(p.pixels.size());
    // The transparent colour becomes 0; other pixels get full alpha over their 0x00RRGGBB value.
    for (size_t i = 0; i < out.size(); ++i) out[i] = p.pixels[i] == transparent ? 0u : (0xFF000000u | p.pixels[i]);
    return out;
}

win::Cursor make_cursor(int id) {
    switch (id) {
        case kCursorPlaying: return win::Cursor::standard(win::Cursor::Shape::Hand);
        case kCursorZoomSteady: return magnifier(0);
        case kCursorZoomOut: return magnifier(-1);
        case kCursorZoomIn: return magnifier(1);
        default: return win::Cursor::standard(win::Cursor::Shape::Arrow);
    }
}

}  // namespace cam::player

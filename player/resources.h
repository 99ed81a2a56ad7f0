#pragma once
// The player window's pictures, drawn in code for this control: the status icons (bitmap 204,
// four 16 x 16 icons side by side), the speaker and microphone button faces (225 / 227 and
// 249 / 258) with their darker and grey second images, and the display window's cursors (201,
// 214, 272, 273). Any thread may make them; they are plain values.
#include <cstdint>
#include <vector>

#include "platform/gfx/geometry.h"
#include "platform/window/window.h"

namespace cam::player {

// Resource ids.
enum : int {
    kBitmapStatusIcons = 204,
    kBitmapSpeakerOn = 225,
    kBitmapSpeakerOff = 227,
    kBitmapMicOff = 249,
    kBitmapMicOn = 258,
};
enum : int { kCursorPlaying = 201, kCursorZoomSteady = 214, kCursorZoomOut = 272, kCursorZoomIn = 273 };

// Status icon indexes in bitmap 204.
enum : int { kIconPaused = 0, kIconPlaying = 1, kIconReady = 2, kIconInterrupted = 3 };

// The transparent colour of the button faces (COLORREF 0xEFD1C4) and of the status icons (white).
inline constexpr gfx::Color kButtonTransparent = gfx::rgb(0xC4, 0xD1, 0xEF);
inline constexpr gfx::Color kIconTransparent = gfx::rgb(255, 255, 255);

// A small opaque picture: 0x00RRGGBB pixels, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<gfx::Color> pixels;
    gfx::Color at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool empty() const { return width <= 0 || height <= 0; }
};

// The bitmap of a resource id above (an empty picture for an unknown id).
Picture make_bitmap(int id);

// The second images of a button face: pixels of the top-left pixel's colour kept, the others'
// red, green and blue at 60 %; or pixels of the transparent colour kept, the others turned to
// the grey of their luminance.
Picture darker_copy(const Picture& p);
Picture grey_copy(const Picture& p, gfx::Color transparent);

// The picture as 0xAARRGGBB with the transparent colour at alpha 0.
std::vector<uint32_t> to_argb(const Picture& p, gfx::Color transparent);

// A cursor of an id above (the arrow for an unknown one).
win::Cursor make_cursor(int id);

}  // namespace cam::player

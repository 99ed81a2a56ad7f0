#pragma once
// Pixel helpers shared by the drawing code (not part of the public face).
#include <cstdint>

#include "geometry.h"

namespace cam::gfx {

// x / 255 rounded, exact for x in 0 … 65535.
inline uint32_t div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// src over dst with coverage a (0 … 255).
inline Color blend(Color dst, Color src, uint32_t a) {
    uint32_t na = 255 - a;
    uint32_t r = div255(red(src) * a + red(dst) * na);
    uint32_t g = div255(green(src) * a + green(dst) * na);
    uint32_t b = div255(blue(src) * a + blue(dst) * na);
    return (r << 16) | (g << 8) | b;
}

// Bit x of a 1-bit row, most significant bit first.
inline bool mono_bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace cam::gfx

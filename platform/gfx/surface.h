#pragma once
// The pixels of a top-level window: 32-bit 0xXXRRGGBB, top-down rows. Windows paint into it,
// backends present it (SDL2) or write it out (headless PNG snapshots). The top byte is not part
// of the colour: drawing writes 0 there, a picture decoder writing rows in place may leave 0xFF,
// and whatever reads a pixel takes its low 24 bits (pixel() does).
#include <cstdint>
#include <vector>

#include "geometry.h"

namespace cam::gfx {

class Surface {
public:
    Surface() = default;
    Surface(int width, int height, Color fill = 0) { resize(width, height, fill); }

    void resize(int width, int height, Color fill = 0) {
        width_ = width > 0 ? width : 0;
        height_ = height > 0 ? height : 0;
        storage_.assign(size_t(width_) * size_t(height_) + kLeadRoom, fill);
        const size_t at = reinterpret_cast<uintptr_t>(storage_.data()) % 64;
        lead_ = ((64 + 16 - at) % 64) / 4;
    }
    int width() const { return width_; }
    int height() const { return height_; }
    Rect bounds() const { return {0, 0, width_, height_}; }
    // Bytes between rows; rows are not padded.
    int stride() const { return width_ * 4; }
    uint32_t* row(int y) { return (y >= 0 && y < height_) ? data() + size_t(y) * size_t(width_) : nullptr; }
    const uint32_t* row(int y) const { return (y >= 0 && y < height_) ? data() + size_t(y) * size_t(width_) : nullptr; }
    Color pixel(int x, int y) const { return bounds().contains({x, y}) ? row(y)[x] & 0xFFFFFF : 0; }
    void set_pixel(int x, int y, Color c) { if (bounds().contains({x, y})) row(y)[x] = c; }
    uint32_t* data() { return storage_.data() + lead_; }
    const uint32_t* data() const { return storage_.data() + lead_; }

private:
    // Row 0 starts 16 bytes past a 64-byte boundary. A JPEG decoder writing a picture straight
    // into the surface (the live view does) writes a row that starts on a 32-byte boundary with
    // streaming stores, which go around the cache; from this start, a picture at a column that
    // is a multiple of 8 of a surface whose width is one never does. (A copy of a surface keeps
    // the pixels at the same offset in its own block, wherever that begins.)
    static constexpr size_t kLeadRoom = 16;  // pixels before row 0, enough for any start
    int width_ = 0;
    int height_ = 0;
    size_t lead_ = 0;
    std::vector<uint32_t> storage_;
};

}  // namespace cam::gfx

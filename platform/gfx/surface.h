#pragma once
// The pixels of a top-level window: 32-bit 0xXXRRGGBB, top-down rows. Windows paint into it,
// backends present it (SDL2) or write it out (headless PNG snapshots). The top byte is not part
// of the colour: drawing writes 0 there, a picture decoder writing rows in place may leave 0xFF,
// and whatever reads a pixel takes its low 24 bits (pixel() does).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry.h"

namespace cam::gfx {

// Bytes from `p` to the first address at or after it that lies 16 bytes past a 64-byte boundary
// (0 to 63). A JPEG decoder writes a row that starts on a 32-byte boundary with streaming stores,
// which go around the cache; rows placed from such an address (and a multiple of 32 bytes apart)
// never start on one.
inline size_t offset_past_boundary(const void* p) { return (64 + 16 - reinterpret_cast<uintptr_t>(p) % 64) % 64; }

class Surface {
public:
    Surface() = default;
    Surface(int width, int height, Color fill = 0) { resize(width, height, fill); }

    void resize(int width, int height, Color fill = 0) {
        width_ = width > 0 ? width : 0;
        height_ = height > 0 ? height : 0;
        storage_.assign(size_t(width_) * size_t(height_) + kLeadRoom, fill);
        lead_ = offset_past_boundary(storage_.data()) / 4;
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
    // Row 0 starts 16 bytes past a 64-byte boundary (offset_past_boundary): a picture that a
    // JPEG decoder writes straight into the surface (the live view does) at a column that is a
    // multiple of 8 of a surface whose width is one then never takes the streaming stores. (A
    // copy of a surface keeps the pixels at the same offset in its own block, wherever that
    // begins.)
    static constexpr size_t kLeadRoom = 16;  // pixels before row 0, enough for any start
    int width_ = 0;
    int height_ = 0;
    size_t lead_ = 0;
    std::vector<uint32_t> storage_;
};

}  // namespace cam::gfx

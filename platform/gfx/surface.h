#pragma once
// The pixels of a top-level window: 32-bit 0x00RRGGBB, top-down rows. Windows paint into it,
// backends present it (SDL2) or write it out (headless PNG snapshots).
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
        pixels_.assign(size_t(width_) * size_t(height_), fill);
    }
    int width() const { return width_; }
    int height() const { return height_; }
    Rect bounds() const { return {0, 0, width_, height_}; }
    // Bytes between rows; rows are not padded.
    int stride() const { return width_ * 4; }
    uint32_t* row(int y) { return (y >= 0 && y < height_) ? pixels_.data() + size_t(y) * size_t(width_) : nullptr; }
    const uint32_t* row(int y) const { return (y >= 0 && y < height_) ? pixels_.data() + size_t(y) * size_t(width_) : nullptr; }
    Color pixel(int x, int y) const { return bounds().contains({x, y}) ? row(y)[x] : 0; }
    void set_pixel(int x, int y, Color c) { if (bounds().contains({x, y})) row(y)[x] = c; }
    uint32_t* data() { return pixels_.data(); }
    const uint32_t* data() const { return pixels_.data(); }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

}  // namespace cam::gfx

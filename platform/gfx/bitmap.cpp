/*
 * Allocates a bitmap as one zeroed block laid out as a DIB: header, a 256-entry colour table for
 * 8-bit images, the pixel rows and a few slack bytes. The sign of the header's height records the
 * row order. row_span maps top-down row numbers onto memory rows, and pixel and set_pixel go
 * through scanline to read and write them.
 */
#include "bitmap.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace cam::gfx {

namespace {
// Readers may load four bytes at a 24-bit pixel; the block carries this much slack after the
// last row so that such a load never leaves it.
constexpr size_t kTailSlack = 4;
}  // namespace

std::unique_ptr<Bitmap> Bitmap::create(int width, int height, int bit_count) {
    if (bit_count != 8 && bit_count != 24) return nullptr;
    // Negating the smallest int would overflow, so that height is refused before rows is computed.
    if (height == std::numeric_limits<int>::min()) return nullptr;
    int rows = height < 0 ? -height : height;
    if (width <= 0 || rows <= 0 || width > kMaxSide || rows > kMaxSide) return nullptr;

    // kMaxSide keeps every product below well within size_t and the header's 32-bit fields.
    size_t stride = stride_for(width, bit_count);
    size_t image = stride * size_t(rows);
    size_t table = bit_count == 8 ? 256 : 0;
    size_t size = sizeof(DibHeader) + table * sizeof(Color) + image + kTailSlack;

    std::unique_ptr<Bitmap> bmp(new (std::nothrow) Bitmap);
    if (!bmp) return nullptr;
    bmp->block_.reset(new (std::nothrow) std::byte[size]());
    if (!bmp->block_) return nullptr;
    // block_size_ leaves out the slack, covering only the header, the table and the image.
    bmp->block_size_ = size - kTailSlack;
    bmp->header_ = new (bmp->block_.get()) DibHeader;
    bmp->header_->width = width;
    bmp->header_->height = height;
    bmp->header_->bit_count = uint16_t(bit_count);
    bmp->header_->image_size = uint32_t(image);
    bmp->header_->colors_used = uint32_t(table);
    bmp->table_ = reinterpret_cast<Color*>(bmp->block_.get() + sizeof(DibHeader));
    bmp->table_size_ = table;
    // An 8-bit image starts with a gray ramp: index i is rgb(i, i, i).
    for (size_t i = 0; i < table; ++i) bmp->table_[i] = rgb(uint8_t(i), uint8_t(i), uint8_t(i));
    bmp->bits_ = reinterpret_cast<uint8_t*>(bmp->block_.get() + sizeof(DibHeader) + table * sizeof(Color));
    bmp->width_ = width;
    bmp->height_ = rows;
    // A positive height means the first memory row is the bottom of the picture.
    bmp->bottom_up_ = height > 0;
    bmp->format_ = bit_count == 8 ? PixelFormat::Indexed8 : PixelFormat::Bgr24;
    bmp->stride_ = stride;
    return bmp;
}

std::span<uint8_t> Bitmap::row_span(int y) {
    if (y < 0 || y >= height_) return {};
    // In a bottom-up 480-row image, y = 0 maps to memory row 479. The span excludes any stride
    // padding.
    size_t memory_row = bottom_up_ ? size_t(height_ - 1 - y) : size_t(y);
    return {bits_ + memory_row * stride_, size_t(width_) * size_t(bytes_per_pixel())};
}

Color Bitmap::pixel(int x, int y) const {
    auto row = scanline(y);
    if (row.empty() || x < 0 || x >= width_) return 0;
    if (format_ == PixelFormat::Indexed8) return table_[row[size_t(x)]];
    // The bytes are stored as blue, green, red.
    const uint8_t* p = &row[size_t(x) * 3];
    return rgb(p[2], p[1], p[0]);
}

bool Bitmap::set_pixel(int x, int y, Color c) {
    auto row = scanline(y);
    if (row.empty() || x < 0 || x >= width_) return false;
    if (format_ == PixelFormat::Bgr24) {
        uint8_t* p = &row[size_t(x) * 3];
        p[0] = blue(c);
        p[1] = green(c);
        p[2] = red(c);
        return true;
    }
    size_t best = 0;
    int best_distance = std::numeric_limits<int>::max();
    // Picks the entry with the smallest squared RGB distance, keeping the first index on ties.
    // With the gray ramp, rgb(10, 20, 30) is 200 from entry 20, the minimum.
    for (size_t i = 0; i < table_size_; ++i) {
        int dr = int(red(table_[i])) - red(c), dg = int(green(table_[i])) - green(c), db = int(blue(table_[i])) - blue(c);
        int d = dr * dr + dg * dg + db * db;
        if (d < best_distance) best_distance = d, best = i;
    }
    row[size_t(x)] = uint8_t(best);
    return true;
}

}  // namespace cam::gfx

#pragma once
// A device-independent bitmap in the Windows DIB layout: a 40-byte header, a colour table for
// 8-bit pictures, then rows of pixels padded to 4 bytes, bottom row first when the height is
// positive. 24-bit pixels are stored blue, green, red, as libjpeg's BGR output delivers them.
// Header, colour table and pixels live in one allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "geometry.h"

namespace cam::gfx {

enum class PixelFormat : uint8_t {
    Indexed8,  // one byte per pixel, an index into the 256-entry colour table
    Bgr24,     // three bytes per pixel: blue, green, red
};

constexpr int bits_per_pixel(PixelFormat f) { return f == PixelFormat::Bgr24 ? 24 : 8; }

// The header at the start of the block, field for field the Windows BITMAPINFOHEADER.
struct DibHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;  // positive: bottom-up rows; negative: top-down
    uint16_t planes = 1;
    uint16_t bit_count = 0;
    uint32_t compression = 0;  // BI_RGB
    uint32_t image_size = 0;   // stride × rows
    int32_t x_pels_per_meter = 0;
    int32_t y_pels_per_meter = 0;
    uint32_t colors_used = 0;  // 256 for 8-bit, 0 for 24-bit
    uint32_t colors_important = 0;
};
static_assert(sizeof(DibHeader) == 40);

class Bitmap {
public:
    static constexpr int kMaxSide = 16384;

    // Bytes per row for a width and bit count: ((bits × width + 31) / 32) × 4.
    static constexpr size_t stride_for(int width, int bit_count) {
        return ((size_t(bit_count) * size_t(width) + 31) / 32) * 4;
    }

    // A zero-filled bitmap; height > 0 is bottom-up (the usual DIB), height < 0 top-down.
    // An 8-bit bitmap's colour table starts as the 256-step grey ramp (entry i = i, i, i).
    // Null for a bit count other than 8 or 24, a side of 0 or above kMaxSide, or no memory.
    static std::unique_ptr<Bitmap> create(int width, int height, int bit_count);
    static std::unique_ptr<Bitmap> create(int width, int height, PixelFormat format) {
        return create(width, height, bits_per_pixel(format));
    }

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }  // always positive
    bool bottom_up() const { return bottom_up_; }
    Rect bounds() const { return {0, 0, width_, height_}; }
    PixelFormat format() const { return format_; }
    int bit_count() const { return bits_per_pixel(format_); }
    int bytes_per_pixel() const { return bit_count() / 8; }
    size_t stride() const { return stride_; }
    size_t image_size() const { return stride_ * size_t(height_); }
    const DibHeader& header() const { return *header_; }

    // 256 entries 0x00RRGGBB (the DIB's stored RGBQUAD values) for 8-bit; empty for 24-bit.
    std::span<Color> color_table() { return {table_, table_size_}; }
    std::span<const Color> color_table() const { return {table_, table_size_}; }

    // Picture row y counted from the top, without its padding; empty when y is outside.
    std::span<uint8_t> scanline(int y) { return row_span(y); }
    std::span<const uint8_t> scanline(int y) const { return const_cast<Bitmap*>(this)->row_span(y); }

    // The pixel rows in memory order (stride() bytes each, padding included).
    std::span<uint8_t> bits() { return {bits_, image_size()}; }
    std::span<const uint8_t> bits() const { return {bits_, image_size()}; }

    // The whole DIB block: header, colour table, pixels.
    std::span<const std::byte> block() const { return {block_.get(), block_size_}; }

    // Colour of a pixel (through the table for 8-bit); 0 outside the picture.
    Color pixel(int x, int y) const;
    // 24-bit: stores blue, green, red. 8-bit: stores the index of the nearest table colour.
    // False outside the picture.
    bool set_pixel(int x, int y, Color c);

private:
    Bitmap() = default;
    std::span<uint8_t> row_span(int y);

    std::unique_ptr<std::byte[]> block_;
    size_t block_size_ = 0;
    DibHeader* header_ = nullptr;
    Color* table_ = nullptr;
    size_t table_size_ = 0;
    uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool bottom_up_ = true;
    PixelFormat format_ = PixelFormat::Bgr24;
    size_t stride_ = 0;
};

}  // namespace cam::gfx

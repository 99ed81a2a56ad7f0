// PNG snapshots of window pixels through libpng's simplified writer.
#include <png.h>

#include <cstring>
#include <vector>

#include "platform/window/backend.h"

namespace cam::win::detail {

// Writes the surface as 8-bit RGB, taking red, green and blue from each pixel and dropping
// anything else. Returns false for an empty surface or when libpng fails.
bool write_png_file(const gfx::Surface& surface, const std::string& path) {
    const int w = surface.width();
    const int h = surface.height();
    if (w <= 0 || h <= 0) return false;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    uint8_t* out = rgb.data();
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = surface.row(y);
        for (int x = 0; x < w; ++x) {
            *out++ = gfx::red(row[x]);
            *out++ = gfx::green(row[x]);
            *out++ = gfx::blue(row[x]);
        }
    }
    png_image image;
    // libpng's simplified API needs the whole struct zeroed, with only version set, before use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGB;
    // The rows are packed, so each one starts w * 3 bytes after the last.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), w * 3, nullptr);
    png_image_free(&image);
    return ok != 0;
}

}  // namespace cam::win::detail

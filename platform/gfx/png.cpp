/*
 * Writes a Surface to a PNG file as 8-bit RGB and reads a PNG file back into a Surface, using
 * libpng with its error handler turned into a longjmp back into each function. Each function
 * creates a libpng struct pair, does its work inside a setjmp block, and destroys the structs
 * afterwards whether the block finished or not. A failed write removes the partial file; a failed
 * read returns nullopt.
 */
#include "png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace cam::gfx {

namespace {

// Largest width and height read_png accepts; png_set_user_limits makes libpng raise an error on
// larger images, which ends the read with nullopt.
constexpr uint32_t kMaxSide = 16384;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng's own handlers print to stderr; a damaged file is an ordinary failure here.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png(const Surface& surface, const std::string& path) {
    // An empty surface is refused before any file is created.
    if (surface.width() <= 0 || surface.height() <= 0) return false;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        file.reset();
        std::remove(path.c_str());
        return false;
    }
    // The row buffer lives outside the setjmp scope so that a longjmp skips no destructor.
    std::vector<png_byte> row(size_t(surface.width()) * 3);
    // Volatile so its value is reliable after a longjmp lands back at setjmp; it becomes true only
    // once png_write_end has returned.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        png_set_IHDR(png, info, png_uint_32(surface.width()), png_uint_32(surface.height()), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < surface.height(); ++y) {
            const uint32_t* src = surface.row(y);
            for (int x = 0; x < surface.width(); ++x) {
                row[size_t(x) * 3 + 0] = red(src[x]);
                row[size_t(x) * 3 + 1] = green(src[x]);
                row[size_t(x) * 3 + 2] = blue(src[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // Flushing and closing explicitly lets a write error reported at flush or close count as a
    // failure; release() takes the FILE from the unique_ptr so it is not closed a second time.
    if (std::fflush(file.get()) != 0) ok = false;
    if (std::fclose(file.release()) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

std::optional<Surface> read_png(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    png_byte sig[8];
    // Checking the eight signature bytes first rejects non-PNG files before libpng is set up;
    // png_set_sig_bytes below tells libpng they were already consumed.
    if (std::fread(sig, 1, sizeof sig, file.get()) != sizeof sig || png_sig_cmp(sig, 0, sizeof sig) != 0)
        return std::nullopt;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    std::optional<Surface> result;
    // Buffers live outside the setjmp scope so that a longjmp skips no destructor.
    std::vector<png_byte> row;
    std::vector<png_byte> image;
    Surface surface;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        png_set_sig_bytes(png, sizeof sig);
        png_set_user_limits(png, kMaxSide, kMaxSide);
        png_read_info(png, info);
        png_uint_32 width = png_get_image_width(png, info);
        png_uint_32 height = png_get_image_height(png, info);
        int colour = png_get_color_type(png, info);
        // Normalise every colour type and depth to 8-bit RGB.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // After the transforms a row must be exactly 3 bytes a pixel (a 100-pixel-wide image gives
        // 300); any other layout leaves result empty.
        if (png_get_rowbytes(png, info) == size_t(width) * 3) {
            surface.resize(int(width), int(height));
            row.resize(size_t(width) * 3);
            // Interlaced images need every pass over the same rows; keep the whole image then.
            image.resize(passes > 1 ? row.size() * height : 0);
            for (int pass = 0; pass < passes; ++pass) {
                for (png_uint_32 y = 0; y < height; ++y) {
                    // With interlacing, each pass fills in more pixels of the same row buffer, so
                    // every row keeps its own buffer across passes; only the last pass converts
                    // into the surface.
                    png_bytep dst = passes > 1 ? image.data() + row.size() * y : row.data();
                    png_read_row(png, dst, nullptr);
                    if (pass + 1 < passes) continue;
                    uint32_t* out = surface.row(int(y));
                    for (png_uint_32 x = 0; x < width; ++x)
                        out[x] = rgb(dst[x * 3], dst[x * 3 + 1], dst[x * 3 + 2]);
                }
            }
            png_read_end(png, nullptr);
            result = std::move(surface);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

}  // namespace cam::gfx

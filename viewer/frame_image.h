#pragma once
// Turning a received frame into a picture: the start-of-image check and the JPEG decode into a
// device-independent bitmap (24-bit blue-green-red, or 8-bit with a grey colour table).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/surface.h"

namespace cam::viewer {

// Offset at which the JPEG starts: 0 when the frame begins FF D8 FF, 4 when a four-byte prefix
// comes first, -1 when the frame is not a JPEG picture.
int jpeg_start(const uint8_t* frame, size_t length);

// The largest picture a frame may declare (a camera sends at most a few megapixels; a few bytes
// of header could otherwise ask for a 16384 x 16384 picture).
inline constexpr long kMaxPicturePixels = 4096L * 4096L;

// The decoder's work per picture. A progressive picture may carry any number of scans, each of
// which makes the decoder visit every block of its components however few bytes it takes: a
// small frame of thousands of near-empty scans would hold the window thread for seconds. Real
// encoders write a few dozen scans at most; the blocks bound lets every block of the largest
// colour picture be visited ten times (an ordinary progressive one takes five), some 40 ms of
// decoding at worst.
inline constexpr int kMaxScans = 100;
inline constexpr long kMaxScanBlocks = 8L * 1024 * 1024;

struct DecodeResult {
    std::unique_ptr<gfx::Bitmap> image;  // null when the frame gave no picture or went into rows
    std::unique_ptr<gfx::Bitmap> unused; // `reuse` (or what was made) when not holding the picture
    int width = 0, height = 0;           // the picture's own size (the image may be smaller)
    int scale = 1;                       // the image is 1/scale of the picture each way (1, 2, 4, 8)
    bool into_rows = false;              // the decoder wrote into the caller's rows (some of them
                                         // at least, when `error` says the frame failed)
    bool truncated = false;              // the data ended early and was completed with FF D9
    std::string warning;                 // the decoder's last warning, if any
    std::string error;                   // why the frame gave no picture; empty when it gave one
};

// Rows of 32-bit pixels outside any bitmap, in the window surface's order (blue, green, red and
// a fourth byte that is not part of the colour): row y of a picture of `size` at top + y * stride.
struct PixelRows {
    uint32_t* top = nullptr;
    ptrdiff_t stride = 0;  // in pixels
    gfx::Size size;
};

// Decodes one frame from memory. The frame is checked first (jpeg_start); colour pictures
// become 24-bit BGR bitmaps, greyscale ones 8-bit bitmaps with the 256-grey table. A frame over
// the scan or block bounds above gives no picture.
// `reuse` may hand in the picture of an earlier frame: when it has the new frame's size and bit
// count its block is written over instead of a new one being made and cleared (the live view
// decodes every frame into one of two pictures that way).
// `fit`, when not empty, is the size the picture will be shown at: the decoder then makes it
// smaller by 1/2, 1/4 or 1/8 in its inverse DCT, the smallest of those that still covers `fit`
// both ways (a frame shown at half its size or less costs less than half the work that way).
// `into`, when set, is where a picture that the decoder makes at exactly into->size (at its own
// size, or made smaller for `fit`; colour or grey) is written instead of into a bitmap: the
// decoder's colour conversion then makes the window's pixels itself, and nothing is written
// twice. The result has no image then (into_rows is set and `reuse` comes back as `unused`); a
// picture of any other size or kind is decoded into a bitmap as without it.
DecodeResult decode_frame(const uint8_t* frame, size_t length, std::unique_ptr<gfx::Bitmap> reuse = nullptr,
                          gfx::Size fit = {}, const PixelRows* into = nullptr);

// The inverse-DCT scale (1, 2, 4 or 8) at which a width x height picture still covers `fit`.
int fit_scale(int width, int height, gfx::Size fit);

}  // namespace cam::viewer

// Fuzzes the picture decode with arbitrary frames, as the camera's stream hands them over. Each
// frame is decoded twice, the second time into the first picture (as the live view reuses its
// pictures), or, when the first gave none, into a small picture of another size. A frame that
// gave a picture is decoded a third time straight into window rows of its size, inside a block
// whose pixels around the rows must come through untouched (the decoder's own writes are not
// watched by the sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "viewer/frame_image.h"

using namespace cam;

namespace {

void check(const viewer::DecodeResult& result) {
    if (!result.image) {
        if (result.error.empty()) std::abort();  // no picture must say why
        return;
    }
    if (!result.error.empty()) std::abort();
    const int bits = result.image->bit_count();
    if (bits != 8 && bits != 24) std::abort();
    // Read the last row's last byte: the picture must be as large as it says.
    const auto row = result.image->scanline(result.image->height() - 1);
    volatile uint8_t last = row[row.size() - 1];
    (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    viewer::DecodeResult first = viewer::decode_frame(data, size);
    check(first);
    const bool first_ok = bool(first.image);
    std::unique_ptr<gfx::Bitmap> reuse = std::move(first.image);
    if (!reuse) reuse = gfx::Bitmap::create(3, 2, size % 2 ? 8 : 24);
    viewer::DecodeResult second = viewer::decode_frame(data, size, std::move(reuse));
    check(second);
    // The same bytes give the same outcome.
    if (bool(second.image) != first_ok) std::abort();
    if (!first_ok || long(second.width) * second.height > 1024L * 1024) return 0;

    // Rows of width + 3 pixels with the picture at column 1 (so that its rows start at varying
    // distances from a 32-byte boundary, as window rows do), and a guard row above and below.
    constexpr uint32_t kGuard = 0xA5A5A5A5u;
    const int width = second.width, height = second.height, stride = width + 3;
    std::vector<uint32_t> block(size_t(stride) * size_t(height + 2), kGuard);
    viewer::PixelRows rows{block.data() + stride + 1, stride, {width, height}};
    viewer::DecodeResult third = viewer::decode_frame(data, size, nullptr, {}, &rows);
    if (!third.into_rows || third.image || !third.error.empty()) std::abort();
    for (int y = 0; y < height + 2; ++y)
        for (int x = 0; x < stride; ++x) {
            const bool picture = y >= 1 && y <= height && x >= 1 && x <= width;
            if (!picture && block[size_t(y) * size_t(stride) + size_t(x)] != kGuard) std::abort();
        }
    return 0;
}

// Fuzzes the picture decode with arbitrary frames, as the camera's stream hands them over. Each
// frame is decoded twice, the second time into the first picture (as the live view reuses its
// pictures), or, when the first gave none, into a small picture of another size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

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
    return 0;
}

// Cursor shapes: the system's standard ones and images of the caller's.
#include <utility>

#include "platform/window/window.h"

namespace cam::win {

// Custom needs an image, so asking for it as a standard shape yields None.
Cursor Cursor::standard(Shape shape) {
    Cursor c;
    c.shape_ = shape == Shape::Custom ? Shape::None : shape;
    return c;
}

Cursor Cursor::from_argb(int width, int height, gfx::Point hotspot, std::vector<uint32_t> argb) {
    // Accepts only images of 1 to 256 pixels per side with exactly width * height pixels. Anything
    // else gives the default Cursor, which tests as false.
    if (width < 1 || height < 1 || width > 256 || height > 256) return {};
    if (argb.size() != size_t(width) * size_t(height)) return {};
    auto image = std::make_shared<CursorImage>();
    image->width = width;
    image->height = height;
    // An out-of-range hotspot is pulled onto the image: {40, -3} on a 32x32 image becomes {31, 0}.
    image->hotspot = {std::clamp(hotspot.x, 0, width - 1), std::clamp(hotspot.y, 0, height - 1)};
    image->argb = std::move(argb);
    Cursor c;
    c.shape_ = Shape::Custom;
    // Held through a shared_ptr, so copies of the Cursor share one image.
    c.image_ = std::move(image);
    return c;
}

Cursor Cursor::from_masks(int width, int height, gfx::Point hotspot, const uint8_t* and_mask,
                          const uint8_t* xor_mask) {
    // Each mask row packs 8 pixels per byte with no padding, hence the multiple of 8. Each mask
    // must hold height * width / 8 bytes.
    if (!and_mask || !xor_mask || width < 1 || height < 1 || width > 256 || height > 256 || width % 8 != 0)
        return {};
    const int row_bytes = width / 8;
    std::vector<uint32_t> argb(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int byte = y * row_bytes + x / 8;
            // The most significant bit comes first: x = 9 reads byte 1 of its row under bit 0x40.
            const int bit = 0x80 >> (x % 8);
            const bool a = (and_mask[byte] & bit) != 0;
            const bool o = (xor_mask[byte] & bit) != 0;
            uint32_t px;
            if (a && !o) px = 0x00000000;       // transparent
            else if (!a && o) px = 0xFFFFFFFF;  // white
            else px = 0xFF000000;               // black (also where the screen would be inverted)
            argb[size_t(y) * size_t(width) + size_t(x)] = px;
        }
    }
    return from_argb(width, height, hotspot, std::move(argb));
}

}  // namespace cam::win

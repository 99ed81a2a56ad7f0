#include "viewer/cursors.h"

#include <cmath>
#include <vector>

namespace cam::viewer {

namespace {

constexpr int kSide = 32;
constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kGlass = 0xFFE8F0FF;  // a pale blue lens
// The lens: centre and radii of the rim.
constexpr double kCx = 12.5, kCy = 12.5, kInner = 8.0, kOuter = 10.5;

}  // namespace

win::Cursor make_zoom_cursor(ZoomCursor which) {
    std::vector<uint32_t> px(size_t(kSide) * kSide, kClear);
    auto at = [&](int x, int y) -> uint32_t& { return px[size_t(y) * kSide + size_t(x)]; };

    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double d = std::hypot(x + 0.5 - kCx, y + 0.5 - kCy);
            if (d <= kInner) at(x, y) = kGlass;
            else if (d <= kOuter) at(x, y) = kBlack;
            else if (d <= kOuter + 1.0) at(x, y) = kWhite;  // a light edge keeps it visible on dark pictures
        }
    }
    // The handle, a thick diagonal from the rim to the lower right corner, outlined in white.
    for (int i = 0; i < 11; ++i) {
        const int x = 20 + i, y = 20 + i;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const int px_x = x + dx, px_y = y + dy;
                if (px_x < 0 || px_y < 0 || px_x >= kSide || px_y >= kSide) continue;
                const bool core = std::abs(dx - dy) <= 2 && std::abs(dx + dy) <= 2;
                uint32_t& p = at(px_x, px_y);
                if (core) p = kBlack;
                else if (p == kClear) p = kWhite;
            }
        }
    }
    // The sign inside the lens.
    if (which != ZoomCursor::Steady) {
        for (int i = 8; i <= 16; ++i) {
            at(i, 12) = at(i, 13) = kBlack;                                // minus (and the bar of the plus)
            if (which == ZoomCursor::In) at(12, i) = at(13, i) = kBlack;  // upright of the plus
        }
    }
    return win::Cursor::from_argb(kSide, kSide, {12, 12}, std::move(px));
}

}  // namespace cam::viewer

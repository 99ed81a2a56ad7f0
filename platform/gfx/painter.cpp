// Shapes and small images: rectangles, lines, rounded rectangles, polygons, icons and cursors.
#include "painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "pixel.h"

namespace cam::gfx {

// Takes surface coordinates (no origin added) with x1 exclusive, clipping row and columns to the
// clip rectangle.
void Painter::fill_span(int y, int x0, int x1, Color c) {
    if (y < clip_.top || y >= clip_.bottom) return;
    x0 = std::max(x0, clip_.left);
    x1 = std::min(x1, clip_.right);
    if (x0 >= x1) return;
    uint32_t* row = surface_.row(y);
    std::fill(row + x0, row + x1, c);
}

void Painter::set_pixel(Point p, Color c) {
    // Painter coordinates are moved by the origin before the clip test.
    Point s{p.x + origin_.x, p.y + origin_.y};
    if (clip_.contains(s)) surface_.row(s.y)[s.x] = c;
}

void Painter::fill_rect(const Rect& r, Color c) {
    // A rectangle that misses the clip intersects to an empty one, so the loop does nothing.
    Rect v = to_surface(r).intersect(clip_);
    for (int y = v.top; y < v.bottom; ++y) std::fill(surface_.row(y) + v.left, surface_.row(y) + v.right, c);
}

void Painter::frame_rect(const Rect& r, Color c, int thickness) {
    if (r.empty() || thickness <= 0) return;
    int t = thickness;
    // When the two borders meet or overlap the frame is solid: 5 wide with thickness 3 gives 6 ≥
    // 5.
    if (2 * t >= r.width() || 2 * t >= r.height()) {
        fill_rect(r, c);
        return;
    }
    // Top and bottom bands span the full width; the side bands fit between them.
    fill_rect({r.left, r.top, r.right, r.top + t}, c);
    fill_rect({r.left, r.bottom - t, r.right, r.bottom}, c);
    fill_rect({r.left, r.top + t, r.left + t, r.bottom - t}, c);
    fill_rect({r.right - t, r.top + t, r.right, r.bottom - t}, c);
}

void Painter::invert_rect(const Rect& r) {
    Rect v = to_surface(r).intersect(clip_);
    for (int y = v.top; y < v.bottom; ++y) {
        uint32_t* row = surface_.row(y);
        // XOR with 0xFFFFFF inverts red, green and blue and leaves the top byte as it was.
        for (int x = v.left; x < v.right; ++x) row[x] ^= 0xFFFFFF;
    }
}

void Painter::draw_line(Point a, Point b, Color c) {
    // 64-bit arithmetic keeps the origin offset from overflowing int.
    int64_t x0 = int64_t(a.x) + origin_.x, y0 = int64_t(a.y) + origin_.y;
    int64_t x1 = int64_t(b.x) + origin_.x, y1 = int64_t(b.y) + origin_.y;
    // Lines that miss the clip cost nothing; straight lines are spans.
    if (std::max(x0, x1) < clip_.left || std::min(x0, x1) >= clip_.right || std::max(y0, y1) < clip_.top ||
        std::min(y0, y1) >= clip_.bottom)
        return;
    if (y0 == y1) {
        // Both endpoints are drawn, hence the + 1 on the exclusive end.
        fill_span(int(y0), int(std::max<int64_t>(std::min(x0, x1), clip_.left)),
                  int(std::min<int64_t>(std::max(x0, x1) + 1, clip_.right)), c);
        return;
    }
    if (x0 == x1) {
        int64_t top = std::max<int64_t>(std::min(y0, y1), clip_.top);
        int64_t bottom = std::min<int64_t>(std::max(y0, y1) + 1, clip_.bottom);
        // x0 lies inside the clip here, because a vertical line outside it was rejected above.
        for (int64_t y = top; y < bottom; ++y) surface_.row(int(y))[x0] = c;
        return;
    }
    // Bresenham's walk with one error term; dy is kept negative so both steps are chosen by
    // comparing 2 × err against dy and dx.
    int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        // Every point of the line is walked, and only those inside the clip are written.
        if (x0 >= clip_.left && x0 < clip_.right && y0 >= clip_.top && y0 < clip_.bottom)
            surface_.row(int(y0))[x0] = c;
        if (x0 == x1 && y0 == y1) break;
        int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

namespace {

struct Span {
    int left = 0;
    int right = 0;  // exclusive; left >= right is an empty row
};

// Row spans of a rounded rectangle of w × h with a corner ellipse of cw × ch, relative to its
// top-left corner. A pixel belongs to the shape when its centre lies inside.
std::vector<Span> rounded_spans(int w, int h, int cw, int ch) {
    std::vector<Span> spans(size_t(h), Span{0, w});
    // The corner ellipse's radii are half the corner size, clamped to the shape: an 8 × 8 corner
    // gives rx = ry = 4.
    double rx = std::clamp(cw, 0, w) / 2.0, ry = std::clamp(ch, 0, h) / 2.0;
    if (rx <= 0 || ry <= 0) return spans;
    for (int y = 0; y < h; ++y) {
        double yc = y + 0.5;
        // Vertical distance of the row's centre from the ellipse centre line, nonzero only in the
        // top and bottom corner bands.
        double dy = yc < ry ? ry - yc : (yc > h - ry ? yc - (h - ry) : 0.0);
        if (dy <= 0) continue;
        double t = 1.0 - (dy / ry) * (dy / ry);
        double dx = t > 0 ? rx * std::sqrt(t) : 0.0;
        // Example, 10 × 10 with rx = ry = 4: row 0 has dy = 3.5, dx ≈ 1.936, inset = ceil(1.564) =
        // 2, so the row spans [2, 8).
        int inset = int(std::ceil(rx - dx - 0.5));
        spans[size_t(y)] = {inset, w - inset};
    }
    return spans;
}

}  // namespace

void Painter::fill_rounded_rect(const Rect& r, Size corner, Color c) {
    if (r.empty() || to_surface(r).intersect(clip_).empty()) return;
    auto spans = rounded_spans(r.width(), r.height(), corner.width, corner.height);
    Rect s = to_surface(r);
    // fill_span does the clipping; spans are offset by the rectangle's surface position.
    for (int y = 0; y < r.height(); ++y) fill_span(s.top + y, s.left + spans[size_t(y)].left, s.left + spans[size_t(y)].right, c);
}

void Painter::draw_rounded_rect(const Rect& r, Size corner, Color c) {
    if (r.empty() || to_surface(r).intersect(clip_).empty()) return;
    auto spans = rounded_spans(r.width(), r.height(), corner.width, corner.height);
    Rect s = to_surface(r);
    int h = r.height();
    for (int y = 0; y < h; ++y) {
        Span cur = spans[size_t(y)];
        if (cur.left >= cur.right) continue;
        // Interior: pixels of this row with shape pixels on both sides and above and below.
        Span above = y > 0 ? spans[size_t(y - 1)] : Span{};
        Span below = y + 1 < h ? spans[size_t(y + 1)] : Span{};
        int in_left = std::max({cur.left + 1, above.left, below.left});
        int in_right = std::min({cur.right - 1, above.right, below.right});
        // Rows next to an empty row, or with no interior left, are edge rows and are drawn whole.
        if (above.left >= above.right || below.left >= below.right || in_left >= in_right) {
            fill_span(s.top + y, s.left + cur.left, s.left + cur.right, c);
            continue;
        }
        // The outline is the row minus its interior, on each side.
        fill_span(s.top + y, s.left + cur.left, s.left + in_left, c);
        fill_span(s.top + y, s.left + in_right, s.left + cur.right, c);
    }
}

void Painter::fill_polygon(std::span<const Point> points, Color c, FillRule rule) {
    // Fewer than three points enclose no area.
    if (points.size() < 3) return;
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    double top = 1e300, bottom = -1e300;
    for (size_t i = 0; i < points.size(); ++i) {
        Point a = points[i], b = points[(i + 1) % points.size()];
        double ax = double(a.x) + origin_.x, ay = double(a.y) + origin_.y;
        double bx = double(b.x) + origin_.x, by = double(b.y) + origin_.y;
        top = std::min({top, ay, by});
        bottom = std::max({bottom, ay, by});
        // Horizontal edges never cross a row centre and are dropped; dir is +1 for edges running
        // downward.
        if (ay != by) edges.push_back({ax, ay, bx, by, by > ay ? 1 : -1});
    }
    // Rows are limited to the polygon's vertical extent within the clip.
    int y_from = std::max(clip_.top, int(std::max(std::floor(top), double(clip_.top))));
    int y_to = std::min(clip_.bottom, int(std::min(std::ceil(bottom), double(clip_.bottom))));
    struct Crossing {
        double x;
        int dir;
    };
    std::vector<Crossing> crossings;
    for (int y = y_from; y < y_to; ++y) {
        double yc = y + 0.5;
        crossings.clear();
        for (const Edge& e : edges) {
            double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
            // The half-open test counts a vertex shared by two edges once.
            if (yc < lo || yc >= hi) continue;
            // Interpolates the edge's x at the row centre.
            crossings.push_back({e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir});
        }
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        // Pixels whose centres lie in [xa, xb).
        auto span = [&](double xa, double xb) {
            // A pixel x is inside when x + 0.5 lies in [xa, xb): xa = 2.5 and xb = 5.5 give pixels
            // 2, 3 and 4.
            double l = std::clamp(std::ceil(xa - 0.5), double(clip_.left), double(clip_.right));
            double r = std::clamp(std::ceil(xb - 0.5), double(clip_.left), double(clip_.right));
            fill_span(y, int(l), int(r), c);
        };
        if (rule == FillRule::EvenOdd) {
            // Even-odd fills between the first and second crossing, the third and fourth, and so
            // on.
            for (size_t i = 0; i + 1 < crossings.size(); i += 2) span(crossings[i].x, crossings[i + 1].x);
        } else {
            int winding = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                // Nonzero rule: the running sum of edge directions says whether the gap to the
                // next crossing is inside.
                winding += crossings[i].dir;
                if (winding != 0) span(crossings[i].x, crossings[i + 1].x);
            }
        }
    }
}

void Painter::draw_polygon(std::span<const Point> points, Color c) {
    // The last point joins back to the first, closing the outline.
    for (size_t i = 0; i < points.size(); ++i) draw_line(points[i], points[(i + 1) % points.size()], c);
}

// ---- Icons and cursors ----------------------------------------------------------------------------

void Painter::draw_argb(Point dst, Size size, std::span<const uint32_t> argb) {
    // Nothing is drawn when the pixel array is shorter than width × height.
    if (size.width <= 0 || size.height <= 0 || argb.size() < size_t(size.width) * size_t(size.height)) return;
    Rect s = to_surface(Rect::from_xywh(dst.x, dst.y, size.width, size.height));
    Rect v = s.intersect(clip_);
    for (int y = v.top; y < v.bottom; ++y) {
        const uint32_t* src = argb.data() + size_t(y - s.top) * size_t(size.width);
        uint32_t* out = surface_.row(y);
        for (int x = v.left; x < v.right; ++x) {
            // Alpha 255 copies the colour, alpha 0 leaves the pixel, and anything between blends.
            uint32_t p = src[x - s.left], a = p >> 24;
            if (a == 255) out[x] = p & 0xFFFFFF;
            else if (a != 0) out[x] = blend(out[x], p & 0xFFFFFF, a);
        }
    }
}

void Painter::draw_mono(Point dst, Size size, std::span<const uint8_t> bits, int stride, Color c) {
    // Each row of stride bytes must hold at least width bits, and the array must hold every row.
    if (size.width <= 0 || size.height <= 0 || stride * 8 < size.width ||
        bits.size() < size_t(stride) * size_t(size.height))
        return;
    Rect s = to_surface(Rect::from_xywh(dst.x, dst.y, size.width, size.height));
    Rect v = s.intersect(clip_);
    for (int y = v.top; y < v.bottom; ++y) {
        const uint8_t* row = bits.data() + size_t(y - s.top) * size_t(stride);
        uint32_t* out = surface_.row(y);
        for (int x = v.left; x < v.right; ++x)
            if (mono_bit(row, x - s.left)) out[x] = c;
    }
}

void Painter::draw_masks(Point dst, Size size, std::span<const uint8_t> and_mask, std::span<const uint8_t> xor_mask,
                         int stride) {
    size_t need = size_t(stride) * size_t(size.height);
    if (size.width <= 0 || size.height <= 0 || stride * 8 < size.width || and_mask.size() < need ||
        xor_mask.size() < need)
        return;
    Rect s = to_surface(Rect::from_xywh(dst.x, dst.y, size.width, size.height));
    Rect v = s.intersect(clip_);
    for (int y = v.top; y < v.bottom; ++y) {
        size_t at = size_t(y - s.top) * size_t(stride);
        uint32_t* out = surface_.row(y);
        for (int x = v.left; x < v.right; ++x) {
            // Each mask bit becomes a full 24-bit mask.
            uint32_t a = mono_bit(and_mask.data() + at, x - s.left) ? 0xFFFFFF : 0;
            uint32_t o = mono_bit(xor_mask.data() + at, x - s.left) ? 0xFFFFFF : 0;
            // AND 1, XOR 0 keeps the pixel; AND 0, XOR 0 gives black; AND 0, XOR 1 gives white;
            // AND 1, XOR 1 inverts it.
            out[x] = (out[x] & a) ^ o;
        }
    }
}

}  // namespace cam::gfx

#pragma once
// Drawing onto a Surface. A painter works in local coordinates: a window's painter has its
// origin at the window's top-left corner in the top-level surface and a clip rectangle that
// nothing it draws leaves. Rectangles have exclusive right and bottom edges.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bitmap.h"
#include "font.h"
#include "geometry.h"
#include "surface.h"

namespace cam::gfx {

enum class ScaleMode : uint8_t {
    Nearest,   // one source pixel per destination pixel (colour-on-colour stretching)
    Halftone,  // area average when shrinking, bilinear when enlarging
};

enum class FillRule : uint8_t { EvenOdd, Winding };

enum class HAlign : uint8_t { Left, Center, Right };
enum class VAlign : uint8_t { Top, Center, Bottom };
enum class Ellipsis : uint8_t {
    None,
    End,   // "long text..."
    Path,  // "C:\...\file.wav": keeps the last path component ("\" or "/"), shortens before it
};

// How text is laid into a rectangle. Without word_break the text is one line (line feeds are
// not interpreted); with it, lines break at line feeds and between words, and a word wider than
// the rectangle is broken between characters. Ellipsis applies to single-line text.
// With prefix, an "&" is not drawn but underlines the character after it (the key that reaches
// the item from the keyboard) and "&&" draws one "&", as labels and buttons write their texts.
struct TextFormat {
    HAlign align = HAlign::Left;
    VAlign valign = VAlign::Top;
    bool word_break = false;
    Ellipsis ellipsis = Ellipsis::None;
    bool prefix = false;
};

// A text with its "&" marks taken out: what is drawn, and where the marked character lies in it
// (the last mark counts; "&&" is a literal "&", a trailing "&" marks nothing).
struct PrefixedText {
    std::string text;
    size_t mark = std::string::npos;  // byte offset of the marked character, npos when none
    size_t mark_length = 0;           // its length in bytes
};
PrefixedText strip_prefix(std::string_view utf8);

class Painter {
public:
    explicit Painter(Surface& surface) : Painter(surface, {0, 0}, surface.bounds()) {}
    // origin: where local (0, 0) lies in the surface; clip: surface coordinates.
    Painter(Surface& surface, Point origin, const Rect& clip)
        : surface_(surface), origin_(origin), clip_(clip.intersect(surface.bounds())) {}

    Surface& surface() { return surface_; }
    Point origin() const { return origin_; }
    // The clip in local coordinates.
    Rect clip_rect() const { return clip_.offset(-origin_.x, -origin_.y); }
    // The surface pixel at the top-left corner of a local rectangle when all of the rectangle
    // lies inside the clip, else null: for code that writes the rows itself (a picture decoder);
    // the rows lie surface().width() pixels apart.
    uint32_t* pixels_inside_clip(const Rect& local) {
        const Rect r = to_surface(local);
        return !r.empty() && r.intersect(clip_) == r ? surface_.row(r.top) + r.left : nullptr;
    }
    // Narrows the clip to a local rectangle.
    void add_clip_rect(const Rect& local) { clip_ = clip_.intersect(to_surface(local)); }
    // Moves the origin (local coordinates follow).
    void translate(int dx, int dy) { origin_ = {origin_.x + dx, origin_.y + dy}; }

    void set_pixel(Point p, Color c);
    void fill_rect(const Rect& r, Color c);
    // An outline of the given thickness inside the rectangle.
    void frame_rect(const Rect& r, Color c, int thickness = 1);
    // Exclusive-or of every pixel with 0xFFFFFF (selection and caret marks).
    void invert_rect(const Rect& r);
    // A 1-pixel line including both end points.
    void draw_line(Point a, Point b, Color c);

    // Rectangles with corners rounded by an ellipse of corner.width × corner.height (as a
    // Windows RoundRect); the outline is one pixel wide and lies inside the rectangle.
    void fill_rounded_rect(const Rect& r, Size corner, Color c);
    void draw_rounded_rect(const Rect& r, Size corner, Color c);
    void fill_ellipse(const Rect& r, Color c) { fill_rounded_rect(r, {r.width(), r.height()}, c); }
    void draw_ellipse(const Rect& r, Color c) { draw_rounded_rect(r, {r.width(), r.height()}, c); }

    // A polygon through integer points, closed from the last point back to the first. A pixel is
    // filled when its centre lies inside.
    void fill_polygon(std::span<const Point> points, Color c, FillRule rule = FillRule::EvenOdd);
    void draw_polygon(std::span<const Point> points, Color c);

    // Bitmaps. Source rectangles are in picture coordinates (y = 0 is the top row, also for
    // bottom-up bitmaps); the part outside the picture is left out.
    void draw_bitmap(Point dst, const Bitmap& bmp) { draw_bitmap(dst, bmp, bmp.bounds()); }
    void draw_bitmap(Point dst, const Bitmap& bmp, const Rect& src);
    // 1:1, leaving out the pixels of the transparent colour (button bitmaps).
    void draw_bitmap_keyed(Point dst, const Bitmap& bmp, const Rect& src, Color transparent);
    // Stretches src of the bitmap onto dst.
    void stretch_bitmap(const Rect& dst, const Bitmap& bmp, const Rect& src, ScaleMode mode = ScaleMode::Nearest);

    // Surfaces (double-buffering and off-screen work surfaces).
    void blit(Point dst, const Surface& src, const Rect& src_rect);
    void stretch_surface(const Rect& dst, const Surface& src, const Rect& src_rect,
                         ScaleMode mode = ScaleMode::Nearest);

    // Small images for icons and cursors, rows top-down.
    // 0xAARRGGBB pixels blended by their alpha (0 transparent, 255 opaque).
    void draw_argb(Point dst, Size size, std::span<const uint32_t> argb);
    // 1-bit rows (most significant bit first, stride bytes a row): set bits in colour c, clear
    // bits left as they are.
    void draw_mono(Point dst, Size size, std::span<const uint8_t> bits, int stride, Color c);
    // A Windows monochrome cursor or icon: each pixel becomes (pixel AND and-bit) XOR xor-bit,
    // with bits standing for 0x000000 or 0xFFFFFF (and 1, xor 0 is transparent; and 1, xor 1
    // inverts). Both masks have rows of stride bytes.
    void draw_masks(Point dst, Size size, std::span<const uint8_t> and_mask, std::span<const uint8_t> xor_mask,
                    int stride);

    // Text. At a point: the point is the top-left corner of the text cell (one line). In a
    // rectangle: laid out by the format and clipped to the rectangle. An opaque background
    // fills the text's cell(s) first.
    void draw_text(Point top_left, std::string_view utf8, const Font& font, Color c,
                   std::optional<Color> background = std::nullopt);
    void draw_text(const Rect& r, std::string_view utf8, const Font& font, Color c, const TextFormat& format = {},
                   std::optional<Color> background = std::nullopt);

private:
    Rect to_surface(const Rect& r) const { return r.offset(origin_.x, origin_.y); }
    void fill_span(int y, int x0, int x1, Color c);  // surface coordinates, clipped here
    void draw_text_line(Point top_left, std::string_view utf8, const Font& font, Color c,
                        std::optional<Color> background, const Rect& clip);

    Surface& surface_;
    Point origin_;
    Rect clip_;  // surface coordinates, within the surface
};

// Text layout helpers, also used to size widgets.
// The longest form of text that fits max_width with the given ellipsis (the text itself when it
// fits).
std::string fit_text(const Font& font, std::string_view utf8, int max_width, Ellipsis ellipsis);
// The size text takes in a rectangle of the given width with the format (the whole text's
// block: widest line × lines × line height).
Size measure_text(const Font& font, std::string_view utf8, int width, const TextFormat& format);

}  // namespace cam::gfx

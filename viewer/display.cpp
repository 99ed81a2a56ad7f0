#include "viewer/display.h"

#include <cstdio>

#include "viewer/frame_image.h"

namespace cam::viewer {

namespace {

constexpr gfx::Color kWhite = gfx::rgb(255, 255, 255);
constexpr gfx::Color kBlack = gfx::rgb(0, 0, 0);

// The stock font the texts are written in: a bold 16-pixel sans serif.
gfx::FontSpec text_font() {
    gfx::FontSpec spec;
    spec.family = "Arial";
    spec.pixel_height = 16;
    spec.weight = 700;
    return spec;
}

}  // namespace

std::string zoom_caption(double zoom) {
    char text[32];
    std::snprintf(text, sizeof text, "x%2.1f", zoom);
    return text;
}

std::string error_text(uint32_t bits, int32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, " Error Code(%lx / %d)\n", static_cast<unsigned long>(bits), int(code));
    return text;
}

void draw_meter(gfx::Painter& painter, const gfx::Rect& bounds, int h, int l) {
    const int left = bounds.left + 40, right = bounds.left + 280;
    const int top = bounds.top + 200, bottom = bounds.top + 220;
    auto span = [&](int from, int to, gfx::Color c) {
        if (to > from) painter.fill_rect({from, top, to, bottom}, c);
    };
    if (l < h) {
        span(left, left + 12 * l, kMeterBase);
        span(left + 12 * l, left + 12 * h, kMeterAbove);
        span(left + 12 * h, right, kMeterRest);
    } else {
        span(left, left + 12 * h, kMeterBase);
        span(left + 12 * h, left + 12 * l, kMeterOver);
        span(left + 12 * l, right, kMeterRest);
    }
}

Display::Display() { zoom.set_display(width_, height_); }

void Display::set_size(int width, int height) {
    width_ = width;
    height_ = height;
    zoom.set_display(width, height);
}

const gfx::Font* Display::font() {
    if (!font_) font_ = gfx::Font::open(text_font());
    return font_.get();
}

bool Display::decode_waiting(StreamBuffer& buffer, ResolutionSwitch& resolution) {
    bool drawn_through = false;
    return decode(buffer, resolution, nullptr, {}, false, drawn_through);
}

bool Display::decode_and_draw(StreamBuffer& buffer, ResolutionSwitch& resolution, gfx::Painter& painter,
                              const gfx::Rect& bounds, bool ended) {
    bool drawn_through = false;
    if (!decode(buffer, resolution, &painter, bounds, ended, drawn_through)) {
        // Rows of the failed frame may be on the window already: the picture before goes back.
        if (drawn_through && has_picture()) draw(painter, bounds, ended, false);
        return false;
    }
    return draw(painter, bounds, ended, drawn_through);
}

bool Display::decode(StreamBuffer& buffer, ResolutionSwitch& resolution, gfx::Painter* painter,
                     const gfx::Rect& bounds, bool ended, bool& drawn_through) {
    if (!buffer.frame_ready()) return true;
    frames_ = (frames_ + 1) % 10000;
    // Into the spare picture (the one before the current), so that a frame that fails half way
    // leaves the current picture whole.
    // Decoded small only while nothing is magnified: a zoom asks for the picture's own pixels.
    const bool unzoomed = zoom.zoom() == DigitalZoom::kMinZoom && zoom.target() == DigitalZoom::kMinZoom;
    // Straight onto the window where draw() would copy the picture one for one: the whole of it
    // at the display size (at its own size or made smaller to it), unzoomed, while the stream
    // runs, all of it inside what this paint may touch. The decoder then writes the window's
    // pixels itself and the picture is not written a second time; its frame is kept instead, for
    // a repaint. Not while the zoom caption counts down: its ticks repaint between frames.
    PixelRows window_rows;
    const PixelRows* into = nullptr;
    if (painter && unzoomed && !ended && zoom.caption_countdown() == 0 &&
        zoom.visible_window(width_, height_) == gfx::Rect{0, 0, width_, height_}) {
        const gfx::Rect dst = gfx::Rect::from_xywh(bounds.left, bounds.top, width_, height_);
        if (uint32_t* top = painter->pixels_inside_clip(dst)) {
            window_rows = {top, painter->surface().width(), {width_, height_}};
            into = &window_rows;
        }
    }
    const gfx::Size fit = unzoomed ? gfx::Size{width_, height_} : gfx::Size{};
    DecodeResult decoded = decode_frame(buffer.frame(), size_t(buffer.frame_length()), std::move(spare_), fit, into);
    spare_ = std::move(decoded.unused);
    drawn_through = decoded.into_rows;
    const bool good = decoded.error.empty();  // an image, or the rows written
    if (good && decoded.into_rows) {
        kept_frame_.assign(buffer.frame(), buffer.frame() + buffer.frame_length());
        kept_fit_ = fit;
        // The picture decoded before is no longer the one shown: a bitmap to decode into.
        if (image_ && !spare_) spare_ = std::move(image_);
        image_.reset();
        on_window_only_ = true;
    } else if (good) {
        if (!on_window_only_) spare_ = std::move(image_);
        image_ = std::move(decoded.image);
        on_window_only_ = false;
    }
    // The slot is free again whatever became of the frame: a frame that cannot be decoded must
    // not hold it, or every later frame would be dropped behind it.
    buffer.set_frame_ready(false);
    if (!good) return false;
    picture_ = {decoded.width, decoded.height};
    scale_ = decoded.scale;
    resolution.frame_decoded(picture_.width);
    return true;
}

const gfx::Bitmap* Display::image() {
    if (on_window_only_) {
        // Decoded again from the frame kept; it decoded a moment ago, so only a lack of memory
        // can stop it (and then there is no picture to show until the next frame).
        DecodeResult again = decode_frame(kept_frame_.data(), kept_frame_.size(), std::move(spare_), kept_fit_);
        spare_ = std::move(again.unused);
        image_ = std::move(again.image);
        on_window_only_ = false;
    }
    return image_.get();
}

bool Display::draw_picture(gfx::Painter& painter, const gfx::Rect& bounds, bool ended) {
    return draw(painter, bounds, ended, false);
}

bool Display::draw(gfx::Painter& painter, const gfx::Rect& bounds, bool ended, bool picture_drawn) {
    if (!has_picture() || (!picture_drawn && !image())) return false;
    if (caption_top_ < 0) caption_top_ = bounds.top;
    const int W = picture_.width, H = picture_.height;
    const gfx::Rect dst = gfx::Rect::from_xywh(bounds.left, bounds.top, width_, height_);
    if (picture_drawn) {
        // Already on the window, row by row as it was decoded.
    } else if (ended) {
        painter.stretch_bitmap(dst, *image_, image_->bounds(), gfx::ScaleMode::Halftone);
    } else {
        // The window in picture pixels, taken from the smaller decode when there is one (the zoom
        // has just moved and the next frame is not here yet): the same part, fewer pixels.
        gfx::Rect window = zoom.visible_window(W, H);
        if (image_->width() != W || image_->height() != H) {
            const long w = image_->width(), h = image_->height();
            window = {int(window.left * w / W), int(window.top * h / H), int((window.right * w + W - 1) / W),
                      int((window.bottom * h + H - 1) / H)};
        }
        painter.stretch_bitmap(dst, *image_, window, gfx::ScaleMode::Nearest);
    }
    if (zoom.caption_countdown() > 0 && bounds.top >= caption_top_) {
        if (const gfx::Font* f = font())
            painter.draw_text(gfx::Point{bounds.left + 20, bounds.top + 20}, zoom_caption(zoom.zoom()), *f, kCaptionColor);
    }
    if (comment.level1 < 128 && comment.level2 < 128) draw_meter(painter, bounds, comment.level1, comment.level2);
    return true;
}

void Display::draw_status(gfx::Painter& painter, const gfx::Rect& bounds, uint32_t error_bits, int32_t error_code) {
    if (caption_top_ < 0) caption_top_ = bounds.top;
    painter.fill_rect(bounds, kWhite);
    std::string text = kConnectingText;
    if (error_bits != 0) {
        text = error_text(error_bits, error_code);
        last_error_bits_ = error_bits;
    }
    gfx::TextFormat format;
    format.word_break = true;
    if (const gfx::Font* f = font()) painter.draw_text(bounds, text, *f, kBlack, format);
}

}  // namespace cam::viewer

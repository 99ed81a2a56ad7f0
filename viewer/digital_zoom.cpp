/*
 * Drives the live picture's digital zoom: press, drag and wheel set a zoom speed or target, and
 * each tick() adds the speed to the target within 1.0..10.0, steps zoom_ 0.8 toward it and glides
 * the pan toward its target. The pan is the visible window's centre in percent of the picture, the
 * vertical one counted from the bottom row. click() and zooming out move only the pan target, so
 * the picture slides there over later ticks, and visible_window() turns zoom and pan into the
 * rectangle of picture pixels to draw.
 */
#include "viewer/digital_zoom.h"

#include <algorithm>
#include <cmath>

namespace cam::viewer {

namespace {

// Visible window size at a zoom: the magnification is an area factor, so each side shrinks by
// its square root.
int window_side(int image_side, double zoom) { return int(image_side / std::sqrt(zoom)); }

// Moves value toward target by at most step, never past it.
int glide(int value, int target, double step) {
    // The int conversion truncates: value 50, target 60, step 1.5 gives int(51.5) = 51.
    if (value < target) return std::min(target, int(value + step));
    if (value > target) return std::max(target, int(value - step));
    return value;
}

}  // namespace

void DigitalZoom::set_display(int display_width, int display_height) {
    display_width_ = display_width;
    display_height_ = display_height;
    // tick() glides by 3 × pan_step_ percent across and 2 × down, so a 320-wide display pans 3 and
    // 2 percent per tick.
    pan_step_ = display_width == 160 ? 0.5 : display_width == 640 ? 2.0 : 1.0;
}

double DigitalZoom::speed_for(int y) const {
    if (display_height_ <= 0) return 0.0;
    // The pointer's offset from the middle as a share of the height, positive above it: height
    // 240, y 30 gives 0.375. Beyond ±0.5 is full speed, within ±0.1 is none.
    const double r = -double(y - display_height_ / 2) / double(display_height_);
    if (r >= 0.5) return 1.0;
    if (r <= -0.5) return -1.0;
    if (r >= -0.1 && r <= 0.1) return 0.0;
    return r;
}

void DigitalZoom::press(int y) {
    speed_ = speed_for(y);
    caption_countdown_ = kCaptionTicks;
}

void DigitalZoom::wheel(int delta) {
    // Integer division drops partial notches: delta 119 adds nothing, -240 subtracts 0.2.
    target_ = std::clamp(target_ + (delta / 120) * 0.1, kMinZoom, kMaxZoom);
    caption_countdown_ = kCaptionTicks;
}

DigitalZoom::TickResult DigitalZoom::tick(bool secondary_button_down, int image_width, int image_height) {
    TickResult result;
    if (caption_countdown_ > 0) {
        // Held, the countdown is refilled before the decrement, so it stays at kCaptionTicks - 1
        // and the caption stays up.
        if (secondary_button_down) caption_countdown_ = kCaptionTicks;
        --caption_countdown_;
    }

    const double wanted = target_ + speed_;
    if (wanted > kMaxZoom) {
        target_ = kMaxZoom;
        speed_ = 0.0;
        // Hitting a limit stops the speed, so the cursor is asked to show the steady glass again.
        result.refresh_cursor = true;
    } else if (wanted >= kMinZoom) {
        target_ = wanted;
    } else {
        target_ = kMinZoom;
        speed_ = 0.0;
        result.refresh_cursor = true;
    }

    if (target_ != zoom_) {
        const bool in = target_ > zoom_;
        const double before = std::ceil(zoom_);
        zoom_ += in ? kStep : -kStep;
        // The last step lands on the target: zoom 1.0, target 1.5 steps to 1.8, 0.3 away, and
        // snaps to 1.5.
        if (std::fabs(target_ - zoom_) < kStep) zoom_ = target_;
        // Set when the zoom crosses a whole number: 1.0 to 1.8 moves the ceiling from 1 to 2.
        if (std::fabs(before - std::ceil(zoom_)) >= 1.0) result.magnification_changed = true;
        if (!in && image_width > 0 && image_height > 0) {
            // Keep the visible window inside the picture at the smaller magnification.
            const int ww = window_side(image_width, zoom_);
            const int wh = window_side(image_height, zoom_);
            // Image 640 at zoom 4 has a 320 window, so the centre is held between 160 and 480
            // pixels, 25 to 75 percent.
            const int px = std::clamp(pan_x_ * image_width / 100, ww / 2, image_width - ww / 2);
            const int py = std::clamp(pan_y_ * image_height / 100, wh / 2, image_height - wh / 2);
            pan_target_x_ = px * 100 / image_width;
            pan_target_y_ = py * 100 / image_height;
        }
        result.invalidate = true;
    }

    const int x = glide(pan_x_, pan_target_x_, 3 * pan_step_);
    const int y = glide(pan_y_, pan_target_y_, 2 * pan_step_);
    if (x != pan_x_ || y != pan_y_) {
        pan_x_ = x;
        pan_y_ = y;
        result.invalidate = true;
    }
    return result;
}

gfx::Rect DigitalZoom::visible_window(int image_width, int image_height) const {
    const int ww = window_side(image_width, zoom_);
    const int wh = window_side(image_height, zoom_);
    const int left = std::clamp(pan_x_ * image_width / 100 - ww / 2, 0, std::max(image_width - ww, 0));
    // The vertical pan counts from the bottom row of the picture, as the bitmap stores it.
    const int bottom = std::clamp(pan_y_ * image_height / 100 - wh / 2, 0, std::max(image_height - wh, 0));
    return gfx::Rect::from_xywh(left, image_height - bottom - wh, ww, wh);
}

DigitalZoom::ClickResult DigitalZoom::click(int x, int y, int image_width, int image_height) {
    ClickResult result;
    if (image_width <= 0 || image_height <= 0 || display_width_ <= 0 || display_height_ <= 0) return result;
    const int W = image_width, H = image_height;
    // Offsets from the display centre in percent of the display.
    const int a = (x - display_width_ / 2) * 100 / display_width_;
    const int b = (y - display_height_ / 2) * 100 / display_height_;
    const int ww = window_side(W, zoom_), wh = window_side(H, zoom_);
    const int u = ww / 2, A = wh / 2;
    // The wanted centre; the vertical pan counts from the bottom of the picture.
    const int h = W * pan_x_ / 100 + a * ww / 100;
    const int m = H * pan_y_ / 100 - b * wh / 100;
    int flags = 0;
    // v is h held to u..W-u. Each flag bit marks an edge where h was held, including a click that
    // lands exactly on it.
    int v = std::max(u, h);
    if (u >= h) flags |= 1;
    if (!(u + v < W)) {
        v = W - u;
        flags |= 2;
    }
    int B = m;
    if (A >= m) {
        B = A;
        flags |= 4;
    }
    if (!(A + B < H)) {
        B = H - A;
        flags |= 8;
    }
    pan_target_x_ = v * 100 / W;
    pan_target_y_ = B * 100 / H;
    if (flags != 0) {
        result.beyond_edge = true;
        // Half the picture plus how far the wanted centre passed the held one: W 640, zoom 1, a
        // click at the right edge of a 320 display gives h 640, v 320 and residual x 640.
        result.residual = {W / 2 + h - v, H / 2 + B - m};
    }
    return result;
}

}  // namespace cam::viewer

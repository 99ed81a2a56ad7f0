#pragma once
// The digital zoom of the live picture: magnification 1.0 to 10.0 animated toward a target in
// steps of 0.8 per 16 ms tick, a visible window of the picture that glides toward a wanted
// centre, the short "x%2.1f" caption, and the clicks that move the wanted centre.
#include <cstdint>

#include "platform/gfx/geometry.h"

namespace cam::viewer {

class DigitalZoom {
public:
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 10.0;
    static constexpr double kStep = 0.8;
    static constexpr int kCaptionTicks = 50;

    // What a tick asks of the control.
    struct TickResult {
        bool invalidate = false;
        bool refresh_cursor = false;
        bool magnification_changed = false;  // fire DZoomMagChanged with zoom()
    };

    // Where a click lands (see click()).
    struct ClickResult {
        bool beyond_edge = false;  // the pan could not cover the click
        gfx::Point residual;       // image pixels the camera should still turn by
    };

    // display_width is the page's ImageWidth; it also sets the pan step.
    void set_display(int display_width, int display_height);

    // One 16 ms tick. image_width/height are 0 when there is no picture yet.
    TickResult tick(bool secondary_button_down, int image_width, int image_height);

    // Zoom speed from the pointer height while the secondary button is held.
    void press(int y);                  // also shows the caption
    void drag(int y) { speed_ = speed_for(y); }
    void release() { speed_ = 0.0; }
    // Wheel: one notch (120) moves the target by 0.1; less than a notch does nothing.
    void wheel(int delta);
    double speed_for(int y) const;

    // The part of the picture shown at the current zoom and pan, rows counted from the top.
    gfx::Rect visible_window(int image_width, int image_height) const;

    // A click at display point (x, y) on a picture of image_width × image_height: the wanted
    // centre moves by the click's offset from the display centre, kept inside the picture.
    ClickResult click(int x, int y, int image_width, int image_height);

    double zoom() const { return zoom_; }
    double target() const { return target_; }
    double speed() const { return speed_; }
    int pan_x() const { return pan_x_; }
    int pan_y() const { return pan_y_; }
    int pan_target_x() const { return pan_target_x_; }
    int pan_target_y() const { return pan_target_y_; }
    int caption_countdown() const { return caption_countdown_; }
    void set_caption_countdown(int ticks) { caption_countdown_ = ticks; }
    void set_zoom(double zoom) { zoom_ = target_ = zoom; }

private:
    int display_width_ = 320;
    int display_height_ = 240;
    double pan_step_ = 1.0;
    double zoom_ = 1.0;
    double target_ = 1.0;
    double speed_ = 0.0;
    int pan_target_x_ = 50;
    int pan_target_y_ = 50;
    int pan_x_ = 50;
    int pan_y_ = 50;
    int caption_countdown_ = 0;
};

}  // namespace cam::viewer

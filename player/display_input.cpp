/*
 * Holds the mouse rules for the player's picture. A drag's y position becomes a percent
 * (drag_percent), then a camera zoom speed (camera_zoom_speed). CameraZoom turns drags, drag ends
 * and wheel turns into a pending state, and each tick() performs what that state asks of the
 * ZoomSender. shift and wheel put a speed in ZoomSend; the next tick sends it and moves on to
 * ZoomMoving for a drag, or to ZoomPulse for a wheel. A pulse stops itself after four ticks, and
 * leave ends a drag through ZoomStop. click_center and click_center_url compute the pan for a
 * click and the camera request for the part the picture cannot pan.
 */
#include "player/display_input.h"

#include <cmath>
#include <cstdlib>

#include "platform/trace/trace.h"

namespace cam::player {

// Height 0 or less returns 0. Example with h = 200: y = 0 gives 100 * 100 / 200 = 50, and y = 150
// gives (100 - 150) * 100 / 200 = -25.
int drag_percent(int y, int height) {
    if (height <= 0) return 0;
    return (height / 2 - y) * 100 / height;
}

// The order matters: the plus or minus 50 limits are tested before the dead band. Example: p = 20
// with max 362 gives trunc(144.8) = 144, which exceeds min 5. p = 11 with max 10 and min 5 gives
// trunc(2.2) = 2, which is raised to 5.
int camera_zoom_speed(int p, int max_speed, int min_speed) {
    if (p >= 50) return max_speed;
    if (p <= -50) return -max_speed;
    if (p >= -10 && p <= 10) return 0;
    const int v = int(std::trunc(double(max_speed) * p * 0.02));
    if (std::abs(v) > min_speed) return v;
    return p < 0 ? -min_speed : min_speed;
}

// A new speed is taken only from ZoomIdle, or from ZoomMoving when the speed differs. In ZoomSend,
// ZoomPulse and ZoomStop the drag is ignored. Setting pulse_ to false makes the next tick go to
// ZoomMoving instead of ZoomPulse.
std::optional<int> CameraZoom::shift(int p, int max_speed, int min_speed) {
    const int s = camera_zoom_speed(p, max_speed, min_speed);
    if (state_ == ZoomIdle || (state_ == ZoomMoving && s != speed_)) {
        speed_ = int16_t(s);
        pulse_ = false;
        state_ = ZoomSend;
        return s;
    }
    return std::nullopt;
}

// ZoomIdle, ZoomPulse and ZoomStop return false, so ending a drag never cuts short a wheel pulse.
bool CameraZoom::leave() {
    if (state_ != ZoomSend && state_ != ZoomMoving) return false;
    speed_ = 0;
    pulse_ = true;
    state_ = ZoomStop;
    return true;
}

// While pulsing, each notch adds 120 * 0.00083333335, about 0.1, to the factor, capped at 3.0. A
// new pulse then starts only once send_guard_ is 0. States other than ZoomIdle ignore the wheel.
// Example: max 362 gives 362 / 3 = 120, and a factor of 1.1 gives speed 132.
void CameraZoom::wheel(int delta, int max_speed) {
    if (state_ == ZoomPulse) {
        wheel_factor_ += std::abs(delta) * 0.00083333335;
        if (wheel_factor_ > 3.0) wheel_factor_ = 3.0;
        if (send_guard_ > 0) return;
    } else if (state_ != ZoomIdle) {
        return;
    }
    const int s = int(std::trunc((max_speed / 3) * wheel_factor_));
    speed_ = int16_t(delta < 0 ? -s : s);
    pulse_ = true;
    state_ = ZoomSend;
}

// A zero speed is sent as a stop, (0, 0, 1). Any other speed is sent as its magnitude with the
// signed speed as the direction.
void CameraZoom::send(ZoomSender& sender) const {
    if (speed_ == 0) sender.Zoom(0, 0, 1);
    else sender.Zoom(std::abs(speed_), speed_, 0);
}

// In ZoomSend, the speed is sent and the guard is set to 2. In ZoomPulse, pulse_ticks_ counts 4,
// 3, 2, 1, 0, so the stop goes out on the fourth tick after the send, and the wheel factor resets
// to 1.0.
void CameraZoom::tick(ZoomSender& sender) {
    switch (state_) {
        case ZoomIdle: break;
        case ZoomSend:
            send(sender);
            send_guard_ = 2;
            if (pulse_) {
                pulse_ticks_ = 4;
                state_ = ZoomPulse;
            } else {
                state_ = ZoomMoving;
            }
            break;
        case ZoomMoving:
            if (send_guard_ > 0) --send_guard_;
            break;
        case ZoomPulse:
            if (send_guard_ > 0) --send_guard_;
            if (--pulse_ticks_ < 1) {
                send_guard_ = 0;
                wheel_factor_ = 1.0;
                sender.Zoom(0, 0, 1);
                state_ = ZoomIdle;
            }
            break;
        case ZoomStop:
            send_guard_ = 0;
            wheel_factor_ = 1.0;
            sender.Zoom(0, 0, 1);
            state_ = ZoomIdle;
            break;
    }
}

// Example: a 200 by 100 display clicked at (150, 50) gives px = 25 and py = 0. With magnification
// 400 the scale is 2, so a 640 by 480 picture shows a 320 by 240 view. With the centre at 50%,
// target_x = 80 + 320 = 400 and target_y = 240. Both lie within bounds, so center_x = 400 * 100 /
// 640 = 62 and the click is not beyond the edge.
std::optional<ClickCenter> click_center(int x, int y, int w, int h, int cx_percent, int cy_percent, int magnification,
                                        int picture_width, int picture_height) {
    // A zero size or magnification would divide by zero: nothing to pan then.
    if (w <= 0 || h <= 0 || magnification <= 0 || picture_width <= 0 || picture_height <= 0) return std::nullopt;
    const int W = picture_width, H = picture_height;
    const int px = (x - w / 2) * 100 / w;
    const int py = (y - h / 2) * 100 / h;
    const double scale = std::sqrt(double(magnification) / 100.0);
    const int vw = int(std::trunc(W / scale));
    const int vh = int(std::trunc(H / scale));
    ClickCenter c;
    c.target_x = vw * px / 100 + W * cx_percent / 100;
    c.target_y = vh * py / 100 + H * cy_percent / 100;
    trace::tracef_line("click pos x: %d / %d y :%d / %d", c.target_x, W, c.target_y, H);
    // Keeps half the view on each side of the centre. When the view is wider than the picture, the
    // second test wins; for example, vw = 1280 with W = 640 gives 0.
    auto clamp = [](int t, int v, int size) {
        int n = t;
        if (n < v / 2) n = v / 2;
        if (size < v / 2 + n) n = size - v / 2;
        return n;
    };
    c.clamped_x = clamp(c.target_x, vw, W);
    c.clamped_y = clamp(c.target_y, vh, H);
    c.center_x = c.clamped_x * 100 / W;
    c.center_y = c.clamped_y * 100 / H;
    c.beyond_edge = c.clamped_x != c.target_x || c.clamped_y != c.target_y;
    return c;
}

// Each NewPosition is the picture centre plus the part that clamping cut off. Example: target_x
// 700, clamped 480 and width 640 give 320 + 220 = 540.
std::string click_center_url(const std::string& base_url, const std::string& control_target, int picture_width,
                             int picture_height, const ClickCenter& c, int language) {
    return base_url + trace::format_bounded(4096, "/%s?Direction=Direct&Width=%d&Height=%d&NewPosition.x=%d"
                                                  "&NewPosition.y=%d&Language=%d",
                                            control_target.c_str(), picture_width, picture_height,
                                            picture_width / 2 - c.clamped_x + c.target_x,
                                            picture_height / 2 - c.clamped_y + c.target_y, language);
}

}  // namespace cam::player

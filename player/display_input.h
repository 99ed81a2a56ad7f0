#pragma once
// The rules behind the mouse in the player's picture, kept apart from the window so that they
// can be checked on their own: the camera-zoom state machine (a right-drag moves the camera's
// zoom continuously, the wheel sends pulses of fixed length), the drag position's zoom rate, and
// the click-and-center arithmetic. All of it runs on the control's window thread.
#include <cstdint>
#include <optional>
#include <string>

#include "player/session_manager.h"

namespace cam::player {

// The drag position p: (h / 2 - y) * 100 / h, positive above the centre.
int drag_percent(int y, int height);

// The camera-zoom speed for a drag position: +-maxSpeed beyond +-50, 0 within +-10, otherwise
// maxSpeed * p * 0.02 truncated, raised to minSpeed (with its sign) when smaller.
int camera_zoom_speed(int p, int max_speed, int min_speed);

class CameraZoom {
public:
    enum State : int { ZoomIdle = 1, ZoomSend = 2, ZoomMoving = 3, ZoomPulse = 4, ZoomStop = 5 };

    // A drag at position p. Returns the new zoom rate when the speed changed, nullopt otherwise.
    std::optional<int> shift(int p, int max_speed, int min_speed);
    // The drag ended: a running move is stopped. True when it was running (the zoom rate is 0).
    bool leave();
    // A wheel turn of `delta` (120 a notch).
    void wheel(int delta, int max_speed);
    // One tick: sends what the state asks for.
    void tick(ZoomSender& sender);

    State state() const { return state_; }
    int16_t speed() const { return speed_; }
    bool pulse() const { return pulse_; }
    int send_guard() const { return send_guard_; }
    int pulse_ticks() const { return pulse_ticks_; }
    double wheel_factor() const { return wheel_factor_; }

private:
    void send(ZoomSender& sender) const;

    State state_ = ZoomIdle;
    int16_t speed_ = 0;
    bool pulse_ = true;
    int send_guard_ = 0;
    int pulse_ticks_ = 0;
    double wheel_factor_ = 1.0;
};

// Click-and-center: the click at (x, y) in a display of w x h, the view centre in percent, the
// magnification in hundredths and the picture's size. Nullopt when a size or the magnification
// cannot be used (nothing to do).
struct ClickCenter {
    int center_x = 0, center_y = 0;  // the new view centre, percent
    int target_x = 0, target_y = 0;  // the click in picture pixels
    int clamped_x = 0, clamped_y = 0;
    bool beyond_edge = false;        // the picture cannot pan that far
};
std::optional<ClickCenter> click_center(int x, int y, int w, int h, int cx_percent, int cy_percent, int magnification,
                                        int picture_width, int picture_height);

// The camera request for the rest of a click the picture could not pan: the base URL followed by
// "/<target>?Direction=Direct&Width=..&Height=..&NewPosition.x=..&NewPosition.y=..&Language=..".
std::string click_center_url(const std::string& base_url, const std::string& control_target, int picture_width,
                             int picture_height, const ClickCenter& c, int language);

}  // namespace cam::player

/*
 * Turns viewer input into camera requests. click_command_url builds the click-and-center URL.
 * ZoomInput is a state machine fed by press, drag, release and wheel, whose tick yields one
 * Command per call. ZoomController hands queued commands to three worker threads that share one
 * mutex and condition variable and send them over HTTP. ResolutionSwitch reads the nominal size
 * from the stream path, edits that path in check when the digital zoom crosses 4.0, and in
 * frame_decoded judges by the next frame's width whether the switch took effect.
 */
#include "viewer/camera_control.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "camlink/request.h"
#include "camlink/trust.h"
#include "platform/http/http.h"
#include "platform/trace/trace.h"

namespace cam::viewer {

namespace {

std::string camera_origin(bool secure, const std::string& host, int port) {
    std::string url = secure ? "https://" : "http://";
    url += host;
    if (port != (secure ? 443 : 80)) url += ":" + std::to_string(port);
    return url;
}

}  // namespace

std::string click_command_url(bool secure, const std::string& host, int port, const std::string& control_target,
                              const std::string& range_mode, int width, int height, gfx::Point residual, int language) {
    if (control_target.empty()) return {};
    // rfind at position 0 is a prefix test, so any range_mode starting with "Range" selects
    // DirectEnd.
    const char* direction = range_mode.rfind("Range", 0) == 0 ? "DirectEnd" : "Direct";
    char query[512];
    std::snprintf(query, sizeof query, "/%s?Direction=%s&Width=%d&Height=%d&NewPosition.x=%d&NewPosition.y=%d&Language=%d",
                  control_target.c_str(), direction, width, height, residual.x, residual.y, language);
    return camera_origin(secure, host, port) + query;
}

// ---- Zoom controller ------------------------------------------------------------------------

ZoomController::ZoomController(const Limits& limits) : limits_(limits) {
    // Idle before the thread runs, so that a command queued at once is not dropped.
    for (Worker& w : workers_) {
        w.state = kIdle;
        // Each lambda holds a reference to its Worker; this stays valid because workers_ is a
        // fixed std::array member and is never moved.
        w.thread = std::thread([this, &w] { run_worker(w); });
    }
}

ZoomController::~ZoomController() {
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        // Notifying while holding mutex_ means a worker that has just checked its predicate cannot
        // miss the wake-up before it waits.
        wake_.notify_all();
    }
    // A worker inside a request returns quickly because stopping_ is that session's abort flag.
    for (Worker& w : workers_) w.thread.join();
}

void ZoomController::set_camera(const std::string& host, int port, bool secure) {
    std::lock_guard lock(mutex_);
    host_ = host;
    port_ = port;
    secure_ = secure;
}

int ZoomController::queue(int speed, bool out, bool stop) {
    std::lock_guard lock(mutex_);
    // This is the only case that returns -1; dropped moves and waiting stops still return 0.
    if (host_.empty()) return -1;
    for (Worker& w : workers_) {
        int idle = kIdle;
        if (w.state.load() != kIdle) continue;
        w.speed = std::clamp(speed, limits_.min_speed, limits_.max_speed);
        w.out = out;
        w.stop = stop;
        // The window thread fills speed, out and stop before publishing kPending. The worker reads
        // them only after seeing kPending, under the same mutex.
        w.state.compare_exchange_strong(idle, kPending);
        wake_.notify_all();
        return 0;
    }
    if (stop) {
        // The camera would go on zooming: the first worker to finish sends it.
        stop_waiting_ = true;
        trace::tracef("zoom stop waits: every worker is busy");
    } else {
        trace::tracef("zoom command dropped: every worker is busy");
    }
    return 0;
}

void ZoomController::run_worker(Worker& w) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Every 200 ms, or at once when woken.
        wake_.wait_for(lock, std::chrono::milliseconds(200),
                       [&] { return stopping_.load() || w.state.load() == kPending; });
        const int state = w.state.load();
        if (state == kPending) {
            const int speed = w.speed;
            const bool out = w.out, stop = w.stop;
            lock.unlock();
            run_command(speed, out, stop);
            // Counted whether run_command succeeded or returned -1.
            completed_++;
            lock.lock();
            if (stopping_) {
                w.state = kEnding;
            } else if (stop_waiting_) {
                // Still busy: the stop that found no free worker goes next.
                stop_waiting_ = false;
                // State stays kPending, so on the next pass the wait returns at once and this same
                // worker sends the stop at the minimum speed.
                w.speed = limits_.min_speed;
                w.out = false;
                w.stop = true;
            } else {
                w.state = kIdle;
            }
        } else if (state == kIdle && stopping_) {
            // An idle worker marks itself ending and returns on the next loop, because the wait's
            // predicate is already true.
            w.state = kEnding;
        } else if (state == kEnding) {
            return;
        }
    }
}

bool ZoomController::pause(int milliseconds) {
    std::unique_lock lock(mutex_);
    // True only when the whole interval passed; false as soon as stopping_ is set.
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stopping_.load(); });
}

int ZoomController::run_command(int speed, bool out, bool stop) {
    std::string host;
    int port;
    bool secure;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock so that set_camera may change the target while a request is in
        // flight.
        host = host_;
        port = port_;
        secure = secure_;
    }
    const std::string path = camlink::zoomCommandPath(speed, out, stop, limits_.max_mag, limits_.min_mag);
    // A stop gets up to five tries and a move one. Retries happen only on a busy answer, and each
    // try opens a new session, connection and request.
    for (int attempts = stop ? 5 : 1; attempts > 0 && !stopping_; --attempts) {
        auto session = http::Session::open("Zoom Control");
        if (!session) return -1;
        // Closing the page must not wait for an unanswered command's time-outs.
        session->set_abort_flag(&stopping_);
        auto connection = http::Connection::connect(*session, host, port);
        if (!connection) return -1;
        unsigned flags = http::kFlagReload;
        if (secure) {
            flags |= http::kFlagSecure | http::kFlagPragmaNoCache | http::kFlagIgnoreCertCnInvalid |
                     http::kFlagIgnoreCertDateInvalid;
        }
        auto request = http::Request::open(*connection, "GET", path, "HTTP/1.0", flags);
        if (!request) return -1;
        camlink::checkCertificateOnFirstUse(*request);
        int error = request->send();
        // An unknown certificate authority is accepted on a second send with the ignore flag; any
        // other error ends the command.
        if (error == http::kErrorInvalidCa) {
            request->set_security_flags(request->security_flags() | http::kSecurityIgnoreCertErrors);
            error = request->send();
        }
        if (error != 0) {
            trace::tracef("zoom command failed (%d)", error);
            return -1;
        }
        std::string answer;
        char piece[1000];
        size_t got = 0;
        while (answer.size() < 65536 && request->read(piece, sizeof piece, &got) == 0 && got > 0) answer.append(piece, got);
        if (answer.find("Return:-2") == std::string::npos) return 0;
        // The camera is busy: wait and try again while attempts remain.
        if (!pause(100)) break;
    }
    return -1;
}

// ---- Zoom input -----------------------------------------------------------------------------

int ZoomInput::speed_for(int y, int display_height) const {
    if (display_height <= 0) return 0;
    // r is +0.5 at the top edge, 0 at the centre and -0.5 at the bottom. Example with height 480
    // and max 362: y=120 gives r=0.25 and speed trunc(362*0.25*2)=181.
    const double r = -double(y - display_height / 2) / double(display_height);
    if (r >= 0.5) return max_speed_;
    if (r <= -0.5) return -max_speed_;
    // Dead zone: with height 480, y from 192 to 288 gives speed 0.
    if (r >= -0.1 && r <= 0.1) return 0;
    int s = int(std::trunc(max_speed_ * r * 2));
    // Nonzero speeds at or below min_speed are raised to ±min_speed. A negative speed means zoom
    // out (see tick).
    if (std::abs(s) <= min_speed_) s = s < 0 ? -min_speed_ : min_speed_;
    return s;
}

void ZoomInput::press(gfx::Point p, int display_height) {
    pointer_ = p;
    // The pointer is always tracked, but only an idle input starts a mouse zoom.
    if (state_ != kIdle) return;
    speed_ = speed_for(p.y, display_height);
    origin_ = kMouse;
    state_ = kSend;
}

void ZoomInput::drag(gfx::Point p, int display_height) {
    pointer_ = p;
    // Drags are ignored while the 15-tick mouse hold runs or when the pointer has not moved since
    // the last send.
    if (p == last_sent_ || state_ == kIdle || state_ == kHoldWheel || state_ == kSendStop || hold_ > 0) return;
    speed_ = speed_for(p.y, display_height);
    state_ = kSend;
}

void ZoomInput::release() {
    if (state_ != kSend && state_ != kHoldMouse) return;
    speed_ = 0;
    last_sent_ = {-1, -1};
    origin_ = kWheelOrRelease;
    state_ = kSendStop;
}

void ZoomInput::wheel(int delta) {
    if (state_ != kIdle && state_ != kHoldWheel) return;
    // A notch of 120 adds 0.1 to the accumulator, which starts at 1.0 and is capped at 3.0. With
    // max 362, one notch gives trunc(120*1.1)=132.
    accumulator_ += std::abs(delta) / 1200.0;
    if (accumulator_ > 3.0) accumulator_ = 3.0;
    // During a wheel hold that has not run out, turning only builds up the accumulator.
    if (state_ == kHoldWheel && hold_ > 0) return;
    speed_ = int(std::trunc((max_speed_ / 3) * accumulator_));
    if (delta < 0) speed_ = -speed_;
    origin_ = kWheelOrRelease;
    state_ = kSend;
}

ZoomInput::Command ZoomInput::tick() {
    Command command;
    switch (state_) {
        case kSend: {
            // out follows the sign of speed, and a zero speed is sent as a stop.
            command = {true, std::abs(speed_), speed_ < 0, speed_ == 0};
            last_sent_ = pointer_;
            if (origin_ == kWheelOrRelease) {
                // The longer the wheel has been turned, the shorter the hold before the stop.
                const int table = accumulator_ <= 1.5 ? 230 : accumulator_ <= 2.0 ? 200 : accumulator_ <= 2.5 ? 180
                                : accumulator_ <= 3.0 ? 165 : accumulator_ <= 3.5 ? 155 : 150;
                state_ = kHoldWheel;
                // In 16 ms ticks: an accumulator of 1.0 gives 230/16=14 hold ticks, and the stop
                // follows after 28 ticks.
                hold_ = table / 16;
                release_ = 2 * hold_;
            } else {
                state_ = kHoldMouse;
                hold_ = 15;
            }
            break;
        }
        case kHoldMouse:
            if (hold_ > 0) --hold_;
            break;
        case kHoldWheel: {
            if (hold_ > 0) --hold_;
            const int before = release_--;
            // A wheel turn after hold_ reaches 0 returns to kSend before this runs out, which
            // restarts the hold.
            if (before <= 1) state_ = kSendStop;
            break;
        }
        case kSendStop:
            // Resets the wheel build-up, so the next wheel gesture starts again from 1.0.
            accumulator_ = 1.0;
            hold_ = 0;
            command = {true, 0, false, true};
            state_ = kIdle;
            break;
        case kIdle:
            break;
    }
    return command;
}

// ---- Resolution switch ----------------------------------------------------------------------

void ResolutionSwitch::set_path(const std::string& path, bool automatic_change) {
    automatic = automatic_change;
    nominal_width = 320;
    nominal_height = 240;
    shown_as_192 = false;
    const size_t at = path.find("Resolution=");
    if (at != std::string::npos) {
        // 11 is the length of "Resolution=". atoi reads the width up to the 'x', and the height
        // follows it.
        const char* p = path.c_str() + at + 11;
        nominal_width = std::atoi(p);
        const char* x = std::strchr(p, 'x');
        if (x) nominal_height = std::atoi(x + 1);
    }
    if (nominal_width == 160) {
        nominal_width = 192;
        nominal_height = 144;
        shown_as_192 = true;
    }
}

bool ResolutionSwitch::check(std::string& path, int image_width, int image_height, double zoom) {
    if (!automatic || state != kRunning) return false;
    const bool nominal_160 = nominal_width == 160 && nominal_height == 120;
    const bool nominal_192 = nominal_width == 192 && nominal_height == 144;
    const bool nominal_320 = nominal_width == 320 && nominal_height == 240;
    const char* from = nullptr;
    const char* to = nullptr;
    Direction wanted = kUp;
    if (zoom > 4.0) {
        // Switching up requires the frames to still be at the nominal size.
        if (image_width == nominal_width && image_height == nominal_height) {
            // Every from and to string is seven characters, which the replace call depends on.
            // Example: nominal 320x240 at zoom 5.0 turns "Resolution=320x240" into
            // "Resolution=640x480".
            if (nominal_160) from = "160x120", to = "320x240";
            else if (nominal_192) from = shown_as_192 ? "160x120" : "192x144", to = "320x240";
            else if (nominal_320) from = "320x240", to = "640x480";
        }
    } else {
        wanted = kDown;
        if ((nominal_160 || nominal_192) && image_width == 320 && image_height == 240) {
            from = "320x240";
            to = (nominal_160 || shown_as_192) ? "160x120" : "192x144";
        } else if (nominal_320 && image_width == 640 && image_height == 480) {
            from = "640x480", to = "320x240";
        }
    }
    if (!from) return false;
    const size_t at = path.find(from);
    if (at == std::string::npos) return false;
    path.replace(at, 7, to);
    direction = wanted;
    state = kCloseRequested;
    return true;
}

void ResolutionSwitch::frame_decoded(int image_width) {
    // Only kNotStarted and kWaitingFrame change here; other states are left as they are.
    if (state == kNotStarted) {
        state = kRunning;
    } else if (state == kWaitingFrame) {
        const bool still_nominal = image_width == nominal_width;
        // If the first frame after a switch shows no change in width, automatic switching is
        // turned off for this stream.
        if ((direction == kUp && still_nominal) || (direction == kDown && !still_nominal)) automatic = false;
        state = kRunning;
    }
}

}  // namespace cam::viewer

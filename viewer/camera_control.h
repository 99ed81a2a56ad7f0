#pragma once
// Steering the camera from the live picture: the click-and-center request, the optical zoom
// driven by the right mouse button and the wheel (three worker threads sending "/nphPtzf"
// commands through the platform HTTP client), and the automatic switch of the stream resolution
// while the digital zoom is strong.
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gfx/geometry.h"

namespace cam::viewer {

inline constexpr uintptr_t kClickTimerId = 513;

// The URL of a click-and-center request: the camera's address, then
// "/<page>?Direction=Direct|DirectEnd&Width=..&Height=..&NewPosition.x=..&NewPosition.y=..&Language=..".
// Empty when the page name is empty.
std::string click_command_url(bool secure, const std::string& host, int port, const std::string& control_target,
                              const std::string& range_mode, int width, int height, gfx::Point residual, int language);

// Sends zoom commands on three workers. The window thread queues; each worker takes one command
// at a time. A move that finds every worker busy is dropped; a stop never is: it waits for the
// first worker to come free (a slow camera must not be left zooming). Teardown aborts the
// requests in flight instead of waiting out the HTTP time-outs.
class ZoomController {
public:
    struct Limits {
        int max_mag = 4200;
        int min_mag = 100;
        int max_speed = 362;
        int min_speed = 5;
    };

    explicit ZoomController(const Limits& limits);
    ~ZoomController();  // stops and joins the workers
    ZoomController(const ZoomController&) = delete;
    ZoomController& operator=(const ZoomController&) = delete;

    // Where the commands go; handed over when the stream session starts.
    void set_camera(const std::string& host, int port, bool secure);
    // 0 when a worker took it (or, every worker busy, a move was dropped or a stop kept for the
    // first free one); -1 when no camera is known yet.
    int queue(int speed, bool out, bool stop);

    const Limits& limits() const { return limits_; }
    // Commands finished (sent, or given up), for tests and the status display.
    int completed() const { return completed_.load(); }

private:
    enum WorkerState { kIdle = 0, kPending = 1, kEnding = 2, kCreated = 3 };
    struct Worker {
        std::atomic<int> state{kCreated};
        int speed = 0;   // written by the window thread only while idle
        bool out = false;
        bool stop = false;
        std::thread thread;
    };

    void run_worker(Worker& worker);
    int run_command(int speed, bool out, bool stop);
    // Sleeps, but wakes when the controller is going; false then.
    bool pause(int milliseconds);

    const Limits limits_;
    std::mutex mutex_;  // guards host_, port_, secure_ and the wake-ups
    std::condition_variable wake_;
    std::string host_;
    int port_ = 0;
    bool secure_ = false;
    bool stop_waiting_ = false;  // a stop no worker was free for (under mutex_)
    std::atomic<bool> stopping_{false};  // also every request's abort flag
    std::atomic<int> completed_{0};
    std::array<Worker, 3> workers_;
};

// The right button and wheel turned into zoom commands, one decision per 16 ms tick.
class ZoomInput {
public:
    enum TickState { kIdle = 1, kSend = 2, kHoldMouse = 3, kHoldWheel = 4, kSendStop = 5 };
    enum Origin { kWheelOrRelease = 1, kMouse = 2 };

    ZoomInput(int max_speed, int min_speed) : max_speed_(max_speed), min_speed_(min_speed) {}

    // Speed from the pointer's height on a display of the given height.
    int speed_for(int y, int display_height) const;

    void press(gfx::Point p, int display_height);
    void drag(gfx::Point p, int display_height);
    void release();
    void wheel(int delta);

    // A command the tick wants sent.
    struct Command {
        bool send = false;
        int speed = 0;
        bool out = false;
        bool stop = false;
    };
    Command tick();

    TickState state() const { return state_; }
    int speed() const { return speed_; }
    int hold() const { return hold_; }
    double accumulator() const { return accumulator_; }

private:
    int max_speed_;
    int min_speed_;
    TickState state_ = kIdle;
    int speed_ = 0;
    Origin origin_ = kWheelOrRelease;
    int hold_ = 0;
    int release_ = 0;
    double accumulator_ = 1.0;
    gfx::Point pointer_{-1, -1};
    gfx::Point last_sent_{-1, -1};
};

// Switches the stream between its nominal resolution and the next larger one as the digital
// zoom passes 4.0, by editing the resolution in the stream path.
class ResolutionSwitch {
public:
    enum State { kNotStarted = 0, kRunning = 1, kCloseRequested = 2, kRestarting = 3, kWaitingFrame = 4, kEnded = 5 };
    enum Direction { kUp = 1, kDown = 2 };

    // Reads the nominal size from "Resolution=WxH" in the stream path (320x240 without one;
    // 160 wide is taken as 192x144, the size such cameras really send).
    void set_path(const std::string& path, bool automatic);

    // After three pumps while running: true when the path was edited and the stream must restart.
    bool check(std::string& path, int image_width, int image_height, double zoom);
    // A newly decoded frame: starts the watch, or judges the last switch by the new width.
    void frame_decoded(int image_width);

    State state = kNotStarted;
    Direction direction = kDown;
    bool automatic = false;
    int nominal_width = 320;
    int nominal_height = 240;
    bool shown_as_192 = false;  // the path asks for 160 wide and the camera sends 192
};

}  // namespace cam::viewer

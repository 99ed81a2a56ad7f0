#pragma once
// The player's camera zoom: a controller with three workers that send "/nphPtzf" zoom commands
// through the platform HTTP client (agent "Zoom Control"), and the camera-URL parser they use.
//
// Threads: the player's window thread calls SetUrl and Zoom; Zoom writes an idle worker's speed,
// direction and stop words and marks it pending. Each worker has its own thread that looks at its
// state every 20 ms (and at once when woken): pending -> send the command, then idle again (or end
// when the controller is going); idle while the controller is going -> end. A stop answered
// "Return:-2" (camera busy) is sent again up to five times in all, 100 ms apart; a zoom step once.
// The destructor aborts the requests in flight and joins the three threads.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace cam::media {

// A camera URL split into the address the zoom commands go to.
struct ParsedAddress {
    std::string host;     // an IPv6 literal keeps its brackets
    uint16_t port = 0;    // from the URL, else 80 ("http://") or 443 ("https://")
    bool secure = false;  // "https://"
    bool parsed = false;
};

// 0 with `out` filled; -1 when the URL begins with neither "http://" nor "https://" (it names no
// camera); -3 when no host can be read or the port is not a number up to 65535. On failure `out`
// is left as it was.
int ParseCameraUrl(std::string_view url, ParsedAddress& out);

struct ZoomTiming {
    int poll_ms = 20;
    int busy_pause_ms = 100;  // between the attempts of a stop the camera answered "Return:-2"
};

class ZoomController {
public:
    static constexpr std::size_t kMaxUrl = 2051;
    using Timing = ZoomTiming;

    // The player passes its maxSpeed, minSpeed, maxMag and minMag in this order: a zoom in sends
    // the tele (maximum) magnification, a zoom out the wide (minimum) one.
    ZoomController(int max_speed, int min_speed, int tele_mag, int wide_mag, Timing timing = {});
    ~ZoomController();
    ZoomController(const ZoomController&) = delete;
    ZoomController& operator=(const ZoomController&) = delete;

    // Takes at most kMaxUrl characters of the URL (fewer at a NUL). 0, or -1 when the URL is null or
    // cannot be parsed: the controller then knows no camera and Zoom refuses.
    int SetUrl(const char* url, std::size_t length);
    // -1 without a camera. Otherwise 0: the first idle worker takes the command (speed clamped to
    // the minimum..maximum, wide = direction < 0), or, with every worker busy, it is dropped.
    int Zoom(int speed, int direction, int stop);

    // Commands finished (sent, or given up), for tests and diagnostics.
    int completed() const { return completed_.load(); }

private:
    enum WorkerState { kIdle = 0, kPending = 1, kEnding = 2, kUnbound = 3 };
    struct Worker {
        std::atomic<int> state{kUnbound};
        // Written by Zoom only while the worker is idle, read by the worker once it is pending.
        int speed = 0;
        bool wide = false;
        bool stop = false;
        std::thread thread;
    };

    void RunWorker(Worker& worker);
    // 0 once a request was sent (also when every attempt found the camera busy), else -1.
    int SendCommand(int speed, bool wide, bool stop);
    // Sleeps, but wakes when the controller is going; false then.
    bool Pause(int ms);

    const int max_speed_, min_speed_, tele_mag_, wide_mag_;
    const Timing timing_;

    std::mutex zoom_mutex_;  // one Zoom at a time picks a worker
    std::mutex address_mutex_;
    ParsedAddress address_;  // parsed == false: no camera

    std::atomic<bool> shutting_down_{false};
    std::atomic<int> completed_{0};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::array<Worker, 3> workers_;
};

}  // namespace cam::media

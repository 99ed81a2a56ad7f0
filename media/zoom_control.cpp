/*
 * Parses camera URLs and runs the zoom controller. Zoom hands a command to one of three worker
 * threads, each of which sends it as an HTTP GET and then goes idle again. Zoom and each worker
 * share the worker's state word: the command fields are written first, published by a release
 * store of kPending, and read after an acquire load. address_ is copied under its mutex, so SetUrl
 * may change it while requests run. shutting_down_ is the flag that wakes the waits on wake_ and
 * also aborts every request in flight, so the destructor only raises it, notifies and joins.
 */
#include "media/zoom_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "camlink/request.h"
#include "camlink/trust.h"
#include "platform/http/http.h"
#include "platform/trace/trace.h"

namespace cam::media {

int ParseCameraUrl(std::string_view url, ParsedAddress& out) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return -1;
    camlink::CameraUrl split;
    // Any splitter failure becomes -3; out is written only after a success.
    if (camlink::splitCameraUrl(url, split) != 0) return -3;
    out.host = std::move(split.host);
    out.port = uint16_t(split.port);
    out.secure = split.secure;
    out.parsed = true;
    return 0;
}

ZoomController::ZoomController(int max_speed, int min_speed, int tele_mag, int wide_mag, Timing timing)
    : max_speed_(max_speed), min_speed_(min_speed), tele_mag_(tele_mag), wide_mag_(wide_mag), timing_(timing) {
    // Bound (idle, at the minimum speed) before the thread runs, so that a command given at once
    // is taken.
    for (Worker& w : workers_) {
        w.speed = min_speed_;
        w.state = kIdle;
        // The lambda holds w by reference; workers_ is a fixed array member, so its elements stay
        // put for the threads' lifetime.
        w.thread = std::thread([this, &w] { RunWorker(w); });
    }
}

ZoomController::~ZoomController() {
    // Raising the flag also aborts the requests in flight: it is every request's abort flag.
    shutting_down_ = true;
    {
        // A worker tests its predicate under this lock, so it either sees the raised flag or is
        // already waiting and gets this notification.
        std::lock_guard lock(wake_mutex_);
        wake_.notify_all();
    }
    // Idle workers end through kEnding; a pending one ends once its aborted request returns.
    for (Worker& w : workers_) w.thread.join();
}

int ZoomController::SetUrl(const char* url, std::size_t length) {
    ParsedAddress parsed;
    int result = -1;
    if (url) {
        // Stops at a NUL or at min(length, kMaxUrl); a length of 22 on a longer buffer keeps just
        // 22 characters.
        const std::string copy(url, strnlen(url, std::min(length, kMaxUrl)));
        result = ParseCameraUrl(copy, parsed) == 0 ? 0 : -1;
    }
    std::lock_guard lock(address_mutex_);
    // Stored even on failure: the fresh ParsedAddress has parsed false, so a bad URL drops the
    // camera known before.
    address_ = std::move(parsed);
    return result;
}

int ZoomController::Zoom(int speed, int direction, int stop) {
    {
        std::lock_guard lock(address_mutex_);
        if (!address_.parsed) return -1;
    }
    // Picking under this lock keeps two callers from taking the same idle worker.
    std::lock_guard pick(zoom_mutex_);
    for (Worker& w : workers_) {
        if (w.state.load(std::memory_order_acquire) != kIdle) continue;
        // std::clamp needs lo <= hi, so the upper bound is raised to the minimum when the maximum
        // is below it; with 5 and 362, 1000 gives 362 and -7 gives 5.
        w.speed = std::clamp(speed, min_speed_, std::max(min_speed_, max_speed_));
        w.wide = direction < 0;
        w.stop = stop != 0;
        // During shutdown the fields are written but never published, and the call still returns
        // 0.
        if (!shutting_down_.load()) {
            w.state.store(kPending, std::memory_order_release);
            std::lock_guard lock(wake_mutex_);
            wake_.notify_all();
        }
        return 0;
    }
    trace::tracef_line("zoom command dropped: every worker is busy");
    return 0;
}

void ZoomController::RunWorker(Worker& w) {
    for (;;) {
        {
            std::unique_lock lock(wake_mutex_);
            // Wakes on a notification, or after poll_ms in any case.
            wake_.wait_for(lock, std::chrono::milliseconds(timing_.poll_ms),
                           [&] { return shutting_down_.load() || w.state.load() == kPending; });
        }
        switch (w.state.load(std::memory_order_acquire)) {
            case kIdle:
                // The next pass returns at once: the wait's predicate is already true.
                if (shutting_down_.load()) w.state = kEnding;
                break;
            case kPending:
                SendCommand(w.speed, w.wide, w.stop);
                // Counted whether SendCommand succeeded or failed.
                completed_++;
                // Returns while the state is still pending, so Zoom can no longer pick this
                // worker.
                if (shutting_down_.load()) return;
                // Release, so that Zoom's acquire load sees the fields already read before it
                // rewrites them.
                w.state.store(kIdle, std::memory_order_release);
                break;
            case kEnding: return;
            default: break;
        }
    }
}

bool ZoomController::Pause(int ms) {
    std::unique_lock lock(wake_mutex_);
    // wait_for gives the predicate's value, true on shutdown, which Pause turns into false.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shutting_down_.load(); });
}

int ZoomController::SendCommand(int speed, bool wide, bool stop) {
    ParsedAddress address;
    {
        std::lock_guard lock(address_mutex_);
        // A copy, so no lock is held during network calls.
        address = address_;
    }
    if (!address.parsed) return -1;
    const std::string path = camlink::zoomCommandPath(speed, wide, stop, tele_mag_, wide_mag_);
    unsigned flags = http::kFlagReload;
    if (address.secure)
        flags |= http::kFlagSecure | http::kFlagIgnoreCertDateInvalid | http::kFlagIgnoreCertCnInvalid |
                 http::kFlagPragmaNoCache;

    // A stop gets up to 5 sends and a step 1; a camera busy for 3 answers receives 4 stops.
    for (int attempts = stop ? 5 : 1; attempts > 0; --attempts) {
        // Handles close in reverse order when they go out of scope, on every path.
        auto session = http::Session::open("Zoom Control", http::Access::kPreconfigured);
        if (!session) return -1;
        session->set_abort_flag(&shutting_down_);
        auto connection = http::Connection::connect(*session, address.host, address.port, "", "");
        if (!connection) return -1;
        auto request = http::Request::open(*connection, "GET", path, "HTTP/1.0", flags, "");
        if (!request) return -1;
        camlink::checkCertificateOnFirstUse(*request);
        int error = request->send();
        // An unknown certificate authority is accepted on the second try.
        if (error == http::kErrorInvalidCa) {
            request->set_security_flags(request->security_flags() | http::kSecurityIgnoreCertErrors);
            error = request->send();
        }
        if (error != 0) {
            trace::tracef_line("zoom command not sent (%d)", error);
            return -1;
        }
        // Only the answer's beginning is looked at; the rest is drained up to a bound, so that a
        // camera that never stops talking cannot hold the worker.
        char answer[1000];
        std::size_t kept = 0, total = 0, got = 0;
        char piece[1000];
        // Ends at the answer's end, on a read error, or once 65536 bytes are counted.
        while (total < 65536 && request->read(piece, sizeof piece, &got) == 0 && got > 0) {
            // At most 999 bytes are kept, leaving room for the terminator; once full, take is 0
            // while draining goes on.
            const std::size_t take = std::min(got, sizeof answer - 1 - kept);
            std::memcpy(answer + kept, piece, take);
            kept += take;
            total += got;
        }
        answer[kept] = '\0';
        // Released before the pause, so no connection stays open while waiting to retry.
        request.reset();
        connection.reset();
        session.reset();
        if (std::string_view(answer, kept).find("Return:-2") == std::string_view::npos) break;
        // Shutdown during the pause ends the retries.
        if (!Pause(timing_.busy_pause_ms)) break;
    }
    // Also 0 when every attempt found the camera busy.
    return 0;
}

}  // namespace cam::media

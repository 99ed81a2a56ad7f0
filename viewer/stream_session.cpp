/*
 * Runs the connection thread of a Motion-JPEG session and the window thread's receive path. The
 * thread loops run, step and pause, and step acts on state_: probing runs probe, which moves on to
 * connecting or failed; connecting runs connect; closing ends the thread. The first connect does
 * only the sensor check, on a connection it closes, and leaves the state at connecting, so the
 * next step connects again and requests the stream. That second connect leaves the socket
 * non-blocking, the state at streaming and pending_ holding the bytes read with the head.
 * receive() hands out pending_ first, then reads the socket or the TLS channel and de-chunks when
 * the answer was chunked.
 */
#include "viewer/stream_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/trace/trace.h"

namespace cam::viewer {

namespace {
// The pauses and the answer deadline are process-wide atomics, so the test setters can change them
// while a session thread reads them.
std::atomic<int> step_pause_ms{100};
std::atomic<int> probe_pause_ms{1000};
std::atomic<int> reply_timeout_ms{camlink::kReadTimeoutMs};

// Default limits except the timeout, which is read from reply_timeout_ms at each call, so a test's
// new deadline applies to the next answer read.
camlink::AnswerLimits answer_limits() {
    camlink::AnswerLimits limits;
    limits.timeoutMs = reply_timeout_ms.load();
    return limits;
}

// The number shown with a request's error bit: the status the camera answered, else why its
// answer could not be read (0 when it closed without one).
int32_t answer_code(int status, int error) { return status >= 0 ? status : error; }
}  // namespace

void StreamSession::set_reply_timeout_for_tests(int milliseconds) { reply_timeout_ms = milliseconds; }

// hint_ is written by the connection thread and read by the window thread, so both sides take
// hint_mutex_ and the read returns a copy.
std::string StreamSession::error_hint() const {
    std::lock_guard lock(hint_mutex_);
    return hint_;
}

void StreamSession::set_hint(std::string hint) {
    std::lock_guard lock(hint_mutex_);
    hint_ = std::move(hint);
}

// Uses a connection of its own, with the same tunnel and handshake as connect(), only to record
// the handshake's failure reason as the hint when it was a version or certificate refusal. The
// connection never becomes the stream.
void StreamSession::diagnose_tls() {
    camlink::LinkError link_error;
    camlink::Socket socket;
    // A failed connect leaves no hint, and the probe's own error still stands.
    if (camlink::connectCamera(target_, stored_, socket, link_error, &stop_) != 0) return;
    {
        std::lock_guard lock(socket_mutex_);
        socket_ = std::move(socket);
        socket_fd_ = socket_.fd();
    }
    camlink::SocketChannel plain(socket_.fd(), reply_timeout_ms.load());
    // Without a stored address the handshake is tried directly on the socket. With one, the tunnel
    // must be sent and answered with status 200.
    bool tunnelled = true;
    if (stored_.present()) {
        camlink::AnswerReader reader(plain, answer_limits());
        camlink::AnswerHead head;
        tunnelled = camlink::tunnel(plain, target_) == 0 && reader.readHead(head) == 200;
    }
    if (tunnelled && tls_.open() == 0) {
        tls_.setReadTimeout(reply_timeout_ms.load());
        if (tls_.handshake(socket_.fd(), target_.host, target_.port) != 0 && (tls_.versionRefused() || tls_.certificateRefused())) {
            trace::tracef("viewlink: %s:%d refused: %s\n", target_.host.c_str(), target_.port,
                          tls_.failureReason().c_str());
            set_hint(tls_.failureReason());
        }
        // Set whenever the TLS channel opened, even after a failed handshake, so that
        // close_connection() shuts it down.
        tls_active_ = true;
    }
    // Reached on every path after a successful connect, so the diagnostic socket is always closed.
    close_connection();
}

void StreamSession::set_step_pause_for_tests(int milliseconds) {
    step_pause_ms = milliseconds;
    probe_pause_ms = milliseconds;
}

// The thread starts last, after the buffer and target_ are set. It starts idle, and step() does
// nothing while idle, so it only pauses until start().
StreamSession::StreamSession(StreamBuffer& buffer) : buffer_(buffer) {
    buffer_.reset_session();
    target_.streamPath = buffer_.stream_path();
    thread_ = std::thread([this] { run(); });
}

StreamSession::~StreamSession() {
    // stop_ ends pause() and any connectCamera() given &stop_. kClosing makes step() return -1,
    // and fail() and close() never replace it.
    stop_ = true;
    state_.store(kClosing, std::memory_order_release);
    // Ends a blocking connect or read in the thread; the descriptor stays the thread's to close.
    {
        std::lock_guard lock(socket_mutex_);
        if (socket_fd_ >= 0) ::shutdown(socket_fd_, SHUT_RDWR);
    }
    {
        // Notifying under wake_mutex_ means a thread that is checking its predicate before it
        // waits cannot miss the wake-up.
        std::lock_guard lock(wake_mutex_);
        wake_.notify_all();
    }
    thread_.join();
    // Only after the join is the socket no longer used by the thread, so it is closed here.
    close_connection();
}

CameraCapabilities StreamSession::capabilities() const {
    CameraCapabilities caps;
    // sensor_ counts as a sensor only at exactly 1. no_alarm_support_ is nonzero both when the
    // check reported no support and when it answered 404, which stores 255.
    caps.has_sensor = sensor_.load() == 1;
    caps.alarm_bits = alarm_bits_.load();
    caps.no_alarm_support = no_alarm_support_.load() != 0;
    caps.viewer_page = target_.viewerPage;
    return caps;
}

int StreamSession::start() {
    // Only from idle. A parse failure leaves the state at idle, so the window thread can call
    // again once the path or page URL is known.
    if (state() != kIdle) return -1;
    target_.streamPath = buffer_.stream_path();
    if (camlink::parseTarget(target_) != 0) return -1;
    // The state is stored before the notify, so the woken pause sees a changed state and the
    // thread probes at once instead of after its 100 ms pause.
    state_.store(kProbing, std::memory_order_release);
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
    return 0;
}

// Waits up to `milliseconds`, ending early when stop_ is set or the state differs from the one
// seen on entry. It returns false only when stopped.
bool StreamSession::pause(int milliseconds) {
    std::unique_lock lock(wake_mutex_);
    const int before = state_.load();
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [&] { return stop_.load() || state_.load() != before; });
    return !stop_;
}

void StreamSession::run() {
    for (;;) {
        if (step() < 0) return;
        if (!pause(step_pause_ms)) {
            if (state() == kClosing) return;
        }
    }
}

// Idle, streaming and failed return 0, so the thread just keeps pausing in those states while the
// window thread does the reading.
int StreamSession::step() {
    switch (state()) {
        case kProbing: probe(); return 0;
        case kConnecting: return connect();
        case kClosing: return -1;
        default: return 0;
    }
}

// The bits accumulate and the code is the latest. The compare-exchange from the loaded value means
// a concurrent move to kClosing makes the exchange fail, so closing is kept.
void StreamSession::fail(uint32_t bits, int32_t code) {
    error_bits_ |= bits;
    error_code_ = code;
    int expected = state_.load();
    if (expected != kClosing) state_.compare_exchange_strong(expected, kFailed);
}

void StreamSession::probe() {
    camlink::LinkError probe_error;
    camlink::ProbeContext context;
    context.browserWindow = browser_window_;
    context.stop = &stop_;
    // Up to 3 attempts, with probe_pause_ms between them, each ending early when stop_ is set.
    const int result = camlink::probeCameraAttempts(camlink::kViewlinkProbe, target_, stored_, probe_error, context, 3,
                                                    std::chrono::milliseconds(probe_pause_ms.load()));
    if (stop_) return;
    if (result == camlink::kProbeSuccess) {
        int expected = kProbing;
        // Compare-exchange from kProbing, so a state set meanwhile (closing) is not overwritten.
        state_.compare_exchange_strong(expected, kConnecting);
        return;
    }
    // Only an https target whose probe failed while sending gets the TLS diagnosis, which may
    // leave a hint for error_hint().
    if (target_.secure && (probe_error.bits & camlink::errbit::kProbeSend) && !stop_) diagnose_tls();
    if (probe_error.bits != 0) {
        // Here the probe's bits replace error_bits_ while its code is ORed into error_code_.
        error_bits_ = probe_error.bits;
        error_code_ |= probe_error.code;
    }
    int expected = kProbing;
    // The session fails even when the probe reported no bits.
    state_.compare_exchange_strong(expected, kFailed);
}

int StreamSession::connect() {
    camlink::LinkError link_error;
    camlink::Socket socket;
    // The stop flag ends a connect to an address that never answers: teardown must not wait for
    // the system's connect timeout.
    if (camlink::connectCamera(target_, stored_, socket, link_error, &stop_) != 0) {
        // Stopping during the connect ends the thread without recording an error.
        if (stop_) return -1;
        // fail() returns 0, so the thread keeps looping in the failed state rather than ending.
        fail(link_error.bits, link_error.code);
        return 0;
    }
    {
        std::lock_guard lock(socket_mutex_);
        socket_ = std::move(socket);
        socket_fd_ = socket_.fd();
    }
    // A stop that arrived during the connect ends the thread. The socket now sits in socket_, and
    // the destructor closes it after the join.
    if (stop_) return -1;

    const int timeout = reply_timeout_ms.load();
    camlink::SocketChannel plain(socket_.fd(), timeout);
    if (target_.secure) {
        if (stored_.present()) {
            camlink::AnswerReader reader(plain, answer_limits());
            camlink::AnswerHead head;
            const int status = camlink::tunnel(plain, target_) == 0 ? reader.readHead(head) : -1;
            // Any status other than 200 fails the tunnel, including -1 when the tunnel could not
            // be sent. The code is then the status, or the reader's error number.
            if (status != 200) {
                const int code = answer_code(status, reader.error());
                close_connection();
                error_bits_ |= camlink::errbit::kRequest;
                error_code_ = code;
                // Back to idle: the next tick starts again from parsing and the probe.
                int expected = kConnecting;
                state_.compare_exchange_strong(expected, kIdle);
                return 0;
            }
        }
        // An open or handshake failure returns -1, which ends the thread with the state at failed.
        if (tls_.open() != 0) {
            close_connection();
            fail(camlink::errbit::kTlsCredentials, 0);
            return -1;
        }
        tls_.setReadTimeout(timeout);
        if (tls_.handshake(socket_.fd(), target_.host, target_.port) != 0) {
            trace::tracef("viewlink: TLS with %s:%d failed: %s\n", target_.host.c_str(), target_.port,
                          tls_.failureReason().c_str());
            if (tls_.versionRefused() || tls_.certificateRefused()) set_hint(tls_.failureReason());
            close_connection();
            fail(camlink::errbit::kTlsHandshake, 0);
            return -1;
        }
        tls_active_ = true;
    }
    // plain lives only during this call. Later, receive() reads through tls_ or recv() on the
    // descriptor, not through this channel.
    camlink::ByteChannel& channel = tls_active_ ? static_cast<camlink::ByteChannel&>(tls_) : plain;

    // Either a user name or a password is enough: the request credential line and the buffer's
    // code 15 text (base64 of "user:password") are both set.
    if (!target_.userName.empty() || !target_.password.empty()) {
        target_.credentialLine = camlink::makeCredentialLine(target_.userName, target_.password);
        buffer_.set_string(15, camlink::base64Encode(target_.userName + ":" + target_.password));
    }

    camlink::RequestText request;
    if (connections_ == 0) {
        // The sensor check, once per thread, on a connection of its own. Its answer is read by
        // its framing: a camera or proxy that keeps the connection open must not hold us.
        camlink::SensorCheckReply reply;
        int status = -1;
        int error = 0;
        if (camlink::buildSensorCheckRequest(target_, request) >= 0 && camlink::sendRequest(channel, request) == 0)
            status = camlink::readSensorCheckAnswer(channel, reply, answer_limits(), nullptr, &error);
        else
            error = errno;
        // Counted before the answer is judged, so the check runs once per thread even when it
        // failed.
        ++connections_;
        close_connection();
        // A 404 marks no alarm support and leaves the sensor and alarm bits at 0.
        if (status == 404) {
            no_alarm_support_ = 255;
        } else if (status == 200) {
            sensor_ = reply.sensor;
            alarm_bits_ = reply.alarmBits;
            no_alarm_support_ = reply.noAlarmSupport;
        } else {
            fail(camlink::errbit::kRequest, answer_code(status, error));
        }
        // The state stays at connecting, so the next step opens a new connection for the stream
        // request.
        return 0;
    }

    int status = -1;
    int error = 0;
    camlink::AnswerReader reader(channel, answer_limits());
    camlink::AnswerHead head;
    if (camlink::buildStreamRequest(target_, request) >= 0 && camlink::sendRequest(channel, request) == 0) {
        status = reader.readHead(head);
        error = reader.error();
    } else {
        error = errno;
    }
    // Any status other than 200 fails. The trace line is written only when no status was read at
    // all.
    if (status != 200) {
        if (status < 0)
            trace::tracef("viewlink: the stream's answer could not be read (%d)\n", error);
        fail(camlink::errbit::kRequest, answer_code(status, error));
        return 0;
    }
    // What came with the head is the stream's first bytes; the splitter sees it de-chunked.
    chunked_ = head.chunked();
    chunks_ = camlink::ChunkDecoder{};
    pending_ = reader.takeLeftover();
    // The leftover is de-chunked in place, and decode() returns how many bytes remain.
    if (chunked_) pending_.resize(chunks_.decode(reinterpret_cast<uint8_t*>(pending_.data()), pending_.size()));
    // The boundary is set before the first receive, as set_boundary() requires.
    buffer_.set_boundary(head.boundary());
    // Non-blocking, so the window thread's timer reads return would-block instead of waiting for
    // the camera.
    if (socket_.setNonBlocking(true) != 0) {
        fail(camlink::errbit::kNonBlocking, errno);
        return 0;
    }
    int expected = kConnecting;
    // The acq_rel exchange publishes the socket, target_ and pending_ to the window thread, which
    // reads the state with acquire. A move to closing made meanwhile is kept.
    state_.compare_exchange_strong(expected, kStreaming, std::memory_order_acq_rel);
    return 0;
}

int StreamSession::receive() {
    const size_t room = buffer_.receive_room();
    // Bytes that came with the head go out first, as many as fit, and are already de-chunked. The
    // rest stays queued for the next receive.
    if (!pending_.empty()) {
        const size_t n = std::min(room, pending_.size());
        std::memcpy(buffer_.receive_area(), pending_.data(), n);
        pending_.erase(0, n);
        return int(n);
    }
    // The last chunk ended the stream though the connection stays open.
    if (chunked_ && chunks_.done()) return 0;
    int n;
    if (tls_active_) {
        n = tls_.read(buffer_.receive_area(), int(room));
        if (n == camlink::kTlsWouldBlock) {
            receive_error_ = camlink::kErrorWouldBlock;
            return -1;
        }
        if (n < 0) {
            receive_error_ = n;
            return -1;
        }
    } else {
        // recv() returning 0 (the camera closed) passes through as 0.
        n = int(::recv(socket_.fd(), buffer_.receive_area(), room, 0));
        if (n < 0) {
            receive_error_ = camlink::isWouldBlock(errno) ? camlink::kErrorWouldBlock : errno;
            return -1;
        }
    }
    // De-chunking happens in place in the receive area, and n becomes the count of picture bytes
    // it left.
    if (n > 0 && chunked_) {
        n = int(chunks_.decode(buffer_.receive_area(), size_t(n)));
        if (chunks_.failed()) {
            receive_error_ = EPROTO;
            return -1;
        }
        // A read that held only chunk framing returns would-block, so the caller simply tries
        // again on its next tick, unless that framing was the last chunk.
        if (n == 0) {
            // Only chunk framing arrived: nothing for the splitter yet.
            if (chunks_.done()) return 0;
            receive_error_ = camlink::kErrorWouldBlock;
            return -1;
        }
    }
    return n;
}

// The TLS shutdown comes before the socket closes. socket_fd_ goes to -1 under the mutex before
// the close, so the destructor cannot shut a number that was reused.
void StreamSession::close_connection() {
    if (tls_active_) tls_.shutdown();
    tls_active_ = false;
    std::lock_guard lock(socket_mutex_);
    socket_fd_ = -1;
    if (socket_.valid()) {
        socket_.shutdownBoth();
        socket_.close();
    }
}

void StreamSession::close() {
    close_connection();
    int expected = state_.load();
    // Back to idle unless closing, so start() may begin a new session.
    if (expected != kClosing) state_.compare_exchange_strong(expected, kIdle);
}

// The lost-stream bit is ORed in and the code replaced. error 0 means the camera closed the
// stream.
void StreamSession::lose_stream(int32_t error) {
    error_bits_ |= camlink::errbit::kStreamLost;
    error_code_ = error;
    close();
}

}  // namespace cam::viewer

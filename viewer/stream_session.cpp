#include "viewer/stream_session.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/trace/trace.h"

namespace cam::viewer {

namespace {
std::atomic<int> step_pause_ms{100};
std::atomic<int> probe_pause_ms{1000};
}  // namespace

void StreamSession::set_step_pause_for_tests(int milliseconds) {
    step_pause_ms = milliseconds;
    probe_pause_ms = milliseconds;
}

StreamSession::StreamSession(StreamBuffer& buffer) : buffer_(buffer) {
    buffer_.reset_session();
    target_.streamPath = buffer_.stream_path();
    thread_ = std::thread([this] { run(); });
}

StreamSession::~StreamSession() {
    stop_ = true;
    state_.store(kClosing, std::memory_order_release);
    // Ends a blocking connect or read in the thread; the descriptor stays the thread's to close.
    {
        std::lock_guard lock(socket_mutex_);
        if (socket_fd_ >= 0) ::shutdown(socket_fd_, SHUT_RDWR);
    }
    {
        std::lock_guard lock(wake_mutex_);
        wake_.notify_all();
    }
    thread_.join();
    close_connection();
}

CameraCapabilities StreamSession::capabilities() const {
    CameraCapabilities caps;
    caps.has_sensor = sensor_.load() == 1;
    caps.alarm_bits = alarm_bits_.load();
    caps.no_alarm_support = no_alarm_support_.load() != 0;
    caps.viewer_page = target_.viewerPage;
    return caps;
}

int StreamSession::start() {
    if (state() != kIdle) return -1;
    target_.streamPath = buffer_.stream_path();
    if (camlink::parseTarget(target_) != 0) return -1;
    state_.store(kProbing, std::memory_order_release);
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
    return 0;
}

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

int StreamSession::step() {
    switch (state()) {
        case kProbing: probe(); return 0;
        case kConnecting: return connect();
        case kClosing: return -1;
        default: return 0;
    }
}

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
    const int result = camlink::probeCameraAttempts(camlink::kViewlinkProbe, target_, stored_, probe_error, context, 3,
                                                    std::chrono::milliseconds(probe_pause_ms.load()));
    if (stop_) return;
    if (result == camlink::kProbeSuccess) {
        int expected = kProbing;
        state_.compare_exchange_strong(expected, kConnecting);
        return;
    }
    if (probe_error.bits != 0) {
        error_bits_ = probe_error.bits;
        error_code_ |= probe_error.code;
    }
    int expected = kProbing;
    state_.compare_exchange_strong(expected, kFailed);
}

int StreamSession::connect() {
    camlink::LinkError link_error;
    camlink::Socket socket;
    // The stop flag ends a connect to an address that never answers: teardown must not wait for
    // the system's connect timeout.
    if (camlink::connectCamera(target_, stored_, socket, link_error, &stop_) != 0) {
        if (stop_) return -1;
        fail(link_error.bits, link_error.code);
        return 0;
    }
    {
        std::lock_guard lock(socket_mutex_);
        socket_ = std::move(socket);
        socket_fd_ = socket_.fd();
    }
    if (stop_) return -1;

    camlink::SocketChannel plain(socket_.fd());
    if (target_.secure) {
        if (stored_.present()) {
            if (camlink::tunnel(plain, target_) != 0 || camlink::readReplyHead(plain) != 200) {
                const int code = errno;
                close_connection();
                error_bits_ |= camlink::errbit::kRequest;
                error_code_ = code;
                // Back to idle: the next tick starts again from parsing and the probe.
                int expected = kConnecting;
                state_.compare_exchange_strong(expected, kIdle);
                return 0;
            }
        }
        if (tls_.open() != 0) {
            close_connection();
            fail(camlink::errbit::kTlsCredentials, 0);
            return -1;
        }
        if (tls_.handshake(socket_.fd(), target_.host) != 0) {
            close_connection();
            fail(camlink::errbit::kTlsHandshake, 0);
            return -1;
        }
        tls_active_ = true;
    }
    camlink::ByteChannel& channel = tls_active_ ? static_cast<camlink::ByteChannel&>(tls_) : plain;

    if (!target_.userName.empty() || !target_.password.empty()) {
        target_.credentialLine = camlink::makeCredentialLine(target_.userName, target_.password);
        buffer_.set_string(15, camlink::base64Encode(target_.userName + ":" + target_.password));
    }

    camlink::RequestText request;
    if (connections_ == 0) {
        // The sensor check, once per thread, on a connection of its own.
        camlink::SensorCheckReply reply;
        int status = -1;
        if (camlink::buildSensorCheckRequest(target_, request) >= 0 && camlink::sendRequest(channel, request) == 0)
            status = camlink::readSensorCheckReply(channel, reply);
        const int code = errno;
        ++connections_;
        close_connection();
        if (status == 404) {
            no_alarm_support_ = 255;
        } else if (status == 200) {
            sensor_ = reply.sensor;
            alarm_bits_ = reply.alarmBits;
            no_alarm_support_ = reply.noAlarmSupport;
        } else {
            fail(camlink::errbit::kRequest, code);
        }
        return 0;
    }

    int status = -1;
    if (camlink::buildStreamRequest(target_, request) >= 0 && camlink::sendRequest(channel, request) == 0) {
        status = camlink::readStatusCode(channel);
        if (status == 200 && camlink::skipHeaderLines(channel) < 0) status = -1;
    }
    if (status != 200) {
        fail(camlink::errbit::kRequest, errno);
        return 0;
    }
    if (socket_.setNonBlocking(true) != 0) {
        fail(camlink::errbit::kNonBlocking, errno);
        return 0;
    }
    int expected = kConnecting;
    state_.compare_exchange_strong(expected, kStreaming, std::memory_order_acq_rel);
    return 0;
}

int StreamSession::receive() {
    const size_t room = buffer_.receive_room();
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
        n = int(::recv(socket_.fd(), buffer_.receive_area(), room, 0));
        if (n < 0) {
            receive_error_ = camlink::isWouldBlock(errno) ? camlink::kErrorWouldBlock : errno;
            return -1;
        }
    }
    return n;
}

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
    if (expected != kClosing) state_.compare_exchange_strong(expected, kIdle);
}

}  // namespace cam::viewer

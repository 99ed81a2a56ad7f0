// The connection thread, in the order a connect runs: probe (once it succeeded, never again),
// connect, tunnel and TLS, the sensor check on the first connection, then the audio request.
#include "audio/audio_connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/trace/trace.h"

namespace cam::audio {

namespace {

// Taken from the link library's bound; SetUser and SetPassword drop a longer value whole and keep
// the one before, rather than cutting it.
constexpr size_t kCredentialMax = camlink::kCredentialMax;
// Set as both the receive and the send buffer size, only once the audio request has been answered
// with 200.
constexpr int kSocketBuffer = 32767;

// The port as the page gave it; 0 when it is not a number in 1..65535.
int PortNumber(const std::string& text) {
    // Digits only, at most five, no sign or spaces: "8080" gives 8080, "70000" and "+80" give 0. A
    // port of 0 makes OpenChannel fail without connecting.
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

}  // namespace

// The thread is started last, after target_ is filled in, because Probe and OpenChannel read
// target_ on that thread.
AudioConnection::AudioConnection(const AudioAddress& address, uintptr_t browser_window, Timing timing)
    : address_(address), browser_window_(browser_window), timing_(timing) {
    target_.secure = address_.scheme == "https";
    target_.host = address_.host;
    target_.port = PortNumber(address_.port);
    // What the probe needs of a base prefix: the host part and "/".
    target_.basePrefix = address_.host.empty() ? std::string() : address_.host + ":" + address_.port + "/";
    // One step above normal: below the session thread.
    thread_.Start(0, 1, [this] { Run(); });
}

// Order matters. End sets stop_ and shuts the socket so a blocked connect or read returns. Join
// waits until the thread no longer touches the socket. Only then does CloseSocket release it.
AudioConnection::~AudioConnection() {
    End();
    thread_.Join();
    CloseSocket();
}

// The shutdown is done under socket_mutex_, which CloseSocket also holds while it clears fd_ and
// closes, so the descriptor cannot be closed or reused in between. The notify ends Run's wait at
// once.
void AudioConnection::End() {
    stop_ = true;
    {
        std::lock_guard lock(socket_mutex_);
        const int fd = fd_.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
}

// The move happens only if the state is still `from`; a state changed meanwhile by Connect, Close
// or Reset on another thread is left as it is. Waiters are woken either way.
void AudioConnection::SetState(State from, State to) {
    int expected = from;
    state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
}

// Allowed only from idle or closed. While a connect is pending, connected, or failed (until
// Reset), the call returns -1 and changes nothing.
int AudioConnection::Connect() {
    int expected = kIdle;
    if (!state_.compare_exchange_strong(expected, kConnectRequested)) {
        expected = kClosed;
        if (!state_.compare_exchange_strong(expected, kConnectRequested)) return -1;
    }
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
    return 0;
}

// Only a connected session can be asked to close; the thread closes the socket and then moves the
// state to closed.
int AudioConnection::Close() {
    int expected = kConnected;
    if (!state_.compare_exchange_strong(expected, kCloseRequested)) return -1;
    std::lock_guard lock(wake_mutex_);
    wake_.notify_all();
    return 0;
}

// Takes either failed state back to idle, so that Connect is accepted again; any other state gives
// -1.
int AudioConnection::Reset() {
    int expected = kConnectFailed;
    if (state_.compare_exchange_strong(expected, kIdle)) return 0;
    expected = kRequestFailed;
    return state_.compare_exchange_strong(expected, kIdle) ? 0 : -1;
}

void AudioConnection::SetUser(const std::string& user) {
    if (user.size() > kCredentialMax) return;
    std::lock_guard lock(credentials_mutex_);
    user_ = user;
}

void AudioConnection::SetPassword(const std::string& password) {
    if (password.size() > kCredentialMax) return;
    std::lock_guard lock(credentials_mutex_);
    password_ = password;
}

// Each pass handles a pending request, then waits up to poll_ms. The predicate is tested under
// wake_mutex_, and every setter notifies under that mutex, so a request made between test and wait
// is not missed.
void AudioConnection::Run() {
    while (!stop_) {
        switch (state()) {
            case kConnectRequested: DoConnect(); break;
            case kCloseRequested:
                CloseSocket();
                SetState(kCloseRequested, kClosed);
                break;
            default: break;
        }
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(timing_.poll_ms), [&] {
            const int s = state_.load();
            return stop_.load() || s == kConnectRequested || s == kCloseRequested;
        });
    }
}

// The credentials are copied under their lock, as SetUser and SetPassword may run on another
// thread. proxy_ records whether the probe stored a proxy.
bool AudioConnection::Probe() {
    {
        std::lock_guard lock(credentials_mutex_);
        target_.userName = user_;
        target_.password = password_;
    }
    camlink::LinkError error;
    camlink::ProbeContext context;
    context.browserWindow = browser_window_;
    context.stop = &stop_;
    context.message = [](const char* text) { trace::tracef("%s\n", text); };
    const int result = camlink::probeCameraAttempts(camlink::kEarlinkProbe, target_, stored_, error, context,
                                                    timing_.probe_attempts,
                                                    std::chrono::milliseconds(timing_.probe_pause_ms));
    if (result != camlink::kProbeSuccess) {
        trace::tracef("audio: camera probe failed (bits 0x%x, error %d)\n", unsigned(error.bits), int(error.code));
        return false;
    }
    proxy_ = stored_.present();
    return true;
}

// Returns the channel to talk through, or null. On failure the socket may already be in socket_,
// so callers follow with CloseSocket. fd_ is published under socket_mutex_ so that End can shut it
// down.
camlink::ByteChannel* AudioConnection::OpenChannel() {
    camlink::LinkError error;
    camlink::Socket socket;
    if (target_.port == 0 || camlink::connectTo(target_.host, target_.port, stored_, socket, error, &stop_) != 0) {
        trace::tracef("audio: connect failed (bits 0x%x, error %d)\n", unsigned(error.bits), int(error.code));
        return nullptr;
    }
    {
        std::lock_guard lock(socket_mutex_);
        socket_ = std::move(socket);
        fd_ = socket_.fd();
    }
    // End may have run before fd_ was set, and its shutdown then missed this socket; this check
    // catches that case.
    if (stop_) return nullptr;
    // Blocking reads of the tunnel, handshake and reply heads end after the reply time-out.
    timeval limit{timing_.reply_timeout_ms / 1000, (timing_.reply_timeout_ms % 1000) * 1000};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (target_.secure) {
        camlink::SocketChannel plain(socket_.fd());
        // Through a stored proxy, the tunnel goes to the port as the page wrote it, and its reply
        // must be 200 before the handshake.
        if (stored_.present() &&
            (camlink::tunnel(plain, target_.host, address_.port) != 0 ||
             camlink::readReplyHead(plain, camlink::kEarlinkLineBuffer) != 200)) {
            trace::tracef("audio: the proxy refused the tunnel\n");
            return nullptr;
        }
        if (tls_.open() != 0 || tls_.handshake(socket_.fd(), target_.host, target_.port) != 0) {
            tls_.shutdown();
            trace::tracef("audio: TLS handshake failed\n");
            return nullptr;
        }
        tls_active_ = true;
        return &tls_;
    }
    // plain_ holds the plain channel over the descriptor; CloseSocket resets it.
    plain_.emplace(socket_.fd());
    return &*plain_;
}

// The probe runs until it first succeeds and the sensor check runs once per object; after that,
// each connect only sends the audio request.
void AudioConnection::DoConnect() {
    if (!probed_) {
        if (!Probe()) {
            // When stopping, the state stays as requested; Run leaves its loop on stop_.
            if (!stop_) SetState(kConnectRequested, kConnectFailed);
            return;
        }
        probed_ = true;
    }
    camlink::PathTarget request_target;
    request_target.host = address_.host;
    request_target.port = address_.port;
    request_target.path = address_.path;
    request_target.query = address_.query;
    request_target.viaProxy = proxy_;
    request_target.credentialLine = target_.credentialLine;
    request_target.cookie = target_.cookie;
    camlink::RequestText request;

    if (!sensor_checked_) {
        // The sensor check, on a connection of its own.
        camlink::ByteChannel* channel = OpenChannel();
        if (!channel) {
            CloseSocket();
            if (!stop_) SetState(kConnectRequested, kConnectFailed);
            return;
        }
        camlink::SensorCheckReply reply;
        int status = -1;
        if (camlink::buildEarlinkSensorCheckRequest(request_target, request) >= 0 &&
            camlink::sendRequest(*channel, request) == 0)
            status = camlink::readSensorCheckReply(*channel, reply, camlink::kEarlinkLineBuffer);
        CloseSocket();
        sensor_checked_ = true;
        // A 404 means there is no sensor check, and connecting goes on. Any status other than 200
        // or 404 (for example 500, or -1) fails the request. sensor_checked_ is already true, so a
        // later Connect after Reset does not repeat the check.
        if (status == 404 || reply.noAlarmSupport != 0) no_alarm_settings_ = true;
        if (status == 200) {
            sensor_ = reply.sensor == 1;
            alarm_mask_ = uint32_t(reply.alarmBits);
        } else if (status != 404) {
            SetState(kConnectRequested, kRequestFailed);
            return;
        }
    }

    camlink::ByteChannel* channel = OpenChannel();
    if (!channel) {
        CloseSocket();
        if (!stop_) SetState(kConnectRequested, kConnectFailed);
        return;
    }
    int status = -1;
    if (camlink::buildEarlinkStreamRequest(request_target, request) >= 0 &&
        camlink::sendRequest(*channel, request) == 0)
        status = camlink::readStatusCode(*channel, camlink::kEarlinkLineBuffer);
    // -1 (build, send or read failed) keeps the previous status.
    if (status >= 0) status_ = status;
    if (status == 200) {
        // Non-blocking only after the reply head is read, so that Read reports would_block instead
        // of waiting for audio.
        socket_.setNonBlocking(true);
        const int size = kSocketBuffer;
        ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(socket_.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        SetState(kConnectRequested, kConnected);
        return;
    }
    CloseSocket();
    // 404 and 503 still count as connected: the first read fails and the session stops.
    SetState(kConnectRequested, status == 404 || status == 503 ? kConnected : kRequestFailed);
}

// TLS is shut down before its socket closes. fd_ becomes -1 under the mutex before the close, so
// End never shuts down a closed descriptor and Read and Write return -1.
void AudioConnection::CloseSocket() {
    if (tls_active_) tls_.shutdown();
    tls_active_ = false;
    plain_.reset();
    std::lock_guard lock(socket_mutex_);
    fd_ = -1;
    if (socket_.valid()) {
        socket_.shutdownBoth();
        socket_.close();
    }
}

// Bytes read, 0 when the peer closed, or -1. would_block is set only for a TLS would-block or a
// would-block errno; EINTR is retried.
int AudioConnection::Read(void* buffer, int size, bool* would_block) {
    *would_block = false;
    if (tls_active_) {
        const int n = tls_.read(buffer, size);
        if (n == camlink::kTlsWouldBlock) {
            *would_block = true;
            return -1;
        }
        return n < 0 ? -1 : n;
    }
    const int fd = fd_.load();
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size_t(size), 0);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        *would_block = camlink::isWouldBlock(errno);
        return -1;
    }
}

// MSG_NOSIGNAL makes a write to a closed peer return -1 instead of raising SIGPIPE; a partial
// count is returned as send gives it.
int AudioConnection::Write(const void* data, int length) {
    if (tls_active_) return tls_.write(data, length);
    const int fd = fd_.load();
    if (fd < 0) return -1;
    return int(::send(fd, data, size_t(length), MSG_NOSIGNAL));
}

}  // namespace cam::audio

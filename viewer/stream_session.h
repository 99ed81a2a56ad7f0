#pragma once
// The Motion-JPEG session: a connection thread takes it from the first request to a streaming
// socket (probe, connect, tunnel and TLS for https, the one-time sensor check, the stream
// request); then the window thread reads the socket on its timer and the stream buffer cuts the
// pictures out.
//
// States (stored numbers): 1 idle, 2 probing, 3 connecting, 4 streaming, 5 failed, 6 closing.
// The state is the hand-over: the thread writes the socket, the target and the sensor-check
// results only before it moves to streaming; the window thread touches the socket only while
// streaming, or while idle.
//
// Answers are read by their framing within a deadline (a kept-alive answer or a silent camera
// ends in an error, not in "Connecting..."); a chunked stream is de-chunked before the
// splitter, and the boundary the stream's answer names is the one split on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "camlink/camlink.h"
#include "viewer/alarm_watch.h"
#include "viewer/stream_buffer.h"

namespace cam::viewer {

class StreamSession {
public:
    enum State { kIdle = 1, kProbing = 2, kConnecting = 3, kStreaming = 4, kFailed = 5, kClosing = 6 };

    // Prepares the buffer for a new session, sets idle and starts the connection thread.
    explicit StreamSession(StreamBuffer& buffer);
    // Stops the thread (it is joined), then closes what is open.
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    void set_browser_window(uintptr_t window) { browser_window_ = window; }
    void set_page_url(const std::string& url) { target_.pageUrl = url; }

    // Window thread, while idle: parses the camera address from the stream path (or the page
    // URL) and lets the thread begin. 0, or -1 when it cannot be parsed yet.
    int start();
    // Window thread, while streaming: one receive into the buffer. The byte count, 0 when the
    // camera closed, -1 on error (error() tells; would-block is kErrorWouldBlock).
    int receive();
    int last_receive_error() const { return receive_error_; }
    bool flush_frame() { return buffer_.flush_frame(); }
    // Shuts the connection down and goes back to idle.
    void close();
    // Window thread, while streaming: the stream ended (error 0: the camera closed it) or a
    // receive failed (its error number). Closes as close() does, with the lost-stream bit and the
    // number as the session's error, so that the view shows it instead of a picture that looks live.
    void lose_stream(int32_t error);

    State state() const { return State(state_.load(std::memory_order_acquire)); }
    uint32_t error_bits() const { return error_bits_.load(); }
    int32_t error_code() const { return error_code_.load(); }
    // Why the session failed in words, when the numbers alone do not tell (a camera that offers
    // only old TLS versions); empty otherwise. Read after error_bits() showed the failure.
    std::string error_hint() const;

    // The camera's address once started (window thread).
    const camlink::CameraTarget& target() const { return target_; }
    CameraCapabilities capabilities() const;

    // For tests: how long the thread pauses between steps and between probe attempts.
    static void set_step_pause_for_tests(int milliseconds);
    // For tests: how long an answer (or a TLS handshake) may take before the session fails.
    static void set_reply_timeout_for_tests(int milliseconds);

private:
    void run();
    // One step of the connection thread; negative ends it.
    int step();
    void probe();
    int connect();
    void fail(uint32_t bits, int32_t code);
    void set_hint(std::string hint);
    // After a secure camera failed the probe's send: whether its TLS versions were the cause.
    void diagnose_tls();
    void close_connection();
    bool pause(int milliseconds);

    StreamBuffer& buffer_;
    camlink::CameraTarget target_;
    camlink::StoredAddress stored_;
    camlink::Socket socket_;
    // The descriptor the owner's thread may shut down, under socket_mutex_ with the socket's
    // close: the number is never shut down once closed (another socket may have it by then).
    std::mutex socket_mutex_;
    int socket_fd_ = -1;
    camlink::TlsChannel tls_{camlink::kViewlinkTls};
    bool tls_active_ = false;
    int connections_ = 0;
    uintptr_t browser_window_ = 0;
    int receive_error_ = 0;
    // Stream bytes read with the answer's head (de-chunked), handed out by the first receives.
    std::string pending_;
    bool chunked_ = false;
    camlink::ChunkDecoder chunks_;
    mutable std::mutex hint_mutex_;
    std::string hint_;

    std::atomic<int> state_{kIdle};
    std::atomic<uint32_t> error_bits_{0};
    std::atomic<int32_t> error_code_{0};
    std::atomic<int> sensor_{0};
    std::atomic<int> alarm_bits_{0};
    std::atomic<int> no_alarm_support_{0};

    std::atomic<bool> stop_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace cam::viewer

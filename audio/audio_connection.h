#pragma once
// The audio session's camera connection. Its own thread looks at the state every 100 ms (and at
// once when asked) and does the slow work: the camera probe, the socket connect (through a proxy
// tunnel and TLS for "https"), the one-time sensor check, the audio request and the close.
//
// States (the hand-over between the threads):
//   0 Idle             initial; Reset() from 5 or 6
//   1 ConnectRequested Connect() from 0 or 4
//   2 Connected        the audio request was answered: the session thread may read and write
//   3 CloseRequested   Close() from 2
//   4 Closed           the connection thread closed the socket
//   5 ConnectFailed    probe, connect, tunnel or TLS failed
//   6 RequestFailed    the sensor check or the audio request was answered badly
//
// Threads: the session thread requests changes and reads and writes data while Connected; the
// connection thread opens, answers and closes sockets; the control's window thread sets the
// credentials. The destructor ends and joins the connection thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_session.h"
#include "audio/audio_thread.h"
#include "camlink/camlink.h"

namespace cam::audio {

class AudioConnection {
public:
    enum State {
        kIdle = 0,
        kConnectRequested = 1,
        kConnected = 2,
        kCloseRequested = 3,
        kClosed = 4,
        kConnectFailed = 5,
        kRequestFailed = 6,
    };

    struct Timing {
        int poll_ms = 100;
        int probe_attempts = 3;
        int probe_pause_ms = 1000;
        // A camera that takes the request but never answers it fails the request after this
        // long instead of holding the connection thread (and every later connect) for ever.
        int reply_timeout_ms = 30000;
    };

    AudioConnection(const AudioAddress& address, uintptr_t browser_window, Timing timing);
    ~AudioConnection();
    AudioConnection(const AudioConnection&) = delete;
    AudioConnection& operator=(const AudioConnection&) = delete;

    // Requests; 0, or -1 from any other state.
    int Connect();
    int Close();
    int Reset();
    State state() const { return State(state_.load(std::memory_order_acquire)); }

    // Ends whatever the socket waits for (a blocked connect, read or send) and stops the thread's
    // work; the thread itself is joined by the destructor.
    void End();

    // Session thread, while Connected. Read: bytes (>= 1), 0 when the camera closed, -1 on an
    // error, with *would_block telling a non-blocking socket that has nothing yet.
    int Read(void* buffer, int size, bool* would_block);
    // Bytes written, or negative; what the socket does not take is lost.
    int Write(const void* data, int length);

    // Each taken only when at most 15 characters long.
    void SetUser(const std::string& user);
    void SetPassword(const std::string& password);

    // The probe went through a proxy: requests carry absolute URIs and talking is not offered.
    bool proxy_in_use() const { return proxy_.load(); }
    // The last audio request's status (200 before any).
    int status() const { return status_.load(); }
    // The sensor check was answered 404 or with a "Return" line.
    bool no_alarm_settings() const { return no_alarm_settings_.load(); }
    bool sensor() const { return sensor_.load(); }
    uint32_t alarm_mask() const { return alarm_mask_.load(); }
    double thread_cpu_seconds() const { return thread_.CpuSeconds(); }

private:
    void Run();
    void DoConnect();
    bool Probe();
    // Connect, tunnel and TLS; the channel to write requests on, or null (state set to 5).
    camlink::ByteChannel* OpenChannel();
    void CloseSocket();
    void SetState(State from, State to);

    const AudioAddress address_;
    const uintptr_t browser_window_;
    const Timing timing_;

    // The connection thread's own.
    camlink::CameraTarget target_;
    camlink::StoredAddress stored_;
    bool probed_ = false;
    bool sensor_checked_ = false;
    camlink::Socket socket_;
    std::optional<camlink::SocketChannel> plain_;
    camlink::TlsChannel tls_{camlink::kEarlinkTls};
    std::atomic<bool> tls_active_{false};
    std::atomic<int> fd_{-1};
    // Held while the socket is closed, so that End() never shuts down a number reused by now.
    std::mutex socket_mutex_;

    std::mutex credentials_mutex_;
    std::string user_, password_;

    std::atomic<int> state_{kIdle};
    std::atomic<bool> proxy_{false};
    std::atomic<int> status_{200};
    std::atomic<bool> no_alarm_settings_{false};
    std::atomic<bool> sensor_{false};
    std::atomic<uint32_t> alarm_mask_{0};

    std::atomic<bool> stop_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    AudioThread thread_;
};

}  // namespace cam::audio

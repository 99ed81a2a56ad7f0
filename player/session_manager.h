#pragma once
// The player's streaming session manager: walks the page's connection list (up to three URLs)
// until one plays. Per attempt it creates a streaming engine, probes the camera over the platform
// HTTP client (SessionInfo, on its own thread) to learn the credentials and how the PC reaches
// the camera, rejects connection kinds that cannot work on that path, opens the URL through the
// engine and waits for its window messages; a failure worth retrying closes everything and moves
// on to the next entry after five ticks.
//
// Threads: everything here except SessionInfo's probe runs on the control dialog's window thread:
// step() once per 100 ms tick, handle_message() for the engine's posted EMP_WM_* messages, and
// the page's calls (add_url, set_http_url, play, pause, stop). The probe thread writes only the
// probe's own fields; the window thread reads them after the status says complete. The engine's
// threads reach the manager only through posted messages. The close step sleeps on the window
// thread (at most 5 s) while the engine winds down.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <sys/socket.h>

#include "platform/window/window.h"
#include "player/messages.h"

namespace cam::player {

// ---- The streaming engine, as the session manager and the player's widgets use it ----------
// Results described as true / false are the engine's own; OpenUrl only starts the open (its
// outcome arrives as EMP_WM_API_SUCCESS 1 or EMP_WM_API_ERROR 1).
class SessionEngine {
public:
    virtual ~SessionEngine() = default;
    virtual bool Init(win::Handle notification_window) = 0;
    virtual bool OpenUrl(const char* url, int kind, win::Handle video_window) = 0;
    virtual bool Play() = 0;
    virtual bool Pause() = 0;
    virtual bool Stop() = 0;
    virtual bool Close() = 0;
    // 0 not initialised, 1 initialised, 2 ready, 3 playing, 4 paused, 5 interrupted.
    virtual uint32_t GetState() = 0;
    virtual uint32_t GetBufferPos() = 0;
    virtual void SetVolume(int level_db) = 0;
    virtual void SetMute(int flag) = 0;
    virtual int DisplayCurrentFrame() = 0;
    virtual void ZoomIn(int step) = 0;
    virtual void ZoomOut(int step) = 0;
    virtual void ShowZoomText(int flag) = 0;
    virtual bool GetZoomCenter(int* x, int* y) = 0;
    virtual bool GetZoom(int* value) = 0;
    virtual void SetZoomCenter(int x, int y) = 0;
    virtual bool GetVideoSize(int* width, int* height) = 0;
    // Texts of at most 15 characters are kept.
    virtual void SetCredentials(const char* user, const char* password) = 0;
    // Kept only when the block's first 16-bit word is an IPv4 or IPv6 family.
    virtual void SetProxyAddress(const void* block, std::size_t length) = 0;
    // One of the waits for a state: until the engine is in `state` or `ms` have passed. False,
    // at once, from an engine that cannot be waited on (the caller sleeps instead).
    virtual bool WaitState(uint32_t state, int ms) {
        (void)state, (void)ms;
        return false;
    }
};

// The streaming engine of the media pipeline (or any engine with its operations, whose true /
// false results are integers and whose SetMute takes a second, ignored word) as a SessionEngine.
// The player's library makes its engines as EngineAdapter<media::StreamEngine>.
template <class Engine>
class EngineAdapter final : public SessionEngine {
public:
    Engine& engine() { return engine_; }
    bool Init(win::Handle window) override { return engine_.Init(window) != 0; }
    bool OpenUrl(const char* url, int kind, win::Handle video) override {
        return engine_.OpenUrl(url, static_cast<uint32_t>(kind), video) != 0;
    }
    bool Play() override { return engine_.Play() != 0; }
    bool Pause() override { return engine_.Pause() != 0; }
    bool Stop() override { return engine_.Stop() != 0; }
    bool Close() override { return engine_.Close() != 0; }
    uint32_t GetState() override { return engine_.GetState(); }
    uint32_t GetBufferPos() override { return engine_.GetBufferPos(); }
    void SetVolume(int level_db) override { engine_.SetVolume(level_db); }
    void SetMute(int flag) override { engine_.SetMute(static_cast<uint32_t>(flag), 0); }
    int DisplayCurrentFrame() override { return static_cast<int>(engine_.DisplayCurrentFrame()); }
    void ZoomIn(int step) override { engine_.ZoomIn(step); }
    void ZoomOut(int step) override { engine_.ZoomOut(step); }
    void ShowZoomText(int flag) override { engine_.ShowZoomText(flag); }
    bool GetZoomCenter(int* x, int* y) override { return engine_.GetZoomCenter(x, y) != 0; }
    bool GetZoom(int* value) override { return engine_.GetZoom(value) != 0; }
    void SetZoomCenter(int x, int y) override { engine_.SetZoomCenter(x, y); }
    bool GetVideoSize(int* width, int* height) override { return engine_.GetVideoSize(width, height) != 0; }
    void SetCredentials(const char* user, const char* password) override { engine_.SetCredentials(user, password); }
    void SetProxyAddress(const void* block, std::size_t length) override { engine_.SetProxyAddress(block, length); }
    bool WaitState(uint32_t state, int ms) override {
        if constexpr (requires { engine_.WaitFor(state, ms); }) {
            engine_.WaitFor(state, ms);
            return true;
        }
        return false;
    }

private:
    Engine engine_;
};

// Engine states as GetState() reports them: the streaming engine's.
using media::kEngineInitialised;
using media::kEngineInterrupted;
using media::kEnginePaused;
using media::kEnginePlaying;
using media::kEngineReady;

// ---- The microphone sender and the zoom controller of one session ---------------------------
class MicSender {
public:
    virtual ~MicSender() = default;  // closes the connection and joins its threads
    virtual void SetUser(const char* user) = 0;
    virtual void SetPassword(const char* password) = 0;
    virtual int Talk(int on) = 0;  // 1 starts sending the microphone, 0 stops; -1 on failure
};

class ZoomSender {
public:
    virtual ~ZoomSender() = default;  // joins its workers
    virtual int SetUrl(const char* url, std::size_t length) = 0;  // 0, or -1 when it cannot be parsed
    virtual int Zoom(int speed, int direction, int stop) = 0;
};

// The 128-byte socket address block that carries the proxy (all zero: no proxy).
using AddressBlock = sockaddr_storage;
static_assert(sizeof(AddressBlock) == 128);

struct MicSenderArgs {
    std::string url;         // base URL + "/nphAudio?Mode=Mixed"
    AddressBlock proxy{};    // always empty: no sender is made through a proxy
    win::Handle control_window = 0;
    win::Handle mic_button = 0;
};

// ---- The connection probe -------------------------------------------------------------------
inline constexpr std::size_t kProbeCredentialMax = 15;

struct ProbeResult {
    int relation = 1;          // 0 same subnet, 1 routed, 2 through a proxy
    AddressBlock proxy{};      // the proxy's socket address, or all zero
    AddressBlock local{};      // the local end of the probe's socket
    std::string user;          // at most kProbeCredentialMax characters
    std::string password;
};

// Probes a base URL ("http://host[:port]" or "https://..."); true on success with `out` filled.
// `owner` parents the credentials dialog; `stop` is raised when the probe is deleted.
using ProbeFunction =
    std::function<bool(const std::string& url, win::Handle owner, const std::atomic<bool>& stop, ProbeResult& out)>;

// The camera probe over the platform HTTP client: agent "Streaming Plugin", GET / HTTP/1.0, the
// credentials dialog on 401, the network relation from the socket it used.
bool probe_camera(const std::string& url, win::Handle owner, const std::atomic<bool>& stop, ProbeResult& out);

class SessionInfo {
public:
    enum Status { kIdle = 0, kRunning = 1, kAuthRequired = 2, kComplete = 5, kFailed = 6 };

    // Starts the thread, which looks at the status every `poll_ms` (100).
    explicit SessionInfo(win::Handle owner, ProbeFunction probe = probe_camera, int poll_ms = 100);
    // Tells the thread to end (a running probe is aborted) and joins it.
    ~SessionInfo();
    SessionInfo(const SessionInfo&) = delete;
    SessionInfo& operator=(const SessionInfo&) = delete;

    // Refused (false) unless the status is idle, complete or failed; clears every result.
    bool Reset();
    void Start(const std::string& url);
    Status GetStatus() const { return Status(status_.load(std::memory_order_acquire)); }
    // Only meaningful once the status reads complete.
    ProbeResult Result() const;

private:
    void run();

    win::Handle owner_;
    ProbeFunction probe_;
    int poll_ms_;
    std::atomic<int> status_{kIdle};
    mutable std::mutex mutex_;  // url_, start_, result_, and the thread's wake-up
    std::condition_variable wake_;
    std::string url_;
    bool start_ = false;
    ProbeResult result_;
    std::atomic<bool> end_{false};
    std::thread thread_;
};

// ---- The session manager --------------------------------------------------------------------
enum StreamingState {
    eStreamingIdle = 0,
    eStreamingPrepare = 1,
    eStreamingSessionStart = 2,
    eStreamingSessionInfo = 3,
    eStreamingConnTest = 4,
    eStreamingConnecting = 5,
    eStreamingOpen = 6,
    eStreamingPlaying = 7,
    eStreamingClose = 8,
    eStreamingWait = 9,
};

enum StopCode { kStopNone = 0, kStopStop = 1, kStopTryNext = 2 };
enum PlayState { kPlayIdle = 0, kPlayPlaying = 2 };
enum ConnectionKind { kRtpUnicast = 0, kRtpOverHttp = 1, kRtpMulticast = 2 };
enum ConnectionMode { kConnectionAuto = 0, kConnectionStatic = 1 };

inline constexpr int kMaxConnections = 3;
inline constexpr std::size_t kMaxUrlLength = 1023;  // of the 1024-byte field
inline constexpr int kWaitTicks = 5;

struct ConnectionEntry {
    std::string url;  // at most kMaxUrlLength bytes
    int kind = kRtpUnicast;
    bool in_use = false;
};

// "RTP Unicast", "RTPoverHTTP", "RTP Multicast"; "" for another kind.
const char* connection_kind_name(int kind);
// Whether a kind may be tried on a network relation (0 same subnet, 1 routed, 2 proxy).
bool kind_allowed(int relation, int kind);
// The base URL of the first RTP-over-HTTP entry: up to the first "/" after "https://" (or else
// "http://"), the whole URL when there is none; empty without such an entry or scheme.
std::string camera_base_url(const std::array<ConnectionEntry, kMaxConnections>& list, int count);

// What the manager reads from the control each time it needs it.
struct SessionSettings {
    int connection_mode = kConnectionAuto;
    bool mic_allowed = false;
    bool camera_zoom = false;
    int16_t max_speed = 362, min_speed = 5, max_mag = 4200, min_mag = 100;
    bool speaker_on = true;
    int volume = -5;
};

// What the manager asks of the control's window.
class SessionView {
public:
    virtual ~SessionView() = default;
    virtual SessionSettings settings() const = 0;
    virtual void set_status_text(const std::string& text) = 0;
    virtual void refresh_status() = 0;                   // icon (and with no engine, text) from the engine
    virtual void show_play_widgets(bool playing) = 0;    // visibility for the play state
    virtual void fit_display() = 0;                      // display window to the dialog's client size
    virtual void clear_status_extra() = 0;               // the status bar's third part
};

struct SessionWindows {
    win::Handle control = 0;     // the control dialog: engine notifications, dialogs' owner
    win::Handle display = 0;     // the video window
    win::Handle mic_button = 0;
};

// How the manager makes its parts; tests put fakes here.
struct SessionFactory {
    std::function<std::unique_ptr<SessionEngine>()> engine;          // null result: try again next tick
    std::function<std::unique_ptr<MicSender>(const MicSenderArgs&)> mic;
    // maximum speed, minimum speed, tele (maximum) magnification, wide (minimum) magnification
    std::function<std::unique_ptr<ZoomSender>(int, int, int, int)> zoom;
    ProbeFunction probe = probe_camera;
    int probe_poll_ms = 100;
    std::function<void(int ms)> sleep;  // the close step's waits; null: really sleep
};

class SessionManager {
public:
    SessionManager(SessionView& view, SessionFactory factory);
    // Deletes the microphone sender, the zoom controller, the probe (joining its thread) and the
    // engine, whatever the state.
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    void set_windows(const SessionWindows& windows) { windows_ = windows; }
    // Made once when the control dialog initialises (its thread starts then), after
    // set_windows(): the control window owns the credentials dialog.
    void create_probe();

    // The page's connection list. A full list changes nothing.
    void add_url(int kind, std::string_view url);
    // Appends an RTP-over-HTTP entry, then marks entries in use: every entry in Auto mode, the
    // first alone in Static mode.
    void set_http_url(std::string_view url);

    // The page's Play / Pause / Stop. play() and pause() return false when the engine refuses.
    bool play();
    bool pause();
    void stop();

    // One step of the state machine (the 100 ms tick).
    void step();
    // EMP_WM_API_ERROR .. EMP_WM_STREAM_STATE; false for any other message.
    bool handle_message(uint32_t msg, win::WParam wparam);

    // Teardown in the control's order (it logs between them).
    void delete_mic_sender();
    void delete_zoom_sender();
    void delete_probe();
    void delete_engine();

    StreamingState state() const { return state_; }
    int m_connIndex = 0;  // the entry being tried; only ever grows
    int m_connLast = 0;   // entries filled
    StopCode stop_code() const { return stop_code_; }
    PlayState play_state() const { return play_state_; }
    bool play_requested() const { return play_requested_; }
    const std::array<ConnectionEntry, kMaxConnections>& connections() const { return list_; }
    const std::string& current_url() const { return current_url_; }
    SessionEngine* current_engine() const { return current_engine_; }
    MicSender* mic_sender() const { return mic_.get(); }
    ZoomSender* zoom_sender() const { return zoom_.get(); }
    SessionInfo* probe() const { return probe_.get(); }
    const std::string& user_name() const { return user_; }
    const std::string& password() const { return password_; }
    const AddressBlock& proxy_address() const { return proxy_; }

private:
    void prepare();
    void session_start();
    void session_info();
    void conn_test();
    void open();
    void close();
    void on_api_success(win::WParam code);
    void sleep_ms(int ms);

    SessionView& view_;
    SessionFactory factory_;
    SessionWindows windows_;
    std::array<ConnectionEntry, kMaxConnections> list_;
    StreamingState state_ = eStreamingIdle;
    bool play_requested_ = false;
    StopCode stop_code_ = kStopNone;
    PlayState play_state_ = kPlayIdle;
    std::string current_url_;
    std::unique_ptr<SessionEngine> engine_;
    SessionEngine* current_engine_ = nullptr;
    std::unique_ptr<SessionInfo> probe_;
    std::unique_ptr<MicSender> mic_;
    std::unique_ptr<ZoomSender> zoom_;
    AddressBlock proxy_{};
    std::string user_, password_;
    int wait_ticks_ = 0;
};

}  // namespace cam::player

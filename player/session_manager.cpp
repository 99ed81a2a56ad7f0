// The session manager's steps in the order an attempt runs them: prepare, probe, kind check,
// connecting, open, playing, close, wait; then the engine's messages and the page's calls.
#include "player/session_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "camlink/probe.h"
#include "platform/trace/trace.h"

namespace cam::player {

using trace::tracef_line;

// ---- The connection probe -------------------------------------------------------------------

bool probe_camera(const std::string& url, win::Handle owner, const std::atomic<bool>& stop, ProbeResult& out) {
    camlink::CameraTarget target;
    // The URL is parsed into a target first; a non-zero return fails before any probe runs.
    if (camlink::flowlinkProbeTarget(url, target) != 0) return false;
    camlink::StoredAddress stored;
    camlink::LinkError error;
    camlink::ProbeContext context;
    context.browserWindow = owner;
    // SessionInfo::run passes its end flag here, which the destructor sets.
    context.stop = &stop;
    context.log = [](const char* text) { tracef_line("%s", text); };
    camlink::NetworkPath path;
    if (camlink::probeCamera(camlink::kFlowlinkProbe, target, stored, error, context, &path) != camlink::kProbeSuccess)
        return false;
    // The output is reset only after a successful probe, so a failure leaves the caller's result
    // as it was.
    out = ProbeResult{};
    out.relation = path.relation;
    std::memcpy(&out.local, &path.local, sizeof out.local);
    // A proxy address is copied only for a path through a proxy with a stored address, clipped to
    // the size of out.proxy.
    if (path.relation == camlink::kThroughProxy && stored.present())
        std::memcpy(&out.proxy, stored.address(), std::min<std::size_t>(stored.length(), sizeof out.proxy));
    out.user = target.userName.substr(0, kProbeCredentialMax);
    out.password = target.password.substr(0, kProbeCredentialMax);
    return true;
}

SessionInfo::SessionInfo(win::Handle owner, ProbeFunction probe, int poll_ms)
    : owner_(owner), probe_(std::move(probe)), poll_ms_(poll_ms) {
    // The thread starts in the body, after every member is initialised, because run reads the
    // mutex, flags and probe function at once.
    thread_ = std::thread([this] { run(); });
}

SessionInfo::~SessionInfo() {
    {
        std::lock_guard lock(mutex_);
        // end_ is set under the lock so the worker cannot miss it between testing its wait
        // predicate and sleeping; the join then waits for any probe in flight to return.
        end_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool SessionInfo::Reset() {
    // Under the lock: the thread moves idle to running only while it holds it.
    std::lock_guard lock(mutex_);
    int s = status_.load(std::memory_order_acquire);
    // A running probe is left untouched and false returned; otherwise the request, URL and last
    // result are cleared so a later Start begins afresh.
    if (s != kIdle && s != kComplete && s != kFailed) return false;
    start_ = false;
    url_.clear();
    result_ = ProbeResult{};
    status_.store(kIdle, std::memory_order_release);
    return true;
}

void SessionInfo::Start(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        url_ = url;
        // The worker leaves idle only while start_ is set, and start_ stays set until Reset, so
        // after a completed or failed probe Start alone does not run another; Reset must come
        // first.
        start_ = true;
    }
    wake_.notify_all();
}

ProbeResult SessionInfo::Result() const {
    // Holds the last successful result, or the empty one after Reset.
    std::lock_guard lock(mutex_);
    return result_;
}

void SessionInfo::run() {
    std::unique_lock lock(mutex_);
    while (!end_) {
        if (status_.load() == kIdle && start_) status_.store(kRunning, std::memory_order_release);
        if (status_.load() == kRunning) {
            // Copied before unlocking, so a Start during the probe does not change the URL it
            // uses.
            const std::string url = url_;
            lock.unlock();
            ProbeResult result;
            // With no probe function the attempt counts as failed; a failure leaves result_
            // unchanged.
            bool ok = probe_ && probe_(url, owner_, end_, result);
            lock.lock();
            if (ok) result_ = std::move(result);
            status_.store(ok ? kComplete : kFailed, std::memory_order_release);
            continue;
        }
        // Wakes on a notify once the predicate holds, or after poll_ms_ at the latest, then reruns
        // the loop's checks.
        wake_.wait_for(lock, std::chrono::milliseconds(poll_ms_), [this] { return end_.load() || (status_ == kIdle && start_); });
    }
}

// ---- Rules ----------------------------------------------------------------------------------

const char* connection_kind_name(int kind) {
    switch (kind) {
        case kRtpUnicast: return "RTP Unicast";
        case kRtpOverHttp: return "RTPoverHTTP";
        case kRtpMulticast: return "RTP Multicast";
        // Unknown kinds give an empty string, which handle_message then shows as the status text.
        default: return "";
    }
}

bool kind_allowed(int relation, int kind) {
    // Rows: same subnet, routed, through a proxy; columns: unicast, over HTTP, multicast.
    static constexpr bool table[3][3] = {{true, true, true}, {true, true, false}, {false, true, false}};
    // Example: relation 2 with kind 0 reads the through-a-proxy row, unicast column, which is
    // false, so conn_test moves on to the next entry.
    if (relation < 0 || relation > 2 || kind < 0 || kind > 2) return false;
    return table[relation][kind];
}

std::string camera_base_url(const std::array<ConnectionEntry, kMaxConnections>& list, int count) {
    for (int i = 0; i < count && i < kMaxConnections; ++i) {
        if (list[i].kind != kRtpOverHttp) continue;
        const std::string& url = list[i].url;
        std::size_t at = url.find("https://");
        std::size_t scheme = 8;
        if (at == std::string::npos) {
            at = url.find("http://");
            scheme = 7;
        }
        if (at == std::string::npos) return {};
        std::size_t slash = url.find('/', at + scheme);
        return slash == std::string::npos ? url : url.substr(0, slash);
    }
    return {};
}

// ---- The manager ----------------------------------------------------------------------------

SessionManager::SessionManager(SessionView& view, SessionFactory factory) : view_(view), factory_(std::move(factory)) {}

SessionManager::~SessionManager() {
    delete_mic_sender();
    delete_zoom_sender();
    delete_probe();
    delete_engine();
}

void SessionManager::create_probe() {
    // Made at most once, with the control window as owner; later calls keep the existing probe.
    if (!probe_) probe_ = std::make_unique<SessionInfo>(windows_.control, factory_.probe, factory_.probe_poll_ms);
}

void SessionManager::delete_mic_sender() { mic_.reset(); }
void SessionManager::delete_zoom_sender() { zoom_.reset(); }
void SessionManager::delete_probe() { probe_.reset(); }
void SessionManager::delete_engine() {
    // current_engine_ borrows from engine_, so it is cleared before the engine is freed.
    current_engine_ = nullptr;
    engine_.reset();
}

void SessionManager::sleep_ms(int ms) {
    // A sleep hook from the factory replaces the real sleep; close also uses its presence to skip
    // waiting on the engine.
    if (factory_.sleep)
        factory_.sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- The page's calls -----------------------------------------------------------------------

void SessionManager::add_url(int kind, std::string_view url) {
    // A full list drops the URL; longer URLs are cut to kMaxUrlLength characters, and entries
    // start unused until set_http_url marks them.
    if (m_connLast >= kMaxConnections) return;
    ConnectionEntry& e = list_[m_connLast++];
    e.url.assign(url.substr(0, kMaxUrlLength));
    e.kind = kind;
    e.in_use = false;
}

void SessionManager::set_http_url(std::string_view url) {
    tracef_line("Set Http URL");
    if (m_connLast >= kMaxConnections) return;
    add_url(kRtpOverHttp, url);
    const bool static_mode = view_.settings().connection_mode == kConnectionStatic;
    for (int i = 0; i < m_connLast; ++i) {
        // Static mode uses only the first entry; other modes mark every entry so prepare tries
        // them in turn. Flags already set are not cleared here.
        if (!static_mode || i == 0) list_[i].in_use = true;
        tracef_line("%d)/URL: %s/%s\n", i, list_[i].url.c_str(), list_[i].in_use ? "use" : "not use");
    }
    tracef_line("Set Http URL End");
}

bool SessionManager::play() {
    // Recorded even when the engine refuses to play, so the idle state still starts an attempt.
    play_requested_ = true;
    tracef_line("Call Play()");
    if (current_engine_ && !current_engine_->Play()) return false;
    tracef_line("Call Play() End");
    return true;
}

bool SessionManager::pause() { return !current_engine_ || current_engine_->Pause(); }

void SessionManager::stop() {
    tracef_line("Stop Called\n");
    // The stop itself happens in step, which sees the code in the playing state and closes.
    if (!current_engine_) return;
    play_requested_ = false;
    stop_code_ = kStopStop;
}

// ---- One step -------------------------------------------------------------------------------

void SessionManager::step() {
    // Each call advances one state, except that prepare runs session_start in the same call; the
    // caller invokes it repeatedly.
    switch (state_) {
        case eStreamingIdle:
            // A leftover stop code blocks a new attempt: the wait state clears only kStopTryNext,
            // so after kStopStop the machine stays idle.
            if (play_requested_ && stop_code_ == kStopNone) state_ = eStreamingPrepare;
            break;
        case eStreamingPrepare: prepare(); break;
        case eStreamingSessionStart: session_start(); break;
        case eStreamingSessionInfo: session_info(); break;
        case eStreamingConnTest: conn_test(); break;
        case eStreamingConnecting:
            view_.set_status_text("Connecting...");
            state_ = eStreamingOpen;
            break;
        case eStreamingOpen: open(); break;
        case eStreamingPlaying:
            if (stop_code_ != kStopNone) {
                if (current_engine_) current_engine_->Stop();
                state_ = eStreamingClose;
                tracef_line("Session Init");
            }
            break;
        case eStreamingClose: close(); break;
        case eStreamingWait:
            if (--wait_ticks_ > 0) break;
            // Pre-decrement: from 3 the steps leave 2 and 1 and exit at 0, so the wait lasts
            // kWaitTicks steps.
            if (stop_code_ == kStopTryNext) stop_code_ = kStopNone;
            // The index moves on after every attempt, so the next try uses the following entry.
            ++m_connIndex;
            state_ = eStreamingIdle;
            break;
    }
}

void SessionManager::prepare() {
    // Past the last entry the state stays at prepare and each step checks again.
    if (m_connIndex >= m_connLast) {
        tracef_line("m_connIndex(%d) >= m_connLast(%d)\n", m_connIndex, m_connLast);
        return;
    }
    const ConnectionEntry& entry = list_[m_connIndex];
    if (!entry.in_use) {
        tracef_line("m_connIndex(%d) not use\n", m_connIndex);
        ++m_connIndex;
        state_ = eStreamingIdle;
        return;
    }
    current_url_ = entry.url;
    tracef_line("URL: %s", current_url_.c_str());
    // An empty entry can never play; waiting on it would keep the entries after it from a try.
    if (current_url_.empty()) {
        ++m_connIndex;
        state_ = eStreamingIdle;
        return;
    }
    // Made on demand and initialised once with the control window; close frees it, so each attempt
    // gets a new engine. With none from the factory the state stays at prepare to retry.
    if (!engine_) {
        engine_ = factory_.engine ? factory_.engine() : nullptr;
        if (!engine_) return;
        tracef_line("Create Eng");
        engine_->Init(windows_.control);
        tracef_line("Init Eng");
    }
    current_engine_ = engine_.get();
    session_start();
}

void SessionManager::session_start() {
    // The probe targets the base URL of the first over-HTTP entry, not the current entry.
    const std::string base = camera_base_url(list_, m_connLast);
    if (probe_) {
        probe_->Reset();
        probe_->Start(base);
    }
    state_ = eStreamingSessionInfo;
    tracef_line("SessionInfo Start");
}

void SessionManager::session_info() {
    // Idle, running and auth-required keep this state so the next step polls again. A failure
    // closes without setting a stop code, so after the wait the same play request goes on to the
    // next entry.
    const int status = probe_ ? probe_->GetStatus() : SessionInfo::kIdle;
    switch (status) {
        case SessionInfo::kIdle:
        case SessionInfo::kRunning: tracef_line("SessionInfo Running"); return;
        case SessionInfo::kAuthRequired: tracef_line("auth req"); return;
        case SessionInfo::kFailed:
            tracef_line("error: to %d: %s", m_connIndex, current_url_.c_str());
            state_ = eStreamingClose;
            return;
        case SessionInfo::kComplete: break;
        default: return;
    }
    tracef_line("session complete");
    const ProbeResult result = probe_->Result();
    proxy_ = result.proxy;
    tracef_line("session GetProxy done");
    const SessionSettings settings = view_.settings();
    // A non-zero address family means the probe returned a proxy; on this path no mic sender is
    // made.
    if (proxy_.ss_family != 0) {
        if (current_engine_) current_engine_->SetProxyAddress(&proxy_, sizeof proxy_);
        win::send_message(windows_.control, EMP_WM_MIC_PERMISSION, 0);
    } else {
        tracef_line("Proxy not used. create MicThread");
        // The old sender is dropped first, so at most one exists; a new one needs the mic allowed
        // in the settings and a mic hook in the factory.
        mic_.reset();
        if (settings.mic_allowed && factory_.mic) {
            MicSenderArgs args;
            args.url = camera_base_url(list_, m_connLast) + "/nphAudio?Mode=Mixed";
            args.proxy = proxy_;
            args.control_window = windows_.control;
            args.mic_button = windows_.mic_button;
            mic_ = factory_.mic(args);
            tracef_line("Mic Thread Created.");
        }
    }
    // Rebuilt with the current speed and magnification limits and the same base URL as the probe.
    if (settings.camera_zoom) {
        const std::string base = camera_base_url(list_, m_connLast);
        zoom_.reset();
        if (factory_.zoom) {
            zoom_ = factory_.zoom(settings.max_speed, settings.min_speed, settings.max_mag, settings.min_mag);
            if (zoom_) zoom_->SetUrl(base.c_str(), base.size());
        }
    }
    user_ = result.user.substr(0, kProbeCredentialMax);
    password_ = result.password.substr(0, kProbeCredentialMax);
    tracef_line("session GetAuth done %s, %s", user_.c_str(), password_.c_str());
    if (current_engine_) current_engine_->SetCredentials(user_.c_str(), password_.c_str());
    tracef_line("session SetAuth done");
    if (mic_) {
        mic_->SetUser(user_.c_str());
        mic_->SetPassword(password_.c_str());
    }
    tracef_line("session status --> eStreamingConnTest");
    state_ = eStreamingConnTest;
}

void SessionManager::conn_test() {
    tracef_line("start connection");
    if (view_.settings().connection_mode == kConnectionStatic) {
        state_ = eStreamingConnecting;
        return;
    }
    // Without a probe the relation is taken as 1, the routed row: unicast and over-HTTP pass,
    // multicast is refused.
    const int relation = probe_ ? probe_->Result().relation : 1;
    if (kind_allowed(relation, list_[m_connIndex].kind)) {
        state_ = eStreamingConnecting;
        return;
    }
    tracef_line("Session Type = %d", relation);
    tracef_line("error(ConnectionType is invalid): to %d: %s", m_connIndex, current_url_.c_str());
    // kStopTryNext lets the wait state clear the code and go on to the next entry instead of
    // halting.
    stop_code_ = kStopTryNext;
    state_ = eStreamingClose;
}

void SessionManager::open() {
    tracef_line("streaming complete");
    if (current_engine_) {
        tracef_line("Call OpenUrl");
        const int kind = list_[m_connIndex].kind;
        // A refused open stops the engine and closes with kStopTryNext so the next entry is tried.
        if (!current_engine_->OpenUrl(current_url_.c_str(), kind, windows_.display)) {
            tracef_line("Param=%s, %d\n", current_url_.c_str(), kind);
            stop_code_ = kStopTryNext;
            current_engine_->Stop();
            state_ = eStreamingClose;
            return;
        }
    }
    play_state_ = kPlayPlaying;
    state_ = eStreamingPlaying;
    view_.show_play_widgets(true);
}

void SessionManager::close() {
    if (current_engine_) {
        current_engine_->Close();
        int sleeps = 0;
        // Polls at most ten times for the engine to get back to initialised, then frees it
        // whatever its state.
        while (current_engine_->GetState() != kEngineInitialised && sleeps < 10) {
            // Ends when the engine is closed (the session's end arrives from the library's
            // thread a moment later), not a whole half second on: the window thread waits here.
            if (factory_.sleep || !current_engine_->WaitState(kEngineInitialised, 500)) sleep_ms(500);
            ++sleeps;
        }
        tracef_line("Eng Init/Count :%d\n", sleeps);
        current_engine_ = nullptr;
    }
    engine_.reset();
    play_state_ = kPlayIdle;
    // play_state_ idle keeps stream-state messages from changing the status text.
    wait_ticks_ = kWaitTicks;
    state_ = eStreamingWait;
    view_.show_play_widgets(false);
    view_.refresh_status();
}

// ---- The engine's messages ------------------------------------------------------------------

bool SessionManager::handle_message(uint32_t msg, win::WParam wparam) {
    // For both error kinds the first stop code wins and later errors are ignored; code 1 tries the
    // next entry, any other code stops.
    const auto code = static_cast<intptr_t>(wparam);
    switch (msg) {
        case EMP_WM_API_ERROR:
            if (stop_code_ != kStopNone) return true;
            if (code == 1) {
                tracef_line("Open Err but retry\n");
                stop_code_ = kStopTryNext;
            } else {
                tracef_line("Api Err\n");
                stop_code_ = kStopStop;
            }
            return true;
        case EMP_WM_API_SUCCESS: on_api_success(wparam); return true;
        case EMP_WM_NET_ERROR:
            tracef_line("OnError\n");
            if (stop_code_ != kStopNone) return true;
            if (code == 1) {
                tracef_line("Init Network Buff Error/Try nex\n");
                stop_code_ = kStopTryNext;
            } else {
                stop_code_ = kStopStop;
            }
            return true;
        case EMP_WM_STREAM_STATE:
            // The kind's name replaces the status text only for code 1, while playing and with an
            // index inside the list.
            if (code == 1 && play_state_ == kPlayPlaying && m_connIndex < m_connLast)
                view_.set_status_text(connection_kind_name(list_[m_connIndex].kind));
            return true;
        default: return false;
    }
}

void SessionManager::on_api_success(win::WParam wparam) {
    const auto code = static_cast<intptr_t>(wparam);
    tracef_line("On Api Success %d", int(code));
    // Code 1 applies volume or mute, fits the display and starts play if playing; code 3 is only
    // traced, code 7 redraws the current frame. Every code ends with a status refresh.
    if (code == 1) {
        tracef_line("Hoge1");
        tracef_line("Hoge2");
        const SessionSettings settings = view_.settings();
        if (current_engine_) {
            if (settings.speaker_on)
                current_engine_->SetVolume(settings.volume);
            else
                current_engine_->SetMute(1);
        }
        tracef_line("Open Success");
        view_.fit_display();
        view_.clear_status_extra();
        if (play_state_ == kPlayPlaying) {
            tracef_line("Play() Start");
            if (current_engine_) current_engine_->Play();
            tracef_line("Play() End");
        }
    } else if (code == 3) {
        tracef_line("TRANS_ID_PLAY");
    } else if (code == 7) {
        if (current_engine_) current_engine_->DisplayCurrentFrame();
    }
    view_.refresh_status();
}

}  // namespace cam::player

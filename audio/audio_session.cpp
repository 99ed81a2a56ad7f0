// The audio session: state changes (Listen, Talk, StopAll), then the session thread's step in the
// order it runs: connection state, receive step, part handling, play step, talk step.
#include "audio/session.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "platform/trace/trace.h"

namespace cam::audio {

namespace {

// Milliseconds on the steady clock: they never jump back, so the silence deadlines built on them
// stay in order. This is the clock used when the options bring none.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The session comes back behind its interface with default options, and its thread is already
// running.
std::unique_ptr<AudioSessionApi> CreateAudioSession(const AudioAddress& address, uintptr_t browser_window,
                                                    AudioControlLink& link) {
    return std::make_unique<AudioSession>(address, browser_window, link);
}

// Returns kNothing when the receive area is full, so the parser can make room first. A read of one
// byte or more commits the bytes and stops the silence timer; 0 stands for a stopped timer. The
// first empty read on a non-blocking socket starts the timer: at t = 5000 the deadline becomes
// 5000 + kSilenceMs. The connection counts as lost once an empty read comes at or after that time.
// A closed socket or a real error counts as lost at once.
Receive ReceiveInto(AudioConnection& connection, AudioStreamBuffer& stream, int64_t& deadline,
                    const std::function<int64_t()>& now) {
    const size_t room = stream.receive_room();
    if (room == 0) return Receive::kNothing;
    bool would_block = false;
    const int n = connection.Read(stream.receive_area(), int(room), &would_block);
    if (n > 0) {
        stream.commit(size_t(n));
        deadline = 0;
        return Receive::kData;
    }
    if (n == 0 || !would_block) return Receive::kLost;
    const int64_t t = now();
    if (deadline == 0) {
        deadline = t + kSilenceMs;
        return Receive::kNothing;
    }
    return t >= deadline ? Receive::kLost : Receive::kNothing;
}

// A block is taken only when more than kTalkThreshold bytes wait in the ring. With exactly
// kTalkThreshold bytes it returns 0 and leaves them for the next step.
size_t TakeTalkBlock(CaptureRing& ring, uint8_t* out, size_t block) {
    if (ring.Available() <= kTalkThreshold) return 0;
    return ring.Read(out, block);
}

AudioSession::AudioSession(const AudioAddress& address, uintptr_t browser_window, AudioControlLink& link,
                           AudioSessionOptions options)
    : options_(std::move(options)), link_(link), connection_(address, browser_window, options_.connection) {
    // This runs before the thread starts, because every Step may read the clock.
    if (!options_.clock) options_.clock = SteadyMs;
    // Above the connection thread; the stack holds what the original kept in the step's frame.
    thread_.Start(kStackSize, 2, [this] { Run(); });
}

// Closing goes first, so Listen and Talk from other threads return -1 from here on.
AudioSession::~AudioSession() {
    state_ = kClosing;
    run_ = false;
    // Frees a session thread caught in a send to a camera that reads nothing.
    connection_.End();
    {
        // The notify happens under the wait's mutex. A thread that has just checked run_ and is
        // about to wait cannot miss it.
        std::lock_guard lock(wake_mutex_);
        wake_.notify_all();
    }
    thread_.Join();
}

// ---- State changes ----

int AudioSession::Listen(bool on) {
    // The window thread and the session thread (through StopAll and HandlePart) both change the
    // devices. This lock keeps their steps apart.
    std::lock_guard lock(device_mutex_);
    const int s = state_.load();
    if (s == kClosing) return -1;
    if (on) {
        if (s == kListening) return 0;
        if (s == kTalking) capture_.Stop();
        state_ = kListening;
        if (player_.Open() != 0) return -1;
        resume_listening_ = false;
        return 0;
    }
    if (s != kListening) return -1;
    state_ = kStopped;
    player_.Close();
    return 0;
}

// Turning talk on while listening closes the player and marks listening to come back when the
// camera later sends "Stop". If the capture device does not open, the state stays as it was.
int AudioSession::Talk(bool on) {
    std::lock_guard lock(device_mutex_);
    const int s = state_.load();
    if (s == kClosing) return -1;
    if (on) {
        if (s == kTalking) return 0;
        const bool was_listening = s == kListening;
        if (was_listening) {
            player_.Close();
            resume_listening_ = true;
        }
        if (capture_.Open() == 0) {
            state_ = kTalking;
            return 0;
        }
        // Listening goes on.
        if (was_listening) player_.Open();
        return -1;
    }
    if (s != kTalking) return -1;
    state_ = kStopped;
    capture_.Stop();
    return 0;
}

// This takes the device lock because PlayStep decodes with the same decoder under it.
int AudioSession::SetVolume(int db) {
    std::lock_guard lock(device_mutex_);
    return decoder_.SetVolume(db);
}

int AudioSession::Mute() {
    std::lock_guard lock(device_mutex_);
    return decoder_.Mute();
}

void AudioSession::GetAnswer(int* status, bool* no_alarm_settings) const {
    if (status) *status = connection_.status();
    if (no_alarm_settings) *no_alarm_settings = connection_.no_alarm_settings();
}

void AudioSession::GetSensorInfo(bool* sensor, uint32_t* alarm_mask) const {
    if (sensor) *sensor = connection_.sensor();
    if (alarm_mask) *alarm_mask = connection_.alarm_mask();
}

// Zeroing the deadline stops the silence timer. A later connection then starts with no old
// deadline.
void AudioSession::ClearBuffers() {
    stream_.clear_backlog();
    stream_.clear_receive();
    deadline_ = 0;
}

// The connection closes first, then the buttons are released. The closing compare-exchange stores
// Stopped only if the state has not changed since it was read. A destructor that set Closing in
// between keeps its value.
void AudioSession::StopAll() {
    connection_.Close();
    ClearBuffers();
    if (state_.load() == kListening) {
        Listen(false);
        link_.ReleaseListen();
    }
    if (state_.load() == kTalking) {
        Talk(false);
        link_.ReleaseTalk();
    }
    int s = state_.load();
    if (s != kClosing) state_.compare_exchange_strong(s, kStopped);
}

// ---- The session thread ----

void AudioSession::Run() {
    // Step returns false only after a switch to the raw stream, and then the next step runs at
    // once. Otherwise the thread waits step_ms. The predicate ends the wait early when run_ drops.
    while (run_.load()) {
        const bool pause = Step();
        Publish();
        if (!pause) continue;
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(options_.step_ms), [&] { return !run_.load(); });
    }
    connection_.Close();
}

// After every step, the thread copies its own deadline, backlog size and stream mode into these
// view fields for readers on other threads.
void AudioSession::Publish() {
    deadline_view_ = deadline_;
    backlog_view_ = stream_.backlog_size();
    mode_view_ = stream_.mode();
}

// Stopped with an open connection closes it. Closing, or any other state, only pauses.
bool AudioSession::Step() {
    const int s = state_.load();
    const int c = connection_.state();
    if (s == kStopped) {
        if (c == AudioConnection::kConnected) {
            connection_.Close();
            ClearBuffers();
        }
        return true;
    }
    if (s != kListening && s != kTalking) return true;
    switch (c) {
        // Each new connection starts in multipart parsing. Connect is refused (-1) until the
        // connection is Idle or Closed again.
        case AudioConnection::kIdle:
        case AudioConnection::kClosed:
            stream_.set_mode(AudioStreamBuffer::kMultipart);
            connection_.Connect();
            return true;
        // The buttons are released and the connection goes back to Idle, so the next Listen or
        // Talk tries again. The redirect mark comes only when a connection had already worked once
        // in this session.
        case AudioConnection::kConnectFailed:
        case AudioConnection::kRequestFailed:
            if (state_.load() == kListening) {
                Listen(false);
                link_.ReleaseListen();
            }
            if (state_.load() == kTalking) {
                Talk(false);
                link_.ReleaseTalk();
            }
            connection_.Reset();
            if (ever_connected_) link_.MarkRedirect();
            return true;
        case AudioConnection::kConnected: {
            ever_connected_ = true;
            const bool pause = ReceiveStep();
            // The state is read again because the receive step may have stopped everything, or
            // turned talk back into listening, through HandlePart. StopAll also takes the
            // connection out of Connected, and then nothing is played or sent.
            const int now = state_.load();
            if (connection_.state() != AudioConnection::kConnected) return pause;
            if (now == kListening) PlayStep();
            if (now == kTalking) TalkStep();
            return pause;
        }
        default: return true;
    }
}

bool AudioSession::ReceiveStep() {
    // Through a proxy, talk is switched off again on every step, whatever a part said.
    if (connection_.proxy_in_use()) link_.EnableTalk(false);
    if (!answered_) {
        answered_ = true;
        link_.FirstAnswer(connection_.status(), connection_.no_alarm_settings());
    }
    if (ReceiveInto(connection_, stream_, deadline_, options_.clock) == Receive::kLost) {
        StopAll();
        return true;
    }
    const AudioStreamBuffer::Step step = stream_.Parse();
    switch (step.kind) {
        case AudioStreamBuffer::Step::kRawSwitch:
            link_.EnableTalk(false);
            return false;
        case AudioStreamBuffer::Step::kPart: HandlePart(step.header); break;
        case AudioStreamBuffer::Step::kStuck:
            trace::tracef("audio: the receive buffer is full and holds no complete part\n");
            StopAll();
            break;
        default: break;
    }
    return true;
}

void AudioSession::HandlePart(const AudioPartHeader& header) {
    // The control word is compared without regard to case.
    if (strcasecmp(header.control, "Stop") == 0 && state_.load() == kTalking) {
        link_.ReleaseTalk();
        if (resume_listening_.load()) {
            Listen(true);
            link_.PressListen();
        } else {
            Talk(false);
        }
    }
    // A permission below 0 means the part carried none and leaves its button alone. Only 1
    // enables; every other value disables.
    if (!connection_.proxy_in_use() && header.input_permission >= 0) link_.EnableTalk(header.input_permission == 1);
    if (header.output_permission >= 0) link_.EnableListen(header.output_permission == 1);
}

void AudioSession::PlayStep() {
    const size_t backlog = stream_.backlog_size();
    // Playback starts only once kStartBuffering bytes have piled up, unless the player still has
    // audio queued.
    if (!player_.queued() && backlog < kStartBuffering) return;
    if (backlog == 0) return;
    std::lock_guard lock(device_mutex_);
    if (state_.load() != kListening || !player_.HasFreeBuffer()) return;
    // Each code byte holds two 4-bit codes, and each code becomes four 16-bit samples at 32 kHz.
    // So 16 output bytes per input byte: 100 bytes decode into at most 1600.
    const size_t n = std::min(backlog, kPlayBlock);
    uint8_t pcm[kPlayBlock * 16];
    const int bytes = decoder_.Decode(std::span(stream_.backlog(), n), std::span(pcm, n * 16));
    if (bytes > 0 && gate_.Pass(pcm, size_t(bytes), backlog)) player_.Write(pcm, 0, size_t(bytes));
    // The bytes are dropped even when decoding failed or the gate held them back, so a bad block
    // cannot stall the backlog.
    stream_.drop_backlog_front(n);
}

void AudioSession::TalkStep() {
    uint8_t pcm[kTalkBlock];
    size_t got = 0;
    {
        std::lock_guard lock(device_mutex_);
        if (state_.load() == kTalking && capture_.state() == WaveCapture::kOpen)
            got = TakeTalkBlock(capture_.ring(), pcm, kTalkBlock);
    }
    if (got > 0) {
        // kTalkBlock bytes are kTalkBlock/2 samples at 4 bits each, which makes kTalkBlock/4
        // bytes. For example, 320 bytes become 80. The extra byte holds an odd sample's code.
        uint8_t codes[kTalkBlock / 4 + 1];
        const int n = encoder_.Encode(std::span(pcm, got), std::span(codes, sizeof codes));
        // Bytes the socket does not take are lost; a broken connection shows in the next read.
        if (n > 0) connection_.Write(codes, n);
    }
    // While talking, the camera's audio is not played. The backlog is cut whenever it reaches
    // kTalkDrop, so it cannot grow without bound.
    if (stream_.backlog_size() >= kTalkDrop) stream_.drop_backlog_front(kTalkDrop);
}

}  // namespace cam::audio

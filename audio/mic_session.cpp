/*
 * Runs the microphone session on its own thread. While stopped, each step only closes a connection
 * left open. While talking, each step connects, reads and parses the camera's parts, then encodes
 * one captured block and writes its codes. Talk and TalkStep share capture_ under device_mutex_.
 */
#include "audio/mic_session.h"

#include <strings.h>

#include <chrono>
#include <span>

namespace cam::audio {

namespace {
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

MicSession::MicSession(const AudioAddress& address, uintptr_t browser_window, MicSessionHooks hooks,
                       AudioSessionOptions options)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      connection_(address, browser_window, options_.connection) {
    // Step passes options_.clock to ReceiveInto, so the default is set before the thread starts
    // below.
    if (!options_.clock) options_.clock = SteadyMs;
    capture_.set_quiet(true);
    thread_.Start(AudioSession::kStackSize, 2, [this] { Run(); });
}

MicSession::~MicSession() {
    // kClosing is set first, so any later Talk call returns -1.
    state_ = kClosing;
    run_ = false;
    connection_.End();
    {
        // Notifying under wake_mutex_ keeps the wake from landing between Run's predicate check
        // and its wait, so Run leaves at once rather than after step_ms.
        std::lock_guard lock(wake_mutex_);
        wake_.notify_all();
    }
    thread_.Join();
}

void MicSession::Log(const char* text) const {
    if (hooks_.log) hooks_.log(text);
}

int MicSession::Talk(bool on) {
    // The lock keeps TalkStep from reading capture_ while it is being opened or stopped here.
    std::lock_guard lock(device_mutex_);
    const int s = state_.load();
    if (s == kClosing) return -1;
    if (on) {
        if (s == kTalking) return 0;
        if (capture_.Open() != 0) return -1;
        state_ = kTalking;
        return 0;
    }
    if (s != kTalking) return -1;
    state_ = kStopped;
    capture_.Stop();
    return 0;
}

// Talking ends here, and the player's button learns of it through its own handler.
void MicSession::EndTalking() {
    Talk(false);
    // The click is posted even when Talk(false) returned -1 because talking had already ended.
    if (hooks_.click_mic_button) hooks_.click_mic_button();
}

void MicSession::StopAll() {
    connection_.Close();
    stream_.clear_backlog();
    stream_.clear_receive();
    // Zeroing deadline_ and clearing both buffers keeps nothing of this connection for the next
    // one.
    deadline_ = 0;
    if (state_.load() == kTalking) EndTalking();
}

void MicSession::Run() {
    while (run_.load()) {
        Step();
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(options_.step_ms), [&] { return !run_.load(); });
    }
    connection_.Close();
}

void MicSession::Step() {
    const int c = connection_.state();
    if (state_.load() != kTalking) {
        if (state_.load() == kStopped && c == AudioConnection::kConnected) {
            Log("Disconnect Called");
            connection_.Close();
            stream_.clear_backlog();
            stream_.clear_receive();
            deadline_ = 0;
        }
        return;
    }
    switch (c) {
        case AudioConnection::kIdle:
        case AudioConnection::kClosed:
            // A raw switch leaves the buffer in raw mode, so each new connection starts in
            // multipart mode again.
            stream_.set_mode(AudioStreamBuffer::kMultipart);
            connection_.Connect();
            break;
        case AudioConnection::kConnectFailed:
        case AudioConnection::kRequestFailed:
            EndTalking();
            connection_.Reset();
            break;
        case AudioConnection::kConnected:
            ReceiveStep();
            // ReceiveStep may end talking or close the connection, so both are checked again
            // before sending.
            if (state_.load() == kTalking && connection_.state() == AudioConnection::kConnected) TalkStep();
            break;
        default: break;
    }
}

void MicSession::ReceiveStep() {
    if (ReceiveInto(connection_, stream_, deadline_, options_.clock) == Receive::kLost) {
        StopAll();
        return;
    }
    const AudioStreamBuffer::Step step = stream_.Parse();
    // Nothing the camera sends is played.
    stream_.clear_backlog();
    switch (step.kind) {
        case AudioStreamBuffer::Step::kRawSwitch:
            if (hooks_.post_message) {
                hooks_.post_message(kMicProxyMessage);
                hooks_.post_message(kMicProxyMessage);
            }
            StopAll();
            break;
        case AudioStreamBuffer::Step::kPart:
            // The control word is cut to five characters and compared without regard to case.
            if (strcasecmp(step.header.control, "Stop") == 0 && state_.load() == kTalking) {
                Log("Mic Send Timeout\n");
                EndTalking();
            }
            // This is 0 only after an "Input:disable" item in x-Permission.
            if (step.header.input_permission == 0 && state_.load() == kTalking) {
                Log("Set MicBtn Disabled");
                EndTalking();
            }
            break;
        case AudioStreamBuffer::Step::kStuck: StopAll(); break;
        default: break;
    }
}

void MicSession::TalkStep() {
    uint8_t pcm[kTalkBlock];
    size_t got = 0;
    {
        std::lock_guard lock(device_mutex_);
        if (state_.load() == kTalking && capture_.state() == WaveCapture::kOpen)
            got = TakeTalkBlock(capture_.ring(), pcm, kTalkBlock);
    }
    if (got == 0) return;
    // 4000 PCM bytes are 2000 samples, which Encode packs into 1000 code bytes, within these 1001.
    uint8_t codes[kTalkBlock / 4 + 1];
    const int n = encoder_.Encode(std::span(pcm, got), std::span(codes, sizeof codes));
    // n counts complete code bytes only, so a block under four bytes sends nothing.
    if (n > 0) connection_.Write(codes, n);
}

}  // namespace cam::audio

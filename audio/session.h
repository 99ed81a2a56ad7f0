#pragma once
// AudioSession: the two-way audio engine behind Earlink (the contract is audio_session.h).
//
// The session thread (stack 1,024,000 bytes, raised above the connection thread) steps every
// 10 ms:
//   Stopped             a connected connection is closed, buffers and deadline cleared
//   Listening/Talking   by connection state: idle or closed -> connect; failed -> both
//                       activities off, buttons released, connection reset, redirect wanted if
//                       it was ever connected; connected -> receive step, then play step
//                       (Listening) or talk step (Talking)
// Receive step: talking disabled through a proxy; the first answer once; one read into the
// receive buffer (end of stream, an error or 30 s without a byte -> StopAll); one parse step
// (one part, or the raw bytes, to the backlog; a full buffer without a part -> StopAll).
// Play step: after one second of backlog (4,096 bytes) or while audio is queued, 512 code bytes
// per step are decoded and, when the level gate lets them, played.
// Talk step: with more than 4,096 bytes captured, 3,200 bytes are encoded and the 800 code bytes
// written on the same connection; received audio is dropped 1,024 bytes per step.
//
// Threads: the control's window thread calls Listen/Talk/SetVolume/Mute/Get*/Set*; the session
// thread runs the steps and calls the control link (never while holding a lock); the connection
// thread is AudioConnection's. Listen, Talk and the steps' use of the sound devices and the
// decoder take turns on one mutex.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "audio/audio_connection.h"
#include "audio/audio_session.h"
#include "audio/audio_thread.h"
#include "audio/g726.h"
#include "audio/level_gate.h"
#include "audio/part_parser.h"
#include "audio/wave_capture.h"
#include "audio/wave_player.h"

namespace cam::audio {

struct AudioSessionOptions {
    // Milliseconds for the silence deadline; the steady clock when empty (tests inject one).
    std::function<int64_t()> clock;
    int step_ms = 10;
    AudioConnection::Timing connection;
};

inline constexpr int64_t kSilenceMs = 30000;
inline constexpr size_t kTalkThreshold = 4096;  // more than this captured -> one send
inline constexpr size_t kTalkBlock = 3200;      // PCM bytes per send (200 ms)
inline constexpr size_t kTalkDrop = 1024;       // received bytes dropped per talk step

// The receive step's read: into the buffer's free room, arming the silence deadline on a
// would-block and disarming it on data. kLost means StopAll: the camera closed, a read failed,
// or the deadline passed.
enum class Receive { kData, kNothing, kLost };
Receive ReceiveInto(AudioConnection& connection, AudioStreamBuffer& stream, int64_t& deadline,
                    const std::function<int64_t()>& now);

// The talk step's capture read: with more than kTalkThreshold bytes available, up to `block`
// bytes into out; else 0.
size_t TakeTalkBlock(CaptureRing& ring, uint8_t* out, size_t block);

class AudioSession final : public AudioSessionApi {
public:
    static constexpr size_t kStackSize = 1024000;
    static constexpr size_t kStartBuffering = 4096;
    static constexpr size_t kPlayBlock = 512;

    AudioSession(const AudioAddress& address, uintptr_t browser_window, AudioControlLink& link,
                 AudioSessionOptions options = {});
    ~AudioSession() override;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    int Listen(bool on) override;
    int Talk(bool on) override;
    int GetState() const override { return state_.load(); }
    int SetVolume(int db) override;
    int Mute() override;
    void GetAnswer(int* status, bool* no_alarm_settings) const override;
    void GetSensorInfo(bool* sensor, uint32_t* alarm_mask) const override;
    void SetUser(const std::string& user) override { connection_.SetUser(user); }
    void SetPassword(const std::string& password) override { connection_.SetPassword(password); }
    void SetWindow(uint32_t window) override { window_ = window; }

    // What tests look at.
    int64_t deadline() const { return deadline_view_.load(); }
    size_t backlog_size() const { return backlog_view_.load(); }
    int parse_mode() const { return mode_view_.load(); }
    int connection_state() const { return connection_.state(); }
    // CPU time of the session and connection threads so far (for the benchmark).
    double threads_cpu_seconds() const { return thread_.CpuSeconds() + connection_.thread_cpu_seconds(); }

private:
    void Run();
    // One step; false when the next step follows without the pause.
    bool Step();
    bool ReceiveStep();
    void HandlePart(const AudioPartHeader& header);
    void PlayStep();
    void TalkStep();
    void StopAll();
    void ClearBuffers();
    void Publish();

    AudioSessionOptions options_;
    AudioControlLink& link_;

    // Created in this order, destroyed in reverse.
    AudioConnection connection_;
    G726Decoder decoder_;
    G726Encoder encoder_;
    WavePlayer player_;
    WaveCapture capture_;
    LevelGate gate_;

    // The session thread's own.
    AudioStreamBuffer stream_;
    int64_t deadline_ = 0;
    bool ever_connected_ = false;
    bool answered_ = false;

    std::mutex device_mutex_;
    std::atomic<int> state_{kStopped};
    std::atomic<bool> resume_listening_{false};
    std::atomic<uint32_t> window_{0};
    std::atomic<int64_t> deadline_view_{0};
    std::atomic<size_t> backlog_view_{0};
    std::atomic<int> mode_view_{AudioStreamBuffer::kMultipart};

    std::atomic<bool> run_{true};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    AudioThread thread_;
};

}  // namespace cam::audio

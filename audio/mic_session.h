#pragma once
// The microphone-only session of the MPEG-4 player: the audio session's logic with only the
// Stopped and Talking states, on its own connection ("/nphAudio?Mode=Mixed") and capture. It
// never plays what the camera sends: every complete part is dropped with its body, and only its
// "x-Control" and "x-Permission" words count. The player creates it only when no proxy is in use.
//
// Differences from AudioSession: 4,000 PCM bytes (1,000 code bytes) per send; a raw
// "audio/g726" stream posts message 1130 twice and stops the session; the camera's "Stop" and
// Input:disable log, end talking and click the player's microphone button (so that the button
// runs its own handler); a failed connect or request ends talking and clicks the button, with no
// redirect; a connection left open while stopped is closed with a log line.
//
// Threads: the player's window thread calls Talk and the setters; the session thread (10 ms
// steps) calls the hooks; the connection thread is AudioConnection's.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "audio/audio_connection.h"
#include "audio/audio_thread.h"
#include "audio/g726.h"
#include "audio/part_parser.h"
#include "audio/session.h"
#include "audio/wave_capture.h"

namespace cam::audio {

inline constexpr int kMicProxyMessage = 1130;

struct MicSessionHooks {
    std::function<void(int message)> post_message;  // to the player window
    std::function<void()> click_mic_button;         // a posted left-button press and release
    std::function<void(const char* text)> log;      // the player's log
};

class MicSession {
public:
    enum State { kStopped = 1, kTalking = 3, kClosing = 4 };
    static constexpr size_t kTalkBlock = 4000;

    MicSession(const AudioAddress& address, uintptr_t browser_window, MicSessionHooks hooks,
               AudioSessionOptions options = {});
    ~MicSession();
    MicSession(const MicSession&) = delete;
    MicSession& operator=(const MicSession&) = delete;

    int Talk(bool on);  // 0 or -1
    int GetState() const { return state_.load(); }
    void SetUser(const std::string& user) { connection_.SetUser(user); }
    void SetPassword(const std::string& password) { connection_.SetPassword(password); }
    int connection_state() const { return connection_.state(); }

private:
    void Run();
    void Step();
    void ReceiveStep();
    void TalkStep();
    void EndTalking();
    void StopAll();
    void Log(const char* text) const;

    AudioSessionOptions options_;
    MicSessionHooks hooks_;
    AudioConnection connection_;
    G726Encoder encoder_;
    WaveCapture capture_;

    AudioStreamBuffer stream_;
    int64_t deadline_ = 0;

    std::mutex device_mutex_;
    std::atomic<int> state_{kStopped};
    std::atomic<bool> run_{true};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    AudioThread thread_;
};

}  // namespace cam::audio

#pragma once
// The player's microphone sender: the microphone-only audio session on the camera's
// "/nphAudio?Mode=Mixed" page, talking to the player's windows by posted messages.
//
// What the camera can end, the sender reports as the player expects it: a raw "audio/g726" stream
// posts message 1130 (microphone availability, 0: none) twice to the control window; the camera's
// "Stop", an Input:disable permission and a failed connect or request while talking post a left
// button press and release to the microphone button, so that the button runs its own handler
// (which calls Talk(0) and redraws). Log texts go to the player's trace.
//
// Threads: the player's window thread creates and destroys the sender and calls the setters and
// Talk; the session's own threads (session, connection, capture re-arm) post the messages. The
// destructor closes the connection and joins them all.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/mic_session.h"
#include "platform/window/window.h"

namespace cam::media {

class MicSender {
public:
    struct Windows {
        win::Handle control = 0;     // gets 1130; owns the credentials dialog of the camera probe
        win::Handle mic_button = 0;  // gets the press and release
    };

    // The sender for a camera URL ("http://host[:port]/nphAudio?Mode=Mixed"; "https://" for TLS),
    // started and stopped (not talking). Null when the URL names no camera.
    static std::unique_ptr<MicSender> Create(std::string_view url, Windows windows,
                                             audio::AudioSessionOptions options = {});
    ~MicSender() = default;
    MicSender(const MicSender&) = delete;
    MicSender& operator=(const MicSender&) = delete;

    // Credentials for the audio request; each taken only when at most 15 characters long.
    void SetUser(const char* user) { session_.SetUser(user ? user : ""); }
    void SetPassword(const char* password) { session_.SetPassword(password ? password : ""); }
    // 1: open the microphone and talk (0, also when already talking; -1 when the device cannot be
    // opened). 0: stop talking (0; -1 when not talking).
    int Talk(int on) { return session_.Talk(on != 0); }
    // audio::MicSession::kStopped or kTalking.
    int GetState() const { return session_.GetState(); }

private:
    MicSender(const audio::AudioAddress& address, Windows windows, audio::AudioSessionOptions options);
    static audio::MicSessionHooks Hooks(Windows windows);

    audio::MicSession session_;
};

}  // namespace cam::media

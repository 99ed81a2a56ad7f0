#pragma once
// The two-way audio session behind Earlink: one connection to the camera's audio page, the
// camera's G.726 stream decoded and played, the microphone encoded and sent on the same
// connection while the user talks.
//
// Threads: the control's window thread calls Listen/Talk/SetVolume/Mute/Get*; the session thread
// steps every 10 ms (receive, play or talk) and calls the control link; the connection thread
// opens, answers and closes sockets; the sound devices' callback threads touch only buffer marks,
// the capture ring's write position and the queued flag.
//
// Session states: 1 Stopped, 2 Listening, 3 Talking, 4 Closing.
#include <cstdint>
#include <memory>
#include <string>

namespace cam::audio {

// What the session calls on its control. The session thread calls these directly; they only
// change window state and redraw (and, when disabling a running activity, turn it off through
// the session's Listen/Talk first).
class AudioControlLink {
public:
    virtual void EnableListen(bool enable) = 0;  // the listen button and the volume slider
    virtual void EnableTalk(bool enable) = 0;    // the talk button
    virtual void ReleaseListen() = 0;
    virtual void ReleaseTalk() = 0;
    virtual void PressListen() = 0;
    // The status of the first audio request and the no-alarm-settings mark, once per session.
    virtual void FirstAnswer(int status, bool no_alarm_settings) = 0;
    virtual void MarkRedirect() = 0;

protected:
    ~AudioControlLink() = default;
};

// The audio page's address as the control split it (the port as text, "80" or "443" by default).
struct AudioAddress {
    std::string scheme;  // "http" or "https"
    std::string host;    // an IPv6 literal keeps its brackets
    std::string port;
    std::string path;    // "/nphAudio"
    std::string query;   // without "?"; may be empty
};

// What the control needs of the session (the control's tests put a fake behind it).
class AudioSessionApi {
public:
    enum State { kStopped = 1, kListening = 2, kTalking = 3, kClosing = 4 };

    virtual ~AudioSessionApi() = default;
    virtual int Listen(bool on) = 0;  // 0 or -1
    virtual int Talk(bool on) = 0;    // 0 or -1
    virtual int GetState() const = 0;
    virtual int SetVolume(int db) = 0;  // -1 without a decoder
    virtual int Mute() = 0;
    // The status of the last audio request (200 before any) and the no-alarm-settings mark.
    virtual void GetAnswer(int* status, bool* no_alarm_settings) const = 0;
    // From the sensor check: the sensor flag and the alarm-input mask (bit 0 input 1, bit 1 input 2).
    virtual void GetSensorInfo(bool* sensor, uint32_t* alarm_mask) const = 0;
    virtual void SetUser(const std::string& user) = 0;
    virtual void SetPassword(const std::string& password) = 0;
    // The control's window, owner of the session's message boxes.
    virtual void SetWindow(uint32_t window) = 0;
};

// Creates the session (audio/session.h has the class itself, with its test hooks): the members,
// then the session thread. The control gives the user name and password afterwards.
std::unique_ptr<AudioSessionApi> CreateAudioSession(const AudioAddress& address, uintptr_t browser_window,
                                                    AudioControlLink& link);

}  // namespace cam::audio

#pragma once
// The alarm watch: per camera, the user chooses (in the audio control's settings dialog) which
// events sound an alarm on this PC, for how long, and which WAV file plays. The record lives in
// the per-user settings store under "Software\Quellmark\NetworkCamera\MJPEG\<host>:<port>".
// Every painted frame carries the camera's status bits and motion levels; the watch turns them
// into OFF / ON / OFFSTAY / ONSTOP and starts and stops the looping sound.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "viewer/stream_buffer.h"

namespace cam::viewer {

inline constexpr const char* kAlarmSettingsKey = "Software\\Quellmark\\NetworkCamera\\MJPEG\\";
inline constexpr uintptr_t kAlarmTimerId = 161;

// What the camera said it can report (its sensor-check answer) and what the page is.
struct CameraCapabilities {
    bool has_sensor = false;
    int alarm_bits = 0;           // bit 0: alarm input 1, bit 1: alarm input 2
    bool no_alarm_support = false;
    bool viewer_page = false;
};

// A PCM WAV file read as the alarm player needs it.
struct WavSound {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    std::vector<uint8_t> samples;
};

// Reads a WAV file: longer than 39 bytes, "RIFF", "WAVE" at 8, "fmt " at 12, PCM only; the
// "data" chunk is looked for in 4-byte steps after the format chunk. False when unusable.
bool load_wav_file(const std::string& path, WavSound& out, std::string* why = nullptr);

// The sound that plays while an alarm is on.
class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    // Loads the file; false leaves no sound loaded.
    virtual bool load(const std::string& path) = 0;
    virtual void play() = 0;   // loops until stop()
    virtual void stop() = 0;
};

class AlarmWatch {
public:
    enum State { kUnread = 0, kOff = 1, kOn = 2, kOffStay = 3, kOnStop = 4 };

    // What the control does with its timer 161 after a call.
    struct TimerRequest {
        bool start = false;
        unsigned milliseconds = 0;
    };

    AlarmWatch(const settings::Store& store, AlarmSound& sound) : store_(store), sound_(sound) {}

    // Once per control, at the first checked frame. host empty: not known yet, tried again next
    // time. Returns 0 or the settings error (1 to 6); any error turns the alarm sound off.
    int read_settings(const std::string& host, int port, const CameraCapabilities& caps);

    // Every painted frame while the motion-detect setting mode is off.
    TimerRequest check(const FrameComment& frame, const std::string& host, int port, const CameraCapabilities& caps);
    // Timer 161 ran out (the control has stopped it).
    void play_time_over();

    State state() const { return state_; }
    bool detecting() const { return detect_; }
    unsigned play_seconds() const { return play_seconds_; }
    int stop_mark() const { return stop_mark_; }

private:
    const settings::Store& store_;
    AlarmSound& sound_;
    State state_ = kUnread;
    bool detect_ = false;
    unsigned play_seconds_ = 0;
    uint32_t motion_ = 0, sensor_ = 0, alarm1_ = 0, alarm2_ = 0;
    CameraCapabilities caps_;
    int stop_mark_ = 0;
    int previous_status_ = 255;
};

}  // namespace cam::viewer

/*
 * Reads a PCM WAV file into memory and turns each painted frame's camera status into alarm-sound
 * states. load_wav_file reads the whole file, checks the RIFF, WAVE and fmt tags, takes the format
 * fields and copies the data chunk. read_settings reads the camera's record from the settings
 * store and loads the sound. check runs once per frame: it reads the settings while the state is
 * still unread, finds motion, sensor and alarm-input events, and on OFF to ON starts the sound and
 * asks for the play-time timer. play_time_over runs on that timer and stops the sound. If the
 * events end first, ON goes to OFFSTAY and then to OFF when the timer fires. If the timer fires
 * first, ON goes to ONSTOP and waits for the events to clear before OFF.
 */
#include "viewer/alarm_watch.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/trace/trace.h"

namespace cam::viewer {

namespace {

// Reads little-endian values. Callers only read fields up to offset 35, which a file of at least
// 40 bytes always contains.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Alarm sounds are short; a file (or a data chunk) over 64 MiB is not one.
constexpr size_t kMaxWavBytes = size_t(64) << 20;

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool load_wav_file(const std::string& path, WavSound& out, std::string* why) {
    out = WavSound{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(why, "cannot open the file");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A file must be at least 40 bytes, so every fixed header field read below lies inside it.
    if (size <= 39) return fail(why, "file too short");
    if (size > std::streamoff(kMaxWavBytes)) return fail(why, "file too large");
    in.seekg(0);
    std::vector<uint8_t> file(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(file.data()), size)) return fail(why, "cannot read the file");

    if (std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0 ||
        std::memcmp(file.data() + 12, "fmt ", 4) != 0)
        return fail(why, "not a WAV file");
    const uint32_t format_size = u32(file, 16);
    out.format_tag = u16(file, 20);
    out.channels = u16(file, 22);
    out.sample_rate = u32(file, 24);
    out.byte_rate = u32(file, 28);
    out.block_align = u16(file, 32);
    out.bits_per_sample = u16(file, 34);
    if (out.format_tag != 1) return fail(why, "not PCM");

    // The search for "data" starts where the format chunk ends. A 16-byte format chunk ends at 36;
    // an 18-byte one ends at 20+18 = 38, and the offsets tried are 38, 42, 46 and so on. A format
    // size that points past the end of the file skips the loop and gives "no data chunk".
    size_t at = format_size <= 16 ? 36 : 20 + size_t(format_size);
    for (; at + 8 <= file.size(); at += 4) {
        if (std::memcmp(file.data() + at, "data", 4) != 0) continue;
        const size_t wanted = u32(file, at + 4);
        const size_t available = file.size() - (at + 8);
        // The size is the file's word: one claiming more than an alarm sound can be (up to
        // 4 GiB) is refused rather than allocated.
        if (wanted > kMaxWavBytes) return fail(why, "data chunk too large");
        // The buffer takes the size the chunk states. For example, 1000 bytes stated with 600
        // present gives 600 copied bytes and 400 zero bytes.
        out.samples.assign(wanted, 0);  // a short file leaves the rest silent
        if (wanted > 0) std::memcpy(out.samples.data(), file.data() + at + 8, std::min(wanted, available));
        return true;
    }
    return fail(why, "no data chunk");
}

// Return codes: 1 for an empty host or a missing Detect value, 2 for PlayTime, 3 for PlayFile or a
// sound that fails to load, 4 for Motion, 5 for Sensor, 6 for an alarm signal. An empty host
// returns before the state leaves unread, so check tries again on the next frame. Any other
// outcome sets the state to off, so the settings are read once. A camera without alarm support, a
// page that is not the viewer, or Detect 0 returns 0 with detection off.
int AlarmWatch::read_settings(const std::string& host, int port, const CameraCapabilities& caps) {
    detect_ = false;
    if (host.empty()) return 1;
    caps_ = caps;
    state_ = kOff;
    if (caps.no_alarm_support || !caps.viewer_page) return 0;

    char name[600];
    // The key is kAlarmSettingsKey followed by host:port, for example ending in "MJPEG\cam:80".
    std::snprintf(name, sizeof name, "%s%s:%d", kAlarmSettingsKey, host.c_str(), port);
    // Each value is read through its own opening of the key, as the settings dialog may be
    // writing the record meanwhile.
    auto read_number = [&](const char* value, uint32_t& n) {
        settings::Key key;
        return store_.open_key(name, key) == settings::Status::ok && key.read_dword(value, n) == settings::Status::ok;
    };

    uint32_t detect = 0;
    if (!read_number("Detect", detect)) return 1;
    if (detect == 0) return 0;

    uint32_t seconds = 0;
    if (!read_number("PlayTime", seconds)) return 2;
    // The play time is clamped to 1 to 10 seconds: 0 becomes 1 and 25 becomes 10.
    play_seconds_ = seconds == 0 ? 1 : seconds > 10 ? 10 : seconds;

    std::string file;
    {
        settings::Key key;
        if (store_.open_key(name, key) != settings::Status::ok || key.read_text("PlayFile", file) != settings::Status::ok)
            return 3;
    }
    if (file.size() > 260 || !sound_.load(file)) return 3;

    if (!read_number("Motion", motion_)) return 4;
    // Motion and Sensor values other than 0 or 1 are treated as 0, which means off.
    if (motion_ > 1) motion_ = 0;
    if (caps.has_sensor) {
        if (!read_number("Sensor", sensor_)) return 5;
        if (sensor_ > 1) sensor_ = 0;
    }
    if ((caps.alarm_bits & 1) && !read_number("AlarmSignal1", alarm1_)) return 6;
    if ((caps.alarm_bits & 2) && !read_number("AlarmSignal2", alarm2_)) return 6;
    // The alarm-signal setting 255 is treated as 0, which means off.
    if (alarm1_ == 255) alarm1_ = 0;
    if (alarm2_ == 255) alarm2_ = 0;
    detect_ = true;
    return 0;
}

AlarmWatch::TimerRequest AlarmWatch::check(const FrameComment& frame, const std::string& host, int port,
                                           const CameraCapabilities& caps) {
    TimerRequest timer;
    if (state_ == kUnread && read_settings(host, port, caps) != 0) detect_ = false;
    if (!detect_) return timer;

    const int status = frame.flags;
    const bool had_status = previous_status_ != 255;
    // The levels are compared as signed bytes. For example, level1 200 reads as -56, which is
    // below a level2 of 5, so motion counts as detected.
    const bool motion = motion_ == 1 && int8_t(frame.level1) < int8_t(frame.level2);
    // The sensor is level-triggered on bit 0x80 of the flags. Alarm input 1 reads the same bit but
    // counts only edges.
    const bool sensor = caps_.has_sensor && sensor_ == 1 && (status & 0x80);
    auto edge = [&](uint32_t setting, int bit) {
        if (!had_status) return false;
        const bool now = status & bit, before = previous_status_ & bit;
        // Setting 1 fires on a rising edge and setting 2 on a falling edge. For example, with
        // alarm1_ = 1, a previous status of 0x00 and a current status of 0x80 fire alarm 1. The
        // first frame never fires, because there is no previous status yet.
        return (setting == 1 && now && !before) || (setting == 2 && !now && before);
    };
    const bool alarm1 = (caps_.alarm_bits & 1) && edge(alarm1_, 0x80);
    const bool alarm2 = (caps_.alarm_bits & 2) && edge(alarm2_, 0x40);
    previous_status_ = status;

    if (motion || sensor || alarm1 || alarm2) {
        if (state_ == kOff) {
            // The timer is asked for only on the OFF to ON step: play_seconds_ 10 gives 10000 ms.
            // While events go on in OFFSTAY or ONSTOP, nothing changes.
            timer = {true, play_seconds_ * 1000};
            state_ = kOn;
            // stop_mark_ starts again at 0 on each ON, and bit 0 is set when the timer stops a
            // sound that is still ON.
            stop_mark_ = 0;
            sound_.play();
            trace::tracef("OFF->ON(Sound Play):(%d:%d) Detection is = %d:%d:%d:%d", stop_mark_, int(state_), motion,
                          sensor, alarm1, alarm2);
        }
    } else if (state_ == kOn) {
        // The events have ended, but the sound keeps playing until the timer fires.
        state_ = kOffStay;
        trace::tracef("ON->OFFSTAY:(%d:%d)", stop_mark_, 3);
    } else if (state_ == kOnStop) {
        // The sound has already been stopped. OFF is reached only once the events clear, so the
        // next event can sound the alarm again.
        state_ = kOff;
        trace::tracef("ONSTOP->OFF:(%d:%d)", stop_mark_, 1);
    }
    return timer;
}

// In the unread, off or ONSTOP state the timer has nothing to stop.
void AlarmWatch::play_time_over() {
    if (state_ == kOffStay) {
        sound_.stop();
        state_ = kOff;
        trace::tracef("OFFSTAY->OFF(Sound Stop):(%d:%d)", stop_mark_, 1);
    } else if (state_ == kOn) {
        sound_.stop();
        state_ = kOnStop;
        stop_mark_ |= 1;
        trace::tracef("ON->ONSTOP(Sound Stop):(%d:%d)", stop_mark_, 4);
    }
}

}  // namespace cam::viewer

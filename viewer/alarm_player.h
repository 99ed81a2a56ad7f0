#pragma once
// The alarm sound player: a PCM WAV file played in a loop on the default sound output until the
// alarm watch stops it. One header covers the whole sample block and carries the begin-loop and
// end-loop flags with 5 loops; each time the device hands it back while the player is still
// playing, the same header is written again, so the sound repeats until stop().
//
// Threads: load, play, stop and the destructor run on the control's window thread; the device's
// callback thread only reads the state and writes the header again.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/sound.h"
#include "viewer/alarm_watch.h"

namespace cam::viewer {

class AlarmPlayer final : public AlarmSound {
public:
    enum State { kClosed = 0, kReady = 1, kPlaying = 2 };
    static constexpr uint32_t kLoops = 5;

    AlarmPlayer() = default;
    ~AlarmPlayer() override;  // stops, resets, unprepares and closes the device
    AlarmPlayer(const AlarmPlayer&) = delete;
    AlarmPlayer& operator=(const AlarmPlayer&) = delete;

    // Closes any loaded sound, reads the file and opens the output in its format. False leaves no
    // sound loaded.
    bool load(const std::string& path) override;
    // Only with a sound loaded and the player ready.
    void play() override;
    // Back to ready; the device hands the header back.
    void stop() override;

    State state() const { return State(state_.load()); }
    bool loaded() const { return output_ != nullptr; }

private:
    void close();
    void on_device(sound::OutputEvent event, sound::Header* header);

    std::vector<uint8_t> samples_;
    std::unique_ptr<sound::Output> output_;
    sound::Header header_;
    std::atomic<int> state_{kClosed};
};

}  // namespace cam::viewer

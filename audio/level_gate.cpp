/*
 * Turns the backlog size into a gate level and a block into its peak, and Pass combines them with
 * an open or closed state kept between blocks.
 */
#include "audio/level_gate.h"

#include <cstring>

namespace cam::audio {

int LevelGate::Level(size_t backlog) {
    if (backlog < 2000) return 0;
    if (backlog > 14000) return -1;
    // 2000..4000 is level 1, then one level per further 2000 bytes.
    return backlog <= 4000 ? 1 : int((backlog - 4001) / 2000) + 2;
}

int LevelGate::Peak(const uint8_t* pcm, size_t bytes) {
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const int sample = int16_t(uint16_t(pcm[i] | (pcm[i + 1] << 8)));
        const int magnitude = sample < 0 ? -sample : sample;
        if (magnitude > peak) peak = magnitude;
    }
    return peak;
}

bool LevelGate::Pass(const uint8_t* pcm, size_t bytes, size_t backlog) {
    const int level = Level(backlog);
    // open_ is left as it was, so the gate's state survives a large backlog.
    if (level < 0) return true;
    const int opens = 256 << level;
    const int closes = 128 << level;
    const int peak = Peak(pcm, bytes);
    if (open_) {
        if (peak <= closes) open_ = false;
        return open_;
    }
    open_ = peak >= opens;
    return open_;
}

}  // namespace cam::audio

#pragma once
// The level gate of the play step: quiet blocks are dropped, and the more audio waits in the
// backlog, the louder a block must be to open the gate, so dropping shortens the delay. A gate
// that is open stays open until a block falls to the closing level.
//
//   backlog (bytes)   level  opens at peak >=  closes at peak <=
//   below 2000          0         256               128
//   2000 ... 4000       1         512               256
//   4001 ... 6000       2        1024               512
//   ...                ...      (doubling)         (doubling)
//   12001 ... 14000     6       16384              8192
//   above 14000       none: every block plays, the gate stays as it is
//
// Threads: the session thread only.
#include <cstddef>
#include <cstdint>

namespace cam::audio {

class LevelGate {
public:
    // -1 when every block plays (above 14,000 bytes).
    static int Level(size_t backlog);
    // The largest absolute value of the block's 16-bit samples (little-endian bytes).
    static int Peak(const uint8_t* pcm, size_t bytes);

    // Whether the block plays; `backlog` is the backlog's size before the block was taken.
    bool Pass(const uint8_t* pcm, size_t bytes, size_t backlog);
    bool open() const { return open_; }

private:
    bool open_ = false;
};

}  // namespace cam::audio

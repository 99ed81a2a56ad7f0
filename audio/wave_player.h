#pragma once
// The session's sound output: 16-bit mono PCM at 32,000 samples per second on the default output
// device, through three 65,536-byte buffers. Each buffer carries an in-use mark (0 free,
// 2 x index + 1 queued); the device's callback clears the mark when the buffer has played and
// the queued flag when none is left playing.
//
// States: 0 closed, 1 opening, 2 open, 3 closing, 4 destroyed.
// Threads: Open and Close run on the control's window thread (through Listen and Talk) or the
// session thread; Write, HasFreeBuffer and queued on the session thread; the callback on the
// device's thread touches only the marks and the queued flag. The caller serialises Open, Close
// and Write.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound/sound.h"

namespace cam::audio {

class WavePlayer {
public:
    enum State { kClosed = 0, kOpening = 1, kOpen = 2, kClosing = 3, kDestroyed = 4 };
    static constexpr int kBuffers = 3;
    static constexpr size_t kBufferSize = 65536;
    static constexpr uint32_t kRate = 32000;

    WavePlayer();
    ~WavePlayer();  // Destroy
    WavePlayer(const WavePlayer&) = delete;
    WavePlayer& operator=(const WavePlayer&) = delete;

    // 0, or -1 when the device cannot be opened (its words go to the trace). Open already: 0.
    int Open();
    // Queues data[offset, offset + length) in a free buffer: the length, or -1 (not open, no free
    // buffer, longer than a buffer, or the device refused).
    int Write(const uint8_t* data, size_t offset, size_t length);
    bool HasFreeBuffer() const;
    // Some buffer is still queued.
    bool queued() const { return queued_.load(); }
    void Close();
    void Destroy();
    State state() const { return State(state_.load()); }

private:
    void OnDevice(sound::OutputEvent event, sound::Header* header);

    std::unique_ptr<sound::Output> output_;
    sound::Header headers_[kBuffers];
    std::vector<uint8_t> buffers_[kBuffers];
    std::atomic<int> marks_[kBuffers] = {};
    std::atomic<bool> queued_{false};
    std::atomic<int> state_{kClosed};
};

}  // namespace cam::audio

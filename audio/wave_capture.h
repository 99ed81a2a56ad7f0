#pragma once
// The microphone: 16-bit mono PCM at 8,000 samples per second from the default input device,
// captured through two 2,000-byte buffers (125 ms each) into an 80,000-byte ring (5 s).
//
// Ring rules (CaptureRing): the writer never makes the write position equal to the read
// position, since equal positions mean empty: data that would fill the ring to the brim, or
// past the read position, is dropped whole, so older captured audio is kept.
//
// Buffer marks: 1 queued on the device, 0 filled and waiting. The device's callback copies a
// full buffer into the ring and marks it 0; it never queues it again itself. The re-arm thread
// does, every 50 ms while the capture is open.
//
// States: 0 closed, 1 opening, 2 open, 3 stopping, 4 destroyed.
// Threads: Open and Stop run on the control's window thread (Talk, Listen) or the session thread;
// Read and Available on the session thread; the callback on the device's thread writes the ring
// and the write position; the re-arm thread only queues buffers again.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sound/sound.h"

namespace cam::audio {

// Single writer (the device callback), single reader (the session thread).
class CaptureRing {
public:
    static constexpr size_t kSize = 80000;

    CaptureRing();
    void Reset();
    size_t Available() const;
    // Copies min(max, Available()) bytes from the read position on; the count.
    size_t Read(uint8_t* out, size_t max);
    // Copies n bytes in at the write position; false when they were dropped.
    bool Put(const uint8_t* data, size_t n);
    size_t read_position() const { return read_.load(); }
    size_t write_position() const { return write_.load(); }

private:
    std::unique_ptr<uint8_t[]> ring_;
    std::atomic<size_t> read_{0};
    std::atomic<size_t> write_{0};
};

class WaveCapture {
public:
    enum State { kClosed = 0, kOpening = 1, kOpen = 2, kStopping = 3, kDestroyed = 4 };
    static constexpr int kBuffers = 2;
    static constexpr size_t kBufferSize = 2000;
    static constexpr uint32_t kRate = 8000;

    // Starts the re-arm thread.
    WaveCapture();
    // Stops an open capture, then ends and joins the re-arm thread.
    ~WaveCapture();
    WaveCapture(const WaveCapture&) = delete;
    WaveCapture& operator=(const WaveCapture&) = delete;

    // Opens the device, empties the ring, queues both buffers and starts recording. 0 or -1.
    int Open();
    // Only while open: -1 otherwise.
    int Read(uint8_t* out, size_t max);
    size_t Available() const { return ring_.Available(); }
    void Stop();
    State state() const { return State(state_.load()); }

    CaptureRing& ring() { return ring_; }
    // Buffers queued on the device now (marked 1).
    int queued_buffers() const { return (marks_[0].load() == 1) + (marks_[1].load() == 1); }
    // For tests: how often the re-arm thread looks (50 ms).
    static void set_rearm_ms_for_tests(int ms);
    // The MPEG-4 player's capture: a device that cannot be opened writes no error text.
    void set_quiet(bool quiet) { quiet_ = quiet; }

private:
    void OnDevice(sound::InputEvent event, sound::Header* header);
    void RearmLoop();
    void StopLocked();

    CaptureRing ring_;
    std::unique_ptr<sound::Input> input_;
    sound::Header headers_[kBuffers];
    uint8_t buffers_[kBuffers][kBufferSize] = {};
    std::atomic<int> marks_[kBuffers] = {};
    std::atomic<int> state_{kClosed};
    std::atomic<bool> quiet_{false};

    // Open, Stop and the re-arm thread's queueing take turns.
    std::mutex device_mutex_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread rearm_;
};

}  // namespace cam::audio

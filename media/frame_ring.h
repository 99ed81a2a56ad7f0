#pragma once
// The frame ring: a bounded queue of fixed-size elements (frame and block indices of the audio
// output) shared by the decoding thread and the sound device's callback thread. A mutex guards
// the indices and the count; an auto-reset event wakes a taker waiting on an empty ring (the
// decoding thread is paced by playback that way). Every operation may come from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace cam::media {

// An auto-reset event: set() wakes one waiter, or the next one to wait when none waits.
class RingEvent {
public:
    void set();
    void wait();
    // False when the time passed without the event.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

struct FrameRing;
struct FrameRingOps {
    int (*try_pop)(FrameRing* ring, void* out);
    int (*push)(FrameRing* ring, const void* element);
};

struct FrameRing {
    FrameRingOps ops;
    std::unique_ptr<uint8_t[]> storage;  // capacity x element size bytes
    uint32_t capacity = 0;
    uint16_t mask = 0;
    uint8_t element_size = 0;
    uint16_t read = 0, write = 0, count = 0;  // under mutex
    std::mutex mutex;
    RingEvent* event = nullptr;
    std::unique_ptr<RingEvent> own_event;  // when the creator gave none
};

// Null for a capacity of 0, above 65535 or not a power of two, an element size of 0, or no
// memory. `event` (may be null: the ring makes its own) must outlive the ring.
FrameRing* CreateRing(uint32_t capacity, uint8_t element_size, RingEvent* event = nullptr);
// 0, or kErrRingEmpty (-1002).
int TryPop(FrameRing* ring, void* out);
// 0, or kErrRingFull (-1001).
int Push(FrameRing* ring, const void* element);
// Waits until an element is there and takes it.
void PopWait(FrameRing* ring, void* out);
// The same, giving up after the timeout: 0, or kErrRingEmpty.
int PopWaitFor(FrameRing* ring, void* out, std::chrono::milliseconds timeout);
void Clear(FrameRing* ring);
uint32_t Count(FrameRing* ring);
// Clears and frees the ring (and the event it made).
void DestroyRing(FrameRing* ring);

}  // namespace cam::media

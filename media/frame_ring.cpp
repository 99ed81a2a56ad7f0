/*
 * Implements the frame ring as a bounded copy-in, copy-out queue over a power-of-two slot array,
 * plus its auto-reset event. Push and TryPop copy element_size bytes under the ring's mutex and
 * wrap the indices with the mask. PopWait and PopWaitFor take an element under the mutex if one is
 * there, and otherwise wait on the event with the mutex released. A set() that lands between the
 * check and the wait stays in the event's flag, so it is not lost.
 */
#include "media/frame_ring.h"

#include <cstring>
#include <new>

#include "media/frame_output.h"

namespace cam::media {

void RingEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void RingEvent::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    // Clearing the flag makes the event auto-reset: one set() lets one wait() through.
    signalled_ = false;
}

bool RingEvent::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

namespace {

// Takes the element at the read index; the caller holds the mutex and has checked the count.
void pop_locked(FrameRing* r, void* out) {
    std::memcpy(out, r->storage.get() + size_t(r->read) * r->element_size, r->element_size);
    // Masking wraps only because capacity is a power of two: with capacity 8 the mask is 7, so
    // index 7 moves to 8 & 7 = 0.
    r->read = uint16_t((r->read + 1) & r->mask);
    --r->count;
}

}  // namespace

FrameRing* CreateRing(uint32_t capacity, uint8_t element_size, RingEvent* event) {
    // capacity & (capacity - 1) is 0 only for a power of two (8 & 7 = 0, 6 & 5 = 4); the largest
    // one allowed, 32768, still fits count and mask in 16 bits.
    if (capacity == 0 || capacity > 65535 || (capacity & (capacity - 1)) != 0 || element_size == 0) return nullptr;
    auto* r = new (std::nothrow) FrameRing;
    if (!r) return nullptr;
    r->storage.reset(new (std::nothrow) uint8_t[size_t(capacity) * element_size]);
    if (!event) {
        r->own_event.reset(new (std::nothrow) RingEvent);
        event = r->own_event.get();
    }
    if (!r->storage || !event) {
        delete r;
        return nullptr;
    }
    r->ops = {TryPop, Push};
    r->capacity = capacity;
    r->mask = uint16_t(capacity - 1);
    r->element_size = element_size;
    r->event = event;
    return r;
}

int TryPop(FrameRing* r, void* out) {
    std::lock_guard lock(r->mutex);
    if (r->count == 0) return kErrRingEmpty;
    const bool was_full = r->count == r->capacity;
    pop_locked(r, out);
    if (was_full) r->event->set();
    return 0;
}

int Push(FrameRing* r, const void* element) {
    std::lock_guard lock(r->mutex);
    if (r->count >= r->capacity) return kErrRingFull;
    std::memcpy(r->storage.get() + size_t(r->write) * r->element_size, element, r->element_size);
    r->write = uint16_t((r->write + 1) & r->mask);
    // Only the push onto an empty ring sets the event; a taker in PopWait passes the wake-up on
    // after each take.
    if (++r->count == 1) r->event->set();
    return 0;
}

void PopWait(FrameRing* r, void* out) {
    for (;;) {
        {
            std::lock_guard lock(r->mutex);
            if (r->count != 0) {
                pop_locked(r, out);
                // Passes the wake-up on: another taker may find more.
                r->event->set();
                return;
            }
        }
        r->event->wait();
    }
}

int PopWaitFor(FrameRing* r, void* out, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(r->mutex);
            if (r->count != 0) {
                pop_locked(r, out);
                r->event->set();
                return 0;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is truncated to whole milliseconds, so under 1 ms left counts as run out;
        // a wake-up that finds the ring empty loops back with the time remaining.
        if (left.count() <= 0 || !r->event->wait_for(left)) {
            // One last look: the element may have come as the time ran out.
            return TryPop(r, out) == 0 ? 0 : kErrRingEmpty;
        }
    }
}

void Clear(FrameRing* r) {
    std::lock_guard lock(r->mutex);
    r->read = r->write = r->count = 0;
}

uint32_t Count(FrameRing* r) {
    std::lock_guard lock(r->mutex);
    return r->count;
}

void DestroyRing(FrameRing* r) {
    if (!r) return;
    Clear(r);
    delete r;
}

}  // namespace cam::media

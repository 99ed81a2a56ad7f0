// The frame ring: bounds, order, and a taker that waits for a pusher on another thread.
#include "media/frame_ring.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/frame_output.h"

namespace cam::media {
namespace {

TEST(FrameRing, RefusesCapacitiesAndElementSizesItCannotHold) {
    struct Case {
        uint32_t capacity;
        uint8_t element;
        bool made;
    };
    // Only capacity 1 and 32768 are accepted here; 3 and 65535 lie between them yet are refused,
    // so the rule is not a plain range.
    const Case cases[] = {{0, 4, false}, {3, 4, false}, {65535, 4, false}, {65536, 4, false},
                          {4, 0, false}, {1, 4, true},  {32768, 1, true}};
    for (const Case& c : cases) {
        FrameRing* r = CreateRing(c.capacity, c.element);
        EXPECT_EQ(r != nullptr, c.made) << c.capacity << " x " << int(c.element);
        // Called for the refused cases too, with r null.
        DestroyRing(r);
    }
}

TEST(FrameRing, CapacityOneFillsAndEmpties) {
    FrameRing* r = CreateRing(1, 4);
    ASSERT_NE(r, nullptr);
    const uint32_t a = 7, b = 9;
    uint32_t got = 0;
    EXPECT_EQ(r->ops.push(r, &a), 0);
    // One slot holds one element, so a second push before any pop is refused as full.
    EXPECT_EQ(r->ops.push(r, &b), kErrRingFull);
    EXPECT_EQ(r->ops.try_pop(r, &got), 0);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(r->ops.try_pop(r, &got), kErrRingEmpty);
    // A failed pop leaves its output as it was: got still holds 7.
    EXPECT_EQ(got, 7u);
    DestroyRing(r);
}

TEST(FrameRing, KeepsOrderAndBytesAcrossTheWrapAndClears) {
    FrameRing* r = CreateRing(4, 3);
    ASSERT_NE(r, nullptr);
    uint8_t next = 0, expect = 0;
    // Three in and three out per round on four slots makes later rounds run past the last slot, so
    // order and every byte are checked across the wrap.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 3; ++i, ++next) {
            // The three bytes differ within an element and between elements, so a shifted or
            // mixed-up copy fails the checks.
            const uint8_t e[3] = {next, uint8_t(next + 100), uint8_t(255 - next)};
            ASSERT_EQ(Push(r, e), 0);
        }
        for (int i = 0; i < 3; ++i, ++expect) {
            uint8_t e[3] = {};
            ASSERT_EQ(TryPop(r, e), 0);
            EXPECT_EQ(e[0], expect);
            EXPECT_EQ(e[1], uint8_t(expect + 100));
            EXPECT_EQ(e[2], uint8_t(255 - expect));
        }
    }
    const uint8_t e[3] = {1, 2, 3};
    // Two elements fit in four slots, so the results go unchecked; Clear must still leave the ring
    // empty.
    Push(r, e);
    Push(r, e);
    Clear(r);
    EXPECT_EQ(Count(r), 0u);
    uint8_t out[3];
    EXPECT_EQ(TryPop(r, out), kErrRingEmpty);
    DestroyRing(r);
}

TEST(FrameRing, PopWaitTakesWhatAnotherThreadPushesLater) {
    RingEvent event;  // the creator's own event
    FrameRing* r = CreateRing(2, 4, &event);
    ASSERT_NE(r, nullptr);
    uint32_t got = 0;
    // Nothing has been pushed yet, so the 20 ms wait ends empty.
    EXPECT_EQ(PopWaitFor(r, &got, std::chrono::milliseconds(20)), kErrRingEmpty);
    std::thread pusher([r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint32_t v = 42;
        Push(r, &v);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint32_t w = 43;
        Push(r, &w);
    });
    // Blocks until the pusher's first push about 30 ms later; the next wait, bounded at 10 s,
    // takes the second.
    PopWait(r, &got);
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(PopWaitFor(r, &got, std::chrono::seconds(10)), 0);
    EXPECT_EQ(got, 43u);
    pusher.join();
    DestroyRing(r);
}

}  // namespace
}  // namespace cam::media

// Window timers on a manual clock: order, restart, kill, and coalescing of late timers.
#include <atomic>
#include <thread>

#include "window_test_util.h"

namespace cam::win::test {
namespace {

// Installs a ManualClock, so time moves only when clock_.advance or run_for moves it.
class WindowTimers : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        set_clock(&clock_);
        // start_ is read after the clock is installed, so recorded times count from 0.
        start_ = clock_.now();
    }
    // Each WM_TIMER as (window, id, ms since the start).
    struct Fired {
        Handle window;
        uintptr_t id;
        long ms;
        friend bool operator==(const Fired&, const Fired&) = default;
    };
    Handler recorder() {
        return [this](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m == WM_TIMER)
                fired_.push_back({h, uintptr_t(wp),
                                  long(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count())});
            return default_proc(h, m, wp, lp);
        };
    }
    ManualClock clock_;
    Clock::time_point start_;
    std::vector<Fired> fired_;
};

// Timers are a every 30, a every 20 and b every 16. At 60, a1 and a2 are both due, and a1 fires
// first because it was set first. At 80, a2 fires before b7 for the same reason.
TEST_F(WindowTimers, FireInDueOrderAcrossWindowsWithTiesInTheOrderTheyWereSet) {
    const Handle a = make_window(0, {0, 0, 10, 10}, recorder());
    const Handle b = make_window(0, {0, 0, 10, 10}, recorder());
    ASSERT_TRUE(set_timer(a, 1, 30));
    ASSERT_TRUE(set_timer(a, 2, 20));
    ASSERT_TRUE(set_timer(b, 7, 16));
    run_for(100ms);
    const std::vector<Fired> expected{{b, 7, 16}, {a, 2, 20}, {a, 1, 30}, {b, 7, 32}, {a, 2, 40}, {b, 7, 48},
                                      {a, 1, 60}, {a, 2, 60}, {b, 7, 64}, {a, 2, 80}, {b, 7, 80}, {a, 1, 90},
                                      {b, 7, 96}, {a, 2, 100}};
    EXPECT_EQ(fired_, expected);
}

TEST_F(WindowTimers, SettingAgainRestartsAndKillStops) {
    const Handle w = make_window(0, {0, 0, 10, 10}, recorder());
    ASSERT_TRUE(set_timer(w, 513, 50));
    run_for(30ms);
    ASSERT_TRUE(set_timer(w, 513, 50));  // restarted at 30: next due 80, not 50
    run_for(45ms);
    EXPECT_TRUE(fired_.empty());
    run_for(5ms);
    ASSERT_EQ(fired_.size(), 1u);
    EXPECT_EQ(fired_[0], (Fired{w, 513, 80}));

    // The new 10ms period counts from 80, so the timer fires at 90 and 100, making three in all.
    ASSERT_TRUE(set_timer(w, 513, 10));  // a new period takes effect at once
    run_for(20ms);
    EXPECT_EQ(fired_.size(), 3u);
    EXPECT_TRUE(kill_timer(w, 513));
    // A second kill finds nothing to stop.
    EXPECT_FALSE(kill_timer(w, 513));
    run_for(100ms);
    EXPECT_EQ(fired_.size(), 3u);
}

TEST_F(WindowTimers, LateTimerFiresOnceThenKeepsItsPeriodFromThen) {
    const Handle w = make_window(0, {0, 0, 10, 10}, recorder());
    ASSERT_TRUE(set_timer(w, 7, 16));
    clock_.advance(100ms);  // the window thread was busy for six periods
    pump_pending();
    // The timer fires once at 100, not once per missed period.
    EXPECT_EQ(fired_, (std::vector<Fired>{{w, 7, 100}}));
    run_for(16ms);
    // The next tick comes 16ms after the late one, at 116.
    EXPECT_EQ(fired_.back(), (Fired{w, 7, 116}));
    EXPECT_EQ(fired_.size(), 2u);
}

TEST_F(WindowTimers, TimersOfADestroyedWindowAreGone) {
    const Handle w = make_window(0, {0, 0, 10, 10}, recorder());
    ASSERT_TRUE(set_timer(w, 1, 10));
    ASSERT_TRUE(destroy_window(w));
    run_for(50ms);
    EXPECT_TRUE(fired_.empty());
    // Once the window is gone, both setting and killing fail.
    EXPECT_FALSE(set_timer(w, 1, 10));
    EXPECT_FALSE(kill_timer(w, 1));
}

TEST_F(WindowTimers, AdvancingTheClockWakesAWaitingThread) {
    std::atomic<bool> ready{false};
    std::atomic<int> ticks{0};
    std::thread owner([&] {
        const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
            // The second tick posts a quit, which ends the owner's loop.
            if (m == WM_TIMER && ++ticks == 2) post_quit_message(0);
            return default_proc(h, m, wp, lp);
        });
        set_timer(w, 1, 100);
        ready = true;
        run_message_loop();  // blocks without a real-time deadline
        destroy_window(w);
    });
    while (!ready) std::this_thread::yield();
    // Each 100ms advance must wake the owner out of its blocking loop and produce exactly one
    // tick.
    for (int i = 0; i < 2; ++i) {
        const int before = ticks;
        clock_.advance(100ms);
        while (ticks == before) std::this_thread::yield();
    }
    owner.join();
    EXPECT_EQ(ticks.load(), 2);
}

using WindowRealClock = WindowTest;

// No clock is installed, so the timer runs in real time; a 5ms period should reach 3 ticks well
// within 10s.
TEST_F(WindowRealClock, TimerRunsOnTheSteadyClock) {
    int ticks = 0;
    const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_TIMER) ++ticks;
        return default_proc(h, m, wp, lp);
    });
    ASSERT_TRUE(set_timer(w, 1, 5));
    EXPECT_TRUE(run_until([&] { return ticks >= 3; }, 10s));
}

}  // namespace
}  // namespace cam::win::test

// Posting and sending across threads, nested modal loops, and windows that go while a send waits.
#include <atomic>
#include <thread>

#include "window_test_util.h"

namespace cam::win::test {
namespace {

// Two message ids above WM_USER; each test gives them its own meaning.
constexpr uint32_t MSG_A = WM_USER + 1;
constexpr uint32_t MSG_B = WM_USER + 2;

using WindowMessages = WindowTest;

// Each of three senders posts 200 messages, with its index in wparam and its own sequence number
// in lparam. Only the order within one sender is checked, because how the threads interleave is
// not fixed.
TEST_F(WindowMessages, PostsFromManyThreadsArriveOnTheOwnerInEachSendersOrder) {
    Log log;
    std::atomic<std::thread::id> handler_thread{};
    const Handle w = make_window(0, {0, 0, 10, 10}, logging(log, [&](Handle h, uint32_t m, WParam wp, LParam lp) {
        if (m == MSG_A) handler_thread = std::this_thread::get_id();
        return default_proc(h, m, wp, lp);
    }));
    constexpr int kPerThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([w, t] {
            // Every post must be accepted; the loop stops at the first refusal.
            for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(post_message(w, MSG_A, WParam(t), i));
        });
    // The test thread created the window, so its pumping here is what dispatches the posts. The
    // senders are joined only after all 600 have been handled.
    ASSERT_TRUE(run_until([&] { return log.count(MSG_A) == 3 * kPerThread; }, 10s));
    for (auto& s : senders) s.join();

    // The handler ran on the owner, that is the test thread, never on a sender.
    EXPECT_EQ(handler_thread.load(), std::this_thread::get_id());
    // next[t] is the lparam expected next from sender t, starting at 0. For example, after (t=1,
    // lparam=4) has been seen, sender 1's next message must carry 5.
    std::vector<LParam> next(3, 0);
    for (const Message& m : log.of(MSG_A)) {
        EXPECT_EQ(m.lparam, next[m.wparam]) << "sender " << m.wparam;
        next[m.wparam] = m.lparam + 1;
    }
    // The test expects a post to this unknown handle to be refused.
    EXPECT_FALSE(post_message(Handle(0xFFFFFF), MSG_A));
}

TEST_F(WindowMessages, SendFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
    std::atomic<std::thread::id> handler_thread{};
    // The reply encodes both arguments as wp*1000+lp, so (1,2) gives 1002 and (7,5) gives 7005. A
    // reply meant for another call would show up as a wrong number.
    const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m != MSG_A) return default_proc(h, m, wp, lp);
        handler_thread = std::this_thread::get_id();
        return LResult(wp) * 1000 + lp;
    });
    // A send on the owner thread is a direct call.
    EXPECT_EQ(send_message(w, MSG_A, 1, 2), 1002);

    // -1 is a sentinel. The handler's replies here are never negative, so the wait below ends only
    // once the send has returned.
    std::atomic<LResult> result{-1};
    std::thread sender([&] { result = send_message(w, MSG_A, 7, 5); });
    // The cross-thread send completes only while the owner pumps here.
    ASSERT_TRUE(run_until([&] { return result.load() != -1; }, 10s));
    sender.join();
    EXPECT_EQ(result.load(), 7005);
    EXPECT_EQ(handler_thread.load(), std::this_thread::get_id());
}

TEST_F(WindowMessages, SendReachesAnOwnerInsideANestedModalLoop) {
    // Only modal_entered is read by the worker thread. The other two flags are touched solely on
    // the owner thread, because MSG_B is dispatched there too.
    std::atomic<bool> modal_entered{false};
    bool dialog_done = false;
    bool modal_returned = false;
    const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == MSG_A) {  // opens the "dialog"
            modal_entered = true;
            // The outer wait below ends only after this nested loop has returned true, which it
            // must do once dialog_done is set.
            modal_returned = run_modal_loop([&] { return dialog_done; });
            return 0;
        }
        if (m == MSG_B) {  // from the worker, while the dialog runs
            dialog_done = true;
            return 42;
        }
        return default_proc(h, m, wp, lp);
    });
    std::atomic<LResult> result{-1};
    std::thread worker([&] {
        while (!modal_entered) std::this_thread::yield();
        result = send_message(w, MSG_B);
    });
    // Posted, not sent, so the handler and its modal loop run from within the outer run_until.
    post_message(w, MSG_A);
    ASSERT_TRUE(run_until([&] { return modal_returned; }, 10s));
    worker.join();
    // The reply 42 shows that the nested loop dispatched the send and passed the handler's result
    // back to the worker.
    EXPECT_EQ(result.load(), 42);
}

TEST_F(WindowMessages, NestedLoopsEndOnQuitAndPassItOn) {
    const Handle w = make_window(0, {0, 0, 10, 10});
    // A message queued ahead of the quit, so the loops have something else to handle first.
    post_message(w, MSG_A);
    post_quit_message(3);
    // The predicate never holds, so only the quit can end this loop, and the loop then returns
    // false.
    EXPECT_FALSE(run_modal_loop([] { return false; }));
    EXPECT_FALSE(run_until([] { return false; }, 60s));  // ends at once, leaving the quit
    // run_for also ends at once, because the quit is still pending.
    run_for(60s);
    Message m;
    // The quit has outlived both nested loops and is taken here: get_message returns false and
    // carries the code 3 in wparam.
    EXPECT_FALSE(get_message(m));
    EXPECT_EQ(m.wparam, 3u);
}

TEST_F(WindowMessages, SendWaitsForASleepingOwnerUntilItPumps) {
    std::atomic<bool> handled{false};
    const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == MSG_A) handled = true;
        return default_proc(h, m, wp, lp);
    });
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        send_message(w, MSG_A);
        returned = true;
    });
    // The owner does other work without pumping: the send must not complete meanwhile.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load());
    // Neither flag may be set yet, because no pumping has happened.
    EXPECT_FALSE(handled.load());

    // Pumping now lets the queued send run and return.
    ASSERT_TRUE(run_until([&] { return returned.load(); }, 10s));
    sender.join();
    EXPECT_TRUE(handled.load());
}

TEST_F(WindowMessages, SendTimeoutGivesUpOnAThreadThatDoesNotPump) {
    // The window is created on the owner thread, so that thread, and not the test thread, is the
    // one that must pump.
    std::atomic<Handle> w{0};
    std::atomic<bool> release{false};
    std::atomic<int> handled{0};
    std::thread owner([&] {
        w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
            if (m == MSG_A) ++handled;
            return default_proc(h, m, wp, lp);
        });
        while (!release) std::this_thread::sleep_for(1ms);
        // Once released, the owner drains its queue. handled must stay 0, which shows that the
        // timed-out send was withdrawn rather than left queued.
        pump_pending();
    });
    while (!w) std::this_thread::yield();
    // r starts at 99, so the check below shows the timeout wrote 0.
    LResult r = 99;
    EXPECT_FALSE(send_message_timeout(w, MSG_A, 0, 0, 20ms, &r));
    EXPECT_EQ(r, 0);
    release = true;
    owner.join();
    EXPECT_EQ(handled.load(), 0) << "a send that timed out must not run later";
}

TEST_F(WindowMessages, MutualSendsBetweenTwoThreadsDoNotDeadlock) {
    // Thread B's handler sends back to A's window while A waits in its own send to B.
    const Handle a = make_window(0, {0, 0, 10, 10}, [](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        // A's handler answers MSG_B with wp+1.
        return m == MSG_B ? LResult(wp) + 1 : default_proc(h, m, wp, lp);
    });
    std::atomic<Handle> b{0};
    std::atomic<bool> stop{false};
    std::thread tb([&] {
        b = make_window(0, {0, 0, 10, 10}, [a](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
            // When B gets MSG_A, it sends back to A and doubles the reply. The test thread, still
            // waiting in its own send to B, must therefore service this inbound send.
            return m == MSG_A ? send_message(a, MSG_B, wp * 10) * 2 : default_proc(h, m, wp, lp);
        });
        // tb pumps its window until stop is set, or for 10s at most.
        run_until([&] { return stop.load(); }, 10s);
    });
    while (!b) std::this_thread::yield();
    EXPECT_EQ(send_message(b, MSG_A, 4), 82);  // (4*10 + 1) * 2
    stop = true;
    // This gives tb's loop a message to handle, so it can see stop without waiting out the 10s
    // limit.
    post_message(b, WM_NULL);
    tb.join();
}

TEST_F(WindowMessages, AWorkerChangingAWindowDoesNotWaitForTheWindowThread) {
    Log log;
    const Handle top = make_window(0, {0, 0, 50, 50}, logging(log));
    const Handle button = make_window(top, {0, 0, 10, 10}, logging(log));
    // Creation messages are pumped and then cleared, so the counts below cover only the worker's
    // changes.
    pump_pending();
    log.clear();
    // The window thread is busy (here: joining the worker) and does not pump meanwhile.
    std::thread([&] {
        // Each call has to return without the window thread. That thread is blocked in join, so a
        // call that waited for it would never finish.
        EXPECT_TRUE(enable_window(button, false));
        EXPECT_TRUE(show_window(button, false));
        EXPECT_TRUE(set_window_text(button, "Talk"));
        EXPECT_TRUE(move_window(button, {5, 5, 30, 25}));
        EXPECT_TRUE(invalidate(top));
        set_focus(button);
    }).join();
    // No notification has run yet; they are waiting for the owner to pump.
    EXPECT_EQ(log.count(WM_ENABLE), 0u);
    pump_pending();
    // After pumping, each change has produced exactly one notification, and the move has produced
    // both WM_MOVE and WM_SIZE.
    for (uint32_t id : {WM_ENABLE, WM_SHOWWINDOW, WM_SETTEXT, WM_MOVE, WM_SIZE, WM_SETFOCUS})
        EXPECT_EQ(log.of(id).size(), 1u) << id;
    for (const Message& m : log.of(WM_SETFOCUS)) EXPECT_EQ(m.window, button);
    // The new rect {5,5,30,25} is 30-5 = 25 wide, and WM_SIZE carries that width.
    EXPECT_EQ(get_x_lparam(log.of(WM_SIZE)[0].lparam), 25);
    EXPECT_FALSE(is_window_enabled(button));
    EXPECT_EQ(get_window_text(button), "Talk");
}

TEST_F(WindowMessages, PendingSendReturnsZeroWhenTheWindowIsDestroyed) {
    std::atomic<int> handled{0};
    const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == MSG_A) ++handled;
        // The handler answers MSG_A with 5, so a result of 0 can only mean the send was abandoned.
        return m == MSG_A ? 5 : default_proc(h, m, wp, lp);
    });
    std::atomic<LResult> result{-1};
    std::thread sender([&] { result = send_message(w, MSG_A); });
    std::this_thread::sleep_for(50ms);  // let the send queue up; either way it must come back with 0
    // The window is destroyed on the owner thread while the send is queued or about to be.
    EXPECT_TRUE(destroy_window(w));
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(handled.load(), 0);
    // After destruction, a send answers 0 and a post is refused.
    EXPECT_EQ(send_message(w, MSG_A), 0);
    EXPECT_FALSE(post_message(w, MSG_A));
}

TEST_F(WindowMessages, PendingSendReturnsZeroWhenTheOwnerThreadEnds) {
    std::atomic<Handle> w{0};
    std::atomic<bool> finish{false};
    std::thread owner([&] {
        // Every message is answered with 5, so the sender's 0 can only come from its send being
        // dropped.
        w = make_window(0, {0, 0, 10, 10}, [](Handle, uint32_t, WParam, LParam) -> LResult { return 5; });
        while (!finish) std::this_thread::sleep_for(1ms);
        // Ends without destroying its window or pumping.
    });
    while (!w) std::this_thread::yield();
    std::atomic<LResult> result{-1};
    std::thread sender([&] { result = send_message(w, MSG_A); });
    std::this_thread::sleep_for(50ms);
    finish = true;
    // The owner thread ends without pumping. Its pending send must be released, and its window
    // must no longer exist.
    owner.join();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(is_window(w));
}

TEST_F(WindowMessages, DestroyNotifiesParentBeforeChildrenAndDropsQueuedMessages) {
    std::vector<std::pair<Handle, uint32_t>> order;
    auto rec = [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        // Only the destruction messages and MSG_A are recorded.
        if (m == WM_DESTROY || m == WM_NCDESTROY || m == MSG_A) order.emplace_back(h, m);
        return default_proc(h, m, wp, lp);
    };
    const Handle top = make_window(0, {0, 0, 50, 50}, rec);
    const Handle child = make_window(top, {5, 5, 20, 20}, rec);
    const Handle grandchild = make_window(child, {1, 1, 5, 5}, rec);
    // A message is queued for the grandchild before the tree is destroyed. Because expected has no
    // MSG_A entry, the pump afterwards must not deliver it.
    post_message(grandchild, MSG_A);
    EXPECT_TRUE(destroy_window(top));
    pump_pending();
    // WM_DESTROY goes from the top down and WM_NCDESTROY from the bottom up.
    const std::vector<std::pair<Handle, uint32_t>> expected{
        {top, WM_DESTROY},        {child, WM_DESTROY},   {grandchild, WM_DESTROY},
        {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(is_window(child));
    EXPECT_FALSE(is_window(grandchild));
}

TEST_F(WindowMessages, ChildOfAnotherThreadsWindowIsRefused) {
    const Handle top = make_window(0, {0, 0, 50, 50});
    // child starts at 1, so the check below proves make_window itself returned 0.
    std::atomic<Handle> child{1};
    // top belongs to the test thread, so creating a child of it from this other thread is refused.
    std::thread other([&] { child = make_window(top, {0, 0, 5, 5}); });
    other.join();
    EXPECT_EQ(child.load(), 0u);
    // destroyed starts true for the same reason; a destroy attempted from another thread must
    // return false.
    std::atomic<bool> destroyed{true};
    std::thread([&] { destroyed = destroy_window(top); }).join();
    EXPECT_FALSE(destroyed.load());
    EXPECT_TRUE(is_window(top));
}

TEST_F(WindowMessages, CreateRefusedByTheHandlerYieldsNoWindow) {
    Handle seen = 0;
    const Handle w = make_window(0, {0, 0, 10, 10}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_CREATE) {
            seen = h;
            // Returning -1 from WM_CREATE refuses the creation.
            return -1;
        }
        return default_proc(h, m, wp, lp);
    });
    EXPECT_EQ(w, 0u);
    // The handler did see a real handle during WM_CREATE, and that handle names no window once
    // creation has been refused.
    EXPECT_NE(seen, 0u);
    EXPECT_FALSE(is_window(seen));
}

// A Window subclass that counts WM_CREATE and MSG_A, and records handle() during WM_CREATE to show
// that the handle is already set by then.
class Counter : public Window {
public:
    int created = 0, user = 0;
    Handle seen_in_create = 0;

protected:
    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        if (msg == WM_CREATE) {
            ++created;
            seen_in_create = handle();
        }
        // Returns the new count, so the first MSG_A send answers 1.
        if (msg == MSG_A) return ++user;
        return Window::on_message(msg, wp, lp);
    }
};

TEST_F(WindowMessages, WindowObjectRoutesToItsVirtualAndForgetsItsHandleWhenDestroyed) {
    Counter c;
    WindowSpec spec;
    spec.rect = {0, 0, 10, 10};
    ASSERT_TRUE(c.create(spec));
    const Handle h = c.handle();
    EXPECT_EQ(c.created, 1);
    EXPECT_EQ(c.seen_in_create, h);
    EXPECT_EQ(send_message(h, MSG_A), 1);
    post_message(h, WM_CLOSE);  // default handling destroys it
    pump_pending();
    EXPECT_FALSE(is_window(h));
    // Once destroyed, the object's handle reads 0.
    EXPECT_EQ(c.handle(), 0u);
}

TEST_F(WindowMessages, SubclassedHandlerCanChainToThePreviousOne) {
    const Handle w = make_window(0, {0, 0, 10, 10}, [](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        return m == MSG_A ? 10 : default_proc(h, m, wp, lp);
    });
    // previous is declared before the new handler captures it by reference, so the new handler
    // calls whatever set_handler returns, namely the handler it replaced.
    Handler previous;
    previous = set_handler(w, [&previous](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        return m == MSG_A ? previous(h, m, wp, lp) + 1 : previous(h, m, wp, lp);
    });
    // The old handler answers 10, and the new one adds 1.
    EXPECT_EQ(send_message(w, MSG_A), 11);
}

}  // namespace
}  // namespace cam::win::test

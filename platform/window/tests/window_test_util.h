/*
 * Gives each windowing test a fresh headless backend through WindowTest, which starts it in SetUp
 * and, in TearDown, drops any test clock before shutting the backend down. Log gathers messages
 * under a mutex, so handlers running on any thread can add to it while the test thread reads.
 * logging wraps a handler so that every message is recorded first and then passed to the inner
 * handler, or to default_proc when there is none. make_window writes parent, rect and handler into
 * a WindowSpec and creates the window from it.
 */
#pragma once
// Shared fixture of the windowing tests: a fresh headless backend per test.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/window/window.h"

namespace cam::win::test {

using namespace std::chrono_literals;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(init(BackendKind::Headless)); }
    void TearDown() override {
        // The global clock is reset before shutdown, because WindowTimers installs a clock that
        // lives in its fixture.
        set_clock(nullptr);
        shutdown();
    }
};

// Records the messages a window gets (thread-safe), answering with a function of the caller's.
struct Log {
    std::mutex mu;
    std::vector<Message> msgs;
    void add(const Message& m) {
        std::lock_guard lk(mu);
        msgs.push_back(m);
    }
    // Returns a copy, so callers can iterate over it while handlers keep adding.
    std::vector<Message> of(uint32_t id) {
        std::lock_guard lk(mu);
        std::vector<Message> out;
        for (const auto& m : msgs)
            if (m.id == id) out.push_back(m);
        return out;
    }
    size_t count(uint32_t id) { return of(id).size(); }
    void clear() {
        std::lock_guard lk(mu);
        msgs.clear();
    }
};

inline Handler logging(Log& log, Handler inner = nullptr) {
    // log is captured by reference and must outlive the window.
    return [&log, inner](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        log.add({h, msg, wp, lp});
        if (inner) return inner(h, msg, wp, lp);
        return default_proc(h, msg, wp, lp);
    };
}

inline Handle make_window(Handle parent, gfx::Rect r, Handler h = nullptr, WindowSpec extra = {}) {
    // Parent, rect and handler replace whatever extra holds.
    extra.parent = parent;
    extra.rect = r;
    extra.handler = std::move(h);
    return create_window(extra);
}

}  // namespace cam::win::test

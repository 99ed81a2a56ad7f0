// Costs of the window thread's basic operations: a cross-thread send's round trip, posting and
// dispatching, and a coalesced repaint.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/window/window.h"

using namespace cam;
using namespace cam::win;

namespace {

// A private message number. The Owner's handler answers it with wparam + 1.
constexpr uint32_t MSG = WM_USER + 1;

WindowSpec spec(Handle parent, gfx::Rect rect, Handler handler = nullptr, std::optional<gfx::Color> background = {}) {
    WindowSpec s;
    s.parent = parent;
    s.rect = rect;
    s.handler = std::move(handler);
    s.background = background;
    return s;
}

// A window thread that pumps until told to stop.
struct Owner {
    // Written by the owner thread after create_window(). The constructor spins on it, so no
    // benchmark sends to handle 0.
    std::atomic<Handle> window{0};
    std::atomic<bool> stop{false};
    // Declared after window and stop, so both are initialised before the thread starts and reads
    // them.
    std::thread thread{[this] {
        window = create_window(spec(0, {0, 0, 10, 10}, [](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
            return m == MSG ? LResult(wp) + 1 : default_proc(h, m, wp, lp);
        }));
        run_until([this] { return stop.load(); }, std::chrono::hours(1));
        destroy_window(window);
    }};
    Owner() {
        while (!window) std::this_thread::yield();
    }
    ~Owner() {
        stop = true;
        // Wakes the owner's run_until() so that it sees stop. The owner then destroys its window
        // on its own thread before join() returns.
        post_message(window, WM_NULL);
        thread.join();
    }
};

void BM_SendAcrossThreads(benchmark::State& state) {
    init(BackendKind::Headless);
    Owner owner;
    WParam i = 0;
    // Each iteration is one blocking round trip to the other thread. The handler's i + 1 reply is
    // kept from being optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(send_message(owner.window, MSG, i++));
}
BENCHMARK(BM_SendAcrossThreads);

void BM_PostAndDispatch(benchmark::State& state) {
    init(BackendKind::Headless);
    const Handle w = create_window(spec(0, {0, 0, 10, 10}));
    for (auto _ : state) {
        // 100 posts and then one pump that dispatches them, so each iteration counts as 100 items.
        for (int i = 0; i < 100; ++i) post_message(w, MSG, WParam(i));
        benchmark::DoNotOptimize(pump_pending());
    }
    state.SetItemsProcessed(state.iterations() * 100);
    destroy_window(w);
}
BENCHMARK(BM_PostAndDispatch);

void BM_InvalidateAndPaint640x480(benchmark::State& state) {
    init(BackendKind::Headless);
    const Handle top = create_window(spec(0, {0, 0, 640, 480}, nullptr, 0x808080));
    for (int i = 0; i < 4; ++i) create_window(spec(top, gfx::Rect::from_xywh(i * 150, 10, 140, 400), nullptr, 0x404040));
    for (auto _ : state) {
        // Sixteen 40-pixel strips cover the full 640 width, so the whole client area is
        // invalidated piece by piece before one pump_pending().
        for (int i = 0; i < 16; ++i) invalidate(top, gfx::Rect::from_xywh(i * 40, 0, 40, 480));
        pump_pending();
    }
    destroy_window(top);
}
BENCHMARK(BM_InvalidateAndPaint640x480);

}  // namespace

BENCHMARK_MAIN();

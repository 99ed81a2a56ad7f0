// Stretching a camera frame onto the display: the viewer draws 640x480 frames at display size
// up to 60 times a second (most often at the picture's own size), and shrinks large frames into
// small controls.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/gfx/gfx.h"

namespace {

using namespace cam::gfx;

std::unique_ptr<Bitmap> frame(int w, int h) {
    auto b = Bitmap::create(w, h, 24);
    for (int y = 0; y < h; ++y) {
        auto row = b->scanline(y);
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + size_t(y) * 13);
    }
    return b;
}

void stretch(benchmark::State& state, int sw, int sh, int dw, int dh, ScaleMode mode) {
    auto src = frame(sw, sh);
    Surface dst(dw, dh);
    Painter p(dst);
    double ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        p.stretch_bitmap({0, 0, dw, dh}, *src, src->bounds(), mode);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // Wall-clock milliseconds per frame (the Time column shows the same in ms).
    state.counters["ms_per_frame"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(stretch, same_size_640x480_nearest, 640, 480, 640, 480, ScaleMode::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stretch, same_size_1280x960_nearest, 1280, 960, 1280, 960, ScaleMode::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stretch, enlarge_640x480_to_1280x960_nearest, 640, 480, 1280, 960, ScaleMode::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stretch, enlarge_640x480_to_1280x960_halftone, 640, 480, 1280, 960, ScaleMode::Halftone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stretch, shrink_1280x960_to_640x480_nearest, 1280, 960, 640, 480, ScaleMode::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stretch, shrink_1280x960_to_640x480_halftone, 1280, 960, 640, 480, ScaleMode::Halftone)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

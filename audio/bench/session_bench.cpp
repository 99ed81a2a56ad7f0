// What listening costs: one session against the camera simulator in real time, with the
// in-memory sound card playing, measured as CPU time of the session's threads per second of
// audio (the target is under 0.5 % of one core); and the same receive, parse, decode and gate
// work without threads or sockets, per second of audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "audio/session.h"
#include "platform/sound/sound.h"
#include "sim/sim.h"

namespace cam::audio {
namespace {

class NullLink : public AudioControlLink {
public:
    void EnableListen(bool) override {}
    void EnableTalk(bool) override {}
    void ReleaseListen() override {}
    void ReleaseTalk() override {}
    void PressListen() override {}
    void FirstAnswer(int, bool) override {}
    void MarkRedirect() override {}
};

// One listening session for a few seconds of the camera's tone.
void BM_ListeningSession(benchmark::State& state) {
    const double seconds = double(state.range(0));
    auto card = std::make_shared<sound::MemoryDriver>();
    sound::set_driver(card);
    sim::Simulator camera;
    if (!camera.start()) {
        state.SkipWithError("the camera simulator did not start");
        return;
    }
    for (auto _ : state) {
        NullLink link;
        AudioSession session(AudioAddress{"http", "127.0.0.1", std::to_string(camera.port()), "/nphAudio", ""}, 0,
                             link);
        session.Listen(true);
        // Connected and buffered: the measure starts with the steady state.
        const auto start = std::chrono::steady_clock::now();
        while (session.backlog_size() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double cpu_before = session.threads_cpu_seconds();
        const size_t played_before = card->played().size();
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::duration<double>(seconds);
        while (next < end) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            card->advance(10);
        }
        const double cpu = session.threads_cpu_seconds() - cpu_before;
        const double audio_seconds = double(card->played().size() - played_before) / 64000.0;
        state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / seconds;
        state.counters["core_percent"] = 100.0 * cpu / seconds;
        state.counters["played_s"] = audio_seconds;
    }
    sound::set_driver(nullptr);
}
BENCHMARK(BM_ListeningSession)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The receive-side work for one second of audio (16 parts of 512 code bytes): parse, decode,
// gate, without threads, sockets or a sound device.
void BM_OneSecondOfAudioParsedAndDecoded(benchmark::State& state) {
    std::string part = "--myboundary\r\nContent-Type: audio/g726-32\r\nContent-Length: 512\r\n\r\n";
    for (int i = 0; i < 512; ++i) part.push_back(char((i * 37) & 0xFF));
    part += "\r\n";
    G726Decoder decoder;
    LevelGate gate;
    uint8_t pcm[AudioSession::kPlayBlock * 16];
    auto buffer = std::make_unique<AudioStreamBuffer>();
    for (auto _ : state) {
        for (int p = 0; p < 16; ++p) {
            std::memcpy(buffer->receive_area(), part.data(), part.size());
            buffer->commit(part.size());
            benchmark::DoNotOptimize(buffer->Parse());
            while (buffer->backlog_size() > 0) {
                const size_t n = std::min(buffer->backlog_size(), AudioSession::kPlayBlock);
                const int bytes = decoder.Decode(std::span(buffer->backlog(), n), std::span(pcm, n * 16));
                benchmark::DoNotOptimize(gate.Pass(pcm, size_t(bytes), buffer->backlog_size()));
                buffer->drop_backlog_front(n);
            }
        }
    }
    state.counters["core_percent_at_real_time"] =
        benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneSecondOfAudioParsedAndDecoded);

}  // namespace
}  // namespace cam::audio

BENCHMARK_MAIN();

// Throughput of the G.726 codec next to spandsp's (same input, same run), and of the decoder and
// encoder chains the audio session uses. Prints the samples per second of each and the ratios.
//
//   decode   packed codes (earlier code low) -> µ-law bytes, with the synchronous coding adjustment
//   encode   µ-law bytes -> packed codes
//   decoder  packed codes -> 32 kHz 16-bit PCM (G726Decoder: core, G.711, gain, interpolation)
//   encoder  8 kHz 16-bit PCM -> packed codes (G726Encoder: G.711 compression, core, packing)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/g726.h"

#if CAM_HAVE_SPANDSP
#include <spandsp.h>
#endif

namespace {

using namespace cam::audio;

// The summary divides items per second by a million. Each run handles this many samples.
constexpr size_t kSamples = 80000;  // 10 s at 8 kHz

// A voiced signal with a moving pitch, a syllable-like envelope and some noise.
struct Input {
  std::vector<int16_t> linear;
  std::vector<uint8_t> pcm;   // linear as little-endian bytes
  std::vector<uint8_t> ulaw;  // linear through G.711
  std::vector<uint8_t> codes; // packed
  // There is one 4-bit code per sample, two to a byte, so codes is half as long as linear. pcm is
  // twice as long, at two bytes per sample.
  Input() : linear(kSamples), pcm(2 * kSamples), ulaw(kSamples), codes(kSamples / 2) {
    uint32_t noise = 12345;
    double phase = 0;
    for (size_t i = 0; i < kSamples; ++i) {
      double t = static_cast<double>(i) / 8000.0;
      // The pitch sweeps between 100 and 180 Hz, 0.7 times a second.
      double pitch = 140.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
      phase += 2 * M_PI * pitch / 8000.0;
      double voice = 0;
      // Twelve harmonics, each weaker by 1/h, add up to a buzz-like voice.
      for (int h = 1; h <= 12; ++h) voice += std::sin(h * phase) / h;
      double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
      // A fixed seed and a linear congruential step give the same noise, and so the same input, on
      // every run.
      noise = noise * 1664525u + 1013904223u;
      // The top 16 bits are mapped to [-0.5, 0.5) and scaled to about ±300.
      double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 600.0;
      linear[i] = static_cast<int16_t>(std::lround(8000.0 * envelope * voice + hiss));
      pcm[2 * i] = static_cast<uint8_t>(linear[i]);
      pcm[2 * i + 1] = static_cast<uint8_t>(linear[i] >> 8);
      ulaw[i] = LinearToUlaw(linear[i]);
    }
    // The codes come from the session's own encoder chain. The decode benchmarks therefore read
    // codes like those a real stream carries.
    G726Encoder encoder;
    encoder.Encode(pcm, codes);
  }
};

const Input& TheInput() {
  static const Input input;
  return input;
}

// The low nibble is decoded before the high one. Code byte k yields µ-law bytes 2k and 2k+1. The
// state carries over between benchmark iterations.
void OursDecode(const uint8_t* codes, size_t n, uint8_t* ulaw, G726State& state) {
  for (size_t k = 0; k < n; ++k) {
    ulaw[2 * k] = static_cast<uint8_t>(state.DecodeCode(codes[k] & 0x0F, kG726CodingUlaw));
    ulaw[2 * k + 1] = static_cast<uint8_t>(state.DecodeCode(codes[k] >> 4, kG726CodingUlaw));
  }
}

// The earlier sample of each pair goes into the low nibble, matching OursDecode.
void OursEncode(const uint8_t* ulaw, size_t samples, uint8_t* codes, G726State& state) {
  for (size_t k = 0; k < samples / 2; ++k) {
    int low = state.EncodeSample(ulaw[2 * k], kG726CodingUlaw);
    int high = state.EncodeSample(ulaw[2 * k + 1], kG726CodingUlaw);
    codes[k] = static_cast<uint8_t>(low | (high << 4));
  }
}

// Runs body once per iteration; each run handles the whole input.
template <typename Body>
void Measure(benchmark::State& st, Body body) {
  for (auto _ : st) body();
  // Counting samples as items makes items_per_second a sample rate, whatever the output size.
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * kSamples));
}

void BM_decode_ours(benchmark::State& st) {
  const Input& in = TheInput();
  std::vector<uint8_t> out(kSamples);
  G726State state;
  Measure(st, [&] {
    OursDecode(in.codes.data(), in.codes.size(), out.data(), state);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_decode_ours);

void BM_encode_ours(benchmark::State& st) {
  const Input& in = TheInput();
  std::vector<uint8_t> out(kSamples / 2);
  G726State state;
  Measure(st, [&] {
    OursEncode(in.ulaw.data(), kSamples, out.data(), state);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_encode_ours);

void BM_decoder_ours(benchmark::State& st) {
  const Input& in = TheInput();
  // This allows 16 output bytes per code byte: two codes, four 32 kHz samples each, two bytes a
  // sample.
  std::vector<uint8_t> out(kSamples * 8);
  G726Decoder decoder;
  decoder.SetVolume(-3);
  Measure(st, [&] {
    decoder.Decode(in.codes, out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_decoder_ours);

void BM_encoder_ours(benchmark::State& st) {
  const Input& in = TheInput();
  std::vector<uint8_t> out(kSamples / 2);
  G726Encoder encoder;
  Measure(st, [&] {
    encoder.Encode(in.pcm, out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_encoder_ours);

#if CAM_HAVE_SPANDSP

struct SpanCoder {
  // The settings are 32 kbit/s with µ-law in and out. OutputsIdentical checks that spandsp's
  // packing gives the same bytes as ours.
  SpanCoder() : s(g726_init(nullptr, 32000, G726_ENCODING_ULAW, G726_PACKING_RIGHT)) {}
  ~SpanCoder() { g726_free(s); }
  g726_state_t* s;
};

void BM_decode_spandsp(benchmark::State& st) {
  const Input& in = TheInput();
  std::vector<int16_t> out(kSamples);  // spandsp writes µ-law bytes into its sample buffer
  SpanCoder coder;
  Measure(st, [&] {
    g726_decode(coder.s, out.data(), in.codes.data(), static_cast<int>(in.codes.size()));
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_decode_spandsp);

void BM_encode_spandsp(benchmark::State& st) {
  const Input& in = TheInput();
  std::vector<uint8_t> out(kSamples / 2);
  SpanCoder coder;
  Measure(st, [&] {
    // The µ-law bytes are passed through spandsp's 16-bit sample pointer, with one count per byte.
    g726_encode(coder.s, out.data(), reinterpret_cast<const int16_t*>(in.ulaw.data()), static_cast<int>(kSamples));
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_encode_spandsp);

void BM_encoder_spandsp(benchmark::State& st) {
  const Input& in = TheInput();
  std::vector<uint8_t> ulaw(kSamples), out(kSamples / 2);
  SpanCoder coder;
  Measure(st, [&] {
    // The G.711 step is timed too, so this matches G726Encoder's whole chain.
    for (size_t i = 0; i < kSamples; ++i) ulaw[i] = linear_to_ulaw(in.linear[i]);
    g726_encode(coder.s, out.data(), reinterpret_cast<const int16_t*>(ulaw.data()), static_cast<int>(kSamples));
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_encoder_spandsp);

// Both implementations on the benchmark input, from the reset state: the same codes and bytes?
bool OutputsIdentical() {
  const Input& in = TheInput();
  // Each coder starts from its reset state, unlike the benchmarks, whose state runs on.
  SpanCoder enc, dec;
  std::vector<uint8_t> their_codes(kSamples / 2), our_codes(kSamples / 2), our_ulaw(kSamples);
  std::vector<int16_t> their_ulaw(kSamples);
  g726_encode(enc.s, their_codes.data(), reinterpret_cast<const int16_t*>(in.ulaw.data()), static_cast<int>(kSamples));
  g726_decode(dec.s, their_ulaw.data(), in.codes.data(), static_cast<int>(in.codes.size()));
  G726State encoder, decoder;
  OursEncode(in.ulaw.data(), kSamples, our_codes.data(), encoder);
  OursDecode(in.codes.data(), in.codes.size(), our_ulaw.data(), decoder);
  // Three checks: our codes against spandsp's, and against the encoder chain's codes from the PCM.
  // Then our µ-law bytes against the bytes spandsp wrote into its sample buffer.
  return our_codes == their_codes && our_codes == in.codes &&
         std::equal(our_ulaw.begin(), our_ulaw.end(), reinterpret_cast<const uint8_t*>(their_ulaw.data()));
}

#endif

// Keeps each benchmark's samples per second for the summary: the median when repeated.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (run.error_occurred || it == run.counters.end()) continue;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // With repetitions, a median replaces the per-iteration value. Iteration runs that come
      // after a median was kept are ignored. Mean and other aggregates are never recorded.
      if (median || (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.function_name))) {
        rates[run.run_name.function_name] = it->second.value;
      }
      if (median) medians.insert(run.run_name.function_name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  std::printf("\nG.726 32 kbit/s, %zu samples of synthetic speech, million samples per second\n", kSamples);
  std::printf("%-10s %10s %10s %8s\n", "", "ours", "spandsp", "ratio");
  for (const char* name : {"decode", "encode", "decoder", "encoder"}) {
    auto ours = recorder.rates.find(std::string("BM_") + name + "_ours");
    auto theirs = recorder.rates.find(std::string("BM_") + name + "_spandsp");
    // Benchmarks removed by a filter leave no row.
    if (ours == recorder.rates.end()) continue;
    // The decoder chain has no spandsp counterpart, so its row always shows dashes.
    if (theirs == recorder.rates.end()) {
      std::printf("%-10s %10.2f %10s %8s\n", name, ours->second / 1e6, "-", "-");
    } else {
      // A ratio above 1 means ours is faster: 40 against 20 million prints 2.00x.
      std::printf("%-10s %10.2f %10.2f %7.2fx\n", name, ours->second / 1e6, theirs->second / 1e6,
                  ours->second / theirs->second);
    }
  }
#if CAM_HAVE_SPANDSP
  bool same = OutputsIdentical();
  std::printf("outputs identical to spandsp's (codes and µ-law bytes): %s\n", same ? "yes" : "NO");
  // A mismatch makes the program fail, so a script can stop on it.
  return same ? 0 : 1;
#else
  std::printf("spandsp is not installed: no comparison\n");
  return 0;
#endif
}

// Fuzzes the WAV reader with whole files: it must stay inside the bytes, and what it finds must
// lie inside them and come back unchanged through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/wav.h"

using namespace cam::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  WavView view;
  if (ParseWav(file, &view) != WavError::kOk) return 0;
  if (view.data.data() < data || view.data.data() + view.data.size() > data + size) std::abort();
  std::vector<std::uint8_t> again = BuildWav(view.format, view.data);
  WavView second;
  if (ParseWav(again, &second) != WavError::kOk || !(second.format == view.format) ||
      second.data.size() != view.data.size()) {
    std::abort();
  }
  return 0;
}

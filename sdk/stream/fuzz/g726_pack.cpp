// RTP G.726 payloads of any length and code size: the packing conversion stays within its
// buffers and converting back gives every whole code word again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "g726_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int bits = data[0] % 7;  // 0..6: the sizes outside 2..5 must be refused
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> there(n), back(n);
  const bool ok = cam::rs::RepackG726(payload, n, bits, true, there.data());
  if (ok != (bits >= 2 && bits <= 5)) std::abort();
  if (!ok) return 0;
  if (!cam::rs::RepackG726(there.data(), n, bits, false, back.data())) std::abort();
  // Bits past the last whole code word come out as zero; the rest must match.
  const size_t whole_bits = n * 8 / static_cast<size_t>(bits) * static_cast<size_t>(bits);
  for (size_t pos = 0; pos < whole_bits; ++pos) {
    if (((payload[pos / 8] >> (pos % 8)) & 1) != ((back[pos / 8] >> (pos % 8)) & 1)) std::abort();
  }
  return 0;
}

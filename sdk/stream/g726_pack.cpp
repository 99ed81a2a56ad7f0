#include "g726_pack.h"

#include <vector>

namespace cam::rs {

bool RepackG726(const uint8_t* in, size_t count, int bits, bool lsb_first_in, uint8_t* out) {
  if (bits < 2 || bits > 5) return false;
  if (count == 0) return true;
  if (bits == 4) {  // the common case: swap the nibbles
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((in[i] << 4) | (in[i] >> 4));
    return true;
  }
  std::vector<uint8_t> src(in, in + count);  // out may alias in
  const size_t codes = count * 8 / static_cast<size_t>(bits);
  const unsigned mask = (1u << bits) - 1;
  for (size_t i = 0; i < count; ++i) out[i] = 0;
  for (size_t c = 0; c < codes; ++c) {
    unsigned word = 0;
    const size_t at = c * static_cast<size_t>(bits);
    for (int b = 0; b < bits; ++b) {  // bit b of the code word, least significant first
      const size_t pos = at + static_cast<size_t>(b);
      unsigned bit;
      if (lsb_first_in) {
        bit = (src[pos / 8] >> (pos % 8)) & 1u;
      } else {  // code word bits stream out most significant first
        const size_t msb_pos = at + static_cast<size_t>(bits - 1 - b);
        bit = (src[msb_pos / 8] >> (7 - msb_pos % 8)) & 1u;
      }
      word |= bit << b;
    }
    word &= mask;
    for (int b = 0; b < bits; ++b) {
      const unsigned bit = (word >> b) & 1u;
      if (lsb_first_in) {  // write most significant first
        const size_t pos = at + static_cast<size_t>(bits - 1 - b);
        out[pos / 8] = static_cast<uint8_t>(out[pos / 8] | (bit << (7 - pos % 8)));
      } else {
        const size_t pos = at + static_cast<size_t>(b);
        out[pos / 8] = static_cast<uint8_t>(out[pos / 8] | (bit << (pos % 8)));
      }
    }
  }
  return true;
}

}  // namespace cam::rs

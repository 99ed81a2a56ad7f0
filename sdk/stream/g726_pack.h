#pragma once
// G.726 code-word packings on RTP. "G726-xx" payloads (RFC 3551) put the first code word of each
// octet in its least significant bits; "AAL2-G726-xx" ones in its most significant bits, which is
// the order the stream decoder reads. Pure functions, any thread.
#include <cstddef>
#include <cstdint>

namespace cam::rs {

// Repacks `count` bytes of code words of `bits` bits (2 to 5) from one packing to the other
// (the conversion is its own inverse only for 2 and 4 bits, hence the direction). Whole code
// words only: bits left over at the end of the input come out as zero. `out` may equal `in`.
// Returns false (and writes nothing) for a code size outside 2..5.
bool RepackG726(const uint8_t* in, size_t count, int bits, bool lsb_first_in, uint8_t* out);

}  // namespace cam::rs

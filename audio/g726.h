// G.726 ADPCM at 32 kbit/s (4-bit codes, 8000 samples per second) with the µ-law tandem stage,
// as the camera sends and expects its audio.
//
//   G726State          the coder's adaptive state and the two core steps: DecodeCode (one code to
//                      a µ-law byte or a linear sample) and EncodeSample (one sample to a code).
//   G726Decoder        packed codes -> 16-bit PCM at 32000 samples per second: core decode to
//                      µ-law, G.711 expansion, listening gain, interpolation by four.
//   G726StreamDecoder  the MPEG-4 player's audio variant of the decoder: high nibble first, no
//                      gain, input limited to what the output can hold.
//   G726Encoder        16-bit PCM at 8000 samples per second -> packed codes, through µ-law.
//
// Code stream layout: two codes per byte, the earlier sample in the low nibble (bits 0-3), the
// later in the high nibble; bytes in time order. Every object here is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cam::audio {

// Coding selectors of the core steps: what goes in (EncodeSample) or comes out (DecodeCode).
inline constexpr int kG726CodingUlaw = 1;    // a µ-law byte, 0x00-0xFF
inline constexpr int kG726CodingLinear = 3;  // a 16-bit linear sample

// G.711 µ-law expansion (byte -> 16-bit linear, -32124..32124) and compression.
int UlawToLinear(uint8_t ulaw);
uint8_t LinearToUlaw(int pcm);

// The coder's state variables, named as the standard names them. One per direction.
struct G726State {
  int32_t yl = 34816;  // locked (slow) quantizer scale factor
  int16_t yu = 544;    // unlocked (fast) quantizer scale factor
  int16_t dms = 0;     // short-term average of F(I)
  int16_t dml = 0;     // long-term average of F(I)
  int16_t ap = 0;      // speed-control parameter
  int16_t a[2] = {0, 0};                     // pole predictor coefficients
  int16_t b[6] = {0, 0, 0, 0, 0, 0};         // zero predictor coefficients
  int16_t pk[2] = {0, 0};                    // signs of the last two partial reconstructed signals
  int16_t dq[6] = {32, 32, 32, 32, 32, 32};  // last six quantized differences, floating format
  int16_t sr[2] = {32, 32};                  // last two reconstructed signals, floating format
  int8_t td = 0;                             // tone detector flag

  // One 4-bit code (low four bits used) -> a µ-law byte (kG726CodingUlaw, with the synchronous
  // coding adjustment) or the reconstructed signal shifted left by 2 (kG726CodingLinear).
  // Any other selector: -1, "unsupport decode type\n" on stderr, the state untouched.
  int DecodeCode(int code, int out_coding);

  // One sample -> its 4-bit code. The sample is a µ-law byte (kG726CodingUlaw) or a 16-bit linear
  // sample (kG726CodingLinear). Any other selector: -1, the state untouched.
  int EncodeSample(int sample, int in_coding);
};

// The four-phase low-pass filter that takes 8000 to 32000 samples per second: each input sample
// is fed four times; the fourth call (phase 0) takes it into the history.
class G726Interpolator {
 public:
  // One call: advances the phase and returns the filter output, -32767..32767. The sample is
  // taken as 16-bit (clipped to -32768..32767).
  int Step(int sample);
  // The four calls for one input sample.
  void Run4(int sample, int16_t out[4]);

 private:
  int16_t history_[18] = {};  // the last 18 input samples, newest first
  int phase_ = 0;
};

// The listening gain: the sample times `gain` in floating point; below -32768 gives -32768,
// above 32767 gives 32767, otherwise truncated toward zero (0 times an infinite gain gives 0).
int ApplyGain(int sample, float gain);

class G726Decoder {
 public:
  // Decodes every code byte into 16 bytes (four 16-bit little-endian samples per code).
  // Returns codes.size() * 16, or -1 (nothing written) when `out` is smaller than that.
  int Decode(std::span<const uint8_t> codes, std::span<uint8_t> out);
  // gain = 10^(db / 20), stored as float. Returns 0.
  int SetVolume(int db);
  // SetVolume(-80).
  int Mute();

  float gain() const { return gain_; }

 private:
  friend class G726StreamDecoder;
  template <bool kHighNibbleFirst, bool kGain>
  void DecodeBytes(const uint8_t* codes, size_t n, uint8_t* out);

  G726State state_;
  float gain_ = 1.0f;
  G726Interpolator interpolator_;
};

class G726StreamDecoder {
 public:
  // Decodes n = min(*in_count, *out_capacity / 16) bytes, high nibble first, without gain;
  // writes back *in_count = n (bytes consumed) and *out_capacity = n * 16 (bytes produced).
  // Always 0.
  int Decode(const uint8_t* in, uint32_t* in_count, uint8_t* out, uint32_t* out_capacity);

 private:
  G726Decoder decoder_;
};

class G726Encoder {
 public:
  // Encodes the 16-bit little-endian samples of `pcm` (a trailing odd byte is ignored).
  // Returns the complete code bytes written, pcm.size() / 4; with an odd sample count the last
  // code goes into the low nibble of one more byte, written but not counted. `out` must hold
  // (samples + 1) / 2 bytes, otherwise -1 and nothing is written.
  int Encode(std::span<const uint8_t> pcm, std::span<uint8_t> out);

 private:
  G726State state_;
};

}  // namespace cam::audio

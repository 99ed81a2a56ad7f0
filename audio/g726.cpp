// G.726 at 32 kbit/s: the adaptive predictor, quantizer and scale-factor adaptation of the
// standard, computed in the standard's integer word widths (16-bit two's complement where the
// standard says so), so that every output is bit for bit the standard's.
//
// The blocks are named as the standard names them (FMULT, ACCUM, MIX, QUAN, RECONST, ADDB,
// FLOATA, FLOATB, UPA1, UPA2, UPB, LIMC, TRANS, TONE, FILTA, FILTB, SYNC). Table searches whose
// result is a bit count are done by counting bits; a compile-time check over every input proves
// each equal to the search over the standard's table.
#include "audio/g726.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The eight FMULTs of the predictor run side by side in SSE2 (every x86-64 has it); elsewhere,
// or built with CAM_G726_NO_SIMD (the tests check both), one after the other.
#if defined(__SSE2__) && !defined(CAM_G726_NO_SIMD)
#define CAM_G726_SSE2 1
#include <emmintrin.h>
#endif

namespace cam::audio {
namespace {

// ---- Exponent of a magnitude ------------------------------------------------------------------

// The power-of-two table: the exponent of a magnitude is the number of entries not above it.
constexpr int16_t kPower2[15] = {1,     2,     4,     8,     16,     32,     64,    128,
                                 256,   512,   1024,  2048,  4096,   8192,   16384};

constexpr int Power2Search(int value) {
  int i = 0;
  while (i < 15 && value >= kPower2[i]) ++i;
  return i;
}

// Power2Search by counting bits.
constexpr int Exponent(int value) {
  return value <= 0 ? 0 : std::min(15, static_cast<int>(std::bit_width(static_cast<unsigned>(value))));
}

constexpr bool ExponentMatchesPower2() {
  for (int v = -2; v <= 0x10000; ++v) {
    if (Exponent(v) != Power2Search(v)) return false;
  }
  return true;
}
static_assert(ExponentMatchesPower2());

// ---- G.711 µ-law ------------------------------------------------------------------------------

constexpr int kUlawBias = 132;

constexpr int ExpandUlaw(uint8_t ulaw) {
  int u = ~ulaw & 0xFF;
  int magnitude = (((u & 0x0F) << 3) + kUlawBias) << ((u >> 4) & 0x07);
  return (u & 0x80) ? kUlawBias - magnitude : magnitude - kUlawBias;
}

constexpr auto kUlawToLinear = [] {
  std::array<int16_t, 256> table{};
  for (int u = 0; u < 256; ++u) table[u] = static_cast<int16_t>(ExpandUlaw(static_cast<uint8_t>(u)));
  return table;
}();

// The µ-law segment end table: the segment of a biased magnitude is the first entry not below it.
constexpr int16_t kSegEnd[8] = {0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF};

constexpr int SegEndSearch(int magnitude) {
  int seg = 0;
  while (seg < 8 && magnitude > kSegEnd[seg]) ++seg;
  return seg;
}

// SegEndSearch by counting bits (8 stands for "beyond the last segment").
constexpr int Segment(int magnitude) {
  int bits = static_cast<int>(std::bit_width(static_cast<unsigned>(magnitude)));
  return std::clamp(bits - 8, 0, 8);
}

// Checked up to past the last segment end; beyond it both give 8.
constexpr bool SegmentMatchesSegEnd() {
  for (int m = 0; m <= 0x8100; ++m) {
    if (Segment(m) != SegEndSearch(m)) return false;
  }
  return true;
}
static_assert(SegmentMatchesSegEnd());

constexpr uint8_t CompressUlaw(int pcm) {
  int magnitude = pcm < 0 ? kUlawBias - pcm : pcm + kUlawBias;
  int mask = pcm < 0 ? 0x7F : 0xFF;
  int seg = Segment(magnitude);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((magnitude >> (seg + 3)) & 0x0F)) ^ mask);
}

// ---- The adaptive predictor -------------------------------------------------------------------

// FMULT: a predictor coefficient (an: the 16-bit coefficient shifted right by 2) times a signal
// in the floating format (srn: sign, 4-bit exponent, 6-bit mantissa). Written without branches:
// the mantissa is normalised in one shift pair, and the product's shift, left or right by the sum
// of the exponents, is one right shift of the mantissa placed 32 bits up.
inline int Fmult(int an, int srn) {
  int anmag = an > 0 ? an : ((-an) & 0x1FFF);
  int anbits = static_cast<int>(std::bit_width(static_cast<unsigned>(anmag)));  // = Exponent(anmag), at most 13
  int anmant = anmag == 0 ? 32 : (anmag << 6) >> anbits;
  int wanexp = anbits - 6 + ((srn >> 6) & 0x0F) - 13;  // -19 ... 9
  int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
  int retval = static_cast<int>(((static_cast<uint64_t>(wanmant) << 32) >> (32 - wanexp)) & 0x7FFF);
  int negative = (an ^ srn) >> 31;  // 0 or -1
  return (retval ^ negative) - negative;
}

// ACCUM: the zero-predictor estimate (sezi) and the full signal estimate (sei), 16-bit.
struct Estimate {
  int16_t sezi;
  int16_t sei;
};

#if CAM_G726_SSE2

// The same products in 16-bit lanes: a0 a1 b0 ... b5 against sr0 sr1 dq0 ... dq5. Magnitudes
// are normalised, and the product shifted, through exact float conversions: the exponent field of
// float(anmag) gives its bit count and the top of its mantissa field the 6-bit mantissa; the
// product's shift is a multiplication by the float 2^wanexp, then truncation.
inline Estimate Predict(const G726State& s) {
  static_assert(offsetof(G726State, b) == offsetof(G726State, a) + sizeof(s.a));
  static_assert(offsetof(G726State, sr) == offsetof(G726State, dq) + sizeof(s.dq));
  const __m128i zero = _mm_setzero_si128();
  const __m128i an = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.a)), 2);
  const __m128i srn =  // dq0 ... dq5 sr0 sr1 rotated to sr0 sr1 dq0 ... dq5
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.dq)), _MM_SHUFFLE(2, 1, 0, 3));

  __m128i positive = _mm_cmpgt_epi16(an, zero);
  __m128i negated = _mm_and_si128(_mm_sub_epi16(zero, an), _mm_set1_epi16(0x1FFF));
  __m128i anmag = _mm_or_si128(_mm_and_si128(positive, an), _mm_andnot_si128(positive, negated));
  // float(anmag) >> 18: the exponent field (bit count + 126, or 0 for 0) above 5 mantissa bits.
  __m128i top = _mm_packs_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(anmag, zero))), 18),
                                _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(anmag, zero))), 18));
  __m128i anmant = _mm_or_si128(_mm_and_si128(top, _mm_set1_epi16(31)), _mm_set1_epi16(32));
  __m128i anexp = _mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(top, 5), _mm_set1_epi16(132)), _mm_set1_epi16(-6));
  __m128i srnexp = _mm_and_si128(_mm_srli_epi16(srn, 6), _mm_set1_epi16(15));
  __m128i wanexp = _mm_add_epi16(anexp, _mm_sub_epi16(srnexp, _mm_set1_epi16(13)));
  __m128i wanmant = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(anmant, _mm_and_si128(srn, _mm_set1_epi16(0x3F))), _mm_set1_epi16(0x30)), 4);

  auto shifted = [&](__m128i mant32, __m128i exp32) {  // (mant × 2^exp) truncated, & 0x7FFF
    __m128 power = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(exp32, _mm_set1_epi32(127)), 23));
    __m128i value = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(mant32), power));
    return _mm_and_si128(value, _mm_set1_epi32(0x7FFF));
  };
  __m128i retval = _mm_packs_epi32(
      shifted(_mm_unpacklo_epi16(wanmant, zero), _mm_srai_epi32(_mm_unpacklo_epi16(wanexp, wanexp), 16)),
      shifted(_mm_unpackhi_epi16(wanmant, zero), _mm_srai_epi32(_mm_unpackhi_epi16(wanexp, wanexp), 16)));
  __m128i negative = _mm_srai_epi16(_mm_xor_si128(an, srn), 15);
  __m128i product = _mm_sub_epi16(_mm_xor_si128(retval, negative), negative);

  __m128i pairs = _mm_madd_epi16(product, _mm_set1_epi16(1));  // pole, zero 0+1, 2+3, 4+5
  __m128i sum = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  int pole = _mm_cvtsi128_si32(pairs);
  auto sezi = static_cast<int16_t>(_mm_cvtsi128_si32(sum) - pole);
  return {sezi, static_cast<int16_t>(sezi + pole)};
}

#else

inline Estimate Predict(const G726State& s) {
  int sezi = 0;
  for (int i = 0; i < 6; ++i) sezi += Fmult(s.b[i] >> 2, s.dq[i]);
  auto sezi16 = static_cast<int16_t>(sezi);
  int sei = sezi16 + Fmult(s.a[1] >> 2, s.sr[1]) + Fmult(s.a[0] >> 2, s.sr[0]);
  return {sezi16, static_cast<int16_t>(sei)};
}

#endif

// MIX: the quantizer scale factor from the fast and slow factors and the speed control.
inline int StepSize(const G726State& s) {
  if (s.ap >= 256) return s.yu;
  int y = s.yl >> 6;
  int dif = s.yu - y;
  int al = s.ap >> 2;
  if (dif > 0) {
    y += (dif * al) >> 6;
  } else if (dif < 0) {
    y += (dif * al + 0x3F) >> 6;
  }
  return y;
}

// QUAN: the difference signal d against the scale factor y, to a 4-bit code. The decision levels
// are in the log domain, in units of 1/128.
constexpr int16_t kQuanDecisionLevels[7] = {-124, 80, 178, 246, 300, 349, 400};

inline int Quantize(int d, int y) {
  int16_t dqm = static_cast<int16_t>(std::abs(d));  // LOG
  int exp = Exponent(dqm >> 1);
  int mant = ((dqm << 7) >> exp) & 0x7F;
  int dl = (exp << 7) + mant;
  int dln = dl - (y >> 2);  // SUBTB
  int i = 0;                // the number of decision levels not above dln
  for (int16_t level : kQuanDecisionLevels) i += dln >= level;
  if (d < 0) return 15 - i;
  return i == 0 ? 15 : i;
}

// RECONST + ADDA + ANTILOG: the quantized difference, sign-magnitude folded into 16 bits
// (negative values are the magnitude minus 0x8000).
constexpr int16_t kIquanLog[16] = {-2048, 4,   135, 213, 273, 323, 373, 425,
                                   425,   373, 323, 273, 213, 135, 4,   -2048};

inline int Reconstruct(bool negative, int dqln, int y) {
  int dql = dqln + (y >> 2);
  if (dql < 0) return negative ? -0x8000 : 0;
  int dex = (dql >> 7) & 15;
  int dqt = 128 + (dql & 127);
  int dq = (dqt << 7) >> (14 - dex);
  return negative ? dq - 0x8000 : dq;
}

// FLOATA / FLOATB: a 16-bit value to the floating format.
inline int16_t ToFloat(int magnitude, bool negative) {
  int exp = Exponent(magnitude);
  int value = (exp << 6) + ((magnitude << 6) >> exp);
  if (magnitude == 0) value = 0x20;
  return static_cast<int16_t>(negative ? value - 0x400 : value);
}

// The state update after each sample. wi is W(I) << 5, fi is F(I).
inline void Update(G726State& s, int y, int wi, int fi, int dq, int sr, int dqsez) {
  int pk0 = dqsez < 0 ? 1 : 0;
  int mag = dq & 0x7FFF;

  // TRANS: a transition from a partial band tone resets the predictor.
  int ylint = s.yl >> 15;
  int ylfrac = (s.yl >> 10) & 0x1F;
  int thr2 = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
  int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  bool tr = s.td != 0 && mag > dqthr;

  // FILTC, LIMB, FILTE: the fast and slow scale factors.
  int yu = std::clamp(y + ((wi - y) >> 5), 544, 5120);
  s.yu = static_cast<int16_t>(yu);
  s.yl += yu + ((-s.yl) >> 6);

  int a2p = 0;
  if (tr) {
    s.a[0] = s.a[1] = 0;
    for (int16_t& b : s.b) b = 0;
  } else {
    int pks1 = pk0 ^ s.pk[0];
    // UPA2
    a2p = s.a[1] - (s.a[1] >> 7);
    if (dqsez != 0) {
      int fa1 = pks1 ? s.a[0] : -s.a[0];
      if (fa1 < -8191) {
        a2p -= 0x100;
      } else if (fa1 > 8191) {
        a2p += 0xFF;
      } else {
        a2p += fa1 >> 5;
      }
      if (pk0 ^ s.pk[1]) {
        a2p = a2p <= -12160 ? -12288 : a2p >= 12416 ? 12288 : a2p - 0x80;
      } else {
        a2p = a2p <= -12416 ? -12288 : a2p >= 12160 ? 12288 : a2p + 0x80;
      }
    }
    s.a[1] = static_cast<int16_t>(a2p);
    // UPA1 and LIMC
    int a1 = s.a[0] - (s.a[0] >> 8);
    if (dqsez != 0) a1 += pks1 == 0 ? 192 : -192;
    int a1ul = 15360 - a2p;
    s.a[0] = static_cast<int16_t>(std::clamp(a1, -a1ul, a1ul));
    // UPB: each zero coefficient leaks and moves by 128 toward the sign agreement of dq with
    // its delayed dq (not at all when dq is 0).
    int step = mag != 0 ? 128 : 0;
    for (int i = 0; i < 6; ++i) {
      int disagree = (dq ^ s.dq[i]) >> 31;  // 0 or -1
      s.b[i] = static_cast<int16_t>(s.b[i] - (s.b[i] >> 8) + ((step ^ disagree) - disagree));
    }
  }

  // DELAY, FLOATA, FLOATB (the delay line written out: as a loop it becomes a memmove call)
  s.dq[5] = s.dq[4];
  s.dq[4] = s.dq[3];
  s.dq[3] = s.dq[2];
  s.dq[2] = s.dq[1];
  s.dq[1] = s.dq[0];
  s.dq[0] = ToFloat(mag, dq < 0);
  s.sr[1] = s.sr[0];
  s.sr[0] = sr == -32768 ? ToFloat(0, true) : ToFloat(std::abs(sr), sr < 0);
  s.pk[1] = s.pk[0];
  s.pk[0] = static_cast<int16_t>(pk0);

  // TONE
  s.td = !tr && a2p < -11776 ? 1 : 0;

  // FILTA, FILTB, speed control
  s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
  s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));
  if (tr) {
    s.ap = 256;
  } else if (y < 1536 || s.td != 0 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3)) {
    s.ap = static_cast<int16_t>(s.ap + ((0x200 - s.ap) >> 4));
  } else {
    s.ap = static_cast<int16_t>(s.ap + ((-s.ap) >> 4));
  }
}

// W(I), the scale-factor multiplier, and F(I), the transition function, by code.
constexpr int16_t kFunctW[16] = {-12, 18,  41,  64,  112, 198, 355, 1122,
                                 1122, 355, 198, 112, 64,  41,  18,  -12};
constexpr int16_t kFunctF[16] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                                 0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};

// Reconstruction shared by both directions: given the code i and the estimates, finds the
// reconstructed signal, updates the state, and returns sr (16-bit).
struct Reconstruction {
  int16_t sr;
  int16_t se;
  int y;
};

[[gnu::always_inline]] inline Reconstruction ReconstructAndUpdate(G726State& s, int i, Estimate e, int y) {
  int16_t sez = static_cast<int16_t>(e.sezi >> 1);
  int16_t se = static_cast<int16_t>(e.sei >> 1);
  int16_t dq = static_cast<int16_t>(Reconstruct(i & 8, kIquanLog[i], y));
  int16_t sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x3FFF) : se + dq);  // ADDB
  int16_t dqsez = static_cast<int16_t>(sr + sez - se);                       // ADDC
  Update(s, y, kFunctW[i] << 5, kFunctF[i], dq, sr, dqsez);
  return {sr, se, y};
}

// SYNC: the synchronous coding adjustment. The µ-law value of sr is moved by one step toward
// the received code i when requantizing it would give another code, so that tandem codings do not
// drift.
inline int SyncUlaw(int sr, int se, int y, int i) {
  if (sr <= -32768) sr = 0;
  int sp = CompressUlaw(sr << 2);
  int16_t dx = static_cast<int16_t>((kUlawToLinear[sp] >> 2) - se);
  int id = Quantize(dx, y);
  if (id == i) return sp;
  // Codes in order of value: 8, 9, ... 15, 0, 1, ... 7.
  if ((id ^ 8) > (i ^ 8)) {  // toward the next lower value
    if (sp & 0x80) return sp == 0xFF ? 0x7E : sp + 1;
    return sp == 0 ? 0 : sp - 1;
  }
  if (sp & 0x80) return sp == 0x80 ? 0x80 : sp - 1;  // toward the next higher value
  return sp == 0x7F ? 0xFE : sp + 1;
}

inline int DecodeUlaw(G726State& s, int code) {
  int i = code & 0x0F;
  Estimate e = Predict(s);
  Reconstruction r = ReconstructAndUpdate(s, i, e, StepSize(s));
  return SyncUlaw(r.sr, r.se, r.y, i);
}

// sl is the input signal in 14-bit range.
inline int EncodeLinear14(G726State& s, int sl) {
  Estimate e = Predict(s);
  int16_t se = static_cast<int16_t>(e.sei >> 1);
  int16_t d = static_cast<int16_t>(sl - se);  // SUBTA
  int y = StepSize(s);
  int i = Quantize(d, y);
  ReconstructAndUpdate(s, i, e, y);
  return i;
}

// ---- Interpolation by four --------------------------------------------------------------------

// The 72-tap low-pass filter, in units of 1/1024; index = phase + 4 × tap.
constexpr int16_t kInterpolationFilter[72] = {
    4,    7,    11,   12,   6,    -6,   -25,  -48,  -68,  -78,  -72,  -51,  -18,  16,   40,
    44,   26,   -7,   -43,  -64,  -59,  -26,  25,   73,   95,   75,   14,   -70,  -143, -167,
    -113, 28,   235,  465,  662,  776,  776,  662,  465,  235,  28,   -113, -167, -143, -70,
    14,   75,   95,   73,   25,   -26,  -59,  -64,  -43,  -7,   26,   44,   40,   16,   -18,
    -51,  -72,  -78,  -68,  -48,  -25,  -6,   6,    12,   11,   7,    4};

// The taps of each phase side by side: kPhaseTaps[phase][k] = kInterpolationFilter[phase + 4k].
constexpr auto kPhaseTaps = [] {
  std::array<std::array<int16_t, 18>, 4> taps{};
  for (int phase = 0; phase < 4; ++phase) {
    for (int k = 0; k < 18; ++k) taps[phase][k] = kInterpolationFilter[phase + 4 * k];
  }
  return taps;
}();

// Taps 1 ... 17 of phase 0, for the history before the new sample is shifted in.
constexpr auto kPhase0Older = [] {
  std::array<int16_t, 18> taps{};
  for (int k = 0; k < 17; ++k) taps[k] = kPhaseTaps[0][k + 1];
  return taps;
}();

inline int Round10(int32_t sum) { return std::clamp((sum + 512) >> 10, -32767, 32767); }

inline int32_t Dot(const std::array<int16_t, 18>& taps, const int16_t (&history)[18]) {
  int32_t sum = 0;
  for (int k = 0; k < 18; ++k) sum += int32_t{taps[k]} * history[k];
  return sum;
}

// Entry 16 to 17, ..., entry 0 to 1, the sample into entry 0 (through registers: a memmove
// here is a library call).
inline void ShiftIn(int16_t (&history)[18], int16_t sample) {
  int16_t older[17];
  std::memcpy(older, history, sizeof older);
  std::memcpy(history + 1, older, sizeof older);
  history[0] = sample;
}

inline void PutLe16(uint8_t* out, int value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// ---- Public entry points ----------------------------------------------------------------------

int UlawToLinear(uint8_t ulaw) { return kUlawToLinear[ulaw]; }

uint8_t LinearToUlaw(int pcm) { return CompressUlaw(pcm); }

int G726State::DecodeCode(int code, int out_coding) {
  if (out_coding == kG726CodingUlaw) return DecodeUlaw(*this, code);
  if (out_coding != kG726CodingLinear) {
    std::fputs("unsupport decode type\n", stderr);
    return -1;
  }
  int i = code & 0x0F;
  Estimate e = Predict(*this);
  return ReconstructAndUpdate(*this, i, e, StepSize(*this)).sr << 2;
}

int G726State::EncodeSample(int sample, int in_coding) {
  if (in_coding == kG726CodingUlaw) return EncodeLinear14(*this, kUlawToLinear[sample & 0xFF] >> 2);
  if (in_coding == kG726CodingLinear) return EncodeLinear14(*this, static_cast<int16_t>(sample) >> 2);
  return -1;
}

int G726Interpolator::Step(int sample) {
  phase_ = (phase_ + 1) & 3;
  if (phase_ == 0) ShiftIn(history_, static_cast<int16_t>(std::clamp(sample, -32768, 32767)));
  return Round10(Dot(kPhaseTaps[phase_], history_));
}

// From phase 0, the same four calls with the history read once: phase 0's output takes the new
// sample on tap 0 and the older entries on the others, and the shift comes last.
void G726Interpolator::Run4(int sample, int16_t out[4]) {
  if (phase_ != 0) {
    for (int j = 0; j < 4; ++j) out[j] = static_cast<int16_t>(Step(sample));
    return;
  }
  auto sample16 = static_cast<int16_t>(std::clamp(sample, -32768, 32767));
  out[0] = static_cast<int16_t>(Round10(Dot(kPhaseTaps[1], history_)));
  out[1] = static_cast<int16_t>(Round10(Dot(kPhaseTaps[2], history_)));
  out[2] = static_cast<int16_t>(Round10(Dot(kPhaseTaps[3], history_)));
  out[3] = static_cast<int16_t>(Round10(kPhaseTaps[0][0] * sample16 + Dot(kPhase0Older, history_)));
  ShiftIn(history_, sample16);
}

int ApplyGain(int sample, float gain) {
  float product = static_cast<float>(sample) * gain;
  if (product < -32768.0f) return -32768;
  if (product > 32767.0f) return 32767;
  if (product != product) return 0;  // 0 times an infinite gain (a volume of hundreds of dB)
  return static_cast<int>(product);
}

template <bool kHighNibbleFirst, bool kGain>
void G726Decoder::DecodeBytes(const uint8_t* codes, size_t n, uint8_t* out) {
  for (size_t k = 0; k < n; ++k) {
    const int first = kHighNibbleFirst ? codes[k] >> 4 : codes[k] & 0x0F;
    const int second = kHighNibbleFirst ? codes[k] & 0x0F : codes[k] >> 4;
    for (int code : {first, second}) {
      int sample = kUlawToLinear[DecodeUlaw(state_, code)];
      if constexpr (kGain) sample = ApplyGain(sample, gain_);
      int16_t four[4];
      interpolator_.Run4(sample, four);
      for (int16_t value : four) {
        PutLe16(out, value);
        out += 2;
      }
    }
  }
}

int G726Decoder::Decode(std::span<const uint8_t> codes, std::span<uint8_t> out) {
  if (codes.size() > INT_MAX / 16 || out.size() < codes.size() * 16) return -1;
  DecodeBytes<false, true>(codes.data(), codes.size(), out.data());
  return static_cast<int>(codes.size() * 16);
}

int G726Decoder::SetVolume(int db) {
  gain_ = static_cast<float>(std::pow(10.0, db * 0.05));
  return 0;
}

int G726Decoder::Mute() { return SetVolume(-80); }

int G726StreamDecoder::Decode(const uint8_t* in, uint32_t* in_count, uint8_t* out, uint32_t* out_capacity) {
  uint32_t n = std::min(*in_count, *out_capacity / 16);
  decoder_.DecodeBytes<true, false>(in, n, out);
  *in_count = n;
  *out_capacity = n * 16;
  return 0;
}

int G726Encoder::Encode(std::span<const uint8_t> pcm, std::span<uint8_t> out) {
  size_t samples = pcm.size() / 2;
  if (pcm.size() / 4 > INT_MAX || out.size() < (samples + 1) / 2) return -1;
  for (size_t i = 0; i < samples; ++i) {
    auto sample = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    int code = EncodeLinear14(state_, kUlawToLinear[CompressUlaw(sample)] >> 2);
    if (i % 2 == 0) {
      out[i / 2] = static_cast<uint8_t>(code);
    } else {
      out[i / 2] |= static_cast<uint8_t>(code << 4);
    }
  }
  return static_cast<int>(samples / 2);
}

}  // namespace cam::audio

// 4:2:0 pictures to blue-green-red (the renderer's bitmap) or 0x00RRGGBB (a window surface).
//
// Per chroma sample the three terms of the formula, then per luma pixel one add or subtract with
// clamping. The fast path takes 32 pixels of one or two luma rows at a time with AVX2, or 16 with
// SSSE3 (also for a group of 16 left over): the terms of the chroma samples in 32 bits by
// multiply-add of (d, e) pairs, packed to 16 bits and doubled to one per pixel; the sums clamp by
// the unsigned saturating pack. A plain loop does the same for the pixels left over and on
// machines without SSSE3.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAM_MEDIA_X86 1
#endif

#include "media/renderer.h"

namespace cam::media {

namespace {

enum class Layout { Bgr24, Xrgb32 };

template <Layout L>
constexpr int kBytes = L == Layout::Bgr24 ? 3 : 4;

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

template <Layout L>
inline void put(uint8_t* out, int b, int g, int r) {
    out[0] = clamp255(b);
    out[1] = clamp255(g);
    out[2] = clamp255(r);
    if constexpr (L == Layout::Xrgb32) out[3] = 0;
}

// Pixels [x0, x1) of luma row l0 (and l1 when not null) whose chroma rows are cb and cr; pixel
// x goes to o0 + (x - x0) * bytes.
template <Layout L>
void span_scalar(const uint8_t* l0, const uint8_t* l1, const uint8_t* cb, const uint8_t* cr, int x0, int x1,
                 uint8_t* o0, uint8_t* o1) {
    for (int x = x0; x < x1; ++x) {
        const int d = cb[x / 2] - 128, e = cr[x / 2] - 128;
        const int bt = (d * 30397 + 8192) >> 14;
        const int gt = (e * 7671 + d * 3072 + 8192) >> 14;
        const int rt = (e * 25802 + 8192) >> 14;
        const size_t at = size_t(x - x0) * kBytes<L>;
        put<L>(o0 + at, l0[x] + bt, l0[x] - gt, l0[x] + rt);
        if (l1) put<L>(o1 + at, l1[x] + bt, l1[x] - gt, l1[x] + rt);
    }
}

#ifdef CAM_MEDIA_X86
// Byte shuffles that lay 16 blue, 16 green and 16 red bytes out as 48 bytes of blue-green-red:
// m[k][c] picks channel c's bytes for output block k (-1 leaves a zero to OR into).
struct Spread {
    alignas(16) int8_t m[3][3][16];
};
constexpr Spread make_spread() {
    Spread s{};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 16; ++i) {
                const int j = 16 * k + i;
                s.m[k][c][i] = int8_t(j % 3 == c ? j / 3 : -1);
            }
    return s;
}
constexpr Spread kSpread = make_spread();

__attribute__((target("ssse3"))) inline void put16(uint8_t* out, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

template <Layout L>
__attribute__((target("ssse3"))) inline void store16(uint8_t* out, __m128i b, __m128i g, __m128i r) {
    if constexpr (L == Layout::Bgr24) {
        for (int k = 0; k < 3; ++k) {
            const __m128i* m = reinterpret_cast<const __m128i*>(kSpread.m[k]);
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(m)), _mm_shuffle_epi8(g, _mm_load_si128(m + 1))),
                _mm_shuffle_epi8(r, _mm_load_si128(m + 2)));
            put16(out + 16 * k, v);
        }
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
        const __m128i r0_lo = _mm_unpacklo_epi8(r, zero), r0_hi = _mm_unpackhi_epi8(r, zero);
        put16(out, _mm_unpacklo_epi16(bg_lo, r0_lo));
        put16(out + 16, _mm_unpackhi_epi16(bg_lo, r0_lo));
        put16(out + 32, _mm_unpacklo_epi16(bg_hi, r0_hi));
        put16(out + 48, _mm_unpackhi_epi16(bg_hi, r0_hi));
    }
}

// The chroma terms of 8 samples, doubled to 16 pixels (lo: pixels 0-7, hi: 8-15).
struct Terms16 {
    __m128i b_lo, b_hi, g_lo, g_hi, r_lo, r_hi;
};

template <Layout L>
__attribute__((target("ssse3"))) inline void row16(const uint8_t* luma, uint8_t* out, const Terms16& t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i lo = _mm_unpacklo_epi8(l, zero), hi = _mm_unpackhi_epi8(l, zero);
    store16<L>(out, _mm_packus_epi16(_mm_add_epi16(lo, t.b_lo), _mm_add_epi16(hi, t.b_hi)),
               _mm_packus_epi16(_mm_sub_epi16(lo, t.g_lo), _mm_sub_epi16(hi, t.g_hi)),
               _mm_packus_epi16(_mm_add_epi16(lo, t.r_lo), _mm_add_epi16(hi, t.r_hi)));
}

// Pixels from x0 (even) in groups of 16; returns how many were done.
template <Layout L>
__attribute__((target("ssse3"))) int span_ssse3(const uint8_t* l0, const uint8_t* l1, const uint8_t* cb,
                                                 const uint8_t* cr, int x0, int x1, uint8_t* o0, uint8_t* o1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(8192);
    // (d, e) pairs times these give the three terms in 32 bits.
    const __m128i kb = _mm_set1_epi32(30397);                  // d * 30397 + e * 0
    const __m128i kg = _mm_set1_epi32((7671 << 16) | 3072);    // d * 3072 + e * 7671
    const __m128i kr = _mm_set1_epi32(int32_t(25802u << 16));  // d * 0 + e * 25802
    int x = x0;
    for (; x + 16 <= x1; x += 16) {
        const __m128i d =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero), bias);
        const __m128i e =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero), bias);
        const __m128i de_lo = _mm_unpacklo_epi16(d, e), de_hi = _mm_unpackhi_epi16(d, e);
        auto term = [&](__m128i k) {
            const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(de_lo, k), round), 14);
            const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(de_hi, k), round), 14);
            return _mm_packs_epi32(lo, hi);
        };
        const __m128i bt = term(kb), gt = term(kg), rt = term(kr);
        const Terms16 t{_mm_unpacklo_epi16(bt, bt), _mm_unpackhi_epi16(bt, bt), _mm_unpacklo_epi16(gt, gt),
                        _mm_unpackhi_epi16(gt, gt), _mm_unpacklo_epi16(rt, rt), _mm_unpackhi_epi16(rt, rt)};
        const size_t at = size_t(x - x0) * kBytes<L>;
        row16<L>(l0 + x, o0 + at, t);
        if (l1) row16<L>(l1 + x, o1 + at, t);
    }
    return x - x0;
}

// The same 32 pixels at a time with AVX2. Its byte unpacks and packs work within each 128-bit
// lane; the terms and the luma come out in matching lane order ([0-7 | 16-23] and [8-15 | 24-31]),
// the packs put the pixels back in order, and the stores cross the lanes once.
template <Layout L>
__attribute__((target("avx2"))) inline void store32(uint8_t* out, __m256i b, __m256i g, __m256i r) {
    if constexpr (L == Layout::Bgr24) {
        __m256i v[3];
        for (int k = 0; k < 3; ++k) {
            const __m128i* m = reinterpret_cast<const __m128i*>(kSpread.m[k]);
            v[k] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(b, _mm256_broadcastsi128_si256(_mm_load_si128(m))),
                                _mm256_shuffle_epi8(g, _mm256_broadcastsi128_si256(_mm_load_si128(m + 1)))),
                _mm256_shuffle_epi8(r, _mm256_broadcastsi128_si256(_mm_load_si128(m + 2))));
        }
        // Lane 0 holds the blocks of pixels 0-15, lane 1 those of 16-31.
        __m256i* o = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(v[0], v[1], 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(v[2], v[0], 0x30));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(v[1], v[2], 0x31));
    } else {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
        const __m256i r0_lo = _mm256_unpacklo_epi8(r, zero), r0_hi = _mm256_unpackhi_epi8(r, zero);
        const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, r0_lo);  // pixels [0-3 | 16-19]
        const __m256i p1 = _mm256_unpackhi_epi16(bg_lo, r0_lo);  // [4-7 | 20-23]
        const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, r0_hi);  // [8-11 | 24-27]
        const __m256i p3 = _mm256_unpackhi_epi16(bg_hi, r0_hi);  // [12-15 | 28-31]
        __m256i* o = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
}

struct Terms32 {
    __m256i b_lo, b_hi, g_lo, g_hi, r_lo, r_hi;
};

template <Layout L>
__attribute__((target("avx2"))) inline void row32(const uint8_t* luma, uint8_t* out, const Terms32& t) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
    const __m256i lo = _mm256_unpacklo_epi8(l, zero), hi = _mm256_unpackhi_epi8(l, zero);
    store32<L>(out, _mm256_packus_epi16(_mm256_add_epi16(lo, t.b_lo), _mm256_add_epi16(hi, t.b_hi)),
               _mm256_packus_epi16(_mm256_sub_epi16(lo, t.g_lo), _mm256_sub_epi16(hi, t.g_hi)),
               _mm256_packus_epi16(_mm256_add_epi16(lo, t.r_lo), _mm256_add_epi16(hi, t.r_hi)));
}

// 16 terms in order from the (d, e) pairs [0-3 | 8-11] and [4-7 | 12-15].
__attribute__((target("avx2"))) inline __m256i term32(__m256i de_lo, __m256i de_hi, __m256i k, __m256i round) {
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(de_lo, k), round), 14);
    const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(de_hi, k), round), 14);
    return _mm256_packs_epi32(lo, hi);
}

template <Layout L>
__attribute__((target("avx2"))) int span_avx2(const uint8_t* l0, const uint8_t* l1, const uint8_t* cb,
                                              const uint8_t* cr, int x0, int x1, uint8_t* o0, uint8_t* o1) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i round = _mm256_set1_epi32(8192);
    const __m256i kb = _mm256_set1_epi32(30397);
    const __m256i kg = _mm256_set1_epi32((7671 << 16) | 3072);
    const __m256i kr = _mm256_set1_epi32(int32_t(25802u << 16));
    int x = x0;
    for (; x + 32 <= x1; x += 32) {
        const __m256i d = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2))), bias);
        const __m256i e = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2))), bias);
        const __m256i de_lo = _mm256_unpacklo_epi16(d, e), de_hi = _mm256_unpackhi_epi16(d, e);
        const __m256i bt = term32(de_lo, de_hi, kb, round), gt = term32(de_lo, de_hi, kg, round),
                      rt = term32(de_lo, de_hi, kr, round);
        const Terms32 t{_mm256_unpacklo_epi16(bt, bt), _mm256_unpackhi_epi16(bt, bt), _mm256_unpacklo_epi16(gt, gt),
                        _mm256_unpackhi_epi16(gt, gt), _mm256_unpacklo_epi16(rt, rt), _mm256_unpackhi_epi16(rt, rt)};
        const size_t at = size_t(x - x0) * kBytes<L>;
        row32<L>(l0 + x, o0 + at, t);
        if (l1) row32<L>(l1 + x, o1 + at, t);
    }
    return x - x0;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

// The part [sx, sx + w) x [sy, sy + h) of the picture into rows `stride` bytes apart; two luma
// rows share one pass over their chroma row wherever the pair lies inside the part.
template <Layout L, bool kFast>
void convert_rect(const PictureBuffer& p, int sx, int sy, int w, int h, uint8_t* out, ptrdiff_t stride) {
    const size_t cstride = size_t(p.width / 2);
#ifdef CAM_MEDIA_X86
    const bool fast = kFast && have_ssse3();
#endif
    for (int y = sy; y < sy + h;) {
        const bool pair = y % 2 == 0 && y + 1 < sy + h;
        const uint8_t* l0 = p.y + size_t(y) * p.width;
        const uint8_t* l1 = pair ? l0 + p.width : nullptr;
        const uint8_t* cb = p.cb + size_t(y / 2) * cstride;
        const uint8_t* cr = p.cr + size_t(y / 2) * cstride;
        uint8_t* o0 = out + stride * (y - sy);
        uint8_t* o1 = pair ? o0 + stride : nullptr;
        // Pixel x of the picture goes to o0 + at(x).
        auto at = [&](int x) { return size_t(x - sx) * kBytes<L>; };
        int x = sx;
        if ((x & 1) && x < sx + w) {  // the fast path starts on a chroma sample's first pixel
            span_scalar<L>(l0, l1, cb, cr, x, x + 1, o0, o1);
            ++x;
        }
#ifdef CAM_MEDIA_X86
        if (fast && have_avx2()) x += span_avx2<L>(l0, l1, cb, cr, x, sx + w, o0 + at(x), o1 ? o1 + at(x) : nullptr);
        if (fast) x += span_ssse3<L>(l0, l1, cb, cr, x, sx + w, o0 + at(x), o1 ? o1 + at(x) : nullptr);
#endif
        span_scalar<L>(l0, l1, cb, cr, x, sx + w, o0 + at(x), o1 ? o1 + at(x) : nullptr);
        y += pair ? 2 : 1;
    }
}

}  // namespace

void ConvertPicture(const PictureBuffer& p, uint8_t* bgr, ptrdiff_t stride) {
    convert_rect<Layout::Bgr24, true>(p, 0, 0, p.width, p.height, bgr, stride);
}

void ConvertPictureScalar(const PictureBuffer& p, uint8_t* bgr, ptrdiff_t stride) {
    convert_rect<Layout::Bgr24, false>(p, 0, 0, p.width, p.height, bgr, stride);
}

void ConvertToBgr(const PictureBuffer& p, const gfx::Rect& part, uint8_t* out, ptrdiff_t stride) {
    convert_rect<Layout::Bgr24, true>(p, part.left, part.top, part.width(), part.height(), out, stride);
}

void ConvertToXrgb(const PictureBuffer& p, const gfx::Rect& part, uint32_t* out, ptrdiff_t stride) {
    convert_rect<Layout::Xrgb32, true>(p, part.left, part.top, part.width(), part.height(),
                                       reinterpret_cast<uint8_t*>(out), stride);
}

}  // namespace cam::media

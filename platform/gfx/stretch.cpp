// Bitmaps and surfaces onto the painter's surface: 1:1 copies, colour-keyed copies and stretches.
//
// Nearest: every destination column and row takes the source pixel under its centre. The column
// table (byte offsets into a source row) is built once per call, so the per-pixel work is one
// load and one store; destination rows that repeat a source row are copied from the row above.
// When the width is not stretched (the live view's usual case: the picture at its own size) the
// columns are consecutive and a row is converted as a whole, 16 pixels at a time with SSSE3.
//
// Halftone: separable resampling with 12-bit weights. Each axis has a tap table: a box filter
// (area average) when it shrinks, bilinear interpolation when it grows. Source rows are filtered
// horizontally once into a small ring and then combined vertically.
#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAM_GFX_X86 1
#endif

#include "painter.h"

namespace cam::gfx {

namespace {

enum class Kind { Bgr24, Indexed8, Xrgb32 };

// A source picture as rows from the top, whatever its memory order.
struct Source {
    int width = 0;
    int height = 0;
    const uint8_t* top_row = nullptr;
    ptrdiff_t step = 0;  // bytes from a picture row to the one below it
    const Color* table = nullptr;
    const uint8_t* row(int y) const { return top_row + ptrdiff_t(y) * step; }
};

Source source_of(const Bitmap& b) {
    Source s{b.width(), b.height(), b.bits().data(), ptrdiff_t(b.stride()), nullptr};
    if (b.bottom_up()) {
        s.top_row = b.bits().data() + ptrdiff_t(b.stride()) * (b.height() - 1);
        s.step = -ptrdiff_t(b.stride());
    }
    if (b.format() == PixelFormat::Indexed8) s.table = b.color_table().data();
    return s;
}

Source source_of(const Surface& surface) {
    return {surface.width(), surface.height(), reinterpret_cast<const uint8_t*>(surface.data()),
            ptrdiff_t(surface.stride()), nullptr};
}

template <Kind K>
constexpr int kBytes = K == Kind::Bgr24 ? 3 : K == Kind::Indexed8 ? 1 : 4;

// The pixel at byte offset `at` of a source row, as 0x00RRGGBB.
template <Kind K>
inline Color fetch(const uint8_t* row, uint32_t at, const Color* table) {
    if constexpr (K == Kind::Bgr24) {
        if constexpr (std::endian::native == std::endian::little) {
            // Bitmaps keep slack after their last row, so the fourth byte is always readable.
            uint32_t v;
            std::memcpy(&v, row + at, 4);
            return v & 0xFFFFFF;
        } else {
            return rgb(row[at + 2], row[at + 1], row[at]);
        }
    } else if constexpr (K == Kind::Indexed8) {
        return table[row[at]];
    } else {
        uint32_t v;
        std::memcpy(&v, row + at, 4);
        return v & 0xFFFFFF;
    }
}

// Destination and source rectangles after leaving out the source part outside the picture (the
// destination shrinks in proportion), and the visible part of the destination.
struct Mapping {
    Rect dst;
    Rect src;
    Rect visible;
};

bool map_rects(const Rect& dst, const Rect& src, const Source& s, const Rect& clip, Mapping& m) {
    if (dst.empty() || src.empty()) return false;
    Rect eff = src.intersect({0, 0, s.width, s.height});
    if (eff.empty()) return false;
    auto scale = [](int d0, int dlen, int offset, int slen) {
        return int(int64_t(d0) + int64_t(offset) * dlen / slen);
    };
    m.dst = {scale(dst.left, dst.width(), eff.left - src.left, src.width()),
             scale(dst.top, dst.height(), eff.top - src.top, src.height()),
             scale(dst.left, dst.width(), eff.right - src.left, src.width()),
             scale(dst.top, dst.height(), eff.bottom - src.top, src.height())};
    m.src = eff;
    m.visible = m.dst.intersect(clip);
    return !m.visible.empty();
}

// Source index (0 … s − 1) under the centre of destination index i (0 … d − 1).
inline int centre_index(int64_t i, int s, int d) { return int(((2 * i + 1) * s) / (2 * int64_t(d))); }

#ifdef CAM_GFX_X86
// Blue-green-red to 0x00RRGGBB in whole groups of 16 pixels (48 bytes, three loads; each 12-byte
// group is spread to four 32-bit pixels with a zero top byte). Returns the pixels done.
__attribute__((target("ssse3"))) int bgr_groups_ssse3(const uint8_t* src, uint32_t* dst, int n) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int i = 0;
    for (; i + 16 <= n; i += 16, src += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        __m128i* out = reinterpret_cast<__m128i*>(dst + i);
        _mm_storeu_si128(out, _mm_shuffle_epi8(a, spread));
        _mm_storeu_si128(out + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
        _mm_storeu_si128(out + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread));
        _mm_storeu_si128(out + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread));
    }
    return i;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

// Source pixels [0, n) of a row to consecutive destination pixels.
template <Kind K>
void convert_row(const uint8_t* row, uint32_t* dst, int n, const Color* table) {
    int i = 0;
#ifdef CAM_GFX_X86
    if constexpr (K == Kind::Bgr24) {
        if (have_ssse3()) i = bgr_groups_ssse3(row, dst, n);
    }
#endif
    for (; i < n; ++i) dst[i] = fetch<K>(row, uint32_t(i) * kBytes<K>, table);
}

template <Kind K, bool Keyed>
void nearest(Surface& out, const Source& s, const Mapping& m, Color key) {
    const Rect& v = m.visible;
    int dw = m.dst.width(), dh = m.dst.height(), sw = m.src.width(), sh = m.src.height();
    int n = v.width();
    // Not stretched across (the live view's usual case: the picture at its own size): a row's
    // visible columns are consecutive source columns, converted as a whole.
    const bool consecutive = !Keyed && dw == sw;
    const uint32_t first = uint32_t(m.src.left + (v.left - m.dst.left)) * kBytes<K>;
    // Kept from call to call (per painting thread): a live view stretches every frame alike.
    thread_local std::vector<uint32_t> offsets;
    if (!consecutive) {
        offsets.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            offsets[size_t(i)] = uint32_t(m.src.left + centre_index(v.left - m.dst.left + i, sw, dw)) * kBytes<K>;
    }
    const uint32_t* off = offsets.data();
    int last_sy = -1;
    const uint32_t* last_row = nullptr;
    for (int y = v.top; y < v.bottom; ++y) {
        int sy = m.src.top + centre_index(y - m.dst.top, sh, dh);
        uint32_t* dst = out.row(y) + v.left;
        if (!Keyed && sy == last_sy) {
            std::memcpy(dst, last_row, size_t(n) * 4);
        } else if (consecutive) {
            convert_row<K>(s.row(sy) + first, dst, n, s.table);
        } else {
            const uint8_t* row = s.row(sy);
            for (int i = 0; i < n; ++i) {
                Color c = fetch<K>(row, off[i], s.table);
                if (!Keyed || c != key) dst[i] = c;
            }
        }
        last_sy = sy;
        last_row = dst;
    }
}

// Filter taps of one axis for destination indices [from, to): source indices relative to the
// source start, weights summing to 4096.
struct Taps {
    int max_taps = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<uint16_t> weight;  // max_taps per destination index
};

constexpr int kWeightBits = 12;
constexpr int kWeightOne = 1 << kWeightBits;

Taps make_taps(int s, int d, int from, int to) {
    Taps t;
    t.max_taps = d >= s ? 2 : (s + d - 1) / d + 1;
    size_t n = size_t(to - from);
    t.first.resize(n);
    t.count.resize(n);
    t.weight.assign(n * size_t(t.max_taps), 0);
    for (int i = from; i < to; ++i) {
        size_t at = size_t(i - from);
        uint16_t* w = &t.weight[at * size_t(t.max_taps)];
        if (d >= s) {
            // Bilinear: the source position under the destination centre.
            int64_t num = (2 * int64_t(i) + 1) * s - d, den = 2 * int64_t(d);
            int k = 0, f = 0;
            if (num > 0) {
                k = int(num / den);
                f = int((num % den) * kWeightOne / den);
            }
            if (k >= s - 1) k = s - 1, f = 0;
            t.first[at] = k;
            t.count[at] = f > 0 ? 2 : 1;
            w[0] = uint16_t(kWeightOne - f);
            w[1] = uint16_t(f);
        } else {
            // Box: the destination pixel covers [i·s, (i+1)·s) in units of 1/d source pixel.
            int64_t lo = int64_t(i) * s, hi = lo + s;
            int k0 = int(lo / d), k1 = int((hi - 1) / d);
            t.first[at] = k0;
            t.count[at] = k1 - k0 + 1;
            int total = 0, largest = 0;
            for (int k = k0; k <= k1; ++k) {
                int64_t overlap = std::min<int64_t>((int64_t(k) + 1) * d, hi) - std::max<int64_t>(int64_t(k) * d, lo);
                int weight = int(overlap * kWeightOne / s);
                w[k - k0] = uint16_t(weight);
                total += weight;
                if (weight > w[largest]) largest = k - k0;
            }
            w[largest] = uint16_t(w[largest] + (kWeightOne - total));
        }
    }
    return t;
}

template <Kind K>
void halftone(Surface& out, const Source& s, const Mapping& m) {
    const Rect& v = m.visible;
    int n = v.width();
    Taps tx = make_taps(m.src.width(), m.dst.width(), v.left - m.dst.left, v.right - m.dst.left);
    Taps ty = make_taps(m.src.height(), m.dst.height(), v.top - m.dst.top, v.bottom - m.dst.top);

    // Ring of horizontally filtered source rows: 3 channels (r, g, b) in 8.8 fixed point.
    int ring_rows = ty.max_taps;
    std::vector<uint16_t> ring(static_cast<size_t>(ring_rows) * size_t(n) * 3);
    std::vector<int> ring_tag(static_cast<size_t>(ring_rows), -1);
    auto filtered_row = [&](int sy) -> const uint16_t* {
        size_t slot = size_t(sy % ring_rows);
        uint16_t* dst = ring.data() + slot * size_t(n) * 3;
        if (ring_tag[slot] == sy) return dst;
        ring_tag[slot] = sy;
        const uint8_t* row = s.row(m.src.top + sy);
        for (int i = 0; i < n; ++i) {
            const uint16_t* w = &tx.weight[size_t(i) * size_t(tx.max_taps)];
            int x = m.src.left + tx.first[size_t(i)];
            uint32_t r = 0, g = 0, b = 0;
            for (int k = 0; k < tx.count[size_t(i)]; ++k) {
                Color c = fetch<K>(row, uint32_t(x + k) * kBytes<K>, s.table);
                r += red(c) * w[k];
                g += green(c) * w[k];
                b += blue(c) * w[k];
            }
            dst[3 * i] = uint16_t((r + 8) >> 4);
            dst[3 * i + 1] = uint16_t((g + 8) >> 4);
            dst[3 * i + 2] = uint16_t((b + 8) >> 4);
        }
        return dst;
    };

    // Vertical pass: whole rows at a time, so the multiply-adds run over plain arrays.
    std::vector<uint32_t> acc(size_t(n) * 3);
    constexpr int kShift = kWeightBits + 8;
    constexpr uint32_t kRound = 1u << (kShift - 1);
    for (int y = v.top; y < v.bottom; ++y) {
        size_t j = size_t(y - v.top);
        const uint16_t* w = &ty.weight[j * size_t(ty.max_taps)];
        std::fill(acc.begin(), acc.end(), kRound);
        uint32_t* a = acc.data();
        for (int k = 0; k < ty.count[j]; ++k) {
            const uint16_t* p = filtered_row(ty.first[j] + k);
            uint32_t wk = w[k];
            for (size_t i = 0; i < size_t(n) * 3; ++i) a[i] += p[i] * wk;
        }
        uint32_t* dst = out.row(y) + v.left;
        for (int i = 0; i < n; ++i)
            dst[i] = (a[3 * i] >> kShift << 16) | (a[3 * i + 1] >> kShift << 8) | (a[3 * i + 2] >> kShift);
    }
}

template <Kind K>
void draw_source(Surface& out, const Source& s, const Mapping& m, ScaleMode mode) {
    if (mode == ScaleMode::Halftone && (m.dst.width() != m.src.width() || m.dst.height() != m.src.height()))
        halftone<K>(out, s, m);
    else
        nearest<K, false>(out, s, m, 0);
}

Kind kind_of(const Bitmap& b) { return b.format() == PixelFormat::Bgr24 ? Kind::Bgr24 : Kind::Indexed8; }

}  // namespace

void Painter::stretch_bitmap(const Rect& dst, const Bitmap& bmp, const Rect& src, ScaleMode mode) {
    Source s = source_of(bmp);
    Mapping m;
    if (!map_rects(to_surface(dst), src, s, clip_, m)) return;
    if (kind_of(bmp) == Kind::Bgr24)
        draw_source<Kind::Bgr24>(surface_, s, m, mode);
    else
        draw_source<Kind::Indexed8>(surface_, s, m, mode);
}

void Painter::draw_bitmap(Point dst, const Bitmap& bmp, const Rect& src) {
    stretch_bitmap(Rect::from_xywh(dst.x, dst.y, src.width(), src.height()), bmp, src, ScaleMode::Nearest);
}

void Painter::draw_bitmap_keyed(Point dst, const Bitmap& bmp, const Rect& src, Color transparent) {
    Source s = source_of(bmp);
    Mapping m;
    if (!map_rects(to_surface(Rect::from_xywh(dst.x, dst.y, src.width(), src.height())), src, s, clip_, m)) return;
    if (kind_of(bmp) == Kind::Bgr24)
        nearest<Kind::Bgr24, true>(surface_, s, m, transparent);
    else
        nearest<Kind::Indexed8, true>(surface_, s, m, transparent);
}

void Painter::stretch_surface(const Rect& dst, const Surface& src, const Rect& src_rect, ScaleMode mode) {
    if (&src == &surface_) {
        // Reading and writing the same pixels: work from a copy of the source part.
        Rect part = src_rect.intersect(src.bounds());
        if (part.empty()) return;
        Surface copy(part.width(), part.height());
        Painter(copy).blit({0, 0}, src, part);
        Rect dst_part{dst.left + int(int64_t(part.left - src_rect.left) * dst.width() / src_rect.width()),
                      dst.top + int(int64_t(part.top - src_rect.top) * dst.height() / src_rect.height()),
                      dst.left + int(int64_t(part.right - src_rect.left) * dst.width() / src_rect.width()),
                      dst.top + int(int64_t(part.bottom - src_rect.top) * dst.height() / src_rect.height())};
        stretch_surface(dst_part, copy, copy.bounds(), mode);
        return;
    }
    Source s = source_of(src);
    Mapping m;
    if (!map_rects(to_surface(dst), src_rect, s, clip_, m)) return;
    draw_source<Kind::Xrgb32>(surface_, s, m, mode);
}

void Painter::blit(Point dst, const Surface& src, const Rect& src_rect) {
    Source s = source_of(src);
    Mapping m;
    if (!map_rects(to_surface(Rect::from_xywh(dst.x, dst.y, src_rect.width(), src_rect.height())), src_rect, s, clip_, m))
        return;
    const Rect& v = m.visible;
    int sx = m.src.left + (v.left - m.dst.left), sy = m.src.top + (v.top - m.dst.top);
    size_t bytes = size_t(v.width()) * 4;
    // Within one surface, copy in the order that reads each row before it is overwritten.
    bool upwards = &src == &surface_ && v.top > sy;
    for (int k = 0; k < v.height(); ++k) {
        int j = upwards ? v.height() - 1 - k : k;
        std::memmove(surface_.row(v.top + j) + v.left, src.row(sy + j) + sx, bytes);
    }
}

}  // namespace cam::gfx

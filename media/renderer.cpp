// The renderer. A draw, in order: the video window's client area (nothing to draw into: -1), the
// source rectangle (the block's, or the zoomed one gliding toward the target centre and kept
// inside the picture), the zoom text, the picture converted into the 24-bit bitmap, the bitmap
// stretched over the client area, the text on top, one more frame counted.
#include "media/renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAM_MEDIA_X86 1
#endif

#include "platform/gfx/gfx.h"
#include "platform/trace/trace.h"

namespace cam::media {

namespace {

constexpr int kMaxSide = 4096;
constexpr uint32_t kMinZoom = 100, kMaxZoom = 1000;
constexpr gfx::Color kZoomTextColor = gfx::rgb(0xFF, 0x00, 0x00);

// Texts for failures that are not worth a trace line (a window without a client area, a zoom
// with nothing to show): kept here by name, written nowhere.
void error_hook(const char* /*text*/) {}

struct Renderer : VideoOutput {
    RenderParams params;
    PictureBuffer picture;
    std::unique_ptr<uint8_t[]> planes;  // Y, then Cb, then Cr
    uint16_t width = 0, height = 0;     // the picture's
    win::Handle window = 0;
    std::unique_ptr<gfx::Bitmap> dib;   // 24 bits, bottom-up, the picture's size
    std::atomic<uint32_t> frames_drawn{0};
    std::atomic<uint32_t> zoom{kMinZoom};
    std::atomic<int32_t> target_x{50}, target_y{50};
    int32_t current_x = 50, current_y = 50;  // drawing thread only
    std::atomic<bool> show_text{false};
    int32_t width_table[101] = {};  // [10..100]: the source width at zoom i * 10
    int32_t height_table[101] = {};
    int32_t use_count = 0;
    std::shared_ptr<const gfx::Font> font;
};

Renderer* impl(VideoOutput* o) { return static_cast<Renderer*>(o); }

bool allocate_planes(Renderer* r) {
    const size_t luma = size_t(r->width) * r->height;
    r->planes.reset(new (std::nothrow) uint8_t[luma * 3 / 2]);
    if (!r->planes) {
        r->picture = {};
        return false;
    }
    // Black until the first picture: Y 16 would be the studio black, 0 matches an empty bitmap.
    std::memset(r->planes.get(), 0, luma);
    std::memset(r->planes.get() + luma, 128, luma / 2);
    r->picture.y = r->planes.get();
    r->picture.cb = r->picture.y + luma;
    r->picture.cr = r->picture.cb + luma / 4;
    r->picture.width = r->width;
    r->picture.height = r->height;
    return true;
}

PictureBuffer* get_picture_buffer(VideoOutput* self) {
    Renderer* r = impl(self);
    return r->planes ? &r->picture : nullptr;
}

int reserved(VideoOutput*) { return 0; }

// Moves v toward target by at most step.
int32_t glide(int32_t v, int32_t target, int32_t step) {
    if (v < target) return int32_t(std::min<int64_t>(int64_t(v) + step, target));
    if (v > target) return int32_t(std::max<int64_t>(int64_t(v) - step, target));
    return v;
}

// The zoomed source rectangle along one axis: start and length for centre c (percent) over a side
// of n, kept inside [0, n); both centres take the clamped value.
void clamp_axis(int64_t& start, int32_t len, int32_t n, int32_t& current, std::atomic<int32_t>& target) {
    if (start < 0) {
        start = 0;
        current = int32_t(int64_t(len) * 50 / n);
        target.store(current);
    } else if (start + len > n) {
        start = n - len;
        current = int32_t(100 - int64_t(len) * 50 / n);
        target.store(current);
    }
}

bool source_rect(Renderer* r, gfx::Rect& src) {
    const uint32_t zoom = r->zoom.load();
    if (zoom == kMinZoom) {
        src = gfx::Rect::from_xywh(r->params.src_x, r->params.src_y, r->params.src_width, r->params.src_height);
        return true;
    }
    r->current_x = glide(r->current_x, r->target_x.load(), 3);
    r->current_y = glide(r->current_y, r->target_y.load(), 2);
    const int32_t W = r->width, H = r->height;
    const int32_t sw = r->width_table[zoom / 10], sh = r->height_table[zoom / 10];
    if (sw <= 0 || sh <= 0) {
        error_hook("Source Area None");
        return false;
    }
    int64_t sx = int64_t(r->current_x) * W / 100 - sw / 2;
    int64_t sy = int64_t(r->current_y) * H / 100 - sh / 2;
    clamp_axis(sx, sw, W, r->current_x, r->target_x);
    clamp_axis(sy, sh, H, r->current_y, r->target_y);
    src = gfx::Rect::from_xywh(int(sx), int(sy), sw, sh);
    return true;
}

int draw(VideoOutput* self, const PictureBuffer*) {
    Renderer* r = impl(self);
    const gfx::Rect client = win::get_client_rect(r->window);
    const gfx::Point a = win::client_to_screen(r->window, {client.left, client.top});
    const gfx::Point b = win::client_to_screen(r->window, {client.right, client.bottom});
    if (b.x <= a.x || b.y <= a.y) {
        error_hook("Client None");
        return -1;
    }
    gfx::Rect src;
    if (!source_rect(r, src)) return -1;
    char text[8];
    ZoomText(r->zoom.load(), text);
    if (!r->planes || !r->dib) return -1;

    auto& dib = *r->dib;
    ConvertPicture(r->picture, dib.scanline(0).data(), -ptrdiff_t(dib.stride()));

    trace::tracef_line("GDI Draw");
    win::DrawScope scope(r->window);
    if (!scope.valid()) {
        trace::tracef_line("StretchBlt Error");
        return -1;
    }
    gfx::Painter painter = scope.target().painter();
    painter.stretch_bitmap(client, dib, src, gfx::ScaleMode::Nearest);
    if (r->show_text.load()) {
        if (!r->font) {
            gfx::FontSpec spec;
            spec.pixel_height = 16;
            spec.weight = 700;
            r->font = gfx::Font::open(spec);
        }
        if (r->font) painter.draw_text(gfx::Point{20, 20}, text, *r->font, kZoomTextColor);
    }
    r->frames_drawn.fetch_add(1);
    return 0;
}

int set_param(VideoOutput* self, uint32_t id, intptr_t value) {
    Renderer* r = impl(self);
    switch (id) {
        case kRenderSetParams: {
            const auto* change = reinterpret_cast<const RenderParamsChange*>(value);
            if (change && change->block) r->params = *change->block;
            r->planes.reset();
            return allocate_planes(r) ? 0 : kErrNoMemory;
        }
        case kRenderZoomIn:
        case kRenderZoomOut: {
            // Kept within the tables whatever the step's sign.
            const int64_t z = int64_t(r->zoom.load()) + int64_t(value);
            r->zoom.store(uint32_t(z > kMaxZoom ? kMaxZoom : z <= int64_t(kMinZoom) ? kMinZoom : z));
            return kErrBadParam;
        }
        case kRenderCentre: {
            if (const auto* xy = reinterpret_cast<const int32_t*>(value)) {
                r->target_x.store(xy[0]);
                r->target_y.store(xy[1]);
            }
            return kErrBadParam;
        }
        case kRenderZoomText:
            r->show_text.store(value != 0);
            return kErrBadParam;
        default:
            return kErrBadParam;
    }
}

int get_param(VideoOutput* self, uint32_t id, void* out) {
    Renderer* r = impl(self);
    if (!out) return kErrBadParam;
    auto* words = static_cast<uint32_t*>(out);
    switch (id) {
        case kRenderParams:
            *static_cast<const RenderParams**>(out) = &r->params;
            return 0;
        case kRenderHeight:
            *words = r->height;
            return 0;
        case kRenderWidth:
            *words = r->width;
            return 0;
        case kRenderFrames:
            *words = r->frames_drawn.load();
            return 0;
        case kRenderCentre:
            static_cast<int32_t*>(out)[0] = r->target_x.load();
            static_cast<int32_t*>(out)[1] = r->target_y.load();
            return 0;
        case kRenderZoom:
            *words = r->zoom.load();
            return 0;
        case kRenderSize:
            words[0] = r->width;
            words[1] = r->height;
            return 0;
        default:
            return kErrBadParam;
    }
}

int destroy(VideoOutput* self) {
    Renderer* r = impl(self);
    if (r->use_count > 0) --r->use_count;
    if (r->use_count == 0) delete r;
    return 0;
}

// ---- Conversion ----

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pixels [x0, x1) of rows y and y + 1 (x0 even).
void convert_pairs_scalar(const PictureBuffer& p, int y, int x0, int x1, uint8_t* row0, uint8_t* row1) {
    const uint8_t* y0 = p.y + size_t(y) * p.width;
    const uint8_t* y1 = y0 + p.width;
    const uint8_t* cb = p.cb + size_t(y / 2) * (p.width / 2);
    const uint8_t* cr = p.cr + size_t(y / 2) * (p.width / 2);
    for (int x = x0; x < x1; x += 2) {
        const int d = cb[x / 2] - 128, e = cr[x / 2] - 128;
        const int bt = (d * 30397 + 8192) >> 14;
        const int gt = (e * 7671 + d * 3072 + 8192) >> 14;
        const int rt = (e * 25802 + 8192) >> 14;
        for (int k = 0; k < 2; ++k) {
            const int l0 = y0[x + k], l1 = y1[x + k];
            uint8_t* o0 = row0 + 3 * (x + k);
            uint8_t* o1 = row1 + 3 * (x + k);
            o0[0] = clamp255(l0 + bt), o0[1] = clamp255(l0 - gt), o0[2] = clamp255(l0 + rt);
            o1[0] = clamp255(l1 + bt), o1[1] = clamp255(l1 - gt), o1[2] = clamp255(l1 + rt);
        }
    }
}

#ifdef CAM_MEDIA_X86
// Byte shuffles that lay 16 blue, 16 green and 16 red bytes out as 48 bytes of blue-green-red:
// kSpread[k][c] picks channel c's bytes for output block k (-1 leaves a zero to OR into).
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

__attribute__((target("ssse3"))) inline void store_bgr(uint8_t* out, __m128i b, __m128i g, __m128i r) {
    for (int k = 0; k < 3; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kSpread.m[k]);
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(m)), _mm_shuffle_epi8(g, _mm_load_si128(m + 1))),
                                       _mm_shuffle_epi8(r, _mm_load_si128(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
}

// One luma row of 16 pixels with the chroma terms of its 8 chroma samples (already doubled to 16).
__attribute__((target("ssse3"))) inline void row16(const uint8_t* luma, uint8_t* out, __m128i bt_lo, __m128i bt_hi,
                                                     __m128i gt_lo, __m128i gt_hi, __m128i rt_lo, __m128i rt_hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i lo = _mm_unpacklo_epi8(l, zero), hi = _mm_unpackhi_epi8(l, zero);
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(lo, bt_lo), _mm_add_epi16(hi, bt_hi));
    const __m128i g = _mm_packus_epi16(_mm_sub_epi16(lo, gt_lo), _mm_sub_epi16(hi, gt_hi));
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(lo, rt_lo), _mm_add_epi16(hi, rt_hi));
    store_bgr(out, b, g, r);
}

// Rows y and y + 1, 16 pixels at a time; returns the pixels done.
__attribute__((target("ssse3"))) int convert_pairs_ssse3(const PictureBuffer& p, int y, uint8_t* row0, uint8_t* row1) {
    const int w = p.width;
    const uint8_t* y0 = p.y + size_t(y) * w;
    const uint8_t* y1 = y0 + w;
    const uint8_t* cb = p.cb + size_t(y / 2) * (w / 2);
    const uint8_t* cr = p.cr + size_t(y / 2) * (w / 2);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(8192);
    // (d, e) pairs times these give the three terms in 32 bits.
    const __m128i kb = _mm_set1_epi32(30397);                    // d * 30397 + e * 0
    const __m128i kg = _mm_set1_epi32((7671 << 16) | 3072);      // d * 3072 + e * 7671
    const __m128i kr = _mm_set1_epi32(int32_t(25802u << 16));    // d * 0 + e * 25802
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero), bias);
        const __m128i e = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero), bias);
        const __m128i de_lo = _mm_unpacklo_epi16(d, e), de_hi = _mm_unpackhi_epi16(d, e);
        auto term = [&](__m128i k) {
            const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(de_lo, k), round), 14);
            const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(de_hi, k), round), 14);
            return _mm_packs_epi32(lo, hi);
        };
        const __m128i bt = term(kb), gt = term(kg), rt = term(kr);
        const __m128i bt_lo = _mm_unpacklo_epi16(bt, bt), bt_hi = _mm_unpackhi_epi16(bt, bt);
        const __m128i gt_lo = _mm_unpacklo_epi16(gt, gt), gt_hi = _mm_unpackhi_epi16(gt, gt);
        const __m128i rt_lo = _mm_unpacklo_epi16(rt, rt), rt_hi = _mm_unpackhi_epi16(rt, rt);
        row16(y0 + x, row0 + 3 * x, bt_lo, bt_hi, gt_lo, gt_hi, rt_lo, rt_hi);
        row16(y1 + x, row1 + 3 * x, bt_lo, bt_hi, gt_lo, gt_hi, rt_lo, rt_hi);
    }
    return x;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

RenderParams MakeRenderParams(uint16_t width, uint16_t height, win::Handle window) {
    RenderParams p;
    p.width = width;
    p.height = height;
    p.src_width = p.dst_width = width;
    p.src_height = p.dst_height = height;
    p.window = window;
    return p;
}

void ZoomText(uint32_t zoom, char out[8]) {
    if (zoom >= 1000) {
        std::snprintf(out, 8, "x10.0");
        return;
    }
    std::snprintf(out, 8, "x%2d.", int(zoom / 10));
    std::swap(out[2], out[3]);
}

void ConvertPictureScalar(const PictureBuffer& p, uint8_t* bgr, ptrdiff_t stride) {
    for (int y = 0; y + 1 < p.height; y += 2)
        convert_pairs_scalar(p, y, 0, p.width, bgr + stride * y, bgr + stride * (y + 1));
}

void ConvertPicture(const PictureBuffer& p, uint8_t* bgr, ptrdiff_t stride) {
#ifdef CAM_MEDIA_X86
    if (have_ssse3()) {
        for (int y = 0; y + 1 < p.height; y += 2) {
            uint8_t* row0 = bgr + stride * y;
            uint8_t* row1 = bgr + stride * (y + 1);
            const int done = convert_pairs_ssse3(p, y, row0, row1);
            convert_pairs_scalar(p, y, done, p.width, row0, row1);
        }
        return;
    }
#endif
    ConvertPictureScalar(p, bgr, stride);
}

int CreateRenderer(const RenderParams* block, win::Handle window, int width, int height, VideoOutput** out) {
    if (!out || !block) return kErrBadArgument;
    *out = nullptr;
    width &= ~1;
    height &= ~1;
    if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide) return kErrBadArgument;
    std::unique_ptr<Renderer> r(new (std::nothrow) Renderer);
    if (!r) return kErrNoMemory;
    r->params = *block;
    r->width = uint16_t(width);
    r->height = uint16_t(height);
    r->window = window;
    r->dib = gfx::Bitmap::create(width, height, gfx::PixelFormat::Bgr24);
    if (!r->dib || !allocate_planes(r.get())) return kErrNoMemory;
    trace::tracef_line("Bitmap's Window Handle = %8x", unsigned(window));
    trace::tracef_line("Count = %d", r->use_count);
    ++r->use_count;
    for (int i = 10; i <= 100; ++i) {
        r->width_table[i] = int32_t(width / std::sqrt(i * 0.1));
        r->height_table[i] = int32_t(height / std::sqrt(i * 0.1));
    }
    r->ops = {get_picture_buffer, reserved, reserved, draw, set_param, get_param, destroy};
    *out = r.release();
    return 0;
}

}  // namespace cam::media

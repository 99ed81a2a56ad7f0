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

    win::DrawScope scope(r->window);
    if (!scope.valid()) {
        trace::tracef_line("StretchBlt Error");
        return -1;
    }
    trace::tracef_line("GDI Draw");
    const win::PaintTarget& target = scope.target();
    gfx::Painter painter = target.painter();
    const gfx::Rect dst = client.offset(target.origin.x, target.origin.y);
    if (src.width() == dst.width() && src.height() == dst.height() && src.left >= 0 && src.top >= 0 &&
        src.right <= r->width && src.bottom <= r->height) {
        // At the picture's own scale the stretch is a copy: convert straight into the window's
        // pixels (what is visible of them), the bitmap left out.
        const gfx::Rect visible = dst.intersect(target.clip);
        if (!visible.empty()) {
            const gfx::Rect part = visible.offset(src.left - dst.left, src.top - dst.top);
            ConvertToXrgb(r->picture, part, target.surface->row(visible.top) + visible.left, target.surface->stride());
        }
    } else {
        // Only the part the stretch reads goes through the bitmap.
        gfx::Bitmap& dib = *r->dib;
        const gfx::Rect part = src.intersect(dib.bounds());
        if (!part.empty())
            ConvertToBgr(r->picture, part, dib.scanline(part.top).data() + 3 * part.left, -ptrdiff_t(dib.stride()));
        painter.stretch_bitmap(client, dib, src, gfx::ScaleMode::Nearest);
    }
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

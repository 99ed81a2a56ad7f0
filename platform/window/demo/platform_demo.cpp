// A small window on the platform layer: filled rectangles, a bitmap stretched into a child window,
// a clickable child and a 16 ms timer that moves a bar.
//
//   platform_demo                        on screen (SDL2), until the window is closed
//   platform_demo --headless --png F     no display: paints once, writes the window to F, exits
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/font.h"
#include "platform/window/window.h"

using namespace cam;
using namespace cam::win;

namespace {

// The id passed to set_timer(). WM_TIMER below does not check it, since this is the only timer.
constexpr uint32_t kTimerId = 7;

std::unique_ptr<gfx::Bitmap> make_gradient() {
    // 16x12 at 24 bits per pixel. On failure this returns nullptr and the picture window falls
    // back to default handling.
    auto bmp = gfx::Bitmap::create(16, 12, 24);
    if (!bmp) return nullptr;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            bmp->set_pixel(x, y, gfx::rgb(uint8_t(x * 16), uint8_t(y * 21), uint8_t(255 - x * 16)));
    return bmp;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    std::string png;
    // Any unknown argument, or --png with no file name after it, prints usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) png = argv[++i];
        else {
            std::fprintf(stderr, "usage: platform_demo [--headless] [--png out.png]\n");
            return 2;
        }
    }
    // Auto leaves the choice of backend to init(); if init() fails, the program exits with 1.
    if (!init(headless ? BackendKind::Headless : BackendKind::Auto)) return 1;
    const auto bitmap = make_gradient();
    const auto font = gfx::Font::open({});
    // bar and pressed are captured by reference in the handlers below. They live until main
    // returns, which is after every window is destroyed.
    int bar = 0;
    bool pressed = false;

    WindowSpec top_spec;
    top_spec.text = "Platform demo";
    top_spec.rect = {0, 0, 320, 240};
    top_spec.background = gfx::rgb(196, 206, 239);
    top_spec.handler = [&](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        switch (msg) {
        case WM_PAINT: {
            PaintScope ps(h);
            gfx::Painter p = ps.target().painter();
            p.fill_rect({0, 0, 320, 240}, gfx::rgb(196, 206, 239));
            p.fill_rect({10, 10, 110, 60}, gfx::rgb(200, 40, 40));
            p.fill_rect({120, 10, 220, 60}, gfx::rgb(40, 160, 60));
            // The bar runs from x = 10 to 10 + bar. bar never exceeds 296, so its right edge stays
            // inside the strip that WM_TIMER invalidates.
            p.fill_rect({10, 220, 10 + bar, 232}, gfx::rgb(60, 60, 200));
            if (font) p.draw_text(gfx::Point{230, 20}, "Demo", *font, 0);
            return 0;
        }
        case WM_TIMER:
            // Steps of 4 wrap at 300, so 296 goes back to 0.
            bar = (bar + 4) % 300;
            invalidate(h, gfx::Rect{10, 220, 310, 232});
            return 0;
        case WM_DESTROY:
            // Destroying the top-level ends run_message_loop() with code 0.
            post_quit_message(0);
            return 0;
        default:
            return default_proc(h, msg, wp, lp);
        }
    };
    const Handle top = create_window(top_spec);
    if (!top) return 1;

    WindowSpec picture;
    picture.parent = top;
    picture.rect = {10, 70, 170, 190};
    picture.cursor = Cursor::standard(Cursor::Shape::Cross);
    picture.handler = [&](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        if (msg != WM_PAINT || !bitmap) return default_proc(h, msg, wp, lp);
        PaintScope ps(h);
        // The 16x12 bitmap fills the 160x120 child, ten times larger each way.
        ps.target().painter().stretch_bitmap({0, 0, 160, 120}, *bitmap, bitmap->bounds(), gfx::ScaleMode::Halftone);
        return 0;
    };
    create_window(picture);

    WindowSpec button;
    button.parent = top;
    button.rect = {190, 70, 300, 110};
    button.cursor = Cursor::standard(Cursor::Shape::Hand);
    button.handler = [&](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        switch (msg) {
        case WM_PAINT: {
            PaintScope ps(h);
            gfx::Painter p = ps.target().painter();
            p.fill_rect({0, 0, 110, 40}, pressed ? gfx::rgb(90, 90, 90) : gfx::rgb(230, 230, 230));
            p.frame_rect({0, 0, 110, 40}, 0);
            if (font) p.draw_text(gfx::Rect{0, 0, 110, 40}, pressed ? "Pressed" : "Press me", *font, 0,
                                  {gfx::HAlign::Center, gfx::VAlign::Center});
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            pressed = msg == WM_LBUTTONDOWN;
            // Capturing on press keeps the release coming to this window even if the pointer has
            // left it, so pressed does not stay true.
            if (pressed) set_capture(h);
            else release_capture();
            invalidate(h);
            return 0;
        default:
            return default_proc(h, msg, wp, lp);
        }
    };
    create_window(button);
    // Every 16 ms the timer advances the bar.
    set_timer(top, kTimerId, 16);

    if (!png.empty()) {
        // Paints pending invalidations now, before write_png() reads the pixels, because no
        // message loop runs on this path.
        update_window(top);
        const bool ok = write_png(top, png);
        destroy_window(top);
        if (!ok) std::fprintf(stderr, "platform_demo: cannot write %s\n", png.c_str());
        shutdown();
        return ok ? 0 : 1;
    }
    const int code = run_message_loop();
    shutdown();
    return code;
}

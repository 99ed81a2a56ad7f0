// A small window on the platform layer: filled rectangles, a bitmap stretched into a child window,
// a 16 ms timer that moves a bar, and the widgets: a push button, an owner-drawn button, a volume
// trackbar, a drop-down list, radio buttons and a status bar with an icon and a centred text.
// "About" shows a message box and "Open..." the file-open dialog.
//
//   platform_demo                        on screen (SDL2), until the window is closed
//   platform_demo --headless --png F     no display: paints once, writes the window to F, exits
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/font.h"
#include "platform/widgets/widgets.h"
#include "platform/window/window.h"

using namespace cam;
using namespace cam::win;
using namespace cam::widgets;

namespace {

// Matched by nothing else; WM_TIMER is handled without looking at the id.
constexpr uint32_t kTimerId = 7;
constexpr int kWidth = 360, kHeight = 270;
constexpr gfx::Color kBackground = gfx::rgb(196, 206, 239);
// Control ids, distinct so WM_COMMAND and WM_HSCROLL can tell the controls apart.
enum : int { kPress = 101, kTalk = 102, kVolume = 103, kTime = 104, kOn = 105, kOff = 106, kAbout = 107, kOpen = 108 };

std::unique_ptr<gfx::Bitmap> make_gradient() {
    // A 16 × 12 image, 24 bits per pixel. Red rises with x (0 to 240), green with y (0 to 231) and
    // blue falls with x (255 to 15); every value fits uint8_t.
    auto bmp = gfx::Bitmap::create(16, 12, 24);
    if (!bmp) return nullptr;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            bmp->set_pixel(x, y, gfx::rgb(uint8_t(x * 16), uint8_t(y * 21), uint8_t(255 - x * 16)));
    return bmp;
}

// A 16 × 16 status icon: a green disc ("playing") on a transparent ground.
Icon make_status_icon() {
    auto bmp = gfx::Bitmap::create(16, 16, 24);
    if (!bmp) return {};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Doubling the coordinates puts the centre, 7.5, on an integer: dx runs from −15 to
            // 15. 196 is 14², a 7-pixel radius. At x = 0, y = 7: 225 + 1 = 226 > 196, white. At x
            // = 1, y = 7: 169 + 1 = 170, green.
            const int dx = 2 * x - 15, dy = 2 * y - 15;
            bmp->set_pixel(x, y, dx * dx + dy * dy <= 196 ? gfx::rgb(20, 150, 60) : gfx::rgb(255, 255, 255));
        }
    // make_icon() turns the white ground into fully transparent pixels.
    return make_icon(*bmp, bmp->bounds(), gfx::rgb(255, 255, 255));
}

Handle add(Handle parent, std::string_view cls, gfx::Rect rect, int id, uint32_t style, std::string text = {}) {
    // Every control added this way is a visible child; callers pass only the extra style bits.
    return create_control(cls, parent, rect, id, WS_CHILD | WS_VISIBLE | style, std::move(text));
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    std::string png;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) png = argv[++i];
        else {
            std::fprintf(stderr, "usage: platform_demo [--headless] [--png out.png]\n");
            return 2;
        }
    }
    if (!init(headless ? BackendKind::Headless : BackendKind::Auto)) return 1;
    const auto bitmap = make_gradient();
    const auto font = gfx::Font::open({});
    const Icon icon = make_status_icon();
    // bar, talking and status are captured by reference in the handlers. That works because main()
    // stays on the stack while the message loop runs.
    int bar = 0;
    bool talking = false;
    StatusBar status;

    // Part 1 is the middle part between the edges set below. Part 0 holds the icon.
    auto say = [&](const std::string& text) { status.set_text(1, text, SBT_NOBORDERS); };

    WindowSpec top_spec;
    top_spec.text = "Platform demo";
    top_spec.rect = {0, 0, kWidth, kHeight};
    top_spec.background = kBackground;
    top_spec.handler = [&](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        switch (msg) {
        case WM_PAINT: {
            PaintScope ps(h);
            gfx::Painter p = ps.target().painter();
            // The whole client area is repainted each time, so no stale bar pixels remain.
            p.fill_rect({0, 0, kWidth, kHeight}, kBackground);
            p.fill_rect({10, 10, 110, 40}, gfx::rgb(200, 40, 40));
            p.fill_rect({120, 10, 220, 40}, gfx::rgb(40, 160, 60));
            p.fill_rect({10, 222, 10 + bar, 232}, gfx::rgb(60, 60, 200));
            if (font) p.draw_text(gfx::Point{240, 16}, "Demo", *font, 0);
            return 0;
        }
        case WM_TIMER:
            // bar runs 0, 4, …, 336 and then wraps, since (336 + 4) % 340 = 0. The invalidated
            // strip, x 10..350, covers the widest bar, which ends at 346.
            bar = (bar + 4) % 340;
            invalidate(h, gfx::Rect{10, 222, 350, 232});
            return 0;
        case WM_SIZE:
            // WM_SIZE can arrive before the status bar exists; its handle is 0 until
            // StatusBar::create() below.
            if (status.handle()) send_message(status.handle(), WM_SIZE, wp, lp);
            return 0;
        case WM_CTLCOLORSTATIC:  // radio buttons and the trackbar on the window's own colour
            // wp points at the ControlColors that Control::colors() passed. Only the background is
            // changed; the reply value is not used by colors().
            reinterpret_cast<ControlColors*>(wp)->background = kBackground;
            return 1;
        case WM_DRAWITEM: {  // the owner-drawn talk button
            const auto* di = reinterpret_cast<const DrawItem*>(lp);
            gfx::Painter& p = *di->painter;
            // The button looks pressed while the mouse holds it and also while talking is on.
            const bool down = (di->item_state & ODS_SELECTED) || talking;
            p.fill_rounded_rect(di->rect, {6, 6}, down ? gfx::rgb(154, 170, 202) : gfx::rgb(230, 234, 246));
            p.draw_rounded_rect(di->rect, {6, 6}, gfx::rgb(60, 70, 110));
            // Pressed, the microphone shape moves one pixel right and down.
            const gfx::Rect mic{9 + (down ? 1 : 0), 4 + (down ? 1 : 0), 16 + (down ? 1 : 0), 14 + (down ? 1 : 0)};
            p.fill_rounded_rect(mic, {6, 6}, (di->item_state & ODS_DISABLED) ? gfx::rgb(160, 160, 160) : gfx::rgb(40, 40, 40));
            return 1;
        }
        case WM_HSCROLL:
            // lparam is the trackbar's handle; 0 is skipped.
            if (Handle(lp) != 0 && get_window_id(Handle(lp)) == kVolume)
                say("\tVolume " + std::to_string(Trackbar(Handle(lp)).pos()) + " dB");
            return 0;
        case WM_COMMAND: {
            const int id = loword(wp), code = hiword(wp);
            if (id == kPress && code == BN_CLICKED) say("Pressed");
            if (id == kTalk && code == BN_CLICKED) {
                talking = !talking;
                // Repaints the owner-drawn button so the new talking state shows.
                invalidate(Handle(lp));
                say(talking ? "Talking" : "Listening");
            }
            // Reads the text of the selected entry; index 4 is "5 s".
            if (id == kTime && code == CBN_SELCHANGE) say("Play time " + ComboBox(Handle(lp)).text(ComboBox(Handle(lp)).cur_sel()));
            if ((id == kOn || id == kOff) && code == BN_CLICKED) say(id == kOn ? "Sound on" : "Sound off");
            if (id == kAbout && code == BN_CLICKED)
                message_box(h, "Widgets drawn on the platform layer.", "About", MB_OK | MB_ICONINFORMATION);
            if (id == kOpen && code == BN_CLICKED) {
                OpenFileOptions o;
                o.owner = h;
                // The filter alternates descriptions and patterns, separated by '|'.
                o.filter = "Wave File(*.wav)|*.wav|All files(*.*)|*.*||";
                o.default_ext = "wav";
                const auto file = get_open_file_name(o);
                // An empty optional means the dialog was cancelled.
                say(file ? *file : std::string("No file chosen"));
            }
            return 0;
        }
        case WM_DESTROY:
            // Posts the quit message that ends run_message_loop(), whose result becomes the exit
            // code.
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
    picture.rect = {10, 50, 170, 170};
    picture.cursor = Cursor::standard(Cursor::Shape::Cross);
    // Non-paint messages, and painting when the gradient could not be made, go to default_proc.
    // Painting stretches the 16 × 12 bitmap to 160 × 120, ten times each way.
    picture.handler = [&](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        if (msg != WM_PAINT || !bitmap) return default_proc(h, msg, wp, lp);
        PaintScope ps(h);
        ps.target().painter().stretch_bitmap({0, 0, 160, 120}, *bitmap, bitmap->bounds(), gfx::ScaleMode::Halftone);
        return 0;
    };
    create_window(picture);

    add(top, kButtonClass, {185, 50, 275, 73}, kPress, WS_TABSTOP | BS_DEFPUSHBUTTON, "Press me");
    add(top, kButtonClass, {285, 50, 310, 70}, kTalk, WS_TABSTOP | BS_OWNERDRAW);
    const Trackbar volume = Trackbar::create(top, {185, 80, 350, 105}, kVolume,
                                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_AUTOTICKS);
    // Range −18 to 8, starting at −5; a page step moves 4.
    volume.set_range(-18, 8);
    volume.set_pos(-5);
    volume.set_thumb_length(20);
    volume.set_page_size(4);
    const ComboBox time = ComboBox::create(top, {185, 112, 275, 212}, kTime);
    for (int s = 1; s <= 10; ++s) time.add_string(std::to_string(s) + " s");
    // Index 4 selects "5 s".
    time.set_cur_sel(4);
    // Enable carries WS_GROUP. Disable, created right after it without that bit, falls in the same
    // group for group_of() and the arrow keys.
    add(top, kButtonClass, {185, 142, 255, 158}, kOn, WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, "Enable");
    add(top, kButtonClass, {260, 142, 350, 158}, kOff, BS_AUTORADIOBUTTON, "Disable");
    // Enable starts checked; the click handler only reports changes.
    Button(find_child(top, kOn)).set_check(BST_CHECKED);
    add(top, kButtonClass, {185, 170, 265, 193}, kAbout, WS_TABSTOP, "About");
    add(top, kButtonClass, {270, 170, 350, 193}, kOpen, WS_TABSTOP, "Open...");

    status = StatusBar::create(top);
    status.set_bk_color(from_colorref(0xFFEBB7));
    // Right edges at 20 and kWidth − 50 = 310 pixels, with −1 for the last part, the Win32
    // status-bar convention for reaching the right edge.
    status.set_parts({20, kWidth - 50, -1});
    status.set_text(0, "", SBT_NOBORDERS);
    // The status bar is given a pointer; icon is a local of main() and outlives the window.
    status.set_icon(0, &icon);
    say("\tConnecting...");
    set_timer(top, kTimerId, 16);

    if (!png.empty()) {
        // Forces the paint the PNG needs, since no message loop runs on this path.
        update_window(top);
        const bool ok = write_png(top, png);
        // Destroying the window posts a quit message, which nothing reads on this path.
        destroy_window(top);
        if (!ok) std::fprintf(stderr, "platform_demo: cannot write %s\n", png.c_str());
        shutdown();
        return ok ? 0 : 1;
    }
    const int code = run_message_loop();
    shutdown();
    return code;
}

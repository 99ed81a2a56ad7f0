// Message boxes: a modal dialog with an icon, the text broken into lines (at most 400 pixels
// wide) and a row of buttons on a grey band, in the message-box font.
#include <algorithm>
#include <mutex>

#include "platform/widgets/dialog.h"

namespace cam::widgets {
namespace detail {
namespace {

// Serialises reads and writes of g_font, which message_box_font and set_message_box_font share.
std::mutex g_font_mu;
gfx::FontSpec g_font{"Microsoft Sans Serif", gfx::Charset::Ansi, 11, 400, false};

// Layout sizes, all in pixels.
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kMaxTextWidth = 400;
constexpr int kButtonHeight = 23;
constexpr int kButtonMinWidth = 75;
constexpr int kButtonGap = 6;
// Padding between the button band's edges and its buttons.
constexpr int kBandPad = 11;

struct ButtonDef {
    int id;
    const char* label;
};

// Uses only the MB_TYPEMASK bits; MB_OK and any other type get a single OK button, so the result
// is never empty.
std::vector<ButtonDef> buttons_for(uint32_t type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    default: return {{IDOK, "OK"}};
    }
}

// The 32 × 32 icons, drawn with the painter.
void draw_icon(gfx::Painter& p, gfx::Point at, uint32_t icon) {
    const gfx::Rect box = gfx::Rect::from_xywh(at.x, at.y, kIconSize, kIconSize);
    const gfx::Color white = gfx::rgb(255, 255, 255);
    // Fills a rectangle given relative to the icon's top-left corner.
    auto bar = [&](int l, int t, int r, int b, gfx::Color c) { p.fill_rect({at.x + l, at.y + t, at.x + r, at.y + b}, c); };
    switch (icon) {
    case MB_ICONWARNING: {
        const gfx::Point tri[] = {{at.x + 16, at.y + 1}, {at.x + 31, at.y + 29}, {at.x + 1, at.y + 29}};
        p.fill_polygon(tri, gfx::rgb(255, 204, 0));
        p.draw_polygon(tri, gfx::rgb(128, 96, 0));
        bar(14, 9, 18, 21, gfx::rgb(0, 0, 0));
        bar(14, 23, 18, 27, gfx::rgb(0, 0, 0));
        break;
    }
    case MB_ICONERROR:
        p.fill_ellipse(box, gfx::rgb(210, 40, 40));
        // Three lines offset by one pixel each give each stroke of the cross a width of 3.
        for (int t = -1; t <= 1; ++t) {
            p.draw_line({at.x + 10 + t, at.y + 10}, {at.x + 21 + t, at.y + 21}, white);
            p.draw_line({at.x + 21 + t, at.y + 10}, {at.x + 10 + t, at.y + 21}, white);
        }
        break;
    case MB_ICONINFORMATION:
        p.fill_ellipse(box, gfx::rgb(30, 100, 200));
        bar(14, 7, 18, 11, white);
        bar(14, 13, 18, 25, white);
        break;
    case MB_ICONQUESTION:
        p.fill_ellipse(box, gfx::rgb(30, 100, 200));
        bar(11, 7, 21, 10, white);   // the hook of the "?"
        bar(18, 9, 21, 16, white);
        bar(14, 14, 20, 17, white);
        bar(14, 16, 17, 21, white);
        bar(14, 23, 17, 26, white);  // its dot
        break;
    default:
        break;
    }
}

}  // namespace
}  // namespace detail

using namespace detail;

gfx::FontSpec message_box_font() {
    std::lock_guard lk(g_font_mu);
    return g_font;
}

// Replaces the font used by later message boxes and returns the previous spec.
gfx::FontSpec set_message_box_font(const gfx::FontSpec& spec) {
    std::lock_guard lk(g_font_mu);
    gfx::FontSpec old = g_font;
    g_font = spec;
    return old;
}

// Returns -1 when no font can be opened or the dialog cannot be created, otherwise the value
// run_modal gives, which is the id passed to end_dialog.
int message_box(Handle owner, const std::string& text, const std::string& caption, uint32_t type) {
    PixelDialog d;
    d.title = caption;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    d.font = gfx::Font::open(message_box_font());
    if (!d.font) d.font = default_gui_font();
    if (!d.font) return -1;
    d.base_units = dialog_base_units(*d.font);
    const uint32_t icon = type & MB_ICONMASK;
    // The icon column takes the icon's width plus a margin before the text, or nothing without an
    // icon.
    const int icon_w = icon ? kIconSize + kMargin : 0;

    gfx::TextFormat fmt;
    fmt.word_break = true;
    // Empty text is measured as a single space so the text area keeps one line's height.
    const gfx::Size text_size = gfx::measure_text(*d.font, text.empty() ? " " : text, kMaxTextWidth, fmt);
    const std::vector<ButtonDef> defs = buttons_for(type);
    int button_w = kButtonMinWidth;
    // All buttons share one width, that of the widest label plus 16, at least 75.
    for (const ButtonDef& b : defs) button_w = std::max(button_w, d.font->measure(b.label).width + 16);
    // buttons_for never returns an empty list, so size() - 1 cannot wrap around; three buttons of
    // 75 give 3 * 75 + 2 * 6 = 237.
    const int buttons_w = int(defs.size()) * button_w + int(defs.size() - 1) * kButtonGap;
    const int content_h = std::max(icon ? kIconSize : 0, text_size.height);
    const int upper_h = 2 * kMargin + content_h;
    // Whichever is wider, the icon and text row or the button row: an icon with text 200 wide
    // gives 24 + 44 + 200 = 268, against 22 + 237 = 259 for three buttons.
    const int width = std::max(2 * kMargin + icon_w + text_size.width, 2 * kBandPad + buttons_w);
    const int height = upper_h + kButtonHeight + 2 * kBandPad;
    d.rect = {0, 0, width, height};

    ControlSpec body;
    body.class_name = std::string(kStaticClass);
    body.text = text;
    body.style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    // The text is centred vertically against the icon when the icon is the taller.
    const int text_top = kMargin + (content_h - text_size.height) / 2;
    body.rect = gfx::Rect::from_xywh(kMargin + icon_w, text_top, text_size.width + 1, text_size.height);
    d.items.push_back(body);

    // Bits 8 and 9 of the type select the default button, clamped to the last one: a value of 2 on
    // an OK/Cancel box picks index 1.
    const size_t def_index = std::min(defs.size() - 1, size_t((type >> 8) & 0x3));
    // The buttons are right-aligned within the band.
    int x = width - kBandPad - buttons_w;
    for (size_t i = 0; i < defs.size(); ++i) {
        ControlSpec b;
        b.class_name = std::string(kButtonClass);
        b.id = defs[i].id;
        b.text = defs[i].label;
        b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                  (i == def_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        b.rect = gfx::Rect::from_xywh(x, upper_h + kBandPad, button_w, kButtonHeight);
        x += button_w + kButtonGap;
        d.items.push_back(b);
    }

    const bool has_cancel = std::any_of(defs.begin(), defs.end(), [](const ButtonDef& b) { return b.id == IDCANCEL; });
    const int default_id = defs[def_index].id;
    // Captures the layout values, the button list and the type by copy.
    auto proc = [=](Handle dlg, uint32_t msg, WParam wp, LParam lp) -> std::optional<LResult> {
        switch (msg) {
        case win::WM_INITDIALOG:
            win::set_focus(get_dlg_item(dlg, default_id));
            return 0;
        case win::WM_ERASEBKGND: {
            const auto* t = reinterpret_cast<const win::PaintTarget*>(lp);
            // Without a surface to draw on, the background is still reported as erased.
            if (!t || !t->surface) return 1;
            // White above the buttons, the face colour on the button band.
            t->fill({0, 0, width, upper_h}, kWindowColor);
            t->fill({0, upper_h, width, height}, kFaceColor);
            return 1;
        }
        case win::WM_PAINT: {
            win::PaintScope ps(dlg);
            // Only the icon is painted here; the text is the static child's.
            if (ps.valid() && icon) {
                gfx::Painter p = ps.target().painter();
                draw_icon(p, {kMargin, kMargin + (content_h - kIconSize) / 2}, icon);
            }
            return 0;
        }
        case WM_CTLCOLORSTATIC:
            // Keeps the text's background the same as the white upper area.
            reinterpret_cast<ControlColors*>(wp)->background = kWindowColor;
            return 1;
        case win::WM_COMMAND: {
            const int id = win::loword(wp);
            if (win::hiword(wp) != BN_CLICKED) return 0;
            // An IDCANCEL click on a box without Cancel closes only a lone OK box, returning IDOK;
            // Yes/No boxes ignore it.
            if (id == IDCANCEL && !has_cancel) {
                if ((type & MB_TYPEMASK) == MB_OK) end_dialog(dlg, IDOK);  // Escape closes a lone OK box
            } else if (std::any_of(defs.begin(), defs.end(), [id](const ButtonDef& b) { return b.id == id; })) {
                end_dialog(dlg, id);
            }
            return 0;
        }
        default:
            return std::nullopt;
        }
    };
    const Handle dlg = create_pixel_dialog(d, owner, proc, 0, true);
    return dlg ? int(run_modal(dlg, owner)) : -1;
}

}  // namespace cam::widgets

// A one-line edit field: the window text with a caret. Typed characters go in at the caret,
// Backspace and Delete remove one character, Left, Right, Home and End move the caret, a click
// puts it at the nearest character boundary. Each change by the user sends EN_CHANGE. There is no
// selection and no clipboard; EM_SETSEL moves the caret to the selection's end. A password field
// (ES_PASSWORD) shows a '*' for each character and measures the caret against the stars.
#include <algorithm>

#include "platform/widgets/control.h"

namespace cam::widgets::detail {
namespace {

// Keeps no copy of the text: each method reads the window text again, and a byte offset caret_ and
// a pixel offset scroll_ are laid over it. Every user edit goes through replace, which sets the
// text, then the caret, then the scroll, repaints, and finally sends EN_CHANGE. Caret moves go
// through move_caret, which clamps to the text length. The editing_ flag lets the WM_SETTEXT
// handler tell the control's own text updates from text set by others; only the latter move the
// caret to the end.
constexpr size_t kDefaultLimit = 30000;
// Horizontal gap in pixels between the border and the text; field applies it only to the left and
// right.
constexpr int kPad = 2;

// Steps back one byte, then past every byte that is_continuation accepts, so the result never
// splits a character; at 0 it stays 0. With "a" followed by a two-byte character, 3 gives 1.
size_t prev_boundary(const std::string& s, size_t at) {
    if (at == 0) return 0;
    --at;
    while (at > 0 && cam::text::is_continuation(s[at])) --at;
    return at;
}

// At or past the end it returns the size, so callers looping forward must stop there themselves.
size_t next_boundary(const std::string& s, size_t at) {
    if (at >= s.size()) return s.size();
    ++at;
    while (at < s.size() && cam::text::is_continuation(s[at])) ++at;
    return at;
}

// Each edit operation works on a fresh copy of the window text and writes it back through replace.
class EditControl : public Control {
    std::string text() const { return win::get_window_text(handle_); }

    // The border takes 2 pixels with WS_EX_CLIENTEDGE and 1 with WS_BORDER. For a client rect from
    // 0 to 100 with a client edge, the field runs from 4 to 96.
    gfx::Rect field() const {
        gfx::Rect r = client();
        const int b = (ex_style() & WS_EX_CLIENTEDGE) ? 2 : (style() & WS_BORDER) ? 1 : 0;
        return {r.left + b + kPad, r.top + b, r.right - b - kPad, r.bottom - b};
    }

    // What the field shows of (part of) its text.
    std::string shown(std::string_view s) const {
        if (!(style() & ES_PASSWORD)) return std::string(s);
        // One star for each byte that is not a continuation byte, which gives one star per
        // character, so width_of on a text prefix puts the caret between the stars.
        std::string stars;
        for (const char c : s)
            if (!cam::text::is_continuation(c)) stars += '*';
        return stars;
    }

    // Without a font every width is 0, so the caret and the scroll both stay at 0.
    int width_of(std::string_view s) const { return font() ? font()->measure(shown(s)).width : 0; }

    // x is the caret's pixel offset from the start of the text. With w = 100 and x = 150, scroll_
    // becomes 51, which puts the caret on the field's last column (x - scroll_ = 99).
    void keep_caret_visible() {
        const int x = width_of(std::string_view(text()).substr(0, caret_));
        const int w = field().width();
        if (x - scroll_ > w - 1) scroll_ = x - w + 1;
        if (x < scroll_) scroll_ = x;
        scroll_ = std::max(0, scroll_);
    }

    // editing_ stops the WM_SETTEXT handler from moving the caret to the end, so the caret passed
    // in here is kept. EN_CHANGE is sent only from here, so text set by others does not send it.
    void replace(std::string s, size_t caret) {
        editing_ = true;
        win::set_window_text(handle_, s);
        editing_ = false;
        caret_ = caret;
        keep_caret_visible();
        redraw();
        notify(EN_CHANGE);
    }

    void move_caret(size_t caret) {
        // Clamped because EM_SETSEL and stale carets can point past the end.
        caret_ = std::min(caret, text().size());
        keep_caret_visible();
        redraw();
    }

    bool writable() const { return !(style() & ES_READONLY); }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        switch (msg) {
        case win::WM_CREATE:
            // The caret starts after any creation text.
            caret_ = text().size();
            return 0;
        case win::WM_SETTEXT:
            // Text set by others puts the caret at the end.
            if (!editing_) {
                caret_ = text().size();
                keep_caret_visible();
            }
            redraw();
            return 0;
        case win::WM_CHAR: {
            const char32_t ch = char32_t(wp);
            // Drops control characters, DEL, surrogates and values above the last code point, and
            // all input when the field is read-only.
            if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF || (ch >= 0xD800 && ch < 0xE000) || !writable()) return 0;
            std::string s = text();
            std::string add;
            append_utf8(add, ch);
            // The limit counts bytes, not characters; an insertion that would pass it is dropped
            // whole.
            if (s.size() + add.size() > limit_) return 0;
            s.insert(std::min(caret_, s.size()), add);
            replace(std::move(s), caret_ + add.size());
            return 0;
        }
        case win::WM_KEYDOWN: {
            std::string s = text();
            // Clamped so that erase and the boundary helpers never start past the end.
            caret_ = std::min(caret_, s.size());
            switch (int(wp)) {
            case win::VK_BACK:
                if (writable() && caret_ > 0) {
                    const size_t from = prev_boundary(s, caret_);
                    s.erase(from, caret_ - from);
                    replace(std::move(s), from);
                }
                break;
            case win::VK_DELETE:
                if (writable() && caret_ < s.size()) {
                    s.erase(caret_, next_boundary(s, caret_) - caret_);
                    replace(std::move(s), caret_);
                }
                break;
            case win::VK_LEFT: move_caret(prev_boundary(s, caret_)); break;
            case win::VK_RIGHT: move_caret(next_boundary(s, caret_)); break;
            case win::VK_HOME: move_caret(0); break;
            case win::VK_END: move_caret(s.size()); break;
            default: break;
            }
            return 0;
        }
        case win::WM_LBUTTONDOWN: {
            if (!focused()) win::set_focus(handle_);
            const std::string s = text();
            // Converts the click to text coordinates: its offset from the field's left edge plus
            // the hidden scroll.
            const int x = mouse_point(lp).x - field().left + scroll_;
            // Starts at boundary 0 (distance |x|) and tries every later boundary; on ties the
            // earlier one wins. With prefix widths 0, 6 and 12 and a click at 8, boundary 1 wins
            // with distance 2.
            size_t best = 0;
            int best_d = std::abs(x);
            for (size_t at = next_boundary(s, 0); at <= s.size() && at > 0; at = next_boundary(s, at)) {
                const int d = std::abs(width_of(std::string_view(s).substr(0, at)) - x);
                if (d < best_d) best_d = d, best = at;
                // Needed because next_boundary keeps returning the size once it reaches the end.
                if (at == s.size()) break;
            }
            move_caret(best);
            return 0;
        }
        case EM_SETSEL: {
            // The selection's end comes from lp; a negative end means the end of the text.
            const intptr_t end = intptr_t(lp);
            move_caret(end < 0 ? text().size() : size_t(end));
            return 0;
        }
        case EM_LIMITTEXT:
            // A limit of 0 restores the default of 30000 bytes.
            limit_ = wp == 0 ? kDefaultLimit : size_t(wp);
            return 0;
        case EM_GETLIMITTEXT:
            return LResult(limit_);
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    LResult dlg_code() const override { return DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL; }

    void paint(gfx::Painter& p) override {
        // Disabled or read-only fields get the face color instead of the window color.
        const bool live = enabled() && writable();
        const ControlColors cc = colors(WM_CTLCOLOREDIT, {kTextColor, live ? kWindowColor : kFaceColor});
        gfx::Rect r = client();
        p.fill_rect(r, cc.background);
        if (ex_style() & WS_EX_CLIENTEDGE) draw_edge(p, r, Edge::Sunken);
        else if (style() & WS_BORDER) p.frame_rect(r, kFrameColor);
        const gfx::Rect f = field();
        const gfx::Font* font_ptr = font();
        if (!font_ptr) return;
        // Text and caret are drawn through a copy clipped to the field, so long text cannot paint
        // over the border.
        gfx::Painter clip = p;
        clip.add_clip_rect(f);
        const std::string s = text();
        const int h = font_ptr->line_height();
        // Centers one line of text vertically in the field.
        const int y = f.top + (f.height() - h) / 2;
        clip.draw_text(gfx::Point{f.left - scroll_, y}, shown(s), *font_ptr, enabled() ? cc.text : kGrayTextColor);
        if (focused()) {
            // The caret is a 1-pixel bar as tall as a line, placed at the width of the text before
            // it, minus the scroll.
            const int x = f.left - scroll_ + width_of(std::string_view(s).substr(0, std::min(caret_, s.size())));
            clip.fill_rect({x, y, x + 1, y + h}, cc.text);
        }
    }

    // Byte offset into the window text, always on a character boundary when set by this control.
    size_t caret_ = 0;
    // Pixels of text hidden to the left of the field; never negative.
    int scroll_ = 0;
    // Maximum text length in bytes for typed input.
    size_t limit_ = kDefaultLimit;
    // True only while replace is setting the window text.
    bool editing_ = false;
};

}  // namespace

std::shared_ptr<Control> make_edit() { return std::make_shared<EditControl>(); }

}  // namespace cam::widgets::detail

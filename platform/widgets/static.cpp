// Static texts: left, centred or right-aligned text, broken into lines at word boundaries unless an
// ellipsis style (end or path) or SS_CENTERIMAGE keeps it on one line; borders from WS_BORDER
// (black line), SS_SUNKEN or WS_EX_STATICEDGE (thin sunken edge) and WS_EX_CLIENTEDGE (sunken
// field edge). With SS_NOTIFY a press sends STN_CLICKED (a double click STN_DBLCLK); without it
// the static lets mouse input through to its parent, as the desktop's statics do. An "&" marks
// the key that reaches the item after the label (SS_NOPREFIX: texts drawn as they are).
#include "platform/widgets/control.h"

namespace cam::widgets::detail {
namespace {

constexpr uint32_t SS_LEFTNOWORDWRAP = 0xC;

class StaticControl : public Control {
    void prepare(const ControlSpec& spec, win::WindowSpec& ws) override { ws.double_clicks = (spec.style & SS_NOTIFY) != 0; }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        switch (msg) {
        case win::WM_LBUTTONDOWN:
        case win::WM_LBUTTONDBLCLK:
        case win::WM_LBUTTONUP:
        case win::WM_RBUTTONDOWN:
        case win::WM_RBUTTONUP:
        case win::WM_MOUSEMOVE:
            if (style() & SS_NOTIFY) {
                if (msg == win::WM_LBUTTONDOWN) notify(STN_CLICKED);
                else if (msg == win::WM_LBUTTONDBLCLK) notify(STN_DBLCLK);
                return 0;
            }
            return pass_to_parent(msg, wp, lp);
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    LResult pass_to_parent(uint32_t msg, WParam wp, LParam lp) {
        const Handle parent = win::get_parent(handle_);
        if (!parent) return 0;
        const gfx::Rect at = win::get_window_rect(handle_);
        const gfx::Point p = mouse_point(lp);
        return win::send_message(parent, msg, wp, win::make_lparam(p.x + at.left, p.y + at.top));
    }

    LResult dlg_code() const override { return DLGC_STATIC; }

    void paint(gfx::Painter& p) override {
        const ControlColors cc = colors(WM_CTLCOLORSTATIC, {kTextColor, kFaceColor});
        gfx::Rect r = client();
        p.fill_rect(r, cc.background);
        if (ex_style() & WS_EX_CLIENTEDGE) r = draw_edge(p, r, Edge::Sunken);
        if ((ex_style() & WS_EX_STATICEDGE) || (style() & SS_SUNKEN)) r = draw_edge(p, r, Edge::ThinSunken);
        if (style() & WS_BORDER) {
            p.frame_rect(r, kFrameColor);
            r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        const gfx::Font* f = font();
        if (!f) return;
        gfx::TextFormat fmt;
        const uint32_t type = style() & SS_TYPEMASK;
        fmt.align = type == SS_CENTER ? gfx::HAlign::Center : type == SS_RIGHT ? gfx::HAlign::Right : gfx::HAlign::Left;
        const uint32_t ellipsis = style() & SS_ELLIPSISMASK;
        fmt.ellipsis = ellipsis == SS_PATHELLIPSIS ? gfx::Ellipsis::Path
                       : ellipsis != 0             ? gfx::Ellipsis::End
                                                   : gfx::Ellipsis::None;
        const bool one_line = ellipsis != 0 || (style() & SS_CENTERIMAGE) || type == SS_LEFTNOWORDWRAP;
        fmt.word_break = !one_line;
        fmt.valign = (style() & SS_CENTERIMAGE) ? gfx::VAlign::Center : gfx::VAlign::Top;
        fmt.prefix = !(style() & SS_NOPREFIX);
        p.draw_text(r, win::get_window_text(handle_), *f, enabled() ? cc.text : kGrayTextColor, fmt);
    }
};

}  // namespace

std::shared_ptr<Control> make_static() { return std::make_shared<StaticControl>(); }

}  // namespace cam::widgets::detail

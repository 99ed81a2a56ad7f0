// Buttons: push and default push buttons, owner-drawn buttons (the parent draws them through
// WM_DRAWITEM), check boxes and radio buttons.
//
// The mouse: a press takes the focus and the capture and shows the button pushed; moving off it
// shows it released, moving back pushed again; the release inside clicks it (BN_CLICKED to the
// parent, after the capture is released and the button is drawn released). Space does the same
// from the keyboard. Auto check boxes toggle and auto radio buttons check themselves and clear
// the others of their group before the parent hears of the click.
#include <algorithm>

#include "platform/widgets/control.h"

namespace cam::widgets::detail {
namespace {

// Side of the check box square and of the radio circle, in pixels; the caption starts 4 pixels
// past it.
constexpr int kBoxSize = 13;  // check box and radio circle

class ButtonControl : public Control {
    // The button kind comes from the low style bits. is_push also covers BS_DEFPUSHBUTTON and
    // BS_OWNERDRAW, since it means neither radio nor check.
    uint32_t type() const { return style() & BS_TYPEMASK; }
    bool is_radio() const { return type() == BS_RADIOBUTTON || type() == BS_AUTORADIOBUTTON; }
    bool is_check() const { return type() == BS_CHECKBOX || type() == BS_AUTOCHECKBOX; }
    bool is_push() const { return !is_radio() && !is_check(); }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        switch (msg) {
        case win::WM_LBUTTONDOWN:
        case win::WM_LBUTTONDBLCLK:
            // A double click is handled as a press, so a quick second click still clicks.
            if (!focused()) win::set_focus(handle_);
            tracking_ = true;
            win::set_capture(handle_);
            set_pushed(true);
            return 0;
        case win::WM_MOUSEMOVE: {
            // The pushed look follows the pointer only during a mouse press, while the hot state
            // follows it at all times.
            const bool inside = client().contains(mouse_point(lp));
            if (tracking_) set_pushed(inside);
            set_hot(inside);
            return 0;
        }
        case win::WM_MOUSELEAVE:
            set_hot(false);
            return 0;
        case win::WM_LBUTTONUP: {
            // A release with no press started on this button does nothing.
            if (!tracking_) return 0;
            // tracking_ is cleared before the capture is released, so a WM_CAPTURECHANGED arriving
            // meanwhile takes no action.
            tracking_ = false;
            const bool inside = client().contains(mouse_point(lp));
            win::release_capture();
            set_pushed(false);
            if (inside) clicked();
            return 0;
        }
        case win::WM_CAPTURECHANGED:
            // Capture taken by another window ends the press without a click.
            if (tracking_) {
                tracking_ = false;
                set_pushed(false);
            }
            return 0;
        case win::WM_KEYDOWN:
            // space_down_ ignores auto-repeated key-downs, and Space is ignored while a mouse
            // press is in progress.
            if (wp == WParam(win::VK_SPACE) && !space_down_ && !tracking_) {
                space_down_ = true;
                set_pushed(true);
            }
            return 0;
        case win::WM_KEYUP:
            // A click happens only when the Space press also began on this button.
            if (wp == WParam(win::VK_SPACE) && space_down_) {
                space_down_ = false;
                set_pushed(false);
                clicked();
            }
            return 0;
        case win::WM_SETFOCUS:
        case win::WM_KILLFOCUS:
            // Losing the focus during a Space press cancels it without a click. Both focus changes
            // add ODA_FOCUS for the next owner draw.
            if (msg == win::WM_KILLFOCUS && space_down_) {
                space_down_ = false;
                set_pushed(false);
            }
            action_ |= ODA_FOCUS;
            redraw();
            return 0;
        case win::WM_ENABLE:
            // A WM_ENABLE with wp zero (the button being disabled) cancels a Space press and the
            // pushed look.
            if (!wp) {
                space_down_ = false;
                set_pushed(false);
            }
            redraw();
            return 0;
        case BM_GETCHECK:
            return check_;
        case BM_SETCHECK:
            // Only the low two bits are kept, so 5 is stored as 1. A redraw happens only on a real
            // change.
            if (check_ != int(wp & 3)) {
                check_ = int(wp & 3);
                redraw();
            }
            return 0;
        case BM_GETSTATE:
            // Combines the check value with the pushed, focus and hot bits, each added only while
            // that state holds.
            return check_ | (pushed_ ? BST_PUSHED : 0) | (focused() ? BST_FOCUS : 0) | (hot_ ? BST_HOT : 0);
        case BM_SETSTATE:
            set_pushed(wp != 0);
            return 0;
        case BM_SETSTYLE:
            // Replaces only the low 16 style bits and keeps the high ones. A non-zero lp asks for
            // a redraw.
            set_style((style() & 0xFFFF0000u) | uint32_t(wp & 0xFFFF));
            if (lp) redraw();
            return 0;
        case BM_CLICK:
            // BM_CLICK does nothing while the button is disabled.
            if (enabled()) clicked();
            return 0;
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    LResult dlg_code() const override {
        if (is_radio()) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (is_check()) return DLGC_BUTTON;
        return DLGC_BUTTON | (type() == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    }

    // ODA_SELECT is recorded only on a real change, so the owner draw learns what changed.
    void set_pushed(bool pushed) {
        if (pushed_ == pushed) return;
        pushed_ = pushed;
        action_ |= ODA_SELECT;
        redraw();
    }

    void set_hot(bool hot) {
        if (hot_ == hot) return;
        hot_ = hot;
        redraw();
    }

    // An auto check box goes from checked to unchecked and from any other value to checked. An
    // auto radio button unchecks every other member of its group that reports DLGC_RADIOBUTTON,
    // then checks itself.
    void clicked() {
        if (type() == BS_AUTOCHECKBOX) {
            check_ = check_ == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            redraw();
        } else if (type() == BS_AUTORADIOBUTTON) {
            for (Handle h : group_of(handle_))
                if (h != handle_ && (win::send_message(h, WM_GETDLGCODE) & DLGC_RADIOBUTTON))
                    win::send_message(h, BM_SETCHECK, BST_UNCHECKED);
            if (check_ != BST_CHECKED) {
                check_ = BST_CHECKED;
                redraw();
            }
        }
        notify(BN_CLICKED);  // last: the parent may destroy us or run a dialog
    }

    void paint(gfx::Painter& p) override {
        if (type() == BS_OWNERDRAW) return paint_owner_drawn(p);
        if (is_push()) return paint_push(p);
        paint_box(p);
    }

    void paint_owner_drawn(gfx::Painter& p) {
        DrawItem di;
        di.ctl_type = ODT_BUTTON;
        di.ctl_id = id();
        // A single bit (action_ & (action_ - 1) == 0) is passed as it is. Zero or several bits
        // give ODA_DRAWENTIRE; for example, ODA_SELECT|ODA_FOCUS gives ODA_DRAWENTIRE. The bits
        // reset after every owner draw.
        di.item_action = action_ == 0 || (action_ & (action_ - 1)) ? ODA_DRAWENTIRE : action_;
        action_ = 0;
        di.item_state = (pushed_ ? ODS_SELECTED : 0) | (focused() ? ODS_FOCUS : 0) |
                        (enabled() ? 0 : ODS_DISABLED | ODS_GRAYED) | (hot_ ? ODS_HOTLIGHT : 0);
        di.item = handle_;
        di.painter = &p;
        di.rect = client();
        // Without a parent nothing is drawn. The painter pointer in di is valid only during this
        // send.
        if (const Handle parent = win::get_parent(handle_))
            win::send_message(parent, win::WM_DRAWITEM, WParam(di.ctl_id), LParam(&di));
    }

    void paint_push(gfx::Painter& p) {
        const ControlColors cc = colors(WM_CTLCOLORBTN, {kTextColor, kFaceColor});
        gfx::Rect r = client();
        p.fill_rect(r, cc.background);
        // A default push button, or a plain push button with the focus, gets an extra outer frame,
        // which shrinks the rest by one pixel.
        if (type() == BS_DEFPUSHBUTTON || (focused() && type() == BS_PUSHBUTTON)) {
            p.frame_rect(r, kFrameColor);
            r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        gfx::Rect inner = draw_edge(p, r, pushed_ ? Edge::Pushed : Edge::Raised);
        // The caption of a pushed button moves one pixel right and down.
        if (pushed_) inner = inner.offset(1, 1);
        if (const gfx::Font* f = font())
            p.draw_text(inner, win::get_window_text(handle_), *f, enabled() ? cc.text : kGrayTextColor,
                        {.align = gfx::HAlign::Center, .valign = gfx::VAlign::Center, .prefix = true});
        if (focused()) draw_focus_rect(p, {r.left + 3, r.top + 3, r.right - 3, r.bottom - 3});
    }

    void paint_box(gfx::Painter& p) {
        const ControlColors cc = colors(WM_CTLCOLORSTATIC, {kTextColor, kFaceColor});
        const gfx::Rect r = client();
        p.fill_rect(r, cc.background);
        // Centres the box vertically: a client height of 20 puts it at top + 3.
        const int top = r.top + (r.height() - kBoxSize) / 2;
        const gfx::Rect box = gfx::Rect::from_xywh(r.left, top, kBoxSize, kBoxSize);
        // The field takes the face colour while pushed or disabled, and the window colour
        // otherwise.
        const gfx::Color field = pushed_ || !enabled() ? kFaceColor : kWindowColor;
        const gfx::Color mark = enabled() ? kTextColor : kGrayTextColor;
        if (is_radio()) {
            p.fill_ellipse(box, field);
            p.draw_ellipse(box, kShadowColor);
            // Inset by 4 on each side, the dot is 5×5 inside the 13-pixel circle.
            if (check_ == BST_CHECKED) p.fill_ellipse({box.left + 4, box.top + 4, box.right - 4, box.bottom - 4}, mark);
        } else {
            p.fill_rect(box, field);
            draw_edge(p, box, Edge::Sunken);
            if (check_ == BST_CHECKED) {
                // A tick: down-right from the left, then up to the top right, 3 pixels thick.
                for (int t = 0; t < 3; ++t) {
                    // Draws two segments, from (3,5) to (5,7) and from there to (9,3), three
                    // times, each one pixel lower.
                    p.draw_line({box.left + 3, box.top + 5 + t}, {box.left + 5, box.top + 7 + t}, mark);
                    p.draw_line({box.left + 5, box.top + 7 + t}, {box.left + 9, box.top + 3 + t}, mark);
                }
            }
        }
        const gfx::Font* f = font();
        if (!f) return;
        const std::string text = win::get_window_text(handle_);
        const gfx::Rect text_rect{box.right + 4, r.top, r.right, r.bottom};
        p.draw_text(text_rect, text, *f, enabled() ? cc.text : kGrayTextColor,
                    {.align = gfx::HAlign::Left, .valign = gfx::VAlign::Center, .prefix = true});
        if (focused() && !text.empty()) {
            // Measures the caption without its prefix marker so the focus rectangle fits the shown
            // text. Its right side never passes the text area.
            const gfx::Size sz = f->measure(gfx::strip_prefix(text).text);
            const int ty = r.top + (r.height() - sz.height) / 2;
            draw_focus_rect(p, gfx::Rect{text_rect.left - 1, ty - 1, std::min(text_rect.right, text_rect.left + sz.width + 1),
                                         ty + sz.height + 1});
        }
    }

    int check_ = BST_UNCHECKED;
    bool pushed_ = false;
    bool hot_ = false;
    bool tracking_ = false;
    bool space_down_ = false;
    uint32_t action_ = 0;  // ODA_ bits of what changed since the last owner draw
};

}  // namespace

std::shared_ptr<Control> make_button() { return std::make_shared<ButtonControl>(); }

}  // namespace cam::widgets::detail

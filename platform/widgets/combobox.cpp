// The drop-down list: a selection field with an arrow button; a press opens the list in a popup
// window above everything else of the top-level window (below the field, or above it when there
// is more room there), as wide as the field or the dropped width.
//
// While the list is open the popup holds the mouse capture. The pointer over it highlights the
// item under it; a release on an item selects it (also the release of the press that opened the
// list, once the pointer went over the list); a press outside the list closes it unchanged. Keys
// move the highlight, Enter (or F4) selects it and Escape closes unchanged. With the list closed,
// the arrow, page, Home and End keys, initial letters and the wheel change the selection at once.
//
// A selection by the user sends CBN_SELENDOK, CBN_CLOSEUP, then CBN_SELCHANGE when it changed;
// closing unchanged sends CBN_SELENDCANCEL and CBN_CLOSEUP. CB_SETCURSEL sends nothing.
#include <algorithm>

#include "platform/widgets/list.h"

namespace cam::widgets::detail {
namespace {

// Width in pixels of the arrow button at the right of the field.
constexpr int kButtonWidth = 17;

class ComboControl : public Control {
public:
    // Row and field heights are the font's line height plus 2, or 16 without a font. The created
    // height is kept as total_h_ for the dropped list, but the window itself is created only at
    // its closed height.
    void prepare(const ControlSpec& spec, win::WindowSpec& ws) override {
        const gfx::Font* f = font();
        item_h_ = f ? f->line_height() + 2 : 16;
        field_h_ = item_h_;
        total_h_ = spec.rect.height();
        ws.rect.bottom = ws.rect.top + closed_height();
    }

    // ---- The popup's mouse --------------------------------------------------------------------
    LResult popup_message(Handle popup, uint32_t msg, WParam wp, LParam lp) {
        const gfx::Point p = mouse_point(lp);
        switch (msg) {
        case win::WM_PAINT: {
            win::PaintScope ps(popup);
            if (ps.valid()) {
                gfx::Painter painter = ps.target().painter();
                painter.frame_rect(win::get_client_rect(popup), kFrameColor);
                list_.paint(painter, font(), false, true, colors(WM_CTLCOLORLISTBOX, {kTextColor, kWindowColor}));
            }
            return 0;
        }
        // Returning 1 skips erasing, because WM_PAINT draws the whole popup.
        case win::WM_ERASEBKGND:
            return 1;
        case win::WM_MOUSEMOVE:
            // A thumb drag scrolls the list. Otherwise the highlight follows the pointer over the
            // items, and also outside them while a press that began on an item is still held.
            if (thumb_drag_) {
                list_.drag_to(p.y);
                win::invalidate(popup, std::nullopt, false);
            } else if (list_.items_rect().contains(p) || (list_press_ && win::get_key_state(win::VK_LBUTTON))) {
                highlight(list_.item_near(p));
            }
            return 0;
        case win::WM_LBUTTONDOWN: {
            // The popup holds the capture, so presses anywhere reach it; a press outside its
            // client area closes the list unchanged.
            opening_press_ = false;
            if (!win::get_client_rect(popup).contains(p)) {
                close(false);
                return 0;
            }
            int index = -1;
            const ListCore::Hit h = list_.hit(p, &index);
            // A press on an item highlights it, a press on the thumb starts a drag, and other hits
            // scroll through scroll_by_hit.
            list_press_ = h == ListCore::Hit::Item;
            if (list_press_) highlight(index);
            thumb_drag_ = h == ListCore::Hit::Thumb;
            if (thumb_drag_) list_.begin_drag(p.y);
            else if (!list_press_) list_.scroll_by_hit(h);
            win::invalidate(popup, std::nullopt, false);
            return 0;
        }
        case win::WM_LBUTTONUP: {
            int index = -1;
            const bool on_item = !thumb_drag_ && list_.hit(p, &index) == ListCore::Hit::Item;
            // A release commits only on an item, outside a thumb drag, and only when the press
            // began on an item or was the press that opened the list.
            const bool counts = list_press_ || (opening_press_ && entered_list_(p));
            thumb_drag_ = list_press_ = opening_press_ = false;
            if (on_item && counts) close(true);
            return 0;
        }
        case win::WM_CAPTURECHANGED:
            // Capture taken by another window closes the list unchanged. closing_ ignores the
            // capture change caused by close itself.
            if (popup_ && !closing_ && Handle(lp) != popup_) close(false);
            return 0;
        default:
            return win::default_proc(popup, msg, wp, lp);
        }
    }

private:
    // Field height plus 6 pixels of edge.
    int closed_height() const { return field_h_ + 6; }

    bool entered_list_(gfx::Point p) const { return list_.items_rect().contains(p); }

    // While the list is open, the list's selection serves as the highlight; the committed value
    // stays in sel_before_. No notification is sent.
    void highlight(int index) {
        if (index < 0 || index == list_.selection()) return;
        list_.select(index);
        list_.ensure_visible(index);
        if (popup_) win::invalidate(popup_, std::nullopt, false);
    }

    // A change of the selection with the list closed (keys, wheel).
    void select_closed(int index) {
        // Ignores -1 and the current item, so CBN_SELCHANGE goes out only on a real change.
        if (index < 0 || index == list_.selection()) return;
        list_.select(index);
        redraw();
        notify(CBN_SELCHANGE);
    }

    void open() {
        if (popup_ || !enabled()) return;
        // The parent may destroy the control while handling CBN_DROPDOWN, hence the is_window
        // check after it.
        notify(CBN_DROPDOWN);
        if (!win::is_window(handle_)) return;
        sel_before_ = list_.selection();
        const Handle top = win::get_top_level(handle_);
        const gfx::Rect top_rect = win::get_client_rect(top);
        const gfx::Point at = win::client_to_screen(handle_, {0, 0});
        const gfx::Rect field = win::get_client_rect(handle_);
        const int width = std::max(field.width(), dropped_w_);
        // For example, total_h_ 100, item_h_ 16 and field_h_ 16 give (100 - 22 - 2) / 16 = 4 rows,
        // and a height of 66. The list never has fewer than one row or more rows than items.
        const int wanted_rows = std::max(1, std::min(list_.count(), (total_h_ - closed_height() - 2) / item_h_));
        int height = wanted_rows * item_h_ + 2;
        const int below = top_rect.bottom - (at.y + field.height());
        const int above = at.y;
        int y = at.y + field.height();
        // The list opens above only when it does not fit below and there is more room above; there
        // it is cut to that room. Below, it is cut to the room there, but keeps at least one row.
        if (height > below && above > below) {
            height = std::min(height, above);
            y = at.y - height;
        } else {
            height = std::min(height, std::max(below, item_h_ + 2));
        }
        // Shifts the popup left so it does not run past the top-level window's right edge, and
        // never below x = 0.
        const int x = std::max(0, std::min(at.x, top_rect.right - width));
        win::WindowSpec ws;
        ws.parent = top;
        ws.rect = gfx::Rect::from_xywh(x, y, width, height);
        auto self = std::static_pointer_cast<ComboControl>(shared_from_this());
        ws.handler = [self](Handle h, uint32_t msg, WParam wp, LParam lp) { return self->popup_message(h, msg, wp, lp); };
        popup_ = win::create_window(ws);
        // When the window cannot be created, the list stays closed, although CBN_DROPDOWN has
        // already been sent.
        if (!popup_) return;
        list_.layout({1, 1, width - 1, height - 1}, item_h_);
        list_.ensure_visible(list_.selection());
        list_press_ = thumb_drag_ = false;
        // The capture routes every mouse press, including presses outside the popup, to
        // popup_message.
        win::set_capture(popup_);
        redraw();
    }

    // Closes the list; with commit the highlighted item becomes the selection.
    void close(bool commit) {
        // closing_ and clearing popup_ before destroying it keep the capture change from calling
        // close again. The notifications come last, after the state is settled.
        if (!popup_ || closing_) return;
        closing_ = true;
        const Handle popup = popup_;
        if (win::get_capture() == popup) win::release_capture();
        popup_ = 0;
        win::destroy_window(popup);
        closing_ = false;
        if (!commit) list_.select(sel_before_);
        const bool changed = commit && list_.selection() != sel_before_;
        redraw();
        notify(commit ? CBN_SELENDOK : CBN_SELENDCANCEL);
        notify(CBN_CLOSEUP);
        if (changed) notify(CBN_SELCHANGE);
    }

    // Closes the list quietly before its items change.
    void drop_popup() {
        // Sends no notification and restores the selection from before opening, so item messages
        // work on the committed selection.
        if (!popup_) return;
        closing_ = true;
        const Handle popup = popup_;
        popup_ = 0;
        if (win::get_capture() == popup) win::release_capture();
        win::destroy_window(popup);
        closing_ = false;
        list_.select(sel_before_);
    }

    // The signed conversion keeps -1 as -1.
    static int index_of(WParam wp) { return int(intptr_t(wp)); }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        // While the list is open, the list's selection is only the highlight, so the committed one
        // is reported.
        if (msg == CB_GETCURSEL && popup_) return sel_before_;
        // A wp of -1 asks for the field's height; any other value asks for the rows' height.
        if (msg == CB_GETITEMHEIGHT) return int(intptr_t(wp)) == -1 ? field_h_ : item_h_;
        if (msg == CB_ADDSTRING || msg == CB_INSERTSTRING || msg == CB_DELETESTRING || msg == CB_RESETCONTENT ||
            msg == CB_SETCURSEL)
            drop_popup();  // the open list goes before its items change
        bool changed = false;
        // CBS_SORT decides whether added strings are sorted. A change to the items redraws the
        // field.
        if (auto r = handle_item_message(list_, kComboMessages, msg, wp, lp, (style() & CBS_SORT) != 0, changed)) {
            if (changed) redraw();
            return *r;
        }
        switch (msg) {
        case CB_SHOWDROPDOWN:
            if (wp) open();
            else close(false);
            return 1;
        case CB_GETDROPPEDSTATE:
            return popup_ ? 1 : 0;
        case CB_SETDROPPEDWIDTH:
            dropped_w_ = std::max(0, index_of(wp));
            // The returned width is never less than the control's own width.
            return std::max(dropped_w_, client().width());
        case CB_GETDROPPEDWIDTH:
            return std::max(dropped_w_, client().width());
        case CB_SETITEMHEIGHT: {
            const int v = int(lp);
            // Accepts only 1 to 255. A new field height resizes the window to its new closed
            // height, while a new row height takes effect at the next open.
            if (v <= 0 || v > 255) return CB_ERR;
            if (index_of(wp) == -1) {
                field_h_ = v;
                const gfx::Rect r = win::get_window_rect(handle_);
                win::move_window(handle_, {r.left, r.top, r.right, r.top + closed_height()});
            } else {
                item_h_ = v;
            }
            return 0;
        }
        case CB_GETDROPPEDCONTROLRECT: {
            const gfx::Rect r = win::get_window_rect(handle_);
            // Reports the window rectangle extended down to the height given at creation. A null
            // lp only returns 1.
            if (lp) *reinterpret_cast<gfx::Rect*>(lp) = {r.left, r.top, r.right, r.top + std::max(total_h_, r.height())};
            return 1;
        }
        case win::WM_LBUTTONDOWN:
        case win::WM_LBUTTONDBLCLK:
            if (!focused()) win::set_focus(handle_);
            if (popup_) {
                close(false);
            } else {
                open();
                // opening_press_ is set only when a popup was actually created.
                opening_press_ = popup_ != 0;
            }
            return 0;
        case win::WM_KEYDOWN:
            key(int(wp));
            return 0;
        case win::WM_CHAR: {
            // Searches by initial letter from the current item. The result moves the highlight
            // when the list is open, or the selection when it is closed.
            const int i = list_.find_initial(char32_t(wp), list_.selection());
            if (popup_) highlight(i);
            else select_closed(i);
            return 0;
        }
        case win::WM_MOUSEWHEEL: {
            // One notch is WHEEL_DELTA. With the list open, each notch scrolls 3 rows. With it
            // closed, the selection moves against the sign and is clamped: selection 5 with 2
            // notches up becomes 3.
            const int notches = win::get_wheel_delta_wparam(wp) / win::WHEEL_DELTA;
            if (popup_) {
                list_.set_top(list_.top() - 3 * notches);
                win::invalidate(popup_, std::nullopt, false);
            } else if (notches != 0 && list_.count() > 0) {
                select_closed(std::clamp(list_.selection() - notches, 0, list_.count() - 1));
            }
            return 0;
        }
        // Losing the focus closes an open list unchanged before CBN_KILLFOCUS is sent.
        case win::WM_KILLFOCUS:
            close(false);
            redraw();
            notify(CBN_KILLFOCUS);
            return 0;
        case win::WM_SETFOCUS:
            redraw();
            notify(CBN_SETFOCUS);
            return 0;
        case win::WM_ENABLE:
            if (!wp) close(false);
            redraw();
            return 0;
        case win::WM_DESTROY:
            drop_popup();
            return 0;
        case WM_SETFONT: {
            const gfx::Font* f = font();
            // A font change resets both heights and shrinks the window to its new closed height.
            item_h_ = field_h_ = f ? f->line_height() + 2 : 16;
            const gfx::Rect r = win::get_window_rect(handle_);
            win::move_window(handle_, {r.left, r.top, r.right, r.top + closed_height()});
            return 0;
        }
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    void key(int vk) {
        if (!popup_) {
            // VK_F1 + 3 is F4; F4 or Alt+Down opens the list. Any other key maps through
            // key_target to a new selection.
            if (vk == win::VK_F1 + 3 || (vk == win::VK_DOWN && win::get_key_state(win::VK_MENU))) open();
            else select_closed(list_.key_target(vk));
            return;
        }
        switch (vk) {
        case win::VK_RETURN:
        case win::VK_F1 + 3:  // F4
            close(true);
            return;
        case win::VK_ESCAPE:
            close(false);
            return;
        default:
            highlight(list_.key_target(vk));
        }
    }

    // While the list is open the combo asks for all keys, so Enter and Escape reach it instead of
    // the dialog.
    LResult dlg_code() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS | (popup_ ? DLGC_WANTALLKEYS : 0); }

    void paint(gfx::Painter& p) override {
        const ControlColors cc = colors(WM_CTLCOLORLISTBOX, {kTextColor, kWindowColor});
        const gfx::Rect inner = draw_edge(p, client(), Edge::Sunken);
        p.fill_rect(inner, enabled() ? cc.background : kFaceColor);
        // The arrow button is 17 pixels at the right and never starts left of the inner area.
        const gfx::Rect button{std::max(inner.left, inner.right - kButtonWidth), inner.top, inner.right, inner.bottom};
        p.fill_rect(button, kFaceColor);
        draw_arrow(p, draw_edge(p, button, popup_ ? Edge::Pushed : Edge::Raised), true,
                   enabled() ? kTextColor : kGrayTextColor);
        const gfx::Rect field{inner.left + 1, inner.top + 1, button.left - 1, inner.bottom - 1};
        gfx::Color text = enabled() ? cc.text : kGrayTextColor;
        // The field is shown highlighted only when the control is focused, enabled and closed.
        const bool marked = focused() && !popup_ && enabled();
        if (marked) {
            p.fill_rect(field, kHighlightColor);
            text = kHighlightTextColor;
        }
        // While the list is open the field keeps showing the committed item, not the highlight.
        const int shown = popup_ ? sel_before_ : list_.selection();
        if (const ListItem* it = list_.item(shown); it && font())
            p.draw_text({field.left + 2, field.top, field.right, field.bottom}, it->text, *font(), text,
                        {gfx::HAlign::Left, gfx::VAlign::Center});
        if (marked) draw_focus_rect(p, field);
    }

    ListCore list_;
    Handle popup_ = 0;
    int item_h_ = 16;   // rows of the list
    int field_h_ = 16;  // the selection field's text row
    int total_h_ = 0;   // field and dropped list, as created
    int dropped_w_ = 0;
    int sel_before_ = -1;  // the selection when the list opened
    // Set by the press that opened the list, so its release can select an item.
    bool opening_press_ = false;
    // The current press began on an item.
    bool list_press_ = false;
    bool thumb_drag_ = false;
    // Set while close or drop_popup is removing the popup, so capture changes are ignored.
    bool closing_ = false;
};

}  // namespace

std::shared_ptr<Control> make_combobox() { return std::make_shared<ComboControl>(); }

}  // namespace cam::widgets::detail

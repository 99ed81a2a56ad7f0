// The list core and the list box control.
//
// List box: a click selects the item under the pointer (dragging moves the selection), a double
// click reports LBN_DBLCLK, the arrow, page, Home and End keys and initial letters move the
// selection, the wheel and the scroll bar scroll. LBN_ notifications go out only with LBS_NOTIFY.
#include "platform/widgets/list.h"

#include <algorithm>
#include <cctype>

namespace cam::widgets::detail {

// ---- Items --------------------------------------------------------------------------------------

namespace {
// Lowercases each byte with std::tolower and compares; when one string is a prefix of the other,
// the shorter sorts first, so "ab" against "ABC" gives -1 and "Ab" against "aB" gives 0.
int compare_nocase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(uint8_t(a[i])), y = std::tolower(uint8_t(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
}  // namespace

int ListCore::add(std::string text, bool sorted) {
    int at = count();
    if (sorted)
        at = int(std::upper_bound(items_.begin(), items_.end(), text,
                                  [](const std::string& t, const ListItem& i) { return compare_nocase(t, i.text) < 0; }) -
                 items_.begin());
    return insert(at, std::move(text));
}

int ListCore::insert(int index, std::string text) {
    // Any index outside 0..count(), including -1, appends.
    if (index < 0 || index > count()) index = count();
    items_.insert(items_.begin() + index, ListItem{std::move(text), 0});
    // An insertion at or before the selected row moves the selection down with its item; sel_ ==
    // -1 is never shifted because index is at least 0 here.
    if (sel_ >= index) ++sel_;
    return index;
}

bool ListCore::remove(int index) {
    if (index < 0 || index >= count()) return false;
    items_.erase(items_.begin() + index);
    // Removing the selected item clears the selection; removing one above it shifts the selection
    // up so it stays on the same item.
    if (sel_ == index) sel_ = -1;
    else if (sel_ > index) --sel_;
    // Re-clamps the top row because the item count just dropped.
    set_top(top_);
    return true;
}

void ListCore::clear() {
    items_.clear();
    sel_ = -1;
    top_ = 0;
}

const ListItem* ListCore::item(int index) const { return index >= 0 && index < count() ? &items_[size_t(index)] : nullptr; }
ListItem* ListCore::item(int index) { return index >= 0 && index < count() ? &items_[size_t(index)] : nullptr; }

// Scans each item once, starting just after `after` and wrapping, so the item at `after` is
// checked last; with n = 5 and after = 3 the order is 4, 0, 1, 2, 3.
int ListCore::find_exact(std::string_view text, int after) const {
    const int n = count();
    // With no items the loop never runs, so the % n below never divides by zero.
    for (int k = 1; k <= n; ++k) {
        const int i = ((after < 0 ? -1 : after) + k) % n;
        if (compare_nocase(items_[size_t(i)].text, text) == 0) return i;
    }
    return -1;
}

int ListCore::find_initial(char32_t ch, int after) const {
    const int n = count();
    // Characters at or above 0x80 never match, and only an item's first byte is compared.
    if (ch >= 0x80) return -1;
    const int want = std::tolower(int(ch));
    for (int k = 1; k <= n; ++k) {
        const int i = ((after < 0 ? -1 : after) + k) % n;
        const std::string& t = items_[size_t(i)].text;
        if (!t.empty() && std::tolower(uint8_t(t[0])) == want) return i;
    }
    return -1;
}

bool ListCore::select(int index) {
    // -1 is accepted and clears the selection.
    if (index < -1 || index >= count()) return false;
    sel_ = index;
    return true;
}

// ---- Geometry -----------------------------------------------------------------------------------

void ListCore::layout(const gfx::Rect& area, int item_height) {
    area_ = area;
    // At least 1, so rows(), hit() and item_near() never divide by zero.
    item_h_ = std::max(1, item_height);
    // The visible row count may have changed, so the top row is re-clamped.
    set_top(top_);
}

// Counts only whole rows: an area 50 high with rows 16 high gives 3.
int ListCore::rows() const { return std::max(1, area_.height() / item_h_); }

// With 10 items and 3 rows the top may range over 0..7; when everything fits the top is 0.
void ListCore::set_top(int top) { top_ = std::clamp(top, 0, std::max(0, count() - rows())); }

// Scrolls as little as possible, putting the item on the first or the last visible row: with 3
// rows, top 0 and index 5, the top becomes 3.
void ListCore::ensure_visible(int index) {
    if (index < 0) return;
    if (index < top_) set_top(index);
    else if (index >= top_ + rows()) set_top(index - rows() + 1);
}

gfx::Rect ListCore::items_rect() const {
    gfx::Rect r = area_;
    // The scroll bar takes kScrollWidth from the right edge, but never so much that the
    // rectangle's width becomes negative.
    if (has_scrollbar()) r.right = std::max(r.left, r.right - kScrollWidth);
    return r;
}

// Without a scroll bar items_rect().right equals area_.right, so this rectangle has zero width.
gfx::Rect ListCore::scroll_rect() const { return {items_rect().right, area_.top, area_.right, area_.bottom}; }

gfx::Rect ListCore::track_rect() const {
    const gfx::Rect s = scroll_rect();
    // Each arrow box is kScrollWidth high, shrinking to half the bar height on short bars so that
    // the two boxes never overlap.
    const int arrow = std::min(kScrollWidth, s.height() / 2);
    return {s.left, s.top + arrow, s.right, s.bottom - arrow};
}

gfx::Rect ListCore::thumb_rect() const {
    const gfx::Rect t = track_rect();
    const int range = count() - rows();
    if (range <= 0 || t.height() <= 0) return {};
    // The thumb height is in proportion to rows out of items, at least 8 pixels or the whole track
    // if that is shorter: a track of 100 with 5 of 20 rows gives 25.
    const int h = std::clamp(t.height() * rows() / count(), std::min(8, t.height()), t.height());
    // The thumb's position follows top_ over its range: with a track height of 100, h 25, range 15
    // and top_ 6, y = t.top + 75 * 6 / 15 = t.top + 30.
    const int y = t.top + (t.height() - h) * top_ / range;
    return {t.left, y, t.right, y + h};
}

ListCore::Hit ListCore::hit(gfx::Point p, int* index) const {
    if (items_rect().contains(p)) {
        // The row comes from y relative to the area's top, so a partly visible bottom row is still
        // hit; rows below the last item give Hit::None.
        const int i = top_ + (p.y - area_.top) / item_h_;
        if (i >= count()) return Hit::None;
        if (index) *index = i;
        return Hit::Item;
    }
    if (!has_scrollbar() || !scroll_rect().contains(p)) return Hit::None;
    const gfx::Rect t = track_rect();
    const gfx::Rect th = thumb_rect();
    // Above the track is the up arrow and below it the down arrow; otherwise the thumb is tested
    // first, then the side of the thumb the point lies on picks the page direction.
    if (p.y < t.top) return Hit::LineUp;
    if (p.y >= t.bottom) return Hit::LineDown;
    if (th.contains(p)) return Hit::Thumb;
    return p.y < th.top ? Hit::PageUp : Hit::PageDown;
}

int ListCore::item_near(gfx::Point p) const {
    if (count() == 0) return -1;
    int row = p.y < area_.top ? -1 : (p.y - area_.top) / item_h_;
    // The row may be -1 or rows(), one beyond the visible rows on either side, so dragging the
    // pointer above or below the list selects the next hidden item and ensure_visible then scrolls
    // toward it.
    row = std::clamp(row, -1, rows());
    return std::clamp(top_ + row, 0, count() - 1);
}

int ListCore::key_target(int vk) const {
    const int n = count();
    if (n == 0) return -1;
    // A page keeps one row of overlap: with 5 rows a page is 4, so PageDown from item 2 goes to 6.
    const int page = std::max(1, rows() - 1);
    switch (vk) {
    case win::VK_UP:
    // With no selection Up and Down both go to item 0, as PageUp does through the max with 0.
    case win::VK_LEFT: return sel_ < 0 ? 0 : std::max(0, sel_ - 1);
    case win::VK_DOWN:
    case win::VK_RIGHT: return sel_ < 0 ? 0 : std::min(n - 1, sel_ + 1);
    case win::VK_PRIOR: return std::max(0, sel_ - page);
    case win::VK_NEXT: return std::min(n - 1, std::max(0, sel_) + page);
    case win::VK_HOME: return 0;
    case win::VK_END: return n - 1;
    default: return -1;
    }
}

void ListCore::drag_to(int y) {
    const gfx::Rect t = track_rect();
    const gfx::Rect th = thumb_rect();
    const int travel = t.height() - th.height();
    const int range = count() - rows();
    if (travel <= 0 || range <= 0) return;
    // The thumb's new top is the pointer minus the offset recorded by begin_drag, kept within the
    // track.
    const int at = std::clamp(y - drag_grab_ - t.top, 0, travel);
    // Rounds to the nearest top row: with a travel of 75, a range of 15 and at = 37, (555 + 37) /
    // 75 gives 7.
    set_top((at * range + travel / 2) / travel);
}

void ListCore::scroll_by_hit(Hit h) {
    // The same one-row-overlap page as the keyboard uses.
    const int page = std::max(1, rows() - 1);
    switch (h) {
    case Hit::LineUp: set_top(top_ - 1); break;
    case Hit::LineDown: set_top(top_ + 1); break;
    case Hit::PageUp: set_top(top_ - page); break;
    case Hit::PageDown: set_top(top_ + page); break;
    default: break;
    }
}

void ListCore::paint(gfx::Painter& p, const gfx::Font* font, bool focused, bool enabled, const ControlColors& cc) const {
    p.fill_rect(area_, cc.background);
    const gfx::Rect ir = items_rect();
    // Runs one row past the area's height so a partly visible bottom row is drawn, clipped to the
    // area by the min below.
    for (int row = 0; row * item_h_ < ir.height() + item_h_; ++row) {
        const int i = top_ + row;
        if (i >= count()) break;
        const gfx::Rect r{ir.left, ir.top + row * item_h_, ir.right, std::min(ir.bottom, ir.top + (row + 1) * item_h_)};
        if (r.empty()) break;
        // A disabled list draws grey text and no highlight bar.
        gfx::Color text = enabled ? cc.text : kGrayTextColor;
        if (i == sel_ && enabled) {
            p.fill_rect(r, kHighlightColor);
            text = kHighlightTextColor;
        }
        if (font)
            p.draw_text({r.left + 2, r.top, r.right - 1, r.bottom}, items_[size_t(i)].text, *font, text,
                        {gfx::HAlign::Left, gfx::VAlign::Center});
        // The focus rectangle is drawn after the text so it lies on top of the row.
        if (i == sel_ && focused) draw_focus_rect(p, r);
    }
    if (!has_scrollbar()) return;
    const gfx::Rect s = scroll_rect();
    const gfx::Rect t = track_rect();
    p.fill_rect(s, kLightColor);
    const gfx::Rect up{s.left, s.top, s.right, t.top}, down{s.left, t.bottom, s.right, s.bottom};
    for (const auto& [box, is_down] : {std::pair{up, false}, std::pair{down, true}}) {
        p.fill_rect(box, kFaceColor);
        // draw_edge returns the box inside its raised border, and the arrow is drawn into that
        // inner box.
        draw_arrow(p, draw_edge(p, box, Edge::Raised), is_down, enabled ? kTextColor : kGrayTextColor);
    }
    const gfx::Rect th = thumb_rect();
    if (!th.empty()) {
        p.fill_rect(th, kFaceColor);
        draw_edge(p, th, Edge::Raised);
    }
}

// ---- Item messages ------------------------------------------------------------------------------

std::optional<LResult> handle_item_message(ListCore& list, const ItemMessages& m, uint32_t msg, WParam wp, LParam lp,
                                           bool sorted, bool& changed) {
    // The first parameter is read as an index and the second as a string pointer for every
    // message; each branch uses only the ones it needs.
    const int index = int(intptr_t(wp));
    const char* s = reinterpret_cast<const char*>(lp);
    // Cleared first so that read-only messages leave the caller's flag false.
    changed = false;
    if (msg == m.add || msg == m.insert) {
        changed = true;
        // A null string is added as empty text; the result is the index where the item landed.
        return msg == m.add ? list.add(s ? s : "", sorted) : list.insert(index, s ? s : "");
    }
    if (msg == m.remove) {
        if (!list.remove(index)) return LB_ERR;
        changed = true;
        // A successful removal returns how many items remain.
        return list.count();
    }
    if (msg == m.reset) {
        list.clear();
        changed = true;
        return 0;
    }
    if (msg == m.count) return list.count();
    if (msg == m.get_sel) return list.selection();
    if (msg == m.set_sel) {
        if (!list.select(index)) return LB_ERR;
        list.ensure_visible(index);
        changed = true;
        // Setting -1 clears the selection but still returns LB_ERR.
        return index < 0 ? LB_ERR : index;
    }
    // Looked up once for all the per-item messages below; null for an index out of range.
    const ListItem* item = list.item(index);
    if (msg == m.text_len) return item ? LResult(item->text.size()) : LB_ERR;
    if (msg == m.text) {  // into the caller's buffer of text_len + 1 bytes
        if (!item || !s) return LB_ERR;
        char* out = reinterpret_cast<char*>(lp);
        // Copies the bytes and then a terminator, and returns the length without the terminator.
        std::copy(item->text.begin(), item->text.end(), out);
        out[item->text.size()] = '\0';
        return LResult(item->text.size());
    }
    if (msg == kGetItemText) {
        // Reports a missing item with 0, not LB_ERR.
        if (!item) return 0;
        *reinterpret_cast<std::string*>(lp) = item->text;
        return 1;
    }
    if (msg == m.get_data) return item ? LResult(item->data) : LB_ERR;
    if (msg == m.set_data) {
        if (!item) return LB_ERR;
        // Goes through the non-const overload to write, since item above is const.
        list.item(index)->data = uintptr_t(lp);
        return 1;
    }
    // The search starts after the index in the first parameter and wraps.
    if (msg == m.find_exact) return s ? list.find_exact(s, index) : LB_ERR;
    if (msg == m.item_height) return list.item_height();
    return std::nullopt;
}

// ---- The list box control -----------------------------------------------------------------------

namespace {

class ListBoxControl : public Control {
    // Double clicks are switched on so WM_LBUTTONDBLCLK reaches on_message.
    void prepare(const ControlSpec&, win::WindowSpec& ws) override { ws.double_clicks = true; }

    void relayout() {
        gfx::Rect r = client();
        // These insets match those paint() takes for the sunken edge and the frame, so hit-testing
        // and drawing use the same item area.
        if (ex_style() & WS_EX_CLIENTEDGE) r = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        if (style() & WS_BORDER) r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        const gfx::Font* f = font();
        // Rows are one pixel taller than the font's line; 16 is used without a font.
        list_.layout(r, f ? f->line_height() + 1 : 16);
    }

    void changed_by_user(int index) {
        // Ignores -1 and the current selection, so LBN_SELCHANGE goes out only when the user
        // actually moves it; LB_SETCURSEL goes through handle_item_message and never notifies.
        if (index < 0 || index == list_.selection()) return;
        list_.select(index);
        list_.ensure_visible(index);
        redraw();
        if (style() & LBS_NOTIFY) notify(LBN_SELCHANGE);
    }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        // Runs on every message so the geometry follows size and font changes before any hit test
        // or item message.
        relayout();
        bool changed = false;
        if (auto r = handle_item_message(list_, kListMessages, msg, wp, lp, (style() & LBS_SORT) != 0, changed)) {
            if (changed) redraw();
            return *r;
        }
        switch (msg) {
        case LB_GETTOPINDEX:
            return list_.top();
        case LB_SETTOPINDEX:
            list_.set_top(int(intptr_t(wp)));
            redraw();
            return 0;
        case win::WM_LBUTTONDOWN: {
            if (!focused()) win::set_focus(handle_);
            const gfx::Point p = mouse_point(lp);
            int index = -1;
            const ListCore::Hit h = list_.hit(p, &index);
            drag_ = h == ListCore::Hit::Item ? Drag::Items : h == ListCore::Hit::Thumb ? Drag::Thumb : Drag::None;
            // Records where on the thumb the press landed; a press on an arrow or the track
            // scrolls once, and a press on an item is handled by changed_by_user below.
            if (h == ListCore::Hit::Thumb) list_.begin_drag(p.y);
            else if (h != ListCore::Hit::Item) list_.scroll_by_hit(h);
            // Capture is taken only for item and thumb drags, so mouse moves outside the control
            // still arrive.
            if (drag_ != Drag::None) win::set_capture(handle_);
            // For any hit other than an item, index is still -1 and nothing is selected.
            changed_by_user(index);
            redraw();
            return 0;
        }
        case win::WM_MOUSEMOVE:
            if (drag_ == Drag::Items) changed_by_user(list_.item_near(mouse_point(lp)));
            else if (drag_ == Drag::Thumb) {
                list_.drag_to(mouse_point(lp).y);
                redraw();
            }
            return 0;
        case win::WM_LBUTTONUP:
            if (drag_ != Drag::None) {
                drag_ = Drag::None;
                win::release_capture();
            }
            return 0;
        case win::WM_CAPTURECHANGED:
            // Losing capture ends any drag, so later moves are no longer tracked.
            drag_ = Drag::None;
            return 0;
        case win::WM_LBUTTONDBLCLK: {
            int index = -1;
            if (list_.hit(mouse_point(lp), &index) == ListCore::Hit::Item) {
                changed_by_user(index);
                if (style() & LBS_NOTIFY) notify(LBN_DBLCLK);
            }
            return 0;
        }
        case win::WM_MOUSEWHEEL:
            // Three rows per wheel notch, with a positive delta scrolling up: a delta of 240 moves
            // the top up 6 rows.
            list_.set_top(list_.top() - 3 * win::get_wheel_delta_wparam(wp) / win::WHEEL_DELTA);
            redraw();
            return 0;
        case win::WM_KEYDOWN:
            // Keys that do not move give -1, which changed_by_user ignores.
            changed_by_user(list_.key_target(int(wp)));
            return 0;
        case win::WM_CHAR:
            // A typed character jumps to the next item after the selection that starts with it,
            // wrapping; with no selection the search starts at item 0.
            changed_by_user(list_.find_initial(char32_t(wp), list_.selection()));
            return 0;
        case WM_SETFONT:
            redraw();
            return 0;
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    LResult dlg_code() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

    void paint(gfx::Painter& p) override {
        // Text and window colours are the defaults the owner can replace through
        // WM_CTLCOLORLISTBOX.
        const ControlColors cc = colors(WM_CTLCOLORLISTBOX, {kTextColor, kWindowColor});
        gfx::Rect r = client();
        if (ex_style() & WS_EX_CLIENTEDGE) r = draw_edge(p, r, Edge::Sunken);
        if (style() & WS_BORDER) {
            p.frame_rect(r, kFrameColor);
            r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        list_.paint(p, font(), focused(), enabled(), cc);
    }

    // What the held left button is dragging: nothing, the selection across items, or the
    // scroll-bar thumb.
    enum class Drag { None, Items, Thumb };
    ListCore list_;
    Drag drag_ = Drag::None;
};

}  // namespace

std::shared_ptr<Control> make_listbox() { return std::make_shared<ListBoxControl>(); }

}  // namespace cam::widgets::detail

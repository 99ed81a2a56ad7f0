// The trackbar (horizontal): a channel, a thumb and ticks, or whatever the parent draws through
// NM_CUSTOMDRAW.
//
// Geometry: the thumb is thumb-length pixels high (centred vertically, clipped to the control) and
// length / 2 + 1 wide; its centre travels from margin + width / 2 to the mirror point on the right,
// and position p puts it at the fraction (p - min) / (max - min) of that travel.
//
// Input and notifications (WM_HSCROLL to the parent, make_wparam(code, position), the trackbar's
// handle in lparam):
// - pressing the thumb drags it: TB_THUMBTRACK at each new position, TB_THUMBPOSITION and
//   TB_ENDTRACK on release;
// - pressing the channel beside the thumb moves one page towards the pointer (TB_PAGEUP to the
//   left, TB_PAGEDOWN to the right), repeated while held until the thumb reaches the pointer, and
//   TB_ENDTRACK on release;
// - keys: Left/Up TB_LINEUP, Right/Down TB_LINEDOWN, Page Up / Page Down, Home TB_TOP, End
//   TB_BOTTOM, and TB_ENDTRACK when the key is released; the wheel steps lines.
// TBM_SETPOS and the range messages move the thumb without notifying.
#include <algorithm>

#include "platform/widgets/control.h"

namespace cam::widgets::detail {
namespace {

// Horizontal inset of the channel and of the thumb's travel from the client edges.
constexpr int kMargin = 2;
constexpr uintptr_t kRepeatTimer = 1;
// The first repeat waits longer than the later ones, so that a short click pages only once.
constexpr unsigned kRepeatFirstMs = 400;
constexpr unsigned kRepeatMs = 100;

// Class holding all of the trackbar's state. The position, range and mode fields are shared by the
// geometry, input and painting code. Every pixel position is derived from them on each call rather
// than cached, so a size change takes effect at the next paint.
class TrackbarControl : public Control {
    // ---- Geometry ------------------------------------------------------------------------------
    int thumb_len() const {
        const int h = client().height();
        // With no explicit length, a 30-pixel client gives clamp(22, 9, 21) = 21, and a 12-pixel
        // one gives 9.
        return thumb_len_ > 0 ? thumb_len_ : std::clamp(h - 8, 9, 21);
    }
    // A length of 21 gives a width of 11.
    int thumb_w() const { return std::max(5, thumb_len() / 2 + 1); }
    int travel_left() const { return kMargin + thumb_w() / 2; }
    // The ends of the travel are the thumb centre's extreme x values. For a 110-wide client and an
    // 11-wide thumb they are 2 + 5 = 7 and 110 - 2 - 1 - 5 = 102.
    int travel_right() const { return client().width() - kMargin - 1 - (thumb_w() - 1) / 2; }
    int x_of(int pos) const {
        const int travel = std::max(0, travel_right() - travel_left());
        const long range = long(max_) - min_;
        if (range <= 0) return travel_left();
        // Rounded to the nearest pixel. Position 50 of 0..100 over a travel of 95 gives 7 + (4750
        // + 50) / 100 = 55. When min equals max, every position maps to the left end.
        return travel_left() + int((long(pos - min_) * travel + range / 2) / range);
    }
    int pos_of(int x) const {
        const int travel = travel_right() - travel_left();
        if (travel <= 0) return min_;
        const long range = long(max_) - min_;
        // x is clamped into the travel, so any point beyond either end gives min_ or max_. The
        // division rounds to the nearest position.
        const long d = long(std::clamp(x - travel_left(), 0, travel));
        return min_ + int((d * range + travel / 2) / travel);
    }
    gfx::Rect thumb_rect() const {
        const gfx::Rect c = client();
        // The thumb's height is cut to the client height and centred vertically. Its left edge is
        // the mapped centre minus half the width.
        const int h = std::min(thumb_len(), c.height());
        const int top = (c.height() - h) / 2;
        const int left = x_of(pos_) - thumb_w() / 2;
        return {left, top, left + thumb_w(), top + h};
    }
    gfx::Rect channel_rect() const {
        const int cy = client().height() / 2;
        // The channel is a 4-pixel band centred vertically that spans the client between the
        // margins.
        return {kMargin, cy - 2, client().width() - kMargin, cy + 2};
    }

    // ---- State changes -------------------------------------------------------------------------
    void set_pos(int pos) {
        pos = std::clamp(pos, min_, max_);
        // An unchanged position skips the redraw. set_pos never notifies; step and the drag code
        // send the notifications themselves.
        if (pos == pos_) return;
        pos_ = pos;
        redraw();
    }

    // The default page never drops below 1, so a range under 5 still pages by one.
    int page() const { return page_ > 0 ? page_ : std::max(1, (max_ - min_) / 5); }

    void scroll(int code) {
        if (const Handle parent = win::get_parent(handle_)) {
            // Only the thumb codes carry the position in the high word; all other codes send 0
            // there.
            const int pos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? pos_ : 0;
            win::send_message(parent, win::WM_HSCROLL, win::make_wparam(code, pos), LParam(handle_));
        }
    }

    // Moves by a step and tells the parent.
    void step(int code) {
        switch (code) {
        case TB_LINEUP: set_pos(pos_ - line_); break;
        case TB_LINEDOWN: set_pos(pos_ + line_); break;
        case TB_PAGEUP: set_pos(pos_ - page()); break;
        case TB_PAGEDOWN: set_pos(pos_ + page()); break;
        case TB_TOP: set_pos(min_); break;
        case TB_BOTTOM: set_pos(max_); break;
        default: break;
        }
        // The notification goes out even when clamping leaves the position where it was.
        scroll(code);
    }

    // One page towards the pointer while the channel is held; false once the thumb is there.
    bool page_towards_pointer() {
        // The pointer is read anew on each call, so repeats follow a pointer that moves while the
        // button is held.
        const int x = win::get_cursor_pos(handle_).x;
        const gfx::Rect t = thumb_rect();
        if (page_code_ == TB_PAGEUP && x < t.left) step(TB_PAGEUP);
        else if (page_code_ == TB_PAGEDOWN && x >= t.right) step(TB_PAGEDOWN);
        else return false;
        return true;
    }

    void end_mouse() {
        // mode_ is cleared before capture is released. A WM_CAPTURECHANGED arriving meanwhile then
        // finds Mode::None and does not end the interaction a second time.
        const Mode was = mode_;
        mode_ = Mode::None;
        win::kill_timer(handle_, kRepeatTimer);
        if (win::get_capture() == handle_) win::release_capture();
        redraw();
        // TB_THUMBPOSITION follows only a drag, while TB_ENDTRACK follows both dragging and
        // paging.
        if (was == Mode::Drag) scroll(TB_THUMBPOSITION);
        if (was != Mode::None) scroll(TB_ENDTRACK);
    }

    static int key_code(WParam vk) {
        switch (int(vk)) {
        case win::VK_LEFT:
        case win::VK_UP: return TB_LINEUP;
        case win::VK_RIGHT:
        case win::VK_DOWN: return TB_LINEDOWN;
        case win::VK_PRIOR: return TB_PAGEUP;
        case win::VK_NEXT: return TB_PAGEDOWN;
        case win::VK_HOME: return TB_TOP;
        case win::VK_END: return TB_BOTTOM;
        // Other keys give -1, which both key handlers ignore.
        default: return -1;
        }
    }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        switch (msg) {
        case TBM_GETPOS: return pos_;
        case TBM_GETRANGEMIN: return min_;
        case TBM_GETRANGEMAX: return max_;
        case TBM_SETPOS:
            set_pos(int(lp));
            return 0;
        case TBM_SETRANGE:
            // The range comes packed as the low and high words of lparam, read as signed values.
            set_range(win::get_x_lparam(lp), win::get_y_lparam(lp));
            return 0;
        case TBM_SETRANGEMIN:
            set_range(int(lp), max_);
            return 0;
        case TBM_SETRANGEMAX:
            set_range(min_, int(lp));
            return 0;
        case TBM_SETSEL:
            sel_start_ = win::get_x_lparam(lp);
            sel_end_ = win::get_y_lparam(lp);
            // A nonzero wparam asks for the new selection to be drawn.
            if (wp) redraw();
            return 0;
        case TBM_SETSELSTART:
            sel_start_ = int(lp);
            if (wp) redraw();
            return 0;
        case TBM_SETSELEND:
            sel_end_ = int(lp);
            if (wp) redraw();
            return 0;
        case TBM_GETSELSTART: return sel_start_;
        case TBM_GETSELEND: return sel_end_;
        case TBM_SETTICFREQ:
            tic_freq_ = std::max(1, int(wp));
            redraw();
            return 0;
        case TBM_SETPAGESIZE: {
            // Returns the previous effective page, which is the computed default if none was set.
            const int old = page();
            page_ = std::max(1, int(lp));
            return old;
        }
        case TBM_GETPAGESIZE: return page();
        case TBM_SETLINESIZE: {
            const int old = line_;
            line_ = std::max(1, int(lp));
            return old;
        }
        case TBM_GETLINESIZE: return line_;
        case TBM_GETTHUMBRECT:
            // The rect is written only through a non-null pointer.
            if (lp) *reinterpret_cast<gfx::Rect*>(lp) = thumb_rect();
            return 0;
        case TBM_GETCHANNELRECT:
            if (lp) *reinterpret_cast<gfx::Rect*>(lp) = channel_rect();
            return 0;
        case TBM_SETTHUMBLENGTH:
            thumb_len_ = std::clamp(int(wp), 1, 1000);
            redraw();
            return 0;
        case TBM_GETTHUMBLENGTH: return thumb_len();
        case win::WM_LBUTTONDOWN: {
            // Taking focus on a press lets the keys work afterwards.
            if (!focused()) win::set_focus(handle_);
            const gfx::Point p = mouse_point(lp);
            const gfx::Rect t = thumb_rect();
            // Capture is taken before the kind of interaction is chosen, so moves and the release
            // outside the control still arrive.
            win::set_capture(handle_);
            if (!(style() & TBS_NOTHUMB) && t.contains(p)) {
                mode_ = Mode::Drag;
                // Keeping the offset stops the thumb from jumping to the pointer when the drag
                // begins off its centre.
                grab_ = p.x - x_of(pos_);
                redraw();
            } else {
                mode_ = Mode::Page;
                // This branch is reached by a press outside the thumb, or anywhere when the thumb
                // is hidden. The side is decided against the thumb's left edge.
                page_code_ = p.x < t.left ? TB_PAGEUP : TB_PAGEDOWN;
                // The first page happens at once, and the timer repeats it later.
                page_towards_pointer();
                win::set_timer(handle_, kRepeatTimer, kRepeatFirstMs);
            }
            return 0;
        }
        case win::WM_MOUSEMOVE: {
            // Hot tracking runs in every mode, so hovering repaints the thumb lighter.
            const bool hot = thumb_rect().contains(mouse_point(lp));
            if (hot != hot_) {
                hot_ = hot;
                redraw();
            }
            if (mode_ == Mode::Drag) {
                // The recorded offset is taken off, so the thumb keeps its place under the
                // pointer.
                const int pos = pos_of(mouse_point(lp).x - grab_);
                if (pos != pos_) {
                    set_pos(pos);
                    scroll(TB_THUMBTRACK);
                }
            }
            return 0;
        }
        case win::WM_MOUSELEAVE:
            if (hot_) {
                hot_ = false;
                redraw();
            }
            return 0;
        case win::WM_TIMER:
            if (wp != kRepeatTimer) return 0;
            // Repeating stops once the mouse interaction has ended or the thumb reaches the
            // pointer. Otherwise the timer is set again at the shorter interval.
            if (mode_ != Mode::Page || !page_towards_pointer()) win::kill_timer(handle_, kRepeatTimer);
            else win::set_timer(handle_, kRepeatTimer, kRepeatMs);
            return 0;
        case win::WM_LBUTTONUP:
            end_mouse();
            return 0;
        case win::WM_CAPTURECHANGED:
            // Losing capture to another window ends the interaction, with the same notifications a
            // release would send.
            if (mode_ != Mode::None && Handle(lp) != handle_) end_mouse();
            return 0;
        case win::WM_KEYDOWN:
            if (const int code = key_code(wp); code >= 0) step(code);
            return 0;
        case win::WM_KEYUP:
            if (key_code(wp) >= 0) scroll(TB_ENDTRACK);
            return 0;
        case win::WM_MOUSEWHEEL: {
            // Integer division drops any part of a notch. Turning the wheel away from the user
            // gives positive notches, which step up.
            const int notches = win::get_wheel_delta_wparam(wp) / win::WHEEL_DELTA;
            for (int i = 0; i < std::abs(notches); ++i) step(notches > 0 ? TB_LINEUP : TB_LINEDOWN);
            if (notches != 0) scroll(TB_ENDTRACK);
            return 0;
        }
        case win::WM_ENABLE:
            // Disabling the control ends any drag or paging in progress.
            if (!wp) end_mouse();
            redraw();
            return 0;
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    void set_range(int min, int max) {
        min_ = min;
        // A maximum below the minimum is raised to it. The position is clamped into the new range
        // without a notification.
        max_ = std::max(min, max);
        pos_ = std::clamp(pos_, min_, max_);
        redraw();
    }

    // Dialog navigation leaves the arrow keys to the control.
    LResult dlg_code() const override { return DLGC_WANTARROWS; }

    // ---- Drawing -------------------------------------------------------------------------------
    LResult custom_draw(gfx::Painter& p, uint32_t stage, uintptr_t part, const gfx::Rect& r, uint32_t state) {
        const Handle parent = win::get_parent(handle_);
        if (!parent) return CDRF_DODEFAULT;
        CustomDraw cd;
        cd.hdr = {handle_, id(), NM_CUSTOMDRAW};
        cd.draw_stage = stage;
        cd.painter = &p;
        cd.rect = r;
        cd.item_spec = part;
        cd.item_state = state;
        // The parent's reply is taken as the CDRF flags; with no parent the default drawing is
        // used.
        return win::send_message(parent, win::WM_NOTIFY, WParam(cd.hdr.id), LParam(&cd));
    }

    void paint(gfx::Painter& p) override {
        // The parent may supply colours through WM_CTLCOLORSTATIC, and text and face colours are
        // used otherwise.
        const ControlColors cc = colors(WM_CTLCOLORSTATIC, {kTextColor, kFaceColor});
        const gfx::Rect all = client();
        // The background is filled before the first notification, so anything the parent paints
        // lands on top of it.
        p.fill_rect(all, cc.background);
        const uint32_t state = (focused() ? CDIS_FOCUS : 0) | (enabled() ? 0 : CDIS_DISABLED);
        const LResult pre = custom_draw(p, CDDS_PREPAINT, 0, all, state);
        // Skipping at prepaint leaves out every part, the focus rect and the post-paint stage.
        if (pre & CDRF_SKIPDEFAULT) return;
        const bool per_item = (pre & CDRF_NOTIFYITEMDRAW) != 0;
        auto part = [&](uintptr_t which, const gfx::Rect& r, uint32_t st, void (TrackbarControl::*draw)(gfx::Painter&)) {
            // Per-part notifications are sent only when the prepaint reply asked for them.
            const LResult res = per_item ? custom_draw(p, CDDS_ITEMPREPAINT, which, r, st) : CDRF_DODEFAULT;
            if (!(res & CDRF_SKIPDEFAULT)) (this->*draw)(p);
            if (res & CDRF_NOTIFYPOSTPAINT) custom_draw(p, CDDS_ITEMPOSTPAINT, which, r, st);
        };
        // Ticks, then channel, then thumb: this order keeps the thumb over the channel.
        if (!(style() & TBS_NOTICKS)) part(TBCD_TICS, all, state, &TrackbarControl::paint_ticks);
        part(TBCD_CHANNEL, channel_rect(), state, &TrackbarControl::paint_channel);
        if (!(style() & TBS_NOTHUMB))
            part(TBCD_THUMB, thumb_rect(), state | (mode_ == Mode::Drag ? CDIS_SELECTED : 0) | (hot_ ? CDIS_HOT : 0),
                 &TrackbarControl::paint_thumb);
        if (focused()) draw_focus_rect(p, all);
        if (pre & CDRF_NOTIFYPOSTPAINT) custom_draw(p, CDDS_POSTPAINT, 0, all, state);
    }

    void paint_channel(gfx::Painter& p) {
        const gfx::Rect ch = channel_rect();
        p.fill_rect(ch, kWindowColor);
        const gfx::Rect inner = draw_edge(p, ch, Edge::ThinSunken);
        // The selection is filled inside the sunken edge, clamped to the range. The +1 includes
        // the end position's pixel.
        if ((style() & TBS_ENABLESELRANGE) && sel_end_ > sel_start_)
            p.fill_rect({x_of(std::clamp(sel_start_, min_, max_)), inner.top, x_of(std::clamp(sel_end_, min_, max_)) + 1,
                         inner.bottom},
                        kHighlightColor);
    }

    void paint_ticks(gfx::Painter& p) {
        const gfx::Rect t = thumb_rect();
        const bool top = (style() & (TBS_TOP | TBS_BOTH)) != 0;
        // TBS_TOP puts ticks above and TBS_BOTH on both sides; without either they go below.
        const bool bottom = !(style() & TBS_TOP) || (style() & TBS_BOTH);
        auto tick = [&](int pos, int len) {
            const int x = x_of(pos);
            if (bottom) p.fill_rect({x, t.bottom + 1, x + 1, t.bottom + 1 + len}, kTextColor);
            if (top) p.fill_rect({x, t.top - 1 - len, x + 1, t.top - 1}, kTextColor);
        };
        if (style() & TBS_AUTOTICKS)
            for (long v = long(min_) + tic_freq_; v < max_; v += tic_freq_) tick(int(v), 2);
        tick(min_, 3);
        tick(max_, 3);
    }

    void paint_thumb(gfx::Painter& p) {
        const gfx::Rect t = thumb_rect();
        // The face is lighter while the thumb is dragged or the pointer is over it.
        const gfx::Color face = mode_ == Mode::Drag || hot_ ? kLightColor : kFaceColor;
        // A trackbar with ticks on both sides gets a plain raised rectangle instead of a pointed
        // thumb.
        if (style() & TBS_BOTH) {
            p.fill_rect(t, face);
            draw_edge(p, t, enabled() ? Edge::Raised : Edge::ThinRaised);
            return;
        }
        // A pentagon pointing at the ticks.
        const bool up = (style() & TBS_TOP) != 0;
        // The point's depth is the smaller of half the width and a third of the height. For an 11
        // × 21 thumb that is min(5, 7) = 5.
        const int tip = std::min(t.width() / 2, t.height() / 3);
        const int cx = t.left + t.width() / 2;
        gfx::Point poly[5];
        if (up) {
            poly[0] = {cx, t.top};
            poly[1] = {t.right, t.top + tip};
            poly[2] = {t.right, t.bottom};
            poly[3] = {t.left, t.bottom};
            poly[4] = {t.left, t.top + tip};
        } else {
            poly[0] = {t.left, t.top};
            poly[1] = {t.right, t.top};
            poly[2] = {t.right, t.bottom - tip};
            poly[3] = {cx, t.bottom};
            poly[4] = {t.left, t.bottom - tip};
        }
        p.fill_polygon(poly, face);
        p.draw_polygon(poly, enabled() ? kDarkShadowColor : kShadowColor);
    }

    enum class Mode { None, Drag, Page };
    int min_ = 0, max_ = 100, pos_ = 0;
    int page_ = 0;  // 0: a fifth of the range
    int line_ = 1;
    int thumb_len_ = 0;  // 0: from the control's height
    int sel_start_ = 0, sel_end_ = 0;
    int tic_freq_ = 1;
    Mode mode_ = Mode::None;
    int grab_ = 0;  // pointer x minus thumb centre when the drag began
    // Set at each channel press, and read by every repeat to keep paging in the same direction.
    int page_code_ = TB_PAGEUP;
    bool hot_ = false;
};

}  // namespace

// Factory returning the control behind the shared Control interface.
std::shared_ptr<Control> make_trackbar() { return std::make_shared<TrackbarControl>(); }

}  // namespace cam::widgets::detail

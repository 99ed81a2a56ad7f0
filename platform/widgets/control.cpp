// The shared part of the controls: the registry, creation by class name, fonts, colours, icons
// and the classic 3-D look.
#include "platform/widgets/control.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace cam::widgets {
namespace detail {
namespace {

// Each live control's window handle maps to a weak reference, because the window's handler owns
// the control and the registry must not keep it alive. Every access to the map takes mu.
struct Registry {
    std::mutex mu;
    std::unordered_map<Handle, std::weak_ptr<Control>> controls;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: windows of other threads may outlive statics
    return *r;
}

// Compares the two names byte by byte, ignoring case, so "button" matches "BUTTON", and names of
// different lengths fail at once. Each char is cast to uint8_t before std::tolower, since tolower
// needs a value an unsigned char can hold.
bool same_class(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
           });
}

}  // namespace

// The window's handler calls this first for every message. WM_CREATE and WM_NCDESTROY do registry
// bookkeeping and then still reach on_message(). WM_SETFONT and WM_GETFONT are answered here.
LResult Control::dispatch(Handle h, uint32_t msg, WParam wp, LParam lp) {
    switch (msg) {
    case win::WM_CREATE: {
        // handle_ stays 0 until WM_CREATE arrives, so helpers such as id() or client() return
        // results for handle 0 if called earlier, for example from prepare().
        handle_ = h;
        Registry& r = registry();
        std::lock_guard lk(r.mu);
        // Drops entries whose control is already gone, so the map cannot grow with dead entries
        // even if one missed its WM_NCDESTROY.
        std::erase_if(r.controls, [](const auto& kv) { return kv.second.expired(); });
        // weak_from_this() yields an empty reference unless the control is owned by a shared_ptr;
        // create() guarantees that by taking one.
        r.controls[h] = weak_from_this();
        break;
    }
    case win::WM_NCDESTROY: {
        Registry& r = registry();
        std::lock_guard lk(r.mu);
        // After the last message of the window, find_control() returns null for this handle, even
        // while the handler still owns the object.
        r.controls.erase(h);
        break;
    }
    case WM_SETFONT:
        // wparam points at a FontRef, as set_window_font() sends it, and the font is copied out
        // here. A wparam of 0 clears the font, so font() falls back to the default GUI font.
        font_ = wp ? *reinterpret_cast<const FontRef*>(wp) : FontRef{};
        // Subclasses see WM_SETFONT too, for example to re-measure, but their return value is
        // dropped and 0 is returned.
        on_message(msg, wp, lp);
        // A nonzero lparam is the redraw flag from set_window_font().
        if (lp) win::invalidate(h);
        return 0;
    case WM_GETFONT:
        // wparam may be null. The result is 1 only when a font was set explicitly, not when font()
        // would use its fallback.
        if (wp) *reinterpret_cast<FontRef*>(wp) = font_;
        return font_ ? 1 : 0;
    default:
        break;
    }
    return on_message(msg, wp, lp);
}

LResult Control::on_message(uint32_t msg, WParam wp, LParam lp) {
    switch (msg) {
    case win::WM_PAINT: {
        // PaintScope may be invalid, for example with nothing to paint; then paint() is skipped,
        // but the message still counts as handled.
        win::PaintScope ps(handle_);
        if (ps.valid()) {
            gfx::Painter p = ps.target().painter();
            paint(p);
        }
        return 0;
    }
    case win::WM_ERASEBKGND:
        return 1;
    case win::WM_ENABLE:
    case win::WM_SETTEXT:
    case win::WM_SETFOCUS:
    case win::WM_KILLFOCUS:
        // Each of these changes alters how the control looks, so the whole control is invalidated.
        redraw();
        return 0;
    case WM_GETDLGCODE:
        return dlg_code();
    default:
        return win::default_proc(handle_, msg, wp, lp);
    }
}

const gfx::Font* Control::font() const {
    if (font_) return font_.get();
    // The fallback is fetched once, on the first call without a font of its own, and kept for the
    // rest of the program. A null fallback stays null even if a later default_gui_font() call
    // succeeds.
    static const FontRef fallback = default_gui_font();
    return fallback.get();
}

void Control::notify(int code) const {
    const Handle parent = win::get_parent(handle_);
    // Sent only when there is a parent. lparam carries this control's handle, so the parent can
    // tell controls with the same id apart.
    if (parent) win::send_message(parent, win::WM_COMMAND, win::make_wparam(id(), code), LParam(handle_));
}

ControlColors Control::colors(uint32_t ctlcolor_msg, ControlColors defaults) const {
    const Handle parent = win::get_parent(handle_);
    // The parent receives a pointer to this copy of defaults and may change fields in place, as
    // the demo does with WM_CTLCOLORSTATIC. The reply itself is ignored, and without a parent the
    // defaults come back unchanged.
    if (parent) win::send_message(parent, ctlcolor_msg, WParam(&defaults), LParam(handle_));
    return defaults;
}

// Fills the control's record before the window exists, so prepare() and the first messages already
// see the style, font and class. Visibility and enabled state come from the style bits: WS_CHILD |
// WS_VISIBLE | WS_DISABLED gives visible = true and enabled = false.
Handle create(std::shared_ptr<Control> control, const ControlSpec& spec, std::string class_name) {
    control->set_style(spec.style);
    control->ex_style_ = spec.ex_style;
    control->font_ = spec.font;
    control->class_ = std::move(class_name);
    win::WindowSpec ws;
    ws.parent = spec.parent;
    ws.rect = spec.rect;
    ws.text = spec.text;
    ws.id = spec.id;
    ws.visible = (spec.style & WS_VISIBLE) != 0;
    ws.enabled = (spec.style & WS_DISABLED) == 0;
    // Runs after the defaults are filled in, so a subclass can override them; the dialog sets its
    // background here.
    control->prepare(spec, ws);
    // The lambda captures the shared_ptr by value, which makes the window's handler the control's
    // owner: the object lives as long as the handler.
    ws.handler = [control](Handle h, uint32_t msg, WParam wp, LParam lp) { return control->dispatch(h, msg, wp, lp); };
    return win::create_window(ws);
}

std::shared_ptr<Control> find_control(Handle h) {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    auto it = r.controls.find(h);
    // lock() gives null when the control died but its entry is still in the map.
    return it == r.controls.end() ? nullptr : it->second.lock();
}

// Walks the parent's children in order. It steps back from the control until a sibling with
// WS_GROUP (included) or the first child, then forward until the next WS_GROUP sibling (excluded).
// With children A(WS_GROUP), B, C, D(WS_GROUP), E, the group of C is {A, B, C}. Windows not made
// here report style 0, so they never start a group.
std::vector<Handle> group_of(Handle control) {
    const std::vector<Handle> sibs = win::get_children(win::get_parent(control));
    const auto at = std::find(sibs.begin(), sibs.end(), control);
    // A control not found among its parent's children, for example one without a parent, forms a
    // group by itself.
    if (at == sibs.end()) return {control};
    auto first = at;
    while (first != sibs.begin() && !(get_window_style(*first) & WS_GROUP)) --first;
    auto last = at + 1;
    while (last != sibs.end() && !(get_window_style(*last) & WS_GROUP)) ++last;
    return {first, last};
}

// ---- Classic look -------------------------------------------------------------------------------

namespace {
// Paints a one-pixel frame; r's right and bottom are exclusive. The top row stops one pixel short
// of the right side and the left column one short of the bottom, so the top-right and bottom-left
// corner pixels take bottom_right. For r = {0,0,4,3}: the top row covers x 0..2, the left column y
// 0..1, the bottom row x 0..3 at y 2, and the right column y 0..2 at x 3.
void frame2(gfx::Painter& p, const gfx::Rect& r, gfx::Color top_left, gfx::Color bottom_right) {
    if (r.empty()) return;
    p.fill_rect({r.left, r.top, r.right - 1, r.top + 1}, top_left);
    p.fill_rect({r.left, r.top, r.left + 1, r.bottom - 1}, top_left);
    p.fill_rect({r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
    p.fill_rect({r.right - 1, r.top, r.right, r.bottom}, bottom_right);
}
// May yield an empty rectangle for small r; frame2() and draw_focus_rect() draw nothing for an
// empty one.
gfx::Rect inset(const gfx::Rect& r, int d) { return {r.left + d, r.top + d, r.right - d, r.bottom - d}; }
}  // namespace

// The returned rectangle is what remains for content, 1 or 2 pixels in from r. Raised and Sunken
// use the same four colours with the light and dark pairs swapped. Pushed uses uniform frames
// instead of a light/dark split. Any other Edge value draws nothing and returns r.
gfx::Rect draw_edge(gfx::Painter& p, const gfx::Rect& r, Edge edge) {
    switch (edge) {
    case Edge::Raised:
        frame2(p, r, kLightColor, kDarkShadowColor);
        frame2(p, inset(r, 1), kHiliteColor, kShadowColor);
        return inset(r, 2);
    case Edge::Sunken:
        frame2(p, r, kShadowColor, kHiliteColor);
        frame2(p, inset(r, 1), kDarkShadowColor, kLightColor);
        return inset(r, 2);
    case Edge::ThinSunken:
        frame2(p, r, kShadowColor, kHiliteColor);
        return inset(r, 1);
    case Edge::ThinRaised:
        frame2(p, r, kHiliteColor, kShadowColor);
        return inset(r, 1);
    case Edge::Pushed:
        p.frame_rect(r, kDarkShadowColor);
        p.frame_rect(inset(r, 1), kShadowColor);
        return inset(r, 2);
    }
    return r;
}

// Pixels with even x + y are inverted, giving a dotted line. Inverting again restores them, so
// drawing the same rectangle twice erases the mark. Each pixel is visited once: the side loops
// skip the top and bottom rows, and the checks keep a one-row or one-column r from inverting a
// pixel twice. For r = {0,0,3,3}, only the four corners are inverted.
void draw_focus_rect(gfx::Painter& p, const gfx::Rect& r) {
    if (r.empty()) return;
    auto dot = [&](int x, int y) {
        if (((x + y) & 1) == 0) p.invert_rect({x, y, x + 1, y + 1});
    };
    for (int x = r.left; x < r.right; ++x) {
        dot(x, r.top);
        if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        dot(r.left, y);
        if (r.right - 1 > r.left) dot(r.right - 1, y);
    }
}

// half is a quarter of the shorter side, at least 1. Row i is 2·(half−1−i)+1 pixels wide, so rows
// narrow to a single pixel. For a 16 × 16 r at the origin, half = 4 and cx = cy = 8; pointing
// down, rows y = 6..9 have widths 7, 5, 3, 1, and the first covers x 4..10.
void draw_arrow(gfx::Painter& p, const gfx::Rect& r, bool down, gfx::Color c) {
    const int half = std::max(1, std::min(r.width(), r.height()) / 4);
    const int cx = r.left + r.width() / 2;
    const int cy = r.top + r.height() / 2;
    for (int i = 0; i < half; ++i) {
        const int y = down ? cy - half / 2 + i : cy + half / 2 - i;
        const int w = half - 1 - i;
        p.fill_rect({cx - w - 1, y, cx + w, y + 1}, c);
    }
}

}  // namespace detail

using namespace detail;

// ---- Public entry points ------------------------------------------------------------------------

Handle create_control(const ControlSpec& spec) {
    struct Kind {
        std::string_view name;
        std::shared_ptr<Control> (*make)();
    };
    // Lookup by class name goes through this table of name and factory pairs.
    static const Kind kinds[] = {
        {kButtonClass, make_button},     {kStaticClass, make_static},       {kComboBoxClass, make_combobox},
        {kListBoxClass, make_listbox},   {kEditClass, make_edit},           {kTrackbarClass, make_trackbar},
        {kStatusBarClass, make_statusbar},
    };
    for (const Kind& k : kinds)
        if (same_class(k.name, spec.class_name)) return create(k.make(), spec, std::string(k.name));
    // An unknown class creates nothing and returns 0.
    return 0;
}

Handle create_control(std::string_view class_name, Handle parent, const gfx::Rect& rect, int id, uint32_t style,
                      std::string text) {
    // Fields not set here, such as ex_style and font, keep ControlSpec's defaults.
    ControlSpec s;
    s.class_name = std::string(class_name);
    s.parent = parent;
    s.rect = rect;
    s.text = std::move(text);
    s.id = id;
    s.style = style;
    return create_control(s);
}

uint32_t get_window_style(Handle control) {
    auto c = find_control(control);
    // Windows not registered here, or already destroyed, report style 0; group_of() and the dialog
    // code rely on that.
    return c ? c->style() : 0;
}

uint32_t get_window_ex_style(Handle control) {
    auto c = find_control(control);
    return c ? c->ex_style() : 0;
}

std::string get_class_name(Handle control) {
    auto c = find_control(control);
    return c ? c->class_name() : std::string();
}

// Opens the font once under a lock and shares it. A failed open leaves font null, so the next call
// tries again. The height is point_to_pixels(8) = 8·96/72 ≈ 10.67, rounded to 11.
FontRef default_gui_font() {
    static std::mutex mu;
    static FontRef font;
    std::lock_guard lk(mu);
    if (!font) font = gfx::Font::open({"MS Shell Dlg", gfx::Charset::Ansi, point_to_pixels(8), 400, false});
    return font;
}

void set_window_font(Handle window, const FontRef& font, bool redraw) {
    // Passes the address of the caller's FontRef; dispatch() copies it out during the call.
    win::send_message(window, WM_SETFONT, WParam(&font), redraw ? 1 : 0);
}

FontRef get_window_font(Handle window) {
    FontRef f;
    // A window that doesn't answer WM_GETFONT leaves f empty.
    win::send_message(window, WM_GETFONT, WParam(&f));
    return f;
}

// src is clipped to the bitmap. With nothing left, the icon comes back default-constructed. Pixels
// are stored row by row, top to bottom, with every opaque pixel given a full alpha byte and every
// pixel matching transparent stored as 0.
Icon make_icon(const gfx::Bitmap& bitmap, const gfx::Rect& src, std::optional<gfx::Color> transparent) {
    Icon icon;
    const gfx::Rect r = src.intersect(bitmap.bounds());
    if (r.empty()) return icon;
    icon.width = r.width();
    icon.height = r.height();
    // The size_t multiplication avoids overflowing int for large icons, and reserving keeps
    // push_back from reallocating.
    icon.argb.reserve(size_t(icon.width) * size_t(icon.height));
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const gfx::Color c = bitmap.pixel(x, y);
            icon.argb.push_back(transparent && c == *transparent ? 0u : (0xFF000000u | c));
        }
    return icon;
}

// ---- Views --------------------------------------------------------------------------------------

namespace {
// Reads an item's text into a string (safe from any thread, unlike the buffer messages).
std::string read_text(Handle h, int index) {
    std::string s;
    // The control fills s through the pointer; for a missing item s stays empty.
    win::send_message(h, kGetItemText, WParam(index), LParam(&s));
    return s;
}
}  // namespace

Button Button::create(Handle parent, const gfx::Rect& rect, std::string text, int id, uint32_t style) {
    // Same wrapping as the other create() helpers: the Button holds whatever handle
    // create_control() returned, 0 for a failed creation.
    return Button(create_control(kButtonClass, parent, rect, id, style, std::move(text)));
}

ComboBox ComboBox::create(Handle parent, const gfx::Rect& rect, int id, uint32_t style) {
    return ComboBox(create_control(kComboBoxClass, parent, rect, id, style));
}

ListBox ListBox::create(Handle parent, const gfx::Rect& rect, int id, uint32_t style) {
    return ListBox(create_control(kListBoxClass, parent, rect, id, style));
}

// Shared by list box and combo box views; index selects the entry.
std::string ItemList::text(int index) const { return read_text(h_, index); }

Trackbar Trackbar::create(Handle parent, const gfx::Rect& rect, int id, uint32_t style) {
    return Trackbar(create_control(kTrackbarClass, parent, rect, id, style));
}

gfx::Rect Trackbar::thumb_rect() const {
    gfx::Rect r;
    // The control fills r through lparam; a window that doesn't answer leaves r
    // default-constructed.
    win::send_message(h_, TBM_GETTHUMBRECT, 0, LParam(&r));
    return r;
}

gfx::Rect Trackbar::channel_rect() const {
    gfx::Rect r;
    win::send_message(h_, TBM_GETCHANNELRECT, 0, LParam(&r));
    return r;
}

StatusBar StatusBar::create(Handle parent, int id, uint32_t style) {
    // The rectangle is left empty; the demo forwards its WM_SIZE to the bar.
    return StatusBar(create_control(kStatusBarClass, parent, {}, id, style));
}

std::vector<int> StatusBar::parts() const {
    // Two calls: the first, with no buffer, returns the number of parts; the second fills n right
    // edges. A negative count becomes an empty vector and skips the second call.
    const int n = int(win::send_message(h_, SB_GETPARTS, 0, 0));
    std::vector<int> edges(size_t(std::max(0, n)));
    if (n > 0) win::send_message(h_, SB_GETPARTS, WParam(n), LParam(edges.data()));
    return edges;
}

std::string StatusBar::text(int part) const { return read_text(h_, part); }

gfx::Rect StatusBar::rect(int part) const {
    gfx::Rect r;
    win::send_message(h_, SB_GETRECT, WParam(part), LParam(&r));
    return r;
}

}  // namespace cam::widgets

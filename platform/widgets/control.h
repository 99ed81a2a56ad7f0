#pragma once
// What every control shares: its record (style, font), the registry that finds it by handle,
// notifications to the parent, and the 3-D edges, focus marks and arrows of the classic look.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/utf8.h"
#include "platform/widgets/widgets.h"

namespace cam::widgets::detail {

// A control's state lives in an object owned by its window's handler; it goes when the window
// goes. All members are used on the owner thread, except style (read by any thread).
class Control : public std::enable_shared_from_this<Control> {
public:
    virtual ~Control() = default;
    Handle handle() const { return handle_; }
    uint32_t style() const { return style_.load(std::memory_order_relaxed); }
    uint32_t ex_style() const { return ex_style_; }
    const std::string& class_name() const { return class_; }

    // Every message of the window: the shared ones (WM_CREATE, WM_SETFONT, WM_GETFONT,
    // WM_NCDESTROY), then on_message().
    LResult dispatch(Handle h, uint32_t msg, WParam wp, LParam lp);

    // Called before the window exists: the control may change the window's spec (its size,
    // double clicks).
    virtual void prepare(const ControlSpec& spec, win::WindowSpec& ws) {}

protected:
    friend Handle create(std::shared_ptr<Control> control, const ControlSpec& spec, std::string class_name);

    // Default: WM_PAINT through paint(), WM_ERASEBKGND taken (controls paint all of themselves),
    // a redraw on enable, text and focus changes, WM_GETDLGCODE from dlg_code(), the rest to
    // win::default_proc.
    virtual LResult on_message(uint32_t msg, WParam wp, LParam lp);
    virtual void paint(gfx::Painter& p) {}
    virtual LResult dlg_code() const { return 0; }

    // The control's font, or the default one (null only when no font can be opened at all).
    const gfx::Font* font() const;
    gfx::Rect client() const { return win::get_client_rect(handle_); }
    void redraw() const { win::invalidate(handle_, std::nullopt, false); }
    bool enabled() const { return win::is_window_enabled(handle_); }
    bool focused() const { return win::get_focus() == handle_; }
    int id() const { return win::get_window_id(handle_); }
    // WM_COMMAND with make_wparam(id, code) to the parent (sent).
    void notify(int code) const;
    // The colours the parent chooses through the WM_CTLCOLOR* message, starting from defaults.
    ControlColors colors(uint32_t ctlcolor_msg, ControlColors defaults) const;
    void set_style(uint32_t s) { style_.store(s, std::memory_order_relaxed); }

    Handle handle_ = 0;
    FontRef font_;

private:
    std::atomic<uint32_t> style_{0};
    uint32_t ex_style_ = 0;
    std::string class_;
};

// Creates the window for the control (the handler owns it) and registers it.
Handle create(std::shared_ptr<Control> control, const ControlSpec& spec, std::string class_name);
// The control behind a handle made here (null for other windows or after it went).
std::shared_ptr<Control> find_control(Handle h);

// The widgets' own message: wparam an item (list entry, status-bar part), lparam std::string* to
// fill with its text. Returns 1, or 0 for no such item.
inline constexpr uint32_t kGetItemText = 0x7F00;

// Factories of the control classes, by file.
std::shared_ptr<Control> make_button();
std::shared_ptr<Control> make_static();
std::shared_ptr<Control> make_combobox();
std::shared_ptr<Control> make_listbox();
std::shared_ptr<Control> make_edit();
std::shared_ptr<Control> make_trackbar();
std::shared_ptr<Control> make_statusbar();

// Whether a mouse message's point (lparam) lies in the rectangle.
inline gfx::Point mouse_point(LParam lp) { return {win::get_x_lparam(lp), win::get_y_lparam(lp)}; }

// The siblings in the control's group, in order: from the nearest sibling at or before it with
// WS_GROUP up to the next one with WS_GROUP.
std::vector<Handle> group_of(Handle control);

// ---- Classic look -------------------------------------------------------------------------------
// The edge colours (kLightColor, kHiliteColor, kShadowColor, kDarkShadowColor) are public: widgets.h.
inline constexpr gfx::Color kFrameColor = gfx::rgb(0, 0, 0);

enum class Edge {
    Raised,      // 2 pixels: a button
    Sunken,      // 2 pixels: a field (client edge)
    ThinSunken,  // 1 pixel: a static edge, a status-bar part
    ThinRaised,  // 1 pixel
    Pushed,      // a pushed button: dark frame, shadow inside
};
// Draws the edge inside r and returns the rectangle inside it.
gfx::Rect draw_edge(gfx::Painter& p, const gfx::Rect& r, Edge edge);
// A dotted rectangle (every other pixel inverted), the keyboard-focus mark.
void draw_focus_rect(gfx::Painter& p, const gfx::Rect& r);
// A small filled triangle pointing down (or up), centred in r.
void draw_arrow(gfx::Painter& p, const gfx::Rect& r, bool down, gfx::Color c);

using text::append_utf8;

}  // namespace cam::widgets::detail

// Dialogs: templates in dialog units, base units from the template font, modeless and modal
// dialogs, the dialog's own handling and its keyboard interface.
#include "platform/widgets/dialog.h"

#include <algorithm>
#include <cstdlib>

namespace cam::widgets {
namespace detail {
namespace {

// find_dialog() tells dialogs apart from other controls by this class name.
constexpr std::string_view kDialogClass = "#32770";

// MulDiv: a × b / c rounded to the nearest integer, halves away from zero.
int mul_div(int a, int b, int c) {
    // The product is taken in 64 bits, so a·b cannot overflow int. For mul_div(8, 96, 72): (768 +
    // 36)/72 = 11. For mul_div(−3, 6, 4): 18 + 2 = 20, 20/4 = 5, negated to −5, since −4.5 rounds
    // away from zero.
    const long long n = (long long)a * b;
    const long long q = (std::llabs(n) + std::llabs(c) / 2) / std::llabs(c);
    return int(((n < 0) != (c < 0)) ? -q : q);
}

class DialogControl : public Control {
public:
    // Called first for every message; a returned value ends the handling there.
    DialogProc proc;
    // The default base units make dialog units map one to one (x·4/4, y·8/8).
    gfx::Size base{4, 8};
    bool modal = false;
    // end_dialog() sets ended and result; run_modal()'s loop checks ended after each message.
    bool ended = false;
    intptr_t result = 0;
    // The id of the default push button, 0 for none; create_pixel_dialog() takes it from the first
    // BS_DEFPUSHBUTTON button.
    int def_id = 0;
    Handle restore_focus = 0;  // modal: the focus before the dialog came

    void prepare(const ControlSpec&, win::WindowSpec& ws) override { ws.background = kFaceColor; }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        if (proc)
            if (std::optional<LResult> r = proc(handle_, msg, wp, lp)) return *r;
        switch (msg) {
        case win::WM_INITDIALOG:
            // A default of 1 asks create_pixel_dialog() to focus the first tab item.
            return 1;
        case win::WM_COMMAND: {
            const int cmd = win::loword(wp);
            // Only modal dialogs end on OK or Cancel clicks; in modeless ones the click goes
            // nowhere unless proc handles it.
            if (modal && win::hiword(wp) == BN_CLICKED && (cmd == IDOK || cmd == IDCANCEL)) end_dialog(handle_, cmd);
            return 0;
        }
        case win::WM_CLOSE:
            // Closing acts like a Cancel click. lparam is the Cancel button, or 0 if there is
            // none, and a modal dialog then ends with IDCANCEL.
            win::send_message(handle_, win::WM_COMMAND, win::make_wparam(IDCANCEL, BN_CLICKED),
                              LParam(win::find_child(handle_, IDCANCEL)));
            return 0;
        case DM_GETDEFID:
            // The reply packs the id in the low word and DC_HASDEFID in the high word, which
            // press_default() unpacks.
            return def_id ? LResult(win::make_wparam(def_id, DC_HASDEFID)) : 0;
        case DM_SETDEFID: {
            const int id = int(wp);
            // The old default button is demoted only if it says it is one. The new one is promoted
            // only if it is a plain push button, and lparam 1 redraws each. Any id is stored, even
            // one with no button.
            if (const Handle old = win::find_child(handle_, def_id); old && def_id != id)
                if (win::send_message(old, WM_GETDLGCODE) & DLGC_DEFPUSHBUTTON) win::send_message(old, BM_SETSTYLE, BS_PUSHBUTTON, 1);
            if (const Handle now = win::find_child(handle_, id))
                if (win::send_message(now, WM_GETDLGCODE) & DLGC_UNDEFPUSHBUTTON) win::send_message(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
            def_id = id;
            return 1;
        }
        case WM_NEXTDLGCTL: {
            // A nonzero lparam means wparam is the handle to focus. Otherwise a nonzero wparam
            // moves to the previous tab item and 0 moves to the next.
            const Handle target = lp ? Handle(wp) : get_next_dlg_tab_item(handle_, win::get_focus(), wp != 0);
            if (target) win::set_focus(target);
            return 0;
        }
        case win::WM_SETFOCUS:
            // Focus reaching the dialog itself moves on to its first tab item; with none, it stays
            // on the dialog.
            if (const Handle first = first_tab_item(handle_)) win::set_focus(first);
            return 0;
        default:
            return win::default_proc(handle_, msg, wp, lp);
        }
    }
};

std::shared_ptr<DialogControl> find_dialog(Handle h) {
    auto c = find_control(h);
    // Checking the class name first keeps the downcast below on objects created as DialogControl.
    if (!c || c->class_name() != kDialogClass) return nullptr;
    return std::static_pointer_cast<DialogControl>(c);
}

bool usable(Handle h) { return win::is_window_visible(h) && win::is_window_enabled(h); }

bool is_radio(Handle h) { return (win::send_message(h, WM_GETDLGCODE) & DLGC_RADIOBUTTON) != 0; }

// For a radio button: the checked one of its group, if there is one to go to.
Handle checked_in_group(Handle h) {
    // A button that isn't a radio is returned unchanged. For a radio, focus goes to the group's
    // checked, usable radio if there is one, else to h itself.
    if (!is_radio(h)) return h;
    for (Handle g : group_of(h))
        if (usable(g) && is_radio(g) && win::send_message(g, BM_GETCHECK) == BST_CHECKED) return g;
    return h;
}

void focus_in_group(Handle dialog, Handle from, bool previous) {
    // from may be nested deeper, for example inside a combo box; child_holding() maps it to the
    // dialog's direct child. Unusable members are dropped, except ctl itself so its position is
    // known.
    const Handle ctl = win::child_holding(dialog, from);
    if (!ctl) return;
    std::vector<Handle> group = group_of(ctl);
    std::erase_if(group, [ctl](Handle h) { return h != ctl && !usable(h); });
    const auto at = std::find(group.begin(), group.end(), ctl);
    if (group.size() < 2 || at == group.end()) return;
    const size_t i = size_t(at - group.begin());
    // Moves around the group in a ring. In {A, B, C}, previous from B gives (1 + 2) % 3 = 0, A,
    // and next from C gives (2 + 1) % 3 = 0, A again.
    const Handle target = group[(i + (previous ? group.size() - 1 : 1)) % group.size()];
    win::set_focus(target);
    // Clicking the radio that gained focus also checks it, so arrows change the choice.
    if (is_radio(target)) win::send_message(target, BM_CLICK);
}

void press_default(Handle dialog, Handle from, LResult code) {
    int id = IDOK;
    Handle ctl = 0;
    // A focused push button, default or not, is pressed itself. Otherwise the dialog's default id
    // is used, with IDOK when it has none.
    if (from != dialog && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        ctl = from;
        id = win::get_window_id(from);
    } else {
        const LResult def = win::send_message(dialog, DM_GETDEFID);
        if (win::hiword(uintptr_t(def)) == DC_HASDEFID) id = win::loword(uintptr_t(def));
        ctl = win::find_child(dialog, id);
    }
    // A disabled target is not pressed. A missing one still produces the WM_COMMAND, with lparam
    // 0.
    if (ctl && !win::is_window_enabled(ctl)) return;
    win::send_message(dialog, win::WM_COMMAND, win::make_wparam(id, BN_CLICKED), LParam(ctl));
}

}  // namespace

// Passing control 0 starts the scan before the first child.
Handle first_tab_item(Handle dialog) { return get_next_dlg_tab_item(dialog, 0, false); }

Handle create_pixel_dialog(const PixelDialog& d, Handle parent, DialogProc proc, LParam init, bool modal) {
    auto dlg = std::make_shared<DialogControl>();
    dlg->proc = std::move(proc);
    dlg->base = d.base_units;
    dlg->modal = modal;
    // Taken before the dialog exists, so it is the focus the dialog should give back when it ends.
    dlg->restore_focus = modal ? win::get_focus() : 0;
    // Only a modeless dialog with WS_CHILD and a parent becomes a child window; every other dialog
    // is top-level at the origin, keeping its size.
    const bool child = !modal && (d.style & WS_CHILD) && parent;
    ControlSpec spec;
    spec.parent = child ? parent : 0;
    spec.rect = child ? d.rect : gfx::Rect{0, 0, d.rect.width(), d.rect.height()};
    spec.text = d.title;
    // A modal dialog stays hidden and enabled until run_modal() shows it; a modeless one is forced
    // visible.
    spec.style = modal ? (d.style & ~(WS_VISIBLE | WS_DISABLED)) : (d.style | WS_VISIBLE);
    spec.ex_style = d.ex_style;
    spec.font = d.font;
    const Handle h = create(dlg, spec, std::string(kDialogClass));
    if (!h) return 0;
    // Each item is copied, so parent and font are set without touching d; every item gets the
    // dialog's font.
    for (ControlSpec item : d.items) {
        item.parent = h;
        item.font = d.font;
        const Handle c = create_control(item);
        if (c && dlg->def_id == 0 && get_class_name(c) == kButtonClass && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            dlg->def_id = item.id;
    }
    const Handle first = first_tab_item(h);
    // The handler's 0 means it set the focus itself (or wants none); otherwise the first tab stop.
    const LResult r = win::send_message(h, win::WM_INITDIALOG, WParam(first), init);
    // The handler may destroy the dialog during WM_INITDIALOG; then creation reports 0.
    if (!win::is_window(h)) return 0;
    if (r != 0 && first) win::set_focus(first);
    return h;
}

// Returns −1 for a handle that isn't a dialog. Otherwise it returns the end_dialog() result, or 0
// if the window vanished or a quit message arrived first.
intptr_t run_modal(Handle dialog, Handle owner) {
    auto dlg = find_dialog(dialog);
    if (!dlg) return -1;
    const Handle owner_top = owner ? win::get_top_level(owner) : 0;
    // The owner is disabled only if it was enabled, so re-enabling it afterwards restores its
    // earlier state.
    const bool disable_owner = owner_top && win::is_window_enabled(owner_top);
    const Handle prev_focus = dlg->restore_focus;
    if (disable_owner) win::enable_window(owner_top, false);
    win::show_window(dialog, true);
    // Focus is moved only when it lies outside the dialog, so a focus chosen in WM_INITDIALOG is
    // kept.
    if (!win::get_focus() || !win::is_within(dialog, win::get_focus())) {
        const Handle first = first_tab_item(dialog);
        win::set_focus(first ? first : dialog);
    }
    bool quit = false;
    int quit_code = 0;
    win::Message m;
    while (!dlg->ended && win::is_window(dialog)) {
        // get_message() returning false means a quit message was taken. Its code is kept and
        // posted again below, so the outer loop also ends.
        if (!win::get_message(m)) {
            quit = true;
            quit_code = int(m.wparam);
            break;
        }
        // Keyboard-interface keys are handled first; anything else is dispatched normally.
        if (!is_dialog_message(dialog, m)) win::dispatch_message(m);
    }
    const intptr_t result = dlg->ended ? dlg->result : 0;
    if (disable_owner) win::enable_window(owner_top, true);
    win::destroy_window(dialog);
    if (prev_focus && win::is_window(prev_focus)) win::set_focus(prev_focus);
    if (quit) win::post_quit_message(quit_code);
    return result;
}

}  // namespace detail

using namespace detail;

// ---- Units --------------------------------------------------------------------------------------

int point_to_pixels(int points) { return mul_div(points, 96, 72); }

gfx::Size dialog_base_units(const gfx::Font& font) {
    // The rounded average width of the 52 letters: width/26 halved with rounding. A width of 312
    // gives 312/26 = 12, then (12 + 1)/2 = 6.
    const int width = font.measure("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").width;
    return {(width / 26 + 1) / 2, font.line_height()};
}

gfx::Rect dialog_units_to_pixels(gfx::Size base, const gfx::Rect& dlu) {
    // x scales by base.width/4 and y by base.height/8. With base {6, 13}, {7, 7, 50, 14} becomes
    // {11, 11, 75, 23}: 10.5 rounds to 11, 11.375 to 11, 75 stays and 22.75 rounds to 23.
    return {mul_div(dlu.left, base.width, 4), mul_div(dlu.top, base.height, 8), mul_div(dlu.right, base.width, 4),
            mul_div(dlu.bottom, base.height, 8)};
}

bool map_dialog_rect(Handle dialog, gfx::Rect& rect) {
    auto dlg = find_dialog(dialog);
    // For a handle that isn't a dialog, rect is left unchanged and false comes back.
    if (!dlg) return false;
    rect = dialog_units_to_pixels(dlg->base, rect);
    return true;
}

gfx::Size get_dialog_base_units(Handle dialog) {
    auto dlg = find_dialog(dialog);
    // Zero size for handles that aren't dialogs.
    return dlg ? dlg->base : gfx::Size{};
}

// ---- Creating and running -----------------------------------------------------------------------

namespace {
PixelDialog from_template(const DialogTemplate& t) {
    PixelDialog d;
    d.title = t.title;
    d.style = t.style;
    d.ex_style = t.ex_style;
    // Opens the template's font at its point size converted to pixels, not italic. If that fails
    // the default GUI font is used, and the base units come from whichever font opened.
    d.font = gfx::Font::open({t.font_family, t.charset, point_to_pixels(t.point_size), t.weight, false});
    if (!d.font) d.font = default_gui_font();
    if (d.font) d.base_units = dialog_base_units(*d.font);
    d.rect = dialog_units_to_pixels(d.base_units, t.rect);
    for (const DialogItem& item : t.items) {
        ControlSpec s;
        s.class_name = item.class_name;
        s.rect = dialog_units_to_pixels(d.base_units, item.rect);
        s.text = item.text;
        s.id = item.id;
        s.style = item.style;
        s.ex_style = item.ex_style;
        d.items.push_back(std::move(s));
    }
    return d;
}
}  // namespace

gfx::Size dialog_template_base_units(const DialogTemplate& tmpl) {
    DialogTemplate bare = tmpl;
    // Without items, only the font work of from_template() is done.
    bare.items.clear();
    return from_template(bare).base_units;
}

Handle create_dialog(const DialogTemplate& tmpl, Handle parent, DialogProc proc, LParam init) {
    return create_pixel_dialog(from_template(tmpl), parent, std::move(proc), init, false);
}

intptr_t dialog_box(const DialogTemplate& tmpl, Handle owner, DialogProc proc, LParam init) {
    const Handle dlg = create_pixel_dialog(from_template(tmpl), owner, std::move(proc), init, true);
    // −1 when the dialog could not be created.
    return dlg ? run_modal(dlg, owner) : -1;
}

bool end_dialog(Handle dialog, intptr_t result) {
    auto dlg = find_dialog(dialog);
    // Modeless dialogs cannot be ended this way.
    if (!dlg || !dlg->modal) return false;
    dlg->ended = true;
    dlg->result = result;
    // Hidden at once, though run_modal() destroys it only after its loop notices ended.
    win::show_window(dialog, false);
    win::post_message(dialog, win::WM_NULL);  // wakes the loop
    return true;
}

// ---- Keyboard interface -------------------------------------------------------------------------

namespace {

// The key a label or button marks with "&" in its text, upper-cased; 0 when none.
char mnemonic_of(Handle h) {
    // Statics count unless they have SS_NOPREFIX; buttons count unless owner-drawn; no other class
    // has a mnemonic. Only a single-character mark counts, and a lower-case letter is upper-cased
    // to match the key codes 'A'–'Z'.
    const std::string kind = get_class_name(h);
    const uint32_t style = get_window_style(h);
    if (kind == kStaticClass ? (style & SS_NOPREFIX) != 0
                             : kind != kButtonClass || (style & BS_TYPEMASK) == BS_OWNERDRAW)
        return 0;
    const gfx::PrefixedText t = gfx::strip_prefix(win::get_window_text(h));
    if (t.mark == std::string::npos || t.mark_length != 1) return 0;
    const char c = t.text[t.mark];
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Alt with a letter or digit: a button marked with it is clicked (after taking the focus); a
// label marked with it gives the focus to the next item after it that takes it. Items of dialogs
// nested in the dialog (a property frame's page) count too. True when one was found.
bool press_mnemonic(Handle parent, char key) {
    const std::vector<Handle> kids = win::get_children(parent);
    // The first matching child in order wins. A child that doesn't match is searched as a dialog
    // of its own, depth first.
    for (size_t i = 0; i < kids.size(); ++i) {
        if (!usable(kids[i])) continue;
        if (mnemonic_of(kids[i]) != key) {
            if (find_dialog(kids[i]) && press_mnemonic(kids[i], key)) return true;
            continue;
        }
        if (get_class_name(kids[i]) == kButtonClass) {
            win::set_focus(kids[i]);
            win::send_message(kids[i], BM_CLICK);
            return true;
        }
        // For a label, focus goes to the first later usable tab stop, and to the checked radio of
        // its group. A label with none after it leaves the search going over the remaining
        // children.
        for (size_t j = i + 1; j < kids.size(); ++j) {
            if ((get_window_style(kids[j]) & WS_TABSTOP) && usable(kids[j])) {
                win::set_focus(checked_in_group(kids[j]));
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool is_dialog_message(Handle dialog, const win::Message& m) {
    // Only key-down and character messages for windows inside the dialog are considered. A control
    // is asked for its code with the message attached; the dialog itself counts as code 0.
    if (m.window == 0 || (m.id != win::WM_KEYDOWN && m.id != win::WM_CHAR) || !win::is_within(dialog, m.window)) return false;
    const LResult code = m.window != dialog ? win::send_message(m.window, WM_GETDLGCODE, m.wparam, LParam(&m)) : 0;
    if (win::get_key_state(win::VK_MENU)) {
        // With Alt held a key is a mnemonic, never text: the character the screen backend sends
        // after the key is taken too.
        if (m.id == win::WM_CHAR) return true;
        const int key = int(m.wparam);
        // Other keys with Alt fall through to the normal handling below.
        if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return press_mnemonic(dialog, char(key));
    }
    // A control that wants all keys gets every key except the Alt mnemonics above.
    if (code & DLGC_WANTALLKEYS) return false;
    if (m.id == win::WM_CHAR)  // the characters of the keys taken below
        return (m.wparam == '\t' && !(code & DLGC_WANTTAB)) || m.wparam == '\r' || m.wparam == 0x1B;
    switch (int(m.wparam)) {
    case win::VK_TAB: {
        if (code & DLGC_WANTTAB) return false;
        // With no focused control the scan starts from the beginning; Shift scans backwards.
        const Handle next = get_next_dlg_tab_item(dialog, m.window == dialog ? 0 : m.window, win::get_key_state(win::VK_SHIFT));
        if (next) win::set_focus(next);
        return true;
    }
    case win::VK_LEFT:
    case win::VK_UP:
    case win::VK_RIGHT:
    case win::VK_DOWN:
        if (code & DLGC_WANTARROWS) return false;
        // Left and Up move backwards. An arrow with the dialog itself focused is swallowed without
        // moving.
        if (m.window != dialog) focus_in_group(dialog, m.window, m.wparam == WParam(win::VK_LEFT) || m.wparam == WParam(win::VK_UP));
        return true;
    case win::VK_RETURN:
        press_default(dialog, m.window, code);
        return true;
    case win::VK_ESCAPE:
        win::send_message(dialog, win::WM_COMMAND, win::make_wparam(IDCANCEL, BN_CLICKED),
                          LParam(win::find_child(dialog, IDCANCEL)));
        return true;
    default:
        return false;
    }
}

// Scans the children in a ring, starting just past control and reaching control itself last, so a
// sole tab stop returns itself. When control is not found, the scan starts at index 0 going
// forward or at n − 1 going back. With no children it returns 0. With n = 4, start = 1 and
// previous, it visits 0, 3, 2, 1.
Handle get_next_dlg_tab_item(Handle dialog, Handle control, bool previous) {
    const std::vector<Handle> kids = win::get_children(dialog);
    const Handle from = win::child_holding(dialog, control);
    const auto at = std::find(kids.begin(), kids.end(), from);
    const size_t n = kids.size();
    const size_t start = at == kids.end() ? (previous ? 0 : n - 1) : size_t(at - kids.begin());
    for (size_t k = 1; k <= n; ++k) {
        const size_t i = (start + (previous ? n - k : k)) % n;
        if ((get_window_style(kids[i]) & WS_TABSTOP) && usable(kids[i])) return checked_in_group(kids[i]);
    }
    return 0;
}

// ---- Item helpers -------------------------------------------------------------------------------

Handle get_dlg_item(Handle dialog, int id) { return win::find_child(dialog, id); }

bool set_dlg_item_text(Handle dialog, int id, const std::string& text) {
    const Handle h = get_dlg_item(dialog, id);
    // false when there is no such item or setting the text fails.
    return h && win::set_window_text(h, text);
}

std::string get_dlg_item_text(Handle dialog, int id) { return win::get_window_text(get_dlg_item(dialog, id)); }

LResult send_dlg_item_message(Handle dialog, int id, uint32_t msg, WParam wparam, LParam lparam) {
    const Handle h = get_dlg_item(dialog, id);
    // 0 when there is no such item.
    return h ? win::send_message(h, msg, wparam, lparam) : 0;
}

bool check_dlg_button(Handle dialog, int id, int state) {
    const Handle h = get_dlg_item(dialog, id);
    if (!h) return false;
    // The reply to BM_SETCHECK is ignored; true only means the item exists.
    win::send_message(h, BM_SETCHECK, WParam(state));
    return true;
}

int is_dlg_button_checked(Handle dialog, int id) { return int(send_dlg_item_message(dialog, id, BM_GETCHECK)); }

bool check_radio_button(Handle dialog, int first, int last, int check) {
    bool found = false;
    // Every existing id in [first, last] is set checked or unchecked, and missing ids are skipped.
    // The result is true only if check is in the range and exists, so an empty range gives false.
    for (int id = first; id <= last; ++id)
        if (get_dlg_item(dialog, id)) {
            check_dlg_button(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
            found = found || id == check;
        }
    return found;
}

}  // namespace cam::widgets

/*
 * Helpers for template-based property pages. They get and put a property by name through an
 * object's dispatch interface, move a value between a dialog item and a Variant, take a page's Tab
 * and arrow keys, and measure a template in pixels.
 */
#include "platform/com/proppage.h"

#include <algorithm>

namespace cam::com::page {

HRESULT get_by_dispatch(IUnknown* object, std::u16string_view name, Variant* value) {
    if (!object || !value) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    if (HRESULT hr = query(object, &dispatch); failed(hr)) return hr;
    return invoke_by_name(dispatch.get(), name, DISPATCH_PROPERTYGET, {}, value);
}

HRESULT put_by_dispatch(IUnknown* object, std::u16string_view name, const Variant& value) {
    if (!object) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    if (HRESULT hr = query(object, &dispatch); failed(hr)) return hr;
    // The new value is the put's only argument, and no result is asked for.
    const Variant args[] = {value};
    return invoke_by_name(dispatch.get(), name, DISPATCH_PROPERTYPUT, args, nullptr);
}

Variant read_item(win::Handle dialog, const PageBinding& b) {
    // Only BST_CHECKED reads as true; any other state reads as false.
    if (b.field == PageField::check) return Variant(widgets::is_dlg_button_checked(dialog, b.item) == widgets::BST_CHECKED);
    return Variant::from_utf8(widgets::get_dlg_item_text(dialog, b.item));
}

void show_item(win::Handle dialog, const PageBinding& b, const Variant& value) {
    if (b.field == PageField::check) {
        Variant on;
        // A value that does not convert to VT_BOOL leaves the check box as it is.
        if (succeeded(value.change_type(VT_BOOL, &on))) {
            widgets::check_dlg_button(dialog, b.item, on.boolean() ? widgets::BST_CHECKED : widgets::BST_UNCHECKED);
        }
        return;
    }
    widgets::set_dlg_item_text(dialog, b.item, value.to_utf8());
}

bool translate_page_key(win::Handle dialog, const win::Message& msg) {
    // Keys aimed at the page dialog itself, rather than at one of its controls, are not taken.
    if (msg.id != win::WM_KEYDOWN || !win::is_within(dialog, msg.window) || msg.window == dialog) return false;
    const int key = int(msg.wparam);
    if (key == win::VK_TAB) {
        if (win::get_key_state(win::VK_CONTROL)) return false;  // the frame's next page
        const bool back = win::get_key_state(win::VK_SHIFT);
        const win::Handle from = win::child_holding(dialog, msg.window);
        const win::Handle next = widgets::get_next_dlg_tab_item(dialog, from, back);
        // With no other tab stop in the page, the frame handles the key.
        if (!next || next == from) return false;
        // Past the last (or before the first) tab stop the frame's own controls come next.
        const std::vector<win::Handle> kids = win::get_children(dialog);
        const auto at = [&](win::Handle h) { return std::find(kids.begin(), kids.end(), win::child_holding(dialog, h)) - kids.begin(); };
        // A move that wraps, seen by comparing positions among the dialog's children, is handed
        // back, e.g. Tab from the last stop, whose next is the first stop, so the frame's controls
        // come next.
        if (back ? at(next) > at(from) : at(next) < at(from)) return false;
        win::set_focus(next);
        return true;
    }
    if (key == win::VK_LEFT || key == win::VK_RIGHT || key == win::VK_UP || key == win::VK_DOWN) {
        return widgets::is_dialog_message(dialog, msg);
    }
    return false;
}

gfx::Size template_size(const widgets::DialogTemplate& tmpl) {
    const gfx::Rect px = widgets::dialog_units_to_pixels(widgets::dialog_template_base_units(tmpl),
                                                         {0, 0, tmpl.rect.width(), tmpl.rect.height()});
    return {px.width(), px.height()};
}

}  // namespace cam::com::page

#pragma once
// Property pages: a control lists the class ids of its pages (ISpecifyPropertyPages); each page
// is an object of its own (IPropertyPage) that shows a small dialog of widgets, reads the values
// of the objects it is given, tells its site when the user changed something (IPropertyPageSite)
// and writes the values back on Apply. The property frame (propframe.h) holds the pages.
//
// A page's life in a frame: SetPageSite, SetObjects, GetPageInfo (title and size), then, when its
// tab is chosen, Activate (the page makes its window inside the frame's), Show and Move; IsPageDirty
// and Apply as the user asks; at the end Deactivate, SetObjects with none and SetPageSite(null).
//
// A page made from a dialog template derives from PropertyPageImpl: it declares the template (its
// title is the page's caption) and the bindings of its items to the objects' properties; the base
// reads them when the page is activated, marks the page dirty when the user edits a bound item and
// writes every bound value to every object on Apply. By default values go through the object's
// dispatch interface by property name; a page may read and write them its own way instead.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/gfx/geometry.h"
#include "platform/widgets/widgets.h"
#include "platform/window/window.h"

namespace cam::com {

// A counted array of class ids.
struct CAUUID {
    std::vector<Guid> elems;
    uint32_t count() const { return uint32_t(elems.size()); }
};

struct ISpecifyPropertyPages : IUnknown {
    static constexpr Guid iid = make_guid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;
    // The class ids of the object's pages, in the order their tabs are shown.
    virtual HRESULT GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

// What a page tells its frame about itself.
struct PROPPAGEINFO {
    Bstr title;        // the tab's caption
    gfx::Size size;    // pixels
    Bstr doc_string;
    Bstr help_file;
    uint32_t help_context = 0;
};

// OnStatusChange flags.
inline constexpr uint32_t PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr uint32_t PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr uint32_t PROPPAGESTATUS_CLEAN = 0x4;

// Show commands.
inline constexpr uint32_t SW_HIDE = 0;
inline constexpr uint32_t SW_SHOW = 5;

struct IPropertyPageSite : IUnknown {
    static constexpr Guid iid = make_guid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;
    // The page changed: PROPPAGESTATUS_ bits (dirty: the user edited a value).
    virtual HRESULT OnStatusChange(uint32_t flags) = 0;
    virtual HRESULT GetLocaleID(Lcid* out) = 0;
    // The frame as an object; E_NOTIMPL when it offers none.
    virtual HRESULT GetPageContainer(ComPtr<IUnknown>* out) = 0;
    // A keystroke the page did not take: S_OK when the frame took it, S_FALSE when not.
    virtual HRESULT TranslateAccelerator(const win::Message* msg) = 0;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    static constexpr Guid iid = make_guid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;

    // Null lets go of the site.
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    // Makes the page's window, a child of `parent` at `rect` (pixels in the parent), hidden until
    // Show. `modal`: the frame is modal (it waits for the user).
    virtual HRESULT Activate(WindowHandle parent, const gfx::Rect& rect, bool modal) = 0;
    // Destroys the page's window; values not applied are dropped.
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // The objects the page edits; an empty span lets go of them.
    virtual HRESULT SetObjects(std::span<IUnknown* const> objects) = 0;
    virtual HRESULT Show(uint32_t cmd) = 0;
    virtual HRESULT Move(const gfx::Rect& rect) = 0;
    // S_OK when the user changed something not yet applied, S_FALSE when not.
    virtual HRESULT IsPageDirty() = 0;
    // Writes the page's values to its objects.
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(std::u16string_view help_dir) = 0;
    // A keystroke for the page: S_OK when it took it, S_FALSE when not.
    virtual HRESULT TranslateAccelerator(const win::Message* msg) = 0;

protected:
    ~IPropertyPage() = default;
};

// ---- Controls listing their pages ----------------------------------------------------------------
// ISpecifyPropertyPages from `static std::span<const Guid> Derived::property_pages()`. Use as a
// base of Object<>.
template <class Derived>
class SpecifyPropertyPagesImpl : public ISpecifyPropertyPages {
public:
    using Interface = ISpecifyPropertyPages;

    HRESULT GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        std::span<const Guid> list = Derived::property_pages();
        pages->elems.assign(list.begin(), list.end());
        return S_OK;
    }
};

// ---- Pages made from a dialog template -----------------------------------------------------------
// How a dialog item shows a property: an edit field's text, or a check box (checked is true).
enum class PageField { text, check };

struct PageBinding {
    int item = 0;              // the dialog item's id
    PageField field = PageField::text;
    std::u16string_view property;  // the objects' property name
};

namespace page {

// The property `name` of `object` through its dispatch interface (get / put by name).
HRESULT get_by_dispatch(IUnknown* object, std::u16string_view name, Variant* value);
HRESULT put_by_dispatch(IUnknown* object, std::u16string_view name, const Variant& value);

// The item's value as the binding shows it: the text as VT_BSTR, a check box as VT_BOOL.
Variant read_item(win::Handle dialog, const PageBinding& b);
// Shows `value` in the item: converted to text, or to a check.
void show_item(win::Handle dialog, const PageBinding& b, const Variant& value);

// A keystroke within the page's dialog: Tab and Shift+Tab move between its tab stops (not past its
// first or last: the frame goes on from there), arrows move within a group. True when taken.
bool translate_page_key(win::Handle dialog, const win::Message& msg);

// The page's size in pixels: its template's size with its font's base units.
gfx::Size template_size(const widgets::DialogTemplate& tmpl);

}  // namespace page

// IPropertyPage for a page whose window is made from a template. Derived provides
//   static const widgets::DialogTemplate& page_template();   // title: the caption; style: WS_CHILD
//   static std::span<const PageBinding> page_bindings();
// and may provide, to reach the objects' values another way than through their dispatch interface,
//   HRESULT get_value(IUnknown* object, const PageBinding& b, Variant* value);
//   HRESULT put_value(IUnknown* object, const PageBinding& b, const Variant& value);
// The page shows the first object's values and applies to every object. Everything runs on the
// thread of the frame's window. Use as a base of Object<>.
template <class Derived>
class PropertyPageImpl : public IPropertyPage {
public:
    using Interface = IPropertyPage;

    ~PropertyPageImpl() { destroy_window(); }

    HRESULT SetPageSite(IPropertyPageSite* site) override {
        site_ = site;
        return S_OK;
    }
    HRESULT Activate(WindowHandle parent, const gfx::Rect& rect, bool) override {
        if (!parent || !win::is_window(parent)) return E_INVALIDARG;
        if (dialog_ && win::is_window(dialog_)) return E_UNEXPECTED;
        widgets::DialogTemplate tmpl = Derived::page_template();
        tmpl.style = (tmpl.style | widgets::WS_CHILD | widgets::WS_TABSTOP) &
                     ~(widgets::WS_POPUP | widgets::WS_CAPTION | widgets::WS_SYSMENU | widgets::DS_MODALFRAME);
        tmpl.ex_style |= widgets::WS_EX_CONTROLPARENT;
        dialog_ = widgets::create_dialog(
            tmpl, parent, [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
                return on_dialog_message(h, msg, wp, lp);
            });
        if (!dialog_) return E_FAIL;
        win::show_window(dialog_, false);
        win::move_window(dialog_, rect);
        load_values();
        return S_OK;
    }
    HRESULT Deactivate() override {
        destroy_window();
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        const widgets::DialogTemplate& tmpl = Derived::page_template();
        *info = PROPPAGEINFO{};
        info->title = to_wide(tmpl.title);
        info->size = page::template_size(tmpl);
        return S_OK;
    }
    HRESULT SetObjects(std::span<IUnknown* const> objects) override {
        for (IUnknown* o : objects) {
            if (!o) return E_POINTER;
        }
        objects_.assign(objects.begin(), objects.end());
        if (window()) load_values();
        return S_OK;
    }
    HRESULT Show(uint32_t cmd) override {
        if (!window()) return E_UNEXPECTED;
        win::show_window(dialog_, cmd != SW_HIDE);
        return S_OK;
    }
    HRESULT Move(const gfx::Rect& rect) override {
        if (!window()) return E_UNEXPECTED;
        win::move_window(dialog_, rect);
        return S_OK;
    }
    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // Every bound value to every object; the page stays dirty when an object refuses a value (the
    // first refusal is the result, the other values are still written).
    HRESULT Apply() override {
        if (!dirty_) return S_OK;
        if (!window()) return E_UNEXPECTED;
        HRESULT result = S_OK;
        for (const ComPtr<IUnknown>& object : objects_) {
            for (const PageBinding& b : Derived::page_bindings()) {
                HRESULT hr = put(object.get(), b, page::read_item(dialog_, b));
                if (failed(hr) && succeeded(result)) result = hr;
            }
        }
        if (succeeded(result)) set_dirty(false);
        return result;
    }
    HRESULT Help(std::u16string_view) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(const win::Message* msg) override {
        if (!msg) return E_POINTER;
        if (!window()) return S_FALSE;
        return page::translate_page_key(dialog_, *msg) ? S_OK : S_FALSE;
    }

protected:
    // The page's window (0 when not active).
    win::Handle window() const { return dialog_ && win::is_window(dialog_) ? dialog_ : 0; }
    const std::vector<ComPtr<IUnknown>>& objects() const { return objects_; }

private:
    HRESULT get(IUnknown* object, const PageBinding& b, Variant* value) {
        if constexpr (requires(Derived& d) { d.get_value(object, b, value); }) {
            return static_cast<Derived*>(this)->get_value(object, b, value);
        } else {
            return page::get_by_dispatch(object, b.property, value);
        }
    }
    HRESULT put(IUnknown* object, const PageBinding& b, const Variant& value) {
        if constexpr (requires(Derived& d) { d.put_value(object, b, value); }) {
            return static_cast<Derived*>(this)->put_value(object, b, value);
        } else {
            return page::put_by_dispatch(object, b.property, value);
        }
    }

    // The first object's values into the items; a value the object does not give leaves its item
    // as the template has it. The page is clean afterwards.
    void load_values() {
        loading_ = true;
        if (!objects_.empty()) {
            for (const PageBinding& b : Derived::page_bindings()) {
                Variant v;
                if (succeeded(get(objects_.front().get(), b, &v))) page::show_item(dialog_, b, v);
            }
        }
        loading_ = false;
        dirty_ = false;
    }

    void set_dirty(bool dirty) {
        if (dirty == dirty_) return;
        dirty_ = dirty;
        if (site_) site_->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE : PROPPAGESTATUS_CLEAN);
    }

    std::optional<win::LResult> on_dialog_message(win::Handle h, uint32_t msg, win::WParam wp, win::LParam) {
        if (msg == win::WM_COMMAND && h == dialog_ && !loading_) {
            const int id = win::loword(wp), code = win::hiword(wp);
            for (const PageBinding& b : Derived::page_bindings()) {
                if (b.item != id) continue;
                if ((b.field == PageField::text && code == widgets::EN_CHANGE) ||
                    (b.field == PageField::check && code == widgets::BN_CLICKED)) {
                    set_dirty(true);
                }
            }
            return 0;
        }
        if (msg == win::WM_NCDESTROY && h == dialog_) dialog_ = 0;  // gone with the frame
        return std::nullopt;
    }

    void destroy_window() {
        const win::Handle h = dialog_;
        dialog_ = 0;
        if (h && win::is_window(h)) win::destroy_window(h);
    }

    ComPtr<IPropertyPageSite> site_;
    std::vector<ComPtr<IUnknown>> objects_;
    win::Handle dialog_ = 0;
    bool dirty_ = false;
    bool loading_ = false;
};

}  // namespace cam::com

/*
 * Implements an in-memory property bag whose names match without regard to case, and a property
 * map that moves a control's properties and extent between such a bag and the control. load reads
 * each entry and sets it through a property put. save reads each property through a property get
 * and writes it to the bag. The extent's width and height travel as unsigned 32-bit values.
 */
#include "platform/com/persist.h"

#include <limits>

namespace cam::com {
namespace {

bool same_name(std::u16string_view a, std::u16string_view b) { return equal_ignoring_case(to_utf8(a), to_utf8(b)); }

}  // namespace

std::pair<Bstr, Variant>* PropertyBag::find(std::u16string_view name) {
    for (auto& e : entries_) {
        if (same_name(e.first, name)) return &e;
    }
    return nullptr;
}

HRESULT PropertyBag::Read(std::u16string_view name, Variant* value) {
    if (!value) return E_POINTER;
    auto* e = find(name);
    if (!e) return E_INVALIDARG;
    // An empty Variant takes the stored value as it is (VT_VARIANT); otherwise the value is
    // converted to the caller's type. A missing name gives E_INVALIDARG.
    return e->second.change_type(value->empty() ? VT_VARIANT : value->type(), value);
}

HRESULT PropertyBag::Write(std::u16string_view name, const Variant& value) {
    if (auto* e = find(name)) {
        // Replacing keeps the entry's place and the spelling of its first name.
        e->second = value;
    } else {
        entries_.emplace_back(Bstr(name), value);
    }
    return S_OK;
}

bool PropertyBag::add(std::string_view name, std::string_view text) {
    Bstr wide = to_wide(name);
    // A name already present in any case is refused with false; the text is stored as a
    // wide-string Variant.
    if (find(wide)) return false;
    entries_.emplace_back(std::move(wide), Variant(to_wide(text)));
    return true;
}

std::optional<Variant> read_property(IPropertyBag* bag, std::u16string_view name, VarType type) {
    if (!bag) return std::nullopt;
    Variant v;
    // Giving the Variant the zero of the wanted type makes Read convert to that type; VT_EMPTY and
    // VT_VARIANT leave it empty, so the value arrives as stored.
    if (type != VT_EMPTY && type != VT_VARIANT) Variant().change_type(type, &v);  // the wanted type's zero
    if (failed(bag->Read(name, &v))) return std::nullopt;
    return v;
}

HRESULT PropertyMap::load(IPropertyBag* bag, IDispatch* target, gfx::Size* extent) const {
    if (!bag || !target || !extent) return E_POINTER;
    for (const Entry& e : entries_) {
        Bstr name = to_wide(e.name);
        if (e.kind != Entry::Kind::property) {
            auto v = read_property(bag, name, VT_UI4);
            // Missing values, and values above INT_MAX, leave the extent unchanged; e.g. 640 sets
            // 640, while 3000000000 is skipped.
            if (!v || v->ui4() > uint32_t(std::numeric_limits<int>::max())) continue;
            (e.kind == Entry::Kind::extent_x ? extent->width : extent->height) = int(v->ui4());
            continue;
        }
        auto v = read_property(bag, name, VT_EMPTY);
        if (!v) continue;
        // The result of Invoke is ignored, so one rejected property does not stop the rest from
        // loading.
        target->Invoke(e.id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, std::span<const Variant>(&*v, 1), nullptr);
    }
    return S_OK;
}

HRESULT PropertyMap::save(IPropertyBag* bag, IDispatch* target, gfx::Size extent) const {
    if (!bag || !target) return E_POINTER;
    for (const Entry& e : entries_) {
        Bstr name = to_wide(e.name);
        if (e.kind != Entry::Kind::property) {
            int n = e.kind == Entry::Kind::extent_x ? extent.width : extent.height;
            // A negative extent is saved as 0, and the first failed write ends the save with its
            // HRESULT.
            if (HRESULT hr = bag->Write(name, Variant(uint32_t(n < 0 ? 0 : n))); failed(hr)) return hr;
            continue;
        }
        Variant v;
        // A property whose get fails is left out of the bag.
        if (failed(target->Invoke(e.id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, {}, &v))) continue;
        if (HRESULT hr = bag->Write(name, v); failed(hr)) return hr;
    }
    return S_OK;
}

}  // namespace cam::com

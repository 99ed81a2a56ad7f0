#pragma once
// Persistence of a control's properties: the property bag the host fills from the page's PARAM
// values, the persistence interface a control loads from it, and the property map with which a
// control loads each property through its put and saves it through its get.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/gfx/geometry.h"

namespace cam::com {

struct IPropertyBag : IUnknown {
    static constexpr Guid iid = make_guid("{55272A00-42CB-11CE-8135-00AA004BB851}");
    using Base = IUnknown;

    // Reads the value called `name` (names ignore ASCII case). On entry `value`'s type is the type
    // wanted (VT_EMPTY: as stored). E_INVALIDARG when the bag has no such value, so an absent
    // value is told apart from an empty one; a conversion error when it does not convert.
    virtual HRESULT Read(std::u16string_view name, Variant* value) = 0;
    // Stores `value` under `name`, replacing a value of the same name.
    virtual HRESULT Write(std::u16string_view name, const Variant& value) = 0;

protected:
    ~IPropertyBag() = default;
};

// The in-memory property bag: the page's PARAM values in page order.
class PropertyBag final : public Object<PropertyBag, IPropertyBag> {
public:
    HRESULT Read(std::u16string_view name, Variant* value) override;
    HRESULT Write(std::u16string_view name, const Variant& value) override;

    // Adds a PARAM as the page gives it; a second PARAM of a name already present is ignored
    // (the first one counts). Returns whether it was added.
    bool add(std::string_view name, std::string_view text);

    const std::vector<std::pair<Bstr, Variant>>& entries() const { return entries_; }

private:
    std::pair<Bstr, Variant>* find(std::u16string_view name);

    std::vector<std::pair<Bstr, Variant>> entries_;
};

// Reads `name` from `bag` as `type`; nullopt when it is absent or does not convert.
std::optional<Variant> read_property(IPropertyBag* bag, std::u16string_view name, VarType type);

struct IPersist : IUnknown {
    static constexpr Guid iid = make_guid("{0000010C-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetClassID(Guid* out) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistPropertyBag : IPersist {
    static constexpr Guid iid = make_guid("{37D84F60-42CB-11CE-8135-00AA004BB851}");
    using Base = IPersist;

    // A new control without saved properties (the page gave no PARAM).
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    virtual HRESULT Save(IPropertyBag* bag, bool clear_dirty, bool save_all) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

// The persisted properties of a control, in order. The entries `_cx` and `_cy` carry the control's
// extent in HIMETRIC (unsigned 32-bit); every other entry names a property of the control's
// dispatch interface by dispatch id.
class PropertyMap {
public:
    struct Entry {
        std::string name;
        enum class Kind { extent_x, extent_y, property } kind = Kind::property;
        DispId id = DISPID_UNKNOWN;
    };
    static Entry extent_x() { return {"_cx", Entry::Kind::extent_x, DISPID_UNKNOWN}; }
    static Entry extent_y() { return {"_cy", Entry::Kind::extent_y, DISPID_UNKNOWN}; }
    static Entry property(std::string name, DispId id) { return {std::move(name), Entry::Kind::property, id}; }

    PropertyMap(std::initializer_list<Entry> entries) : entries_(entries) {}
    const std::vector<Entry>& entries() const { return entries_; }

    // In map order: `_cx` / `_cy` set the extent's width / height when present and a number in
    // 0..2^31-1; each property present in the bag is handed, as stored, to the property's put
    // (which converts it as a script's assignment would). Absent names leave a property as it is;
    // a value that the put refuses is skipped and loading goes on with the next entry.
    HRESULT load(IPropertyBag* bag, IDispatch* target, gfx::Size* extent) const;
    // Writes `_cx` / `_cy` (VT_UI4) and each property as its get returns it; a property whose get
    // fails is not written.
    HRESULT save(IPropertyBag* bag, IDispatch* target, gfx::Size extent) const;

private:
    std::vector<Entry> entries_;
};

// IPersistPropertyBag for a control through its property map. Derived provides
// `static const PropertyMap& property_map()`, `static const Guid& class_id()`,
// `IDispatch* property_dispatch()` and `gfx::Size& himetric_extent()`, and may provide
// `void on_properties_loaded()` (called after Load and InitNew). Use as a base of Object<>.
template <class Derived>
class PersistPropertyBagImpl : public IPersistPropertyBag {
public:
    using Interface = IPersistPropertyBag;

    HRESULT GetClassID(Guid* out) override {
        if (!out) return E_POINTER;
        *out = Derived::class_id();
        return S_OK;
    }
    HRESULT InitNew() override {
        loaded();
        return S_OK;
    }
    HRESULT Load(IPropertyBag* bag) override {
        Derived& self = static_cast<Derived&>(*this);
        HRESULT hr = Derived::property_map().load(bag, self.property_dispatch(), &self.himetric_extent());
        if (succeeded(hr)) loaded();
        return hr;
    }
    HRESULT Save(IPropertyBag* bag, bool, bool) override {
        Derived& self = static_cast<Derived&>(*this);
        return Derived::property_map().save(bag, self.property_dispatch(), self.himetric_extent());
    }

private:
    void loaded() {
        if constexpr (requires(Derived& d) { d.on_properties_loaded(); }) {
            static_cast<Derived*>(this)->on_properties_loaded();
        }
    }
};

}  // namespace cam::com

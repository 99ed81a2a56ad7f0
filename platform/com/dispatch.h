#pragma once
// Automation: IDispatch, and the dispatch table a control declares to bind member names and ids
// to its member functions.
//
//   const DispatchTable<IMyCtrl>& MyCtrl::dispatch_table() {
//       static const DispatchTable<IMyCtrl> table{kIid, "IMyCtrl", "Dispatch interface", {
//           dispatch::getter<&IMyCtrl::get_Caption>("Caption", 1),
//           dispatch::putter<&IMyCtrl::put_Caption>("Caption", 1),
//           dispatch::method<&IMyCtrl::Play>("Play", 5),
//       }};
//       return table;
//   }
//
// A member function returns HRESULT; its parameters are the arguments in order (Bstr, int16_t,
// int32_t, uint32_t, double, bool, Variant, or an enumeration with a 32-bit underlying type),
// optionally followed by one pointer to such a type that receives the result. The table converts
// each argument to the parameter's type as the variant coercion does.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/typeinfo.h"
#include "platform/com/variant.h"

namespace cam::com {

struct IDispatch : IUnknown {
    static constexpr Guid iid = make_guid("{00020400-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // The description of this dispatch interface; E_NOTIMPL when the object has none.
    virtual HRESULT GetTypeInfo(ComPtr<ITypeInfo>* out) = 0;
    // Member name to dispatch id, ignoring ASCII case; DISP_E_UNKNOWNNAME when there is none.
    virtual HRESULT GetIDsOfNames(std::u16string_view name, DispId* id) = 0;
    // Calls member `id`. `flags`: DISPATCH_METHOD and/or DISPATCH_PROPERTYGET, or
    // DISPATCH_PROPERTYPUT. `args` are positional, first argument first; a put's value is its
    // last argument. `result` may be null when the caller does not want it.
    // DISP_E_MEMBERNOTFOUND for an unknown id (or one that cannot be invoked that way),
    // DISP_E_BADPARAMCOUNT for the wrong number of arguments, DISP_E_TYPEMISMATCH or
    // DISP_E_OVERFLOW for an argument that does not convert; otherwise the member's own result.
    virtual HRESULT Invoke(DispId id, Lcid lcid, uint16_t flags, std::span<const Variant> args, Variant* result) = 0;

protected:
    ~IDispatch() = default;
};

namespace dispatch {

// ---- Argument and result conversion --------------------------------------------------------------
template <class T>
struct arg;  // VarType of a parameter type, with conversion from and to variants

template <VarType V, class T, auto Get>
struct simple_arg {
    using storage = T;
    static constexpr VarType vt = V;
    static HRESULT from(const Variant& v, T* out) {
        Variant c;
        HRESULT hr = v.change_type(V, &c);
        if (failed(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        *out = (c.*Get)();
        return S_OK;
    }
    static Variant to(const T& value) { return Variant(value); }
};

template <>
struct arg<int16_t> : simple_arg<VT_I2, int16_t, &Variant::i2> {};
template <>
struct arg<int32_t> : simple_arg<VT_I4, int32_t, &Variant::i4> {};
template <>
struct arg<uint32_t> : simple_arg<VT_UI4, uint32_t, &Variant::ui4> {};
template <>
struct arg<double> : simple_arg<VT_R8, double, &Variant::r8> {};
template <>
struct arg<bool> : simple_arg<VT_BOOL, bool, &Variant::boolean> {};
template <>
struct arg<Bstr> : simple_arg<VT_BSTR, Bstr, &Variant::bstr> {};
template <>
struct arg<Variant> {
    using storage = Variant;
    static constexpr VarType vt = VT_VARIANT;
    static HRESULT from(const Variant& v, Variant* out) {
        *out = v;
        return S_OK;
    }
    static Variant to(const Variant& value) { return value; }
};
template <class E>
    requires std::is_enum_v<E> && (sizeof(E) == 4)
struct arg<E> {
    using storage = E;
    static constexpr VarType vt = VT_I4;
    static HRESULT from(const Variant& v, E* out) {
        int32_t n = 0;
        HRESULT hr = arg<int32_t>::from(v, &n);
        if (succeeded(hr)) *out = static_cast<E>(n);
        return hr;
    }
    static Variant to(const E& value) { return Variant(static_cast<int32_t>(value)); }
};

template <class P>
using in_arg = arg<std::remove_cvref_t<P>>;

// ---- Member function shape -------------------------------------------------------------------
template <class F>
struct member_fn;
template <class C, class... A>
struct member_fn<HRESULT (C::*)(A...)> {
    using cls = C;
    using params = std::tuple<A...>;
    static constexpr size_t count = sizeof...(A);
};

template <class Params, size_t N = std::tuple_size_v<Params>>
struct shape {
    using last = std::tuple_element_t<N - 1, Params>;
    static constexpr bool has_result = std::is_pointer_v<last>;
    static constexpr size_t inputs = has_result ? N - 1 : N;
};
template <class Params>
struct shape<Params, 0> {
    static constexpr bool has_result = false;
    static constexpr size_t inputs = 0;
};

template <auto Fn>
using class_of = typename member_fn<decltype(Fn)>::cls;

template <auto Fn>
HRESULT call(class_of<Fn>& self, std::span<const Variant> args, Variant* result) {
    using Params = typename member_fn<decltype(Fn)>::params;
    using Shape = shape<Params>;
    if (args.size() != Shape::inputs) return DISP_E_BADPARAMCOUNT;
    return [&]<size_t... I>(std::index_sequence<I...>) -> HRESULT {
        std::tuple<typename in_arg<std::tuple_element_t<I, Params>>::storage...> in;
        HRESULT hr = S_OK;
        ((hr = succeeded(hr) ? in_arg<std::tuple_element_t<I, Params>>::from(args[I], &std::get<I>(in)) : hr), ...);
        if (failed(hr)) return hr;
        if constexpr (Shape::has_result) {
            using R = std::remove_pointer_t<typename Shape::last>;
            typename arg<std::remove_cv_t<R>>::storage out{};
            hr = (self.*Fn)(std::get<I>(in)..., &out);
            if (result) *result = succeeded(hr) ? arg<std::remove_cv_t<R>>::to(out) : Variant();
        } else {
            hr = (self.*Fn)(std::get<I>(in)...);
            if (result) *result = Variant();
        }
        return hr;
    }(std::make_index_sequence<Shape::inputs>{});
}

template <auto Fn>
FuncDesc describe(std::string name, DispId id, InvokeKind kind, std::vector<std::string> names) {
    using Params = typename member_fn<decltype(Fn)>::params;
    using Shape = shape<Params>;
    FuncDesc d{std::move(name), id, kind, {}, VT_EMPTY};
    [&]<size_t... I>(std::index_sequence<I...>) {
        (d.params.push_back(ParamDesc{I < names.size() ? names[I] : "p" + std::to_string(I + 1),
                                      in_arg<std::tuple_element_t<I, Params>>::vt,
                                      {}}),
         ...);
    }(std::make_index_sequence<Shape::inputs>{});
    if constexpr (Shape::has_result) {
        d.result = arg<std::remove_cv_t<std::remove_pointer_t<typename Shape::last>>>::vt;
    }
    return d;
}

template <class C>
struct Entry {
    FuncDesc desc;
    HRESULT (*thunk)(C& self, std::span<const Variant> args, Variant* result);
};

// A method: HRESULT Fn(args...) or HRESULT Fn(args..., R* result).
template <auto Fn>
Entry<class_of<Fn>> method(std::string name, DispId id, std::vector<std::string> param_names = {}) {
    return {describe<Fn>(std::move(name), id, InvokeKind::method, std::move(param_names)), &call<Fn>};
}
// A property get: HRESULT Fn(R* value).
template <auto Fn>
Entry<class_of<Fn>> getter(std::string name, DispId id) {
    static_assert(member_fn<decltype(Fn)>::count == 1 && shape<typename member_fn<decltype(Fn)>::params>::has_result,
                  "a property get takes only its result pointer");
    return {describe<Fn>(std::move(name), id, InvokeKind::propget, {}), &call<Fn>};
}
// A property put: HRESULT Fn(T value).
template <auto Fn>
Entry<class_of<Fn>> putter(std::string name, DispId id, std::string param_name = "newVal") {
    static_assert(member_fn<decltype(Fn)>::count == 1 && !shape<typename member_fn<decltype(Fn)>::params>::has_result,
                  "a property put takes only the new value");
    return {describe<Fn>(std::move(name), id, InvokeKind::propput, {std::move(param_name)}), &call<Fn>};
}

}  // namespace dispatch

// The names, ids and member functions of one dispatch interface of class C (an interface or
// the implementing class). Its description (type()) lists the entries in order; an empty table
// serves no member at all.
template <class C>
class DispatchTable {
public:
    using Entry = dispatch::Entry<C>;

    DispatchTable(Guid iid, std::string name, std::string doc, std::initializer_list<Entry> entries,
                  TypeKind kind = TypeKind::dual) {
        type_.guid = iid;
        type_.kind = kind;
        type_.name = std::move(name);
        type_.doc = std::move(doc);
        for (const Entry& e : entries) {
            type_.funcs.push_back(e.desc);
            thunks_.push_back(e.thunk);
        }
    }

    const TypeDesc& type() const { return type_; }

    HRESULT ids_of_names(std::u16string_view name, DispId* id) const { return com::ids_of_names(type_, name, id); }

    HRESULT invoke(C& self, DispId id, uint16_t flags, std::span<const Variant> args, Variant* result) const {
        int index = -1;
        if (flags & DISPATCH_PROPERTYPUT) {
            index = find(id, InvokeKind::propput);
        } else {
            if (flags & DISPATCH_METHOD) index = find(id, InvokeKind::method);
            if (index < 0 && (flags & DISPATCH_PROPERTYGET)) index = find(id, InvokeKind::propget);
        }
        if (index < 0) return DISP_E_MEMBERNOTFOUND;
        return thunks_[size_t(index)](self, args, result);
    }

private:
    int find(DispId id, InvokeKind kind) const {
        for (size_t i = 0; i < type_.funcs.size(); ++i) {
            if (type_.funcs[i].id == id && type_.funcs[i].kind == kind) return int(i);
        }
        return -1;
    }

    TypeDesc type_;
    std::vector<HRESULT (*)(C&, std::span<const Variant>, Variant*)> thunks_;
};

// IDispatch (or a dual interface Iface deriving from it) answered from
// `static const DispatchTable<X>& Derived::dispatch_table()`. GetTypeInfo describes
// `Derived::dispatch_type()` when the class declares one (a control whose declared members are
// not served), else the table. Use as a base of Object<>.
template <class Derived, class Iface = IDispatch>
class DispatchImpl : public Iface {
public:
    using Interface = Iface;

    HRESULT GetTypeInfo(ComPtr<ITypeInfo>* out) override {
        if (!out) return E_POINTER;
        if constexpr (requires { Derived::dispatch_type(); }) {
            *out = make_type_info(Derived::dispatch_type());
        } else {
            *out = make_type_info(Derived::dispatch_table().type());
        }
        return S_OK;
    }
    HRESULT GetIDsOfNames(std::u16string_view name, DispId* id) override {
        return Derived::dispatch_table().ids_of_names(name, id);
    }
    HRESULT Invoke(DispId id, Lcid, uint16_t flags, std::span<const Variant> args, Variant* result) override {
        return Derived::dispatch_table().invoke(static_cast<Derived&>(*this), id, flags, args, result);
    }
};

// Convenience for callers: name lookup then invoke.
HRESULT invoke_by_name(IDispatch* target, std::u16string_view name, uint16_t flags, std::span<const Variant> args,
                       Variant* result);

}  // namespace cam::com

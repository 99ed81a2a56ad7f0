#pragma once
// The core of the object model: result codes, interface identifiers, the reference-counted
// IUnknown with its smart pointer, and the helper that implements IUnknown for a class.
//
// An interface is an abstract class deriving (directly or through others) from IUnknown that
// names its identifier as `static constexpr Guid iid` and its parent as `using Base`. Objects are
// created with a reference count of one and deleted by their last Release. Every object made
// with Object<> counts as a live object of the image (program or control library) it was built
// into; a control library answers "can unload now" only when none is left (module.h).
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace cam::com {

// ---- Results -------------------------------------------------------------------------------------
using HRESULT = int32_t;

constexpr HRESULT hresult(uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_ABORT = hresult(0x80004004);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = hresult(0x80040100);
inline constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = hresult(0x80040104);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202);
inline constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = hresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = hresult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresult(0x8002802B);

// ---- Identifiers ---------------------------------------------------------------------------------
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hex digits of either case; the braces may
    // both be left out. Anything else (other length, a missing dash, a non-hex digit) is refused.
    static constexpr std::optional<Guid> parse(std::string_view text);
    // Upper-case hex digits inside braces, as the registration records spell class ids.
    std::string format() const;
    bool is_null() const { return *this == Guid{}; }
};

namespace detail {
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool hex_run(std::string_view text, size_t at, size_t digits, uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = hex_digit(text[at + i]);
        if (d < 0) return false;
        out = out * 16 + uint64_t(d);
    }
    return true;
}
}  // namespace detail

constexpr std::optional<Guid> Guid::parse(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
    Guid g;
    uint64_t v = 0;
    if (!detail::hex_run(text, 0, 8, v)) return std::nullopt;
    g.data1 = uint32_t(v);
    if (!detail::hex_run(text, 9, 4, v)) return std::nullopt;
    g.data2 = uint16_t(v);
    if (!detail::hex_run(text, 14, 4, v)) return std::nullopt;
    g.data3 = uint16_t(v);
    for (size_t i = 0; i < 8; ++i) {
        size_t at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
        if (!detail::hex_run(text, at, 2, v)) return std::nullopt;
        g.data4[i] = uint8_t(v);
    }
    return g;
}

// A Guid from a literal, checked when compiled: constexpr Guid kMine = make_guid("{...}");
consteval Guid make_guid(std::string_view text) {
    auto g = Guid::parse(text);
    if (!g) throw "malformed GUID literal";  // not a constant expression: stops the build
    return *g;
}

inline constexpr Guid IID_NULL{};

// ---- IUnknown and the smart pointer --------------------------------------------------------------
struct IUnknown {
    static constexpr Guid iid = make_guid("{00000000-0000-0000-C000-000000000046}");

    // On success `*out` holds an added reference; on failure it is null.
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

template <class T>
concept Interface = std::is_base_of_v<IUnknown, T> && requires { T::iid; };

// Owns one reference to an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes an added reference of its own.
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(ComPtr<U>&& o) noexcept : p_(o.detach()) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Wraps a pointer whose reference the caller hands over (no AddRef).
    static ComPtr adopt(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For out parameters: releases what is held and gives the slot to fill.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // QueryInterface for U; an empty pointer when the object does not have it.
    template <Interface U>
    ComPtr<U> as() const {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(U::iid, r.put_void());
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// QueryInterface into a smart pointer: query(unknown, &dispatch).
template <Interface U>
HRESULT query(IUnknown* from, ComPtr<U>* out) {
    if (!out) return E_POINTER;
    if (!from) {
        *out = nullptr;
        return E_POINTER;
    }
    return from->QueryInterface(U::iid, out->put_void());
}

// ---- Live objects of this image ------------------------------------------------------------------
// Objects made with Object<> and server locks taken through a class factory, in the image this
// code was linked into. A control library links the object model statically and keeps its symbols
// to itself, so each library counts its own.
struct ModuleCounts {
    static long objects();
    static long locks();
    static void add_object();
    static void remove_object();
    static void lock(bool on);
};

// ---- Implementing IUnknown -----------------------------------------------------------------------
namespace detail {

// The interface a base class stands for: the class itself, or a mixin's `Interface`.
template <class B>
struct interface_of {
    using type = B;
};
template <class B>
    requires requires { typename B::Interface; }
struct interface_of<B> {
    using type = typename B::Interface;
};

// `p` as the interface in its ancestry whose identifier is `iid`, or null.
template <class I>
void* cast_to(I* p, const Guid& iid) {
    if (I::iid == iid) return static_cast<void*>(p);
    if constexpr (requires { typename I::Base; }) {
        return cast_to<typename I::Base>(static_cast<typename I::Base*>(p), iid);
    } else {
        return nullptr;
    }
}

template <class Self, class First, class... Rest>
void* find_interface(Self* self, const Guid& iid) {
    using I = typename interface_of<First>::type;
    if (void* p = cast_to<I>(static_cast<I*>(static_cast<First*>(self)), iid)) return p;
    if constexpr (sizeof...(Rest) > 0) {
        return find_interface<Self, Rest...>(self, iid);
    } else {
        return nullptr;
    }
}

}  // namespace detail

// Implements IUnknown for `Derived` over the interfaces (or mixins exposing `using Interface`) it
// lists. QueryInterface answers each listed interface and every interface it derives from, with
// IUnknown given as the first listed one (the object's identity). A Derived may add identifiers
// with `void* query_extra(const Guid& iid)` (returning a pointer of the right interface type, no
// reference added). Objects start with one reference; make them with make_object<Derived>().
template <class Derived, class... Bases>
class Object : public Bases... {
    static_assert(sizeof...(Bases) > 0, "an object has at least one interface");
    using First = std::tuple_element_t<0, std::tuple<Bases...>>;

public:
    Object() { ModuleCounts::add_object(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        void* p = detail::find_interface<Object, Bases...>(this, iid);
        if (!p) {
            if constexpr (requires(Derived& d) { d.query_extra(iid); }) {
                p = static_cast<Derived*>(this)->query_extra(iid);
            }
        }
        *out = p;
        if (!p) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // This object as its identity.
    IUnknown* unknown() {
        using I = typename detail::interface_of<First>::type;
        return static_cast<IUnknown*>(static_cast<I*>(static_cast<First*>(this)));
    }

protected:
    virtual ~Object() { ModuleCounts::remove_object(); }

private:
    std::atomic<uint32_t> refs_{1};
};

// A new object holding its first reference.
template <class T, class... Args>
ComPtr<T> make_object(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace cam::com

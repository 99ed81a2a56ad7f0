#pragma once
// Type descriptions: what a control declares about its dispatch interfaces, event interfaces,
// enumerations and class, read by the host through ITypeInfo (member names, dispatch ids,
// argument and result types, method / property get / property put).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/variant.h"

namespace cam::com {

using DispId = int32_t;
using Lcid = uint32_t;

inline constexpr Lcid LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DispId DISPID_UNKNOWN = -1;

// How a member is invoked; the values are the dispatch flags.
enum class InvokeKind : uint16_t { method = 1, propget = 2, propput = 4 };
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

struct ParamDesc {
    std::string name;
    VarType type = VT_VARIANT;
    std::string type_name;  // for an enumeration passed as VT_I4: its alias, e.g. "tPlayState"
};

struct FuncDesc {
    std::string name;
    DispId id = DISPID_UNKNOWN;
    InvokeKind kind = InvokeKind::method;
    std::vector<ParamDesc> params;  // in call order; a put's single parameter is the new value
    VarType result = VT_EMPTY;      // VT_EMPTY: no result
};

enum class TypeKind { dispatch, dual, coclass, enumeration };

inline constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 1;
inline constexpr int32_t IMPLTYPEFLAG_FSOURCE = 2;

struct TypeDesc;
struct TypeLibDesc;

struct ImplType {
    const TypeDesc* type = nullptr;
    int32_t flags = 0;  // IMPLTYPEFLAG_ bits
};

struct EnumValue {
    std::string name;
    int32_t value = 0;
};

// One described type. Descriptions are static data of the image that declares them.
struct TypeDesc {
    Guid guid{};
    TypeKind kind = TypeKind::dispatch;
    std::string name{};
    std::string doc{};
    std::vector<FuncDesc> funcs{};       // dispatch and dual interfaces
    std::vector<ImplType> impl_types{};  // a class: the interfaces it implements and sources
    std::vector<EnumValue> values{};     // an enumeration
    // The type library that holds the type (a function: the library lists its types in turn).
    const TypeLibDesc& (*library)() = nullptr;

    // The first member whose name matches ignoring ASCII case; null when none does.
    const FuncDesc* find(std::string_view name) const;
    // The member with this id invoked this way; null when none is.
    const FuncDesc* find(DispId id, InvokeKind kind) const;
    // The implemented interface with exactly these flags (default, default source); null if none.
    const TypeDesc* impl_with(int32_t flags) const;
};

// A type library: the named, versioned collection of a control library's type descriptions.
struct TypeLibDesc {
    Guid guid{};
    std::string name{};  // e.g. "IMAGELib"
    std::string doc{};   // the library's description, also its registration record's text
    uint16_t major = 1;
    uint16_t minor = 0;
    std::vector<const TypeDesc*> types{};

    std::string version() const { return std::to_string(major) + "." + std::to_string(minor); }
};

struct ITypeInfo;

struct ITypeLib : IUnknown {
    static constexpr Guid iid = make_guid("{00020402-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    virtual HRESULT GetLibDesc(const TypeLibDesc** out) = 0;
    virtual uint32_t GetTypeInfoCount() = 0;
    // TYPE_E_ELEMENTNOTFOUND past the end / for a type the library does not hold.
    virtual HRESULT GetTypeInfo(uint32_t index, ComPtr<ITypeInfo>* out) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const Guid& guid, ComPtr<ITypeInfo>* out) = 0;
    // Name and description of the index-th type, or of the library itself for index -1.
    virtual HRESULT GetDocumentation(int32_t index, std::string* name, std::string* doc) = 0;

protected:
    ~ITypeLib() = default;
};

ComPtr<ITypeLib> make_type_lib(const TypeLibDesc& desc);

struct ITypeInfo : IUnknown {
    static constexpr Guid iid = make_guid("{00020401-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // The description; it stays valid while this type info is held.
    virtual HRESULT GetTypeDesc(const TypeDesc** out) = 0;
    // Member name to dispatch id, ignoring ASCII case; DISP_E_UNKNOWNNAME when there is none.
    virtual HRESULT GetIDsOfNames(std::u16string_view name, DispId* id) = 0;
    // For a class: its index-th implemented interface and that entry's IMPLTYPEFLAG_ bits;
    // TYPE_E_ELEMENTNOTFOUND past the end.
    virtual HRESULT GetImplType(uint32_t index, ComPtr<ITypeInfo>* out, int32_t* flags) = 0;
    // The library that holds the type and the type's index in it; E_FAIL when the description
    // names no library (or the library does not list it).
    virtual HRESULT GetContainingTypeLib(ComPtr<ITypeLib>* out, uint32_t* index) = 0;

protected:
    ~ITypeInfo() = default;
};

// A type info over a static description. It counts as a live object of this image, so a control
// library stays loaded while the host holds one of its type infos.
ComPtr<ITypeInfo> make_type_info(const TypeDesc& desc);

// Name lookup shared by type infos and dispatch tables.
HRESULT ids_of_names(const TypeDesc& desc, std::u16string_view name, DispId* id);

// The class description of an object: how the host learns a control's event interface.
inline constexpr uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo : IUnknown {
    static constexpr Guid iid = make_guid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;
    virtual HRESULT GetClassInfo(ComPtr<ITypeInfo>* out) = 0;

protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    static constexpr Guid iid = make_guid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
    using Base = IProvideClassInfo;
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the default event interface's id (E_INVALIDARG otherwise,
    // E_UNEXPECTED when the class sources none).
    virtual HRESULT GetGUID(uint32_t kind, Guid* out) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

// IProvideClassInfo2 for a class described by `Derived::class_type()` (a static TypeDesc of kind
// coclass). Use as a base of Object<>.
template <class Derived>
class ProvideClassInfoImpl : public IProvideClassInfo2 {
public:
    using Interface = IProvideClassInfo2;

    HRESULT GetClassInfo(ComPtr<ITypeInfo>* out) override {
        if (!out) return E_POINTER;
        *out = make_type_info(Derived::class_type());
        return S_OK;
    }
    HRESULT GetGUID(uint32_t kind, Guid* out) override {
        if (!out) return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
        const TypeDesc* source = Derived::class_type().impl_with(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        if (!source) return E_UNEXPECTED;
        *out = source->guid;
        return S_OK;
    }
};

}  // namespace cam::com

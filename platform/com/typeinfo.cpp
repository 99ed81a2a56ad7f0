/*
 * Exposes static type and library descriptions through ITypeInfo and ITypeLib objects that hold
 * references to them, so each description must outlive every object built over it. Lookups scan
 * the description's vectors linearly. Moving from a class to its implemented interfaces, or from a
 * type to its library, calls make_type_info or make_type_lib on each request rather than keeping
 * the result.
 */
#include "platform/com/typeinfo.h"

namespace cam::com {

// When two members differ only in letter case, the earlier one in funcs wins.
const FuncDesc* TypeDesc::find(std::string_view wanted) const {
    for (const FuncDesc& f : funcs) {
        if (equal_ignoring_case(f.name, wanted)) return &f;
    }
    return nullptr;
}

// The kind is matched along with the id, so a propget and a propput that share one id are told
// apart.
const FuncDesc* TypeDesc::find(DispId id, InvokeKind how) const {
    for (const FuncDesc& f : funcs) {
        if (f.id == id && f.kind == how) return &f;
    }
    return nullptr;
}

// The flags must be equal, not just overlap: asking for FDEFAULT|FSOURCE skips an entry marked
// FSOURCE alone.
const TypeDesc* TypeDesc::impl_with(int32_t flags) const {
    for (const ImplType& t : impl_types) {
        if (t.flags == flags) return t.type;
    }
    return nullptr;
}

// The wide name is converted to UTF-8 before matching. On a miss, *id is still set to
// DISPID_UNKNOWN (-1).
HRESULT ids_of_names(const TypeDesc& desc, std::u16string_view name, DispId* id) {
    if (!id) return E_POINTER;
    const FuncDesc* f = desc.find(to_utf8(name));
    *id = f ? f->id : DISPID_UNKNOWN;
    return f ? S_OK : DISP_E_UNKNOWNNAME;
}

namespace {

class TypeInfo final : public Object<TypeInfo, ITypeInfo> {
public:
    explicit TypeInfo(const TypeDesc& desc) : desc_(desc) {}

    HRESULT GetTypeDesc(const TypeDesc** out) override {
        if (!out) return E_POINTER;
        *out = &desc_;
        return S_OK;
    }
    HRESULT GetIDsOfNames(std::u16string_view name, DispId* id) override { return ids_of_names(desc_, name, id); }
    HRESULT GetImplType(uint32_t index, ComPtr<ITypeInfo>* out, int32_t* flags) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An entry whose type is null counts as missing. The flags pointer is optional.
        if (index >= desc_.impl_types.size() || !desc_.impl_types[index].type) return TYPE_E_ELEMENTNOTFOUND;
        *out = make_type_info(*desc_.impl_types[index].type);
        if (flags) *flags = desc_.impl_types[index].flags;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ComPtr<ITypeLib>* out, uint32_t* index) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!desc_.library) return E_FAIL;
        const TypeLibDesc& lib = desc_.library();
        // Matches by pointer identity, so the library's list must hold this very description, not
        // a copy of it.
        for (uint32_t i = 0; i < lib.types.size(); ++i) {
            if (lib.types[i] != &desc_) continue;
            *out = make_type_lib(lib);
            if (index) *index = i;
            return S_OK;
        }
        return E_FAIL;
    }

private:
    const TypeDesc& desc_;
};

class TypeLib final : public Object<TypeLib, ITypeLib> {
public:
    explicit TypeLib(const TypeLibDesc& desc) : desc_(desc) {}

    HRESULT GetLibDesc(const TypeLibDesc** out) override {
        if (!out) return E_POINTER;
        *out = &desc_;
        return S_OK;
    }
    uint32_t GetTypeInfoCount() override { return uint32_t(desc_.types.size()); }
    HRESULT GetTypeInfo(uint32_t index, ComPtr<ITypeInfo>* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index >= desc_.types.size() || !desc_.types[index]) return TYPE_E_ELEMENTNOTFOUND;
        *out = make_type_info(*desc_.types[index]);
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(const Guid& guid, ComPtr<ITypeInfo>* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Null entries are skipped, and the first type with a matching GUID wins.
        for (const TypeDesc* t : desc_.types) {
            if (t && t->guid == guid) {
                *out = make_type_info(*t);
                return S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetDocumentation(int32_t index, std::string* name, std::string* doc) override {
        const TypeDesc* t = nullptr;
        // Index -1 selects the library itself, and any other negative index fails. Passing null
        // for name or doc skips that output.
        if (index >= 0) {
            if (size_t(index) >= desc_.types.size() || !desc_.types[size_t(index)]) return TYPE_E_ELEMENTNOTFOUND;
            t = desc_.types[size_t(index)];
        } else if (index != -1) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (name) *name = t ? t->name : desc_.name;
        if (doc) *doc = t ? t->doc : desc_.doc;
        return S_OK;
    }

private:
    const TypeLibDesc& desc_;
};

}  // namespace

ComPtr<ITypeInfo> make_type_info(const TypeDesc& desc) { return make_object<TypeInfo>(desc); }
ComPtr<ITypeLib> make_type_lib(const TypeLibDesc& desc) { return make_object<TypeLib>(desc); }

}  // namespace cam::com

#include "platform/com/typeinfo.h"

namespace cam::com {

const FuncDesc* TypeDesc::find(std::string_view wanted) const {
    for (const FuncDesc& f : funcs) {
        if (equal_ignoring_case(f.name, wanted)) return &f;
    }
    return nullptr;
}

const FuncDesc* TypeDesc::find(DispId id, InvokeKind how) const {
    for (const FuncDesc& f : funcs) {
        if (f.id == id && f.kind == how) return &f;
    }
    return nullptr;
}

const TypeDesc* TypeDesc::impl_with(int32_t flags) const {
    for (const ImplType& t : impl_types) {
        if (t.flags == flags) return t.type;
    }
    return nullptr;
}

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
        if (index >= desc_.impl_types.size() || !desc_.impl_types[index].type) return TYPE_E_ELEMENTNOTFOUND;
        *out = make_type_info(*desc_.impl_types[index].type);
        if (flags) *flags = desc_.impl_types[index].flags;
        return S_OK;
    }

private:
    const TypeDesc& desc_;
};

}  // namespace

ComPtr<ITypeInfo> make_type_info(const TypeDesc& desc) { return make_object<TypeInfo>(desc); }

}  // namespace cam::com

/*
 * Resolves a member name to its dispatch id and invokes it in one call.
 */
#include "platform/com/dispatch.h"

namespace cam::com {

HRESULT invoke_by_name(IDispatch* target, std::u16string_view name, uint16_t flags, std::span<const Variant> args,
                       Variant* result) {
    if (!target) return E_POINTER;
    DispId id = DISPID_UNKNOWN;
    // A name lookup failure is returned unchanged, without invoking.
    if (HRESULT hr = target->GetIDsOfNames(name, &id); failed(hr)) return hr;
    return target->Invoke(id, LOCALE_USER_DEFAULT, flags, args, result);
}

}  // namespace cam::com

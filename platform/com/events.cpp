/*
 * Implements one connection point, which keeps an ordered list of event sinks, each under its own
 * cookie. Advise checks that a sink answers for the event interface and appends it, Unadvise
 * removes a sink by its cookie, and fire calls Invoke on every sink. Reference counting and the
 * container both belong to the owner, so the point has no lifetime of its own.
 */
#include "platform/com/events.h"

namespace cam::com {

HRESULT ConnectionPoint::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    // Both interfaces hand out the same pointer, and AddRef raises the owner's count.
    if (iid == IConnectionPoint::iid || iid == IUnknown::iid) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(Guid* out) {
    if (!out) return E_POINTER;
    *out = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(ComPtr<IConnectionPointContainer>* out) {
    if (!out) return E_POINTER;
    *out = owner_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    // Zeroing first means every failure leaves 0, which never names a connection.
    if (cookie) *cookie = 0;
    if (!sink || !cookie) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    // A sink is kept only if it returns a non-null pointer for the event interface's id, and that
    // pointer is stored as the IDispatch to invoke.
    if (failed(sink->QueryInterface(iid_, dispatch.put_void())) || !dispatch) return CONNECT_E_CANNOTCONNECT;
    // Cookies count up from 1; after 2^32 connections they wrap, skipping 0 and any still in use.
    auto in_use = [this](uint32_t c) {
        for (const Sink& s : sinks_) {
            if (s.cookie == c) return true;
        }
        return false;
    };
    while (next_cookie_ == 0 || in_use(next_cookie_)) ++next_cookie_;
    *cookie = next_cookie_++;
    sinks_.push_back({*cookie, std::move(dispatch)});
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            ComPtr<IDispatch> gone = std::move(it->dispatch);
            sinks_.erase(it);
            return S_OK;  // `gone` is released after the list is consistent again
        }
    }
    return CONNECT_E_NOCONNECTION;
}

void ConnectionPoint::fire(DispId id, std::span<const Variant> args) const {
    // Each copy holds its own reference, so a sink unadvised mid-round still lives until its call
    // returns.
    std::vector<ComPtr<IDispatch>> round;
    round.reserve(sinks_.size());
    for (const Sink& s : sinks_) round.push_back(s.dispatch);
    for (const ComPtr<IDispatch>& sink : round) {
        sink->Invoke(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args, nullptr);
    }
}

}  // namespace cam::com

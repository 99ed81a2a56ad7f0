#pragma once
// Events: connection points per outgoing (event) interface. A sink is a dispatch object that
// answers QueryInterface for the event interface's id; firing calls each connected sink's Invoke
// in connection order, as a method, with locale 0x0400 and positional arguments, ignoring results.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/dispatch.h"

namespace cam::com {

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    static constexpr Guid iid = make_guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;

    virtual HRESULT GetConnectionInterface(Guid* out) = 0;
    virtual HRESULT GetConnectionPointContainer(ComPtr<IConnectionPointContainer>* out) = 0;
    // Connects a sink; `*cookie` (never 0) names the connection for Unadvise.
    // CONNECT_E_CANNOTCONNECT when the sink does not have the event interface.
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that names no connection.
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr Guid iid = make_guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    using Base = IUnknown;

    virtual HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* out) = 0;
    // CONNECT_E_NOCONNECTION when the object has no connection point for `iid`.
    virtual HRESULT FindConnectionPoint(const Guid& iid, ComPtr<IConnectionPoint>* out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// One connection point, a member of the object that fires the events. It shares the owner's
// reference count (holding the point holds the owner) and answers QueryInterface for
// IConnectionPoint and IUnknown itself.
class ConnectionPoint final : public IConnectionPoint {
public:
    // `owner` is the firing object's container interface; `event_iid` the event interface.
    ConnectionPoint(IConnectionPointContainer* owner, const Guid& event_iid) : owner_(owner), iid_(event_iid) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }

    HRESULT GetConnectionInterface(Guid* out) override;
    HRESULT GetConnectionPointContainer(ComPtr<IConnectionPointContainer>* out) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    const Guid& event_iid() const { return iid_; }
    size_t sink_count() const { return sinks_.size(); }

    // Invokes `id` on every sink connected now, in connection order. A sink that connects or
    // disconnects from inside an event handler does not disturb this round.
    void fire(DispId id, std::span<const Variant> args = {}) const;
    void fire(DispId id, std::initializer_list<Variant> args) const {
        fire(id, std::span<const Variant>(args.begin(), args.size()));
    }
    // Drops every sink (when the owner goes away).
    void clear() { sinks_.clear(); }

private:
    struct Sink {
        uint32_t cookie;
        ComPtr<IDispatch> dispatch;
    };

    IConnectionPointContainer* owner_;
    Guid iid_;
    std::vector<Sink> sinks_;
    uint32_t next_cookie_ = 1;
};

// IConnectionPointContainer over `std::span<ConnectionPoint* const> Derived::connection_points()`.
// Use as a base of Object<>.
template <class Derived>
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    using Interface = IConnectionPointContainer;

    HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* out) override {
        if (!out) return E_POINTER;
        out->clear();
        for (ConnectionPoint* p : static_cast<Derived*>(this)->connection_points()) out->emplace_back(p);
        return S_OK;
    }
    HRESULT FindConnectionPoint(const Guid& iid, ComPtr<IConnectionPoint>* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (ConnectionPoint* p : static_cast<Derived*>(this)->connection_points()) {
            if (p->event_iid() == iid) {
                *out = p;
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
};

}  // namespace cam::com

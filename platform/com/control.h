#pragma once
// The interfaces between a control and the page that hosts it: the client site and its service
// provider leading to the top-level browser and its web browser object, in-place activation into
// the host's window, the extent, object safety and the command target.
//
// In-place activation: the host gives the control its client site (IOleObject::SetClientSite),
// loads its properties, then calls DoVerb(OLEIVERB_INPLACEACTIVATE) with its window and the
// rectangle the page gives the control. The control asks the site (IOleInPlaceSite) whether it may
// activate, tells it that it does (OnInPlaceActivateEx carries the control's hints: flicker-free
// and, when the control draws without a window of its own, windowless), creates its window as a
// child of the site's window at that rectangle, and from then on follows SetObjectRects. A control
// that wants another size sets its own extent (HIMETRIC) and tells the site through
// OnPosRectChange; the host answers with SetObjectRects.
#include <cstdint>
#include <span>

#include "platform/com/base.h"
#include "platform/com/typeinfo.h"
#include "platform/com/variant.h"
#include "platform/gfx/geometry.h"
#include "platform/window/window.h"

namespace cam::com {

using WindowHandle = win::Handle;  // 0 is no window

// ---- Extents ---------------------------------------------------------------------------------
// HIMETRIC (0.01 mm) and screen pixels at 96 pixels per inch, rounded to the nearest.
constexpr int kPixelsPerInch = 96;
constexpr int kHimetricPerInch = 2540;
constexpr int himetric_from_pixels(int px) {
    int64_t v = int64_t(px) * kHimetricPerInch;
    return int((v >= 0 ? v + kPixelsPerInch / 2 : v - kPixelsPerInch / 2) / kPixelsPerInch);
}
constexpr int pixels_from_himetric(int hm) {
    int64_t v = int64_t(hm) * kPixelsPerInch;
    return int((v >= 0 ? v + kHimetricPerInch / 2 : v - kHimetricPerInch / 2) / kHimetricPerInch);
}

// ---- Services --------------------------------------------------------------------------------
struct IServiceProvider : IUnknown {
    static constexpr Guid iid = make_guid("{6D5140C1-7436-11CE-8034-00AA006009FA}");
    using Base = IUnknown;
    // The service `service` as interface `iid`; E_NOINTERFACE when the provider has no such
    // service (or the service lacks that interface).
    virtual HRESULT QueryService(const Guid& service, const Guid& iid, void** out) = 0;

protected:
    ~IServiceProvider() = default;
};

// The top-level browser (a service provider itself) and, through it, the web browser object.
inline constexpr Guid SID_STopLevelBrowser = make_guid("{4C96BE40-915C-11CF-99D3-00AA004AE837}");
inline constexpr Guid SID_SWebBrowserApp = make_guid("{0002DF05-0000-0000-C000-000000000046}");

struct IWebBrowser2 : IUnknown {
    static constexpr Guid iid = make_guid("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
    using Base = IUnknown;

    // The browser's top-level window.
    virtual HRESULT get_HWND(WindowHandle* out) = 0;
    // The address of the page shown.
    virtual HRESULT get_LocationURL(Bstr* out) = 0;
    // Navigates to `url`. Each optional argument may be null or empty: `flags` (VT_I4),
    // `target_frame` (VT_BSTR, a frame name such as "Message" or "_SELF"), `post_data` and
    // `headers` (VT_BSTR).
    virtual HRESULT Navigate(const Bstr& url, const Variant* flags, const Variant* target_frame,
                             const Variant* post_data, const Variant* headers) = 0;

protected:
    ~IWebBrowser2() = default;
};

// ---- Sites and windows -----------------------------------------------------------------------
struct IOleClientSite : IUnknown {
    static constexpr Guid iid = make_guid("{00000118-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // Asks the host to make the control visible (scroll it into view).
    virtual HRESULT ShowObject() = 0;
    // The control's window was shown (true) or hidden (false).
    virtual HRESULT OnShowWindow(bool shown) = 0;

protected:
    ~IOleClientSite() = default;
};

struct IOleWindow : IUnknown {
    static constexpr Guid iid = make_guid("{00000114-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT GetWindow(WindowHandle* out) = 0;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceSite : IOleWindow {
    static constexpr Guid iid = make_guid("{00000119-0000-0000-C000-000000000046}");
    using Base = IOleWindow;

    // S_OK when the control may activate in place now, S_FALSE when not.
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    // The control's rectangle and the visible part of it, both in the site window's pixels.
    virtual HRESULT GetWindowContext(gfx::Rect* position, gfx::Rect* clip) = 0;
    // The control asks for a new rectangle; the host answers with SetObjectRects (or not).
    virtual HRESULT OnPosRectChange(const gfx::Rect& position) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;

protected:
    ~IOleInPlaceSite() = default;
};

// Activation hints.
inline constexpr uint32_t ACTIVATE_WINDOWLESS = 1;

struct IOleInPlaceSiteEx : IOleInPlaceSite {
    static constexpr Guid iid = make_guid("{9C2CAD80-3424-11CF-B670-00AA004CD6D8}");
    using Base = IOleInPlaceSite;

    // Flicker-free activation: `*no_redraw` tells the control whether the host has erased (false)
    // or kept (true) what is under it. `flags`: ACTIVATE_WINDOWLESS when activating windowless.
    virtual HRESULT OnInPlaceActivateEx(bool* no_redraw, uint32_t flags) = 0;
    virtual HRESULT OnInPlaceDeactivateEx(bool no_redraw) = 0;

protected:
    ~IOleInPlaceSiteEx() = default;
};

struct IOleInPlaceSiteWindowless : IOleInPlaceSiteEx {
    static constexpr Guid iid = make_guid("{922EADA0-3424-11CF-B670-00AA004CD6D8}");
    using Base = IOleInPlaceSiteEx;

    // S_OK when the control may activate without a window of its own, S_FALSE when it must
    // create one.
    virtual HRESULT CanWindowlessActivate() = 0;

protected:
    ~IOleInPlaceSiteWindowless() = default;
};

struct IOleInPlaceObject : IOleWindow {
    static constexpr Guid iid = make_guid("{00000113-0000-0000-C000-000000000046}");
    using Base = IOleWindow;

    // Leaves in-place activity: the control destroys its window.
    virtual HRESULT InPlaceDeactivate() = 0;
    // The host moved or resized the control: new rectangle and visible part, in the parent's pixels.
    virtual HRESULT SetObjectRects(const gfx::Rect& position, const gfx::Rect& clip) = 0;

protected:
    ~IOleInPlaceObject() = default;
};

// Verbs and aspects.
inline constexpr int32_t OLEIVERB_PRIMARY = 0;
inline constexpr int32_t OLEIVERB_SHOW = -1;
inline constexpr int32_t OLEIVERB_UIACTIVATE = -4;
inline constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr uint32_t DVASPECT_CONTENT = 1;
inline constexpr uint32_t OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr uint32_t OLECLOSE_NOSAVE = 1;

// Misc status bits (the registration's MiscStatus values).
inline constexpr uint32_t OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr uint32_t OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr uint32_t OLEMISC_INSIDEOUT = 0x80;
inline constexpr uint32_t OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr uint32_t OLEMISC_SETCLIENTSITEFIRST = 0x20000;

struct IOleObject : IUnknown {
    static constexpr Guid iid = make_guid("{00000112-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // Null removes the site (before the host lets go of the control).
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(ComPtr<IOleClientSite>* out) = 0;
    // The control's size in HIMETRIC (DVASPECT_CONTENT only).
    virtual HRESULT SetExtent(uint32_t aspect, const gfx::Size& himetric) = 0;
    virtual HRESULT GetExtent(uint32_t aspect, gfx::Size* himetric) = 0;
    // OLEIVERB_INPLACEACTIVATE (or SHOW, PRIMARY, UIACTIVATE): activate in `parent` at `position`
    // (pixels in the parent). Uses `site` when no client site was set.
    virtual HRESULT DoVerb(int32_t verb, IOleClientSite* site, WindowHandle parent, const gfx::Rect& position) = 0;
    // Deactivates and lets go of the site's objects (the browser object, sinks the control holds).
    virtual HRESULT Close(uint32_t save_option) = 0;
    virtual HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) = 0;

protected:
    ~IOleObject() = default;
};

// ---- Object safety ---------------------------------------------------------------------------
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

struct IObjectSafety : IUnknown {
    static constexpr Guid iid = make_guid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
    using Base = IUnknown;

    // The safety options the object supports and those enabled for interface `iid`.
    virtual HRESULT GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported, uint32_t* enabled) = 0;
    // Sets the options in `mask` to their bits in `enabled`.
    virtual HRESULT SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) = 0;

protected:
    ~IObjectSafety() = default;
};

// How an object answers the safety questions.
enum class SafetyForm {
    // The hosting framework's standard form: both options supported; enabled are those the
    // container has set (none at first); a set request whose mask has any other bit fails.
    standard,
    // Always safe: both options supported and enabled; a set request succeeds only when its mask
    // lies within the two options and asks for every masked option to be on; nothing changes.
    always_safe,
};

// IObjectSafety in one of the forms above. Both calls fail (E_NOINTERFACE) for an interface the
// object does not have; other refusals are E_FAIL. Use as a base of Object<>.
template <class Derived, SafetyForm Form = SafetyForm::standard>
class ObjectSafetyImpl : public IObjectSafety {
public:
    using Interface = IObjectSafety;
    static constexpr uint32_t kSupported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

    HRESULT GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported, uint32_t* enabled) override {
        if (!supported || !enabled) return E_POINTER;
        if (!has(iid)) {
            *supported = *enabled = 0;
            return E_NOINTERFACE;
        }
        *supported = kSupported;
        *enabled = Form == SafetyForm::standard ? enabled_ : kSupported;
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) override {
        if (!has(iid)) return E_NOINTERFACE;
        if (mask & ~kSupported) return E_FAIL;
        if constexpr (Form == SafetyForm::standard) {
            enabled_ = (enabled_ & ~mask) | (enabled & mask);
            return S_OK;
        } else {
            return (enabled & mask) == mask ? S_OK : E_FAIL;
        }
    }

private:
    bool has(const Guid& iid) {
        ComPtr<IUnknown> probe;
        return succeeded(static_cast<Derived*>(this)->QueryInterface(iid, probe.put_void()));
    }

    uint32_t enabled_ = 0;
};

// ---- Command target --------------------------------------------------------------------------
inline constexpr uint32_t OLECMDID_STOP = 23;
inline constexpr uint32_t OLECMDF_SUPPORTED = 1;
inline constexpr uint32_t OLECMDF_ENABLED = 2;

struct OleCmd {
    uint32_t id = 0;
    uint32_t flags = 0;  // OLECMDF_ bits, filled by QueryStatus
};

struct IOleCommandTarget : IUnknown {
    static constexpr Guid iid = make_guid("{B722BCCB-4E68-101B-A2BC-00AA00404770}");
    using Base = IUnknown;

    // `group` null is the standard group.
    virtual HRESULT QueryStatus(const Guid* group, std::span<OleCmd> commands) = 0;
    virtual HRESULT Exec(const Guid* group, uint32_t id, uint32_t options, const Variant* in, Variant* out) = 0;

protected:
    ~IOleCommandTarget() = default;
};

// ---- Finding the browser ---------------------------------------------------------------------
// From a client site: its service provider, the top-level browser service, and from that the web
// browser object. Null when any step is missing (the control is not in a browser).
ComPtr<IWebBrowser2> find_web_browser(IOleClientSite* site);

}  // namespace cam::com

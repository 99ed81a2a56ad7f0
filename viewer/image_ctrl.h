#pragma once
// The Viewlink control, "viewlink.ImageCtrl.1": the live Motion-JPEG picture a camera page embeds.
//
// The page configures it only through its PARAMs (the dispatch interface is declared in the type
// description but serves no member); its property page (prop_page.h) shows and changes ImagePath
// and AutoSize. Loading the PARAMs creates the stream session and finds the
// browser; from then on one 16 ms window timer (7) pumps the stream, animates the digital zoom,
// drives the camera zoom and starts and restarts the session. Timer 161 ends the alarm sound's
// play time, timer 513 sends a click-and-center request one double-click time after the click.
//
// Everything runs on the thread that activated the control (the page's window thread); the
// session's connection thread, the zoom workers and the sound callback keep to their own state.
#include <cstdint>
#include <span>

#include "platform/com/com.h"

namespace cam::viewer {

inline constexpr com::Guid kImageCtrlClsid = com::make_guid("{A92E3615-A8D7-461E-858F-63618AC6681B}");
inline constexpr com::Guid kImageTypeLib = com::make_guid("{AB14AEB8-B848-4644-ACDB-1B1F60FD90A8}");
inline constexpr com::Guid kImageDispatchIid = com::make_guid("{43788513-0A59-49FC-B7F2-68FB6D1134F6}");
inline constexpr com::Guid kImageEventsIid = com::make_guid("{D72EEC3B-B398-4B09-84E7-0AD9E8CC407C}");
inline constexpr const char* kImageCtrlProgId = "viewlink.ImageCtrl.1";

// Members of the dispatch interface as the type description declares them.
enum : com::DispId {
    kDispReadyState = -525,
    kDispAutoSize = 1,
    kDispImagePath = 2,
    kDispJpegSk = 3,
    kDispAboutBox = -552,
};

// Events.
enum : com::DispId {
    kEventReadyStateChange = -609,
    kEventModeChanged = 1,      // (short Mode): 1 while the zoom button is held, 0 after
    kEventDZoomMagChanged = 2,  // (double DZoomMag): the digital zoom
};

// The control's timers.
inline constexpr uintptr_t kPumpTimerId = 7;
inline constexpr unsigned kPumpPeriodMs = 16;

// Feature switches the PARAMs set.
enum : uint32_t {
    kFeatureClickNone = 0x01,
    kFeatureClickReal = 0x02,
    kFeatureClickEmulate = 0x04,
    kFeatureDigitalZoom = 0x08,
    kFeatureChangeResolution = 0x10,
    kFeatureMotionSetting = 0x20,
    kFeatureCameraZoom = 0x40,
};

// MiscStatus of the content aspect: the site comes first (so that loading the PARAMs finds the
// browser), activate when visible, inside-out, can't link inside, recompose on resize.
inline constexpr uint32_t kImageCtrlMiscStatus = com::OLEMISC_SETCLIENTSITEFIRST | com::OLEMISC_ACTIVATEWHENVISIBLE |
                                                 com::OLEMISC_INSIDEOUT | com::OLEMISC_CANTLINKINSIDE |
                                                 com::OLEMISC_RECOMPOSEONRESIZE;

// What the control's property page reads and writes: the two values the page shows. A new
// ImagePath is kept for the next start of the stream session (a running stream goes on as it
// is); AutoSize is only kept.
struct IImageCtrlSettings : com::IUnknown {
    static constexpr com::Guid iid = com::make_guid("{A736CF17-0DD2-42D4-83ED-6EE4AB38BA5D}");
    using Base = com::IUnknown;
    virtual com::HRESULT get_ImagePath(com::Bstr* out) = 0;
    virtual com::HRESULT put_ImagePath(const com::Bstr& path) = 0;
    virtual com::HRESULT get_AutoSize(bool* out) = 0;
    virtual com::HRESULT put_AutoSize(bool on) = 0;

protected:
    ~IImageCtrlSettings() = default;
};

// The class's creation function (for the class table) and its registration record.
com::HRESULT create_image_ctrl(const com::Guid& iid, void** out);
const com::ClassRecord& image_ctrl_record();
// The library's class table (the entry points serve it): the control and its property page.
std::span<const com::ClassEntry> viewlink_classes();
// The type descriptions: dispatch interface, events and the class.
const com::TypeDesc& image_dispatch_type();
const com::TypeDesc& image_events_type();
const com::TypeDesc& image_class_type();
// The type library "IMAGELib" that holds the three.
const com::TypeLibDesc& viewlink_type_library();

}  // namespace cam::viewer

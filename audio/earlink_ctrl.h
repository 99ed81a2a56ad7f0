#pragma once
// The Earlink control, "earlink.EarlinkUICtrl.1": the 150 x 24 audio strip a camera page embeds,
// with a talk button, a listen button, a volume slider and an alarm-sound settings button.
//
// The page configures it only through its PARAMs ("AudioPath", "Mic", "RedirectPath",
// "RedirectTarget"); the dispatch interface has no members and the declared event RedirectPage is
// never raised. Loading the PARAMs finds the browser and creates the audio session; creating the
// window clicks the listen button (listening starts at once) and starts timer 1030, which once a
// second looks whether the session wants the page redirected (it does so at most once).
//
// Everything runs on the thread that activated the control (the page's window thread), except the
// session's calls through AudioControlLink: they come on the session thread and only change window
// state (shown, enabled, pressed) and ask for repaints through the window layer's thread-safe calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/audio_session.h"
#include "platform/com/com.h"
#include "platform/gfx/geometry.h"

namespace cam::audio {

inline constexpr com::Guid kEarlinkCtrlClsid = com::make_guid("{D5B6AFF8-83D8-4EB2-AD38-57585DE3A4B6}");
inline constexpr com::Guid kEarlinkTypeLib = com::make_guid("{A1F32DA9-6F17-4C9D-8BCF-EB9C6C6D4CEA}");
inline constexpr com::Guid kEarlinkDispatchIid = com::make_guid("{E6CBE1D4-C632-4549-B041-8795100C8FB7}");
inline constexpr com::Guid kEarlinkEventsIid = com::make_guid("{2CA7D207-51FF-4432-B072-D07ECA1B7B53}");
inline constexpr const char* kEarlinkCtrlProgId = "earlink.EarlinkUICtrl.1";

// Events (declared, not raised).
enum : com::DispId { kEventRedirectPage = 1 };

// The strip's size and its window items.
inline constexpr int kStripWidth = 150;
inline constexpr int kStripHeight = 24;
inline constexpr int kIdListen = 1025;
inline constexpr int kIdTalk = 1026;
inline constexpr int kIdVolume = 1027;
inline constexpr int kIdSettings = 1031;
inline constexpr gfx::Rect kTalkRect{2, 2, 27, 22};
inline constexpr gfx::Rect kListenRect{32, 2, 57, 22};
inline constexpr gfx::Rect kVolumeRect{60, 11, 115, 22};
inline constexpr gfx::Rect kSettingsRect{120, 2, 145, 22};

// The volume slider in dB; its lowest position mutes.
inline constexpr int kVolumeMin = -18;
inline constexpr int kVolumeMax = 8;
inline constexpr int kVolumeStart = -5;
inline constexpr int kVolumeThumbLength = 20;

// The redirect check.
inline constexpr uintptr_t kRedirectTimerId = 1030;
inline constexpr unsigned kRedirectPeriodMs = 1000;

// Colours of the strip.
inline constexpr gfx::Color kStripColor = gfx::rgb(196, 206, 239);
inline constexpr gfx::Color kPanelColor = gfx::rgb(154, 170, 202);  // behind listen and volume
inline constexpr gfx::Color kScaleColor = gfx::rgb(212, 218, 236);  // the volume wedge

// Shown items (bits) and start attempts (bits).
enum : uint32_t { kShownListen = 1, kShownTalk = 2, kShownSettings = 4 };
enum : uint32_t { kStartedListen = 0x01, kStartedTalk = 0x02, kListenFailed = 0x10, kTalkFailed = 0x20 };

// MiscStatus of the content aspect (as the live-view control's): the site first, activate when
// visible, inside-out, can't link inside, recompose on resize.
inline constexpr uint32_t kEarlinkCtrlMiscStatus = com::OLEMISC_SETCLIENTSITEFIRST | com::OLEMISC_ACTIVATEWHENVISIBLE |
                                                   com::OLEMISC_INSIDEOUT | com::OLEMISC_CANTLINKINSIDE |
                                                   com::OLEMISC_RECOMPOSEONRESIZE;

// Makes the audio session for a loaded control: the audio page's address, the browser's top
// window and the link the session calls back on. Null when no session can be made (the control
// then stays an empty strip).
using SessionFactory =
    std::function<std::unique_ptr<AudioSessionApi>(const AudioAddress& address, win::Handle top_window,
                                                   AudioControlLink& link)>;
// Replaces the factory of controls loaded from now on (tests put a fake session behind it); an
// empty function brings back the library's own.
void set_session_factory(SessionFactory factory);

// Opens the alarm-sound settings dialog modally over `parent`: 1 saved, 2 cancelled, -1 not shown.
using SettingsDialog = std::function<int(win::Handle parent, int language, const std::string& host, int port,
                                         bool sensor, uint32_t alarm_mask)>;
// Replaces the dialog the settings button opens; an empty function brings back the library's own.
void set_settings_dialog(SettingsDialog dialog);

// The class's creation function (for the class table) and its registration record.
com::HRESULT create_earlink_ctrl(const com::Guid& iid, void** out);
const com::ClassRecord& earlink_ctrl_record();
// The library's class table (the entry points serve it): the control and its property page.
std::span<const com::ClassEntry> earlink_classes();
// The type descriptions: dispatch interface, events and the class, in "EARLINKUILib".
const com::TypeDesc& earlink_dispatch_type();
const com::TypeDesc& earlink_events_type();
const com::TypeDesc& earlink_class_type();
const com::TypeLibDesc& earlink_type_library();

}  // namespace cam::audio

#pragma once
// The Flowlink control, "flowlink.mp4Player.1": the MPEG-4 player a camera page embeds and drives
// by script through IAPlayer (connection URLs, Play, Pause, Stop, display and zoom settings).
//
// Its window is a dialog (215 x 179 dialog units) holding the video display window, the speaker
// and microphone buttons, the volume slider and a status bar. One 100 ms timer (1) on the dialog
// refreshes the status, drives the digital and camera zoom, and ends with one step of the
// streaming session manager (session_manager.h), which owns the engine, the microphone sender and
// the zoom controller. Their threads reach the control only through messages posted (or, for
// EMP_WM_RESIZE, sent) to the dialog.
//
// Everything here runs on the thread that created the control (the page's window thread):
// automation calls, window messages, the timer and every event fired to the page.
#include <functional>
#include <span>

#include "platform/com/com.h"
#include "platform/widgets/widgets.h"
#include "player/session_manager.h"

namespace cam::player {

inline constexpr com::Guid kAPlayerClsid = com::make_guid("{74BED7B8-16EE-4B3D-BB9F-0295E5E83A30}");
inline constexpr com::Guid kFlowlinkTypeLib = com::make_guid("{E647F4B7-3FA2-4965-BC1F-5A4C4A716EED}");
inline constexpr com::Guid kIAPlayerIid = com::make_guid("{CC1B209F-79D5-46FF-9A46-4ABB23BCDF3A}");
inline constexpr com::Guid kIAPlayerEventsIid = com::make_guid("{5CA7D13D-3266-4F08-8F4A-BF266C0D1DC2}");
inline constexpr com::Guid kPlayStateTypeGuid = com::make_guid("{4E6807A3-5881-4395-96F3-FD0D48D0EE73}");
inline constexpr const char* kAPlayerProgId = "flowlink.mp4Player.1";
inline constexpr const char* kAPlayerIndependentProgId = "flowlink.mp4Player";
inline constexpr int kAPlayerToolboxBitmap = 101;

// The play states of the type library's tPlayState.
enum tPlayState : int32_t {
    EMP_PS_NOFILE = 0,
    EMP_PS_STOP = 1,
    EMP_PS_PLAY = 2,
    EMP_PS_PAUSE = 3,
    EMP_PS_FORWARD = 4,
    EMP_PS_REWIND = 5,
};

// IAPlayer's members.
enum : com::DispId {
    kDispURL = 1,
    kDispCameraUrl = 2,
    kDispSetUrl = 3,
    kDispSetCameraName = 4,
    kDispPlay = 5,
    kDispPause = 6,
    kDispStop = 7,
    kDispSetHttpUrl = 8,
    kDispDisplayMode = 9,
    kDispConnectionMode = 10,
    kDispSetMulticastUrl = 11,
    kDispMic = 12,
    kDispDigitalZoom = 13,
    kDispControlTarget = 14,
    kDispLanguage = 15,
    kDispClickAndCenter = 16,
    kDispControlZoom = 17,
    kDispMinMag = 18,
    kDispMaxMag = 19,
    kDispMinSpeed = 20,
    kDispMaxSpeed = 21,
    kDispTwoWay = 22,
};

// _IAPlayerEvents. The first five are declared for sinks and never fired.
enum : com::DispId {
    kEventFileChanged = 1,
    kEventPlayStateChanged = 2,
    kEventPositionChanged = 3,
    kEventMuteStateChanged = 4,
    kEventVolumeChanged = 5,
    kEventSnapshotClicked = 6,
    kEventDisplayWndClicked = 7,
    kEventDZoomMagChanged = 8,
    kEventModeChanged = 9,
};

// MiscStatus of the content aspect: recompose on resize, can't link inside, inside-out, activate
// when visible, set client site first.
inline constexpr uint32_t kAPlayerMiscStatus = com::OLEMISC_RECOMPOSEONRESIZE | com::OLEMISC_CANTLINKINSIDE |
                                               com::OLEMISC_INSIDEOUT | com::OLEMISC_ACTIVATEWHENVISIBLE |
                                               com::OLEMISC_SETCLIENTSITEFIRST;

// The control dialog's items and the commands it answers.
enum : int {
    kIdVolume = 201,
    kIdResume = 203,     // command only: play again when ready or paused
    kIdFrame = 210,      // stays hidden
    kIdPlayPause = 211,  // command only
    kIdStopCmd = 214,    // command only
    kIdSpeaker = 218,
    kIdMic = 219,
    kIdSnapshot = 220,   // command only: fires SnapshotClicked
    kIdDisplay = 222,
};

inline constexpr uintptr_t kTickTimerId = 1;
inline constexpr unsigned kTickPeriodMs = 100;

// Layout (pixels) and colours (COLORREF values, red in the low byte).
inline constexpr int kStatusHeight = 20;
inline constexpr uint32_t kDialogColor = 0xEFCEC4;
inline constexpr uint32_t kIdleDisplayColor = 0xC0C0C0;
inline constexpr uint32_t kStatusColor = 0xFFEBB7;
inline constexpr uint32_t kButtonTransparentColor = 0xEFD1C4;
inline constexpr uint32_t kSliderBackColor = 0xCAAA9A;
inline constexpr uint32_t kSliderColors[3] = {0x800000, 0xCA9000, 0x9F9797};

// The volume slider's scale (decibels) and start.
inline constexpr int kVolumeMin = -18, kVolumeMax = 8, kVolumeDefault = -5;

// The control dialog's template.
const widgets::DialogTemplate& control_dialog_template();

// How each new control makes its session's parts (engine, microphone sender, zoom controller,
// probe). The control library installs the real ones; a test installs fakes. Returns the
// previous maker.
using PartsMaker = std::function<SessionFactory()>;
PartsMaker set_parts_maker(PartsMaker maker);

// The class's creation function (for the class table) and its registration record.
com::HRESULT create_player(const com::Guid& iid, void** out);
const com::ClassRecord& player_record();
std::span<const com::ClassEntry> flowlink_classes();
// The type descriptions and the type library "FLOWLINKLib" that holds them.
const com::TypeDesc& play_state_type();
const com::TypeDesc& player_dispatch_type();
const com::TypeDesc& player_events_type();
const com::TypeDesc& player_class_type();
const com::TypeLibDesc& flowlink_type_library();

}  // namespace cam::player

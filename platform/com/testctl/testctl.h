#pragma once
// The test control library (not shipped): one control class that uses every hosting interface,
// and one plain automation class, for the object model's tests and the host's tests.
//
// Control "camtest.TestCtl.1" (version-independent "camtest.TestCtl"):
// - properties Caption (text), Count (16-bit), Scale (double), Enabled (boolean), persisted in this
//   order after `_cx` and `_cy`;
// - read-only PageURL and TopWindow (what the browser said when the properties were loaded),
//   ParentWindow and Position ("left,top,right,bottom" in the parent, empty until activated),
//   Stopped (the browser's stop command arrived), Windowless, Loads (property loads so far);
// - methods Describe(text, n) returning text followed by n, FireAll() firing every event,
//   NavigateTo(url, frame) through the browser, Resize(width, height) in pixels through the
//   control's extent and the site's position change;
// - events Changed(text), Clicked(x, y), Zoomed(factor), StateChanged(tPlayState).
// - one property page, "camtest.TestCtlPage.1" (caption "Settings"): an edit field for Caption
//   and a check box for Enabled, reached through the dispatch interface.
// Class "camtest.TestHelper.1": method Add(a, b) returning a + b; no control marks.
#include "platform/com/base.h"
#include "platform/com/typeinfo.h"

namespace cam::com::testctl {

inline constexpr Guid kControlClsid = make_guid("{F2F52E72-280C-46A7-BFC4-16960C0A316B}");
inline constexpr Guid kPageClsid = make_guid("{5E0B7C2A-9F41-4D38-A6B2-3C81D0E4F917}");
inline constexpr Guid kHelperClsid = make_guid("{B5A8A1B9-23FB-4272-B2DA-0E952F6C9AE3}");
inline constexpr Guid kTypeLib = make_guid("{B61D2DB2-D179-4E39-817D-C3658F375521}");
inline constexpr Guid kControlIid = make_guid("{1012B3DB-E3CF-4B93-9A56-1D0D3146A31D}");
inline constexpr Guid kEventsIid = make_guid("{D4343EF0-2C37-444A-AC7A-5BD0319F8C54}");
inline constexpr Guid kHelperIid = make_guid("{C6794F9F-0FC8-49FA-B91A-7B8F8BB8757D}");

inline constexpr const char* kControlProgId = "camtest.TestCtl.1";
inline constexpr const char* kControlIndependentProgId = "camtest.TestCtl";
inline constexpr const char* kHelperProgId = "camtest.TestHelper.1";
inline constexpr const char* kPageProgId = "camtest.TestCtlPage.1";
inline constexpr const char* kPageCaption = "Settings";
// The page's items.
inline constexpr int kPageCaptionEdit = 101;
inline constexpr int kPageEnabledCheck = 102;
inline constexpr int kToolboxBitmap = 101;
// MiscStatus of the content aspect: recompose on resize, can't link inside, inside-out, activate
// when visible, set client site first.
inline constexpr uint32_t kMiscStatus = 0x20191;

// Dispatch ids of the control.
enum : DispId {
    kCaption = 1,
    kCount = 2,
    kScale = 3,
    kEnabled = 4,
    kDescribe = 5,
    kFireAll = 6,
    kNavigateTo = 7,
    kResize = 8,
    kPageUrl = 9,
    kTopWindow = 10,
    kParentWindow = 11,
    kPosition = 12,
    kStopped = 13,
    kWindowless = 14,
    kLoads = 15,
};

// Dispatch ids of the events.
enum : DispId { kChanged = 1, kClicked = 2, kZoomed = 3, kStateChanged = 4 };

// The player's play-state enumeration, as events carry it.
enum PlayState : int32_t { kNoFile = 0, kStop = 1, kPlay = 2, kPause = 3 };

// Defaults of a new control.
inline constexpr int kDefaultWidth = 320;  // pixels
inline constexpr int kDefaultHeight = 240;

}  // namespace cam::com::testctl

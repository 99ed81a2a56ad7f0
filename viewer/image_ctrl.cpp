/*
 * An in-place control, embedded in a web page, that shows a camera's live picture stream. Loading
 * reads the page's PARAM values once into feature bits, the display size and a stream session
 * bound to the stream block. A window timer (timer 7) then starts the session, steps the zoom
 * animations and moves received bytes into the block, and each finished frame is painted by the
 * display. Mouse input drives the digital zoom, the camera zoom input or click-and-center, which
 * asks the camera to turn through the browser once timer 513 fires. Every timer and paint path
 * returns while there is no session, so loading must come first. The type descriptions at the end
 * describe the automation and event interfaces and the class registration.
 */
#include "viewer/image_ctrl.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "camlink/errors.h"
#include "platform/settings/settings.h"
#include "platform/text/utf8.h"
#include "platform/trace/trace.h"
#include "platform/window/window.h"
#include "viewer/alarm_player.h"
#include "viewer/alarm_watch.h"
#include "viewer/camera_control.h"
#include "viewer/cursors.h"
#include "viewer/display.h"
#include "viewer/prop_page.h"
#include "viewer/stream_buffer.h"
#include "viewer/stream_session.h"

namespace cam::viewer {

using com::Bstr;
using com::ComPtr;
using com::Guid;
using com::HRESULT;
using com::Variant;

namespace {

constexpr size_t kControlTargetMax = 16;  // characters of the pan/tilt page name

// Text switches compare the beginning of the value ("Enabled" counts as "Enable").
bool begins(const std::string& value, std::string_view word) { return value.rfind(word, 0) == 0; }

// The first `max` characters of UTF-8 text.
std::string cut_characters(const std::string& text, size_t max) {
    // `at` walks bytes and `count` walks characters: each step takes one lead byte and then its
    // continuation bytes. For "é!" (C3 A9 21) with max 1, `at` goes to 1, skips A9 to 2 and stops
    // with count 1, giving "é". A max of 0 gives an empty string, and shorter text comes back
    // whole.
    size_t at = 0, count = 0;
    while (at < text.size() && count < max) {
        // The first byte is always taken, so a stray continuation byte at the start counts as a
        // character of its own.
        ++at;
        while (at < text.size() && cam::text::is_continuation(text[at])) ++at;
        ++count;
    }
    // The cut ends on a character boundary, so no multi-byte character is split.
    return text.substr(0, at);
}

// The embedded control. Its interfaces come from the template bases, and each page embedding gets
// its own instance; its messages, timers and receives all run on the window's thread.
class CImageCtrl final
    : public com::Object<CImageCtrl, com::DispatchImpl<CImageCtrl>, com::ProvideClassInfoImpl<CImageCtrl>,
                         com::ConnectionPointContainerImpl<CImageCtrl>, com::IPersistPropertyBag,
                         com::ObjectSafetyImpl<CImageCtrl, com::SafetyForm::always_safe>,
                         com::SpecifyPropertyPagesImpl<CImageCtrl>, IImageCtrlSettings,
                         com::IOleCommandTarget, com::IOleObject, com::IOleInPlaceObject> {
public:
    // Construction: the stream block, the cursors, the defaults of the page parameters, zoom 1.0,
    // resolution switch not started and its last direction "down", no meter.
    CImageCtrl()
        : events_(this, kImageEventsIid),
          extent_{com::himetric_from_pixels(320), com::himetric_from_pixels(240)},
          buffer_(std::make_unique<StreamBuffer>()) {}

    // Destruction, in order: mark destroying; stop timer 7; end the session (its thread is
    // joined); stop timer 161; stop the alarm sound and drop the player; drop the picture and the
    // stream block; let go of the browser; end the zoom workers.
    ~CImageCtrl() override {
        // Set first, so a paint or timer message that arrives while the members below are torn
        // down returns at once (paint and on_pump_timer both check it).
        destroying_ = true;
        if (hwnd_) win::kill_timer(hwnd_, kPumpTimerId);
        session_.reset();
        if (hwnd_) win::kill_timer(hwnd_, kAlarmTimerId);
        // The alarm watch was built with a reference to *player_, so it goes before the player
        // does.
        alarm_.reset();
        if (player_) player_->stop();
        player_.reset();
        // The window's handler captures `this`, so the window must be gone before the object.
        destroy_window();
        // The session was built with a reference to *buffer_ and was reset above, so the block can
        // go now.
        buffer_.reset();
        browser_ = nullptr;
        zoom_controller_.reset();
        events_.clear();
    }

    // ---- Declarations ----
    static const com::DispatchTable<CImageCtrl>& dispatch_table() {
        // No entries: the page cannot reach any member through automation.
        static const com::DispatchTable<CImageCtrl> table{kImageDispatchIid, "_DImage",
                                                          "Dispatch interface for Network Camera Control", {},
                                                          com::TypeKind::dispatch};
        return table;
    }
    static const com::TypeDesc& dispatch_type() { return image_dispatch_type(); }
    static const com::TypeDesc& class_type() { return image_class_type(); }
    // One property page: the control's own.
    static std::span<const Guid> property_pages() {
        static const Guid pages[] = {kImagePropPageClsid};
        return pages;
    }
    // The only connection point, through which ReadyStateChange, ModeChanged and DZoomMagChanged
    // are fired.
    std::array<com::ConnectionPoint*, 1> connection_points() { return {&events_}; }
    // Answers the control's own dispatch interface id with its IDispatch; every other id gets null
    // here.
    void* query_extra(const Guid& iid) {
        return iid == kImageDispatchIid ? static_cast<com::IDispatch*>(this) : nullptr;
    }

    // ---- IPersistPropertyBag ----
    HRESULT GetClassID(Guid* out) override {
        if (!out) return com::E_POINTER;
        *out = kImageCtrlClsid;
        return com::S_OK;
    }
    // A fresh control is loaded with no property bag and then goes through the same setup that
    // Load runs.
    HRESULT InitNew() override {
        load_properties(nullptr);
        return com::S_OK;
    }
    HRESULT Load(com::IPropertyBag* bag) override {
        if (!bag) return com::E_POINTER;
        load_properties(bag);
        return com::S_OK;
    }
    // Writes back the values as loading left them: a zero size comes back as 320 x 240 and
    // ControlTarget as cut to 16 characters. The zoom limits are written even when the camera zoom
    // is off.
    HRESULT Save(com::IPropertyBag* bag, bool, bool) override {
        if (!bag) return com::E_POINTER;
        auto text = [&](const char16_t* name, const std::string& value) { bag->Write(name, Variant::from_utf8(value)); };
        auto number = [&](const char16_t* name, int16_t value) { bag->Write(name, Variant(value)); };
        // The extent is in HIMETRIC units, not pixels.
        bag->Write(u"_cx", Variant(uint32_t(extent_.width)));
        bag->Write(u"_cy", Variant(uint32_t(extent_.height)));
        text(u"ImagePath", image_path_);
        number(u"ImageWidth", image_width_);
        number(u"ImageHeight", image_height_);
        bag->Write(u"AutoSize", Variant(auto_size_));
        number(u"Language", language_);
        text(u"ImageHeader", image_header_);
        number(u"TaskId", task_id_);
        text(u"RangeMode", range_mode_);
        text(u"DigitalZoom", digital_zoom_);
        text(u"ControlZoom", control_zoom_);
        text(u"ClickAndCenter", click_and_center_);
        text(u"ControlTarget", control_target_);
        text(u"UseChangeResolution", use_change_resolution_);
        text(u"MotionDetect", motion_detect_);
        number(u"maxMag", limits_.max_mag);
        number(u"minMag", limits_.min_mag);
        number(u"maxSpeed", limits_.max_speed);
        number(u"minSpeed", limits_.min_speed);
        return com::S_OK;
    }

    // ---- IImageCtrlSettings: the property page's values ----
    HRESULT get_ImagePath(Bstr* out) override {
        if (!out) return com::E_POINTER;
        *out = com::to_wide(image_path_);
        return com::S_OK;
    }
    // Kept for the next session start: the stream block's path is read only when a session
    // starts, so a running stream is left as it is.
    HRESULT put_ImagePath(const Bstr& path) override {
        // Also written to the stream block's string slot 0, which a session reads when it starts.
        image_path_ = com::to_utf8(path);
        if (buffer_) buffer_->set_string(0, image_path_);
        return com::S_OK;
    }
    HRESULT get_AutoSize(bool* out) override {
        if (!out) return com::E_POINTER;
        *out = auto_size_;
        return com::S_OK;
    }
    HRESULT put_AutoSize(bool on) override {
        auto_size_ = on;
        return com::S_OK;
    }

    // ---- IOleCommandTarget: the browser's stop command freezes the picture ----
    HRESULT QueryStatus(const Guid*, std::span<com::OleCmd>) override { return com::S_OK; }
    HRESULT Exec(const Guid*, uint32_t id, uint32_t, const Variant*, Variant*) override {
        // Only the stop command is acted on. stopped_ is never cleared, so pump receives nothing
        // for the rest of the control's life.
        if (id == com::OLECMDID_STOP) stopped_ = true;
        return com::S_OK;
    }

    // ---- IOleObject ----
    HRESULT SetClientSite(com::IOleClientSite* site) override {
        site_ = site;
        // Without a site there is no browser to navigate and no in-place site to report to.
        if (!site) {
            browser_ = nullptr;
            in_place_site_ = nullptr;
        }
        return com::S_OK;
    }
    HRESULT GetClientSite(ComPtr<com::IOleClientSite>* out) override {
        if (!out) return com::E_POINTER;
        *out = site_;
        return com::S_OK;
    }
    HRESULT SetExtent(uint32_t aspect, const gfx::Size& himetric) override {
        // Only the content aspect has an extent. A size of zero is accepted, a negative one is
        // not.
        if (aspect != com::DVASPECT_CONTENT) return com::E_INVALIDARG;
        if (himetric.width < 0 || himetric.height < 0) return com::E_INVALIDARG;
        extent_ = himetric;
        return com::S_OK;
    }
    HRESULT GetExtent(uint32_t aspect, gfx::Size* himetric) override {
        if (!himetric) return com::E_POINTER;
        if (aspect != com::DVASPECT_CONTENT) return com::E_INVALIDARG;
        *himetric = extent_;
        return com::S_OK;
    }
    HRESULT DoVerb(int32_t verb, com::IOleClientSite* site, com::WindowHandle parent,
                   const gfx::Rect& position) override;
    HRESULT Close(uint32_t) override {
        InPlaceDeactivate();
        browser_ = nullptr;
        return com::S_OK;
    }
    HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override {
        if (!status) return com::E_POINTER;
        *status = aspect == com::DVASPECT_CONTENT ? kImageCtrlMiscStatus : 0;
        return com::S_OK;
    }

    // ---- IOleInPlaceObject ----
    HRESULT GetWindow(com::WindowHandle* out) override {
        if (!out) return com::E_POINTER;
        *out = hwnd_;
        // When the control is not active, 0 is written and the call fails.
        return hwnd_ ? com::S_OK : com::E_FAIL;
    }
    HRESULT InPlaceDeactivate() override;
    HRESULT SetObjectRects(const gfx::Rect& position, const gfx::Rect&) override {
        // Kept even without a window, though DoVerb replaces it with the site's own rectangle on
        // activation.
        position_ = position;
        if (hwnd_) win::move_window(hwnd_, position);
        return com::S_OK;
    }

private:
    void load_properties(com::IPropertyBag* bag);
    void read_parameters(com::IPropertyBag* bag);
    void start_pump_timer();
    void destroy_window();
    win::LResult on_message(win::Handle window, uint32_t msg, win::WParam wp, win::LParam lp);

    // Timer 7 and what it drives.
    void on_pump_timer();
    void pump();
    // Painting.
    void paint();
    // Input.
    void click(int x, int y);
    void send_click_command();
    void right_down(gfx::Point p);
    void right_up();
    void mouse_move(gfx::Point p, bool right_held);
    void wheel(int delta);
    void set_cursor();
    void refresh_cursor();

    // Does nothing without a window, so timer and input paths may call it in any activation state.
    void invalidate() {
        if (hwnd_) win::invalidate(hwnd_, std::nullopt, false);
    }
    // Only a new value is news: a page whose session cannot start yet would otherwise report the
    // same zoom on every tick.
    void fire_zoom_changed() {
        // For example, the first call fires 1.0, a later 1.0 is skipped and then 1.5 fires.
        const double zoom = display_.zoom.zoom();
        if (zoom_fired_ && *zoom_fired_ == zoom) return;
        zoom_fired_ = zoom;
        events_.fire(kEventDZoomMagChanged, {Variant(zoom)});
    }
    // load_properties clears the digital zoom bit whenever the camera zoom is on, so these two are
    // never both true.
    bool digital_zoom() const { return features_ & kFeatureDigitalZoom; }
    bool camera_zoom() const { return features_ & kFeatureCameraZoom; }
    bool stream_ended() const { return resolution_.state == ResolutionSwitch::kEnded; }

    com::ConnectionPoint events_;

    // Page parameters.
    std::string image_path_;
    // Standard display size; loading also falls back to it when either value is 0 or less.
    int16_t image_width_ = 320;
    int16_t image_height_ = 240;
    bool auto_size_ = true;
    int16_t language_ = 0;
    std::string image_header_;
    int16_t task_id_ = 0;
    std::string range_mode_;
    std::string digital_zoom_;
    std::string control_zoom_;
    std::string click_and_center_;
    std::string control_target_;
    std::string use_change_resolution_;
    std::string motion_detect_;
    ZoomController::Limits limits_;
    // Built once by load_properties from the text switches.
    uint32_t features_ = 0;
    // 0 until the first load, then 1; ReadyStateChange fires on that one change.
    int32_t ready_state_ = 0;
    gfx::Size extent_;
    // Set when the page gave both _cx and _cy, so that loading does not replace the extent with
    // one taken from the picture size.
    bool extent_from_page_ = false;

    // Made at construction and at loading.
    std::unique_ptr<StreamBuffer> buffer_;
    ZoomCursors cursors_;
    win::Cursor hand_ = win::Cursor::standard(win::Cursor::Shape::Hand);
    win::Cursor arrow_ = win::Cursor::standard(win::Cursor::Shape::Arrow);
    Display display_;
    ResolutionSwitch resolution_;
    // Its presence marks the control as loaded: load_properties, the timer and paint all test it.
    std::unique_ptr<StreamSession> session_;
    std::shared_ptr<const gfx::Font> hint_font_;  // the session's error hint, under the error code
    ComPtr<com::IWebBrowser2> browser_;
    // Made only when the camera zoom is on, together with zoom_input_.
    std::unique_ptr<ZoomController> zoom_controller_;
    std::optional<ZoomInput> zoom_input_;
    // The alarm watch is given this store by reference.
    settings::Store store_;
    std::unique_ptr<AlarmPlayer> player_;
    std::unique_ptr<AlarmWatch> alarm_;

    // Click-and-center waiting for timer 513.
    gfx::Point residual_;
    gfx::Size click_image_;

    bool mode_sent_ = false;   // ModeChanged(1) was fired
    std::optional<double> zoom_fired_;  // the last DZoomMagChanged value
    bool stopped_ = false;     // the browser's stop command came
    bool destroying_ = false;
    // Once set, start_pump_timer does nothing, so activating the control again does not restart
    // the stream.
    bool pump_stopped_ = false;  // a receive error stopped timer 7 for good

    // Site and window.
    ComPtr<com::IOleClientSite> site_;
    ComPtr<com::IOleInPlaceSite> in_place_site_;
    // 0 while there is no window. It is cleared before the window is destroyed and on
    // WM_NCDESTROY.
    win::Handle hwnd_ = 0;
    gfx::Rect position_;
};

// ---- Loading the PARAMs ---------------------------------------------------------------------

void CImageCtrl::read_parameters(com::IPropertyBag* bag) {
    // A parameter that read_property does not return as the asked-for type leaves the field at its
    // current value.
    auto text = [&](const char16_t* name, std::string& out) {
        if (auto v = com::read_property(bag, name, com::VT_BSTR)) out = com::to_utf8(v->bstr());
    };
    auto number = [&](const char16_t* name, int16_t& out) {
        if (auto v = com::read_property(bag, name, com::VT_I2)) out = v->i2();
    };
    text(u"ImagePath", image_path_);
    number(u"ImageWidth", image_width_);
    number(u"ImageHeight", image_height_);
    if (auto v = com::read_property(bag, u"AutoSize", com::VT_BOOL)) auto_size_ = v->boolean();
    number(u"Language", language_);
    text(u"ImageHeader", image_header_);
    number(u"TaskId", task_id_);
    text(u"RangeMode", range_mode_);
    text(u"DigitalZoom", digital_zoom_);
    text(u"ControlZoom", control_zoom_);
    text(u"ClickAndCenter", click_and_center_);
    text(u"ControlTarget", control_target_);
    // Cut to kControlTargetMax characters of UTF-8, not bytes.
    control_target_ = cut_characters(control_target_, kControlTargetMax);
    text(u"UseChangeResolution", use_change_resolution_);
    text(u"MotionDetect", motion_detect_);
    // The camera zoom's limits only count with the camera zoom control.
    if (begins(control_zoom_, "Enable")) {
        // The int limit goes in as a 16-bit default and comes back out, so a missing PARAM keeps
        // the limit's current value.
        auto limit = [&](const char16_t* name, int& out) {
            int16_t n = int16_t(out);
            number(name, n);
            out = n;
        };
        limit(u"maxMag", limits_.max_mag);
        limit(u"minMag", limits_.min_mag);
        limit(u"maxSpeed", limits_.max_speed);
        limit(u"minSpeed", limits_.min_speed);
    }
    // Both values must be present and non-negative, else the extent stays as it was.
    if (auto cx = com::read_property(bag, u"_cx", com::VT_I4), cy = com::read_property(bag, u"_cy", com::VT_I4);
        cx && cy && cx->i4() >= 0 && cy->i4() >= 0) {
        extent_ = {cx->i4(), cy->i4()};
        extent_from_page_ = true;
    }
}

// Once per control: a second load (the page initialising the control again) changes nothing.
void CImageCtrl::load_properties(com::IPropertyBag* bag) {
    // For example, a page calling Load after InitNew gets nothing from the second call: the
    // session already exists.
    if (session_) return;
    // Fires only on the change from 0 to 1.
    if (ready_state_ != 1) {
        ready_state_ = 1;
        events_.fire(kEventReadyStateChange);
    }

    read_parameters(bag);
    // Exactly one click feature is set: "Real" is tested before "Emulate", and anything else gives
    // none.
    if (begins(click_and_center_, "Real")) features_ |= kFeatureClickReal;
    else if (begins(click_and_center_, "Emulate")) features_ |= kFeatureClickEmulate;
    else features_ |= kFeatureClickNone;
    if (begins(digital_zoom_, "Enable")) features_ |= kFeatureDigitalZoom;
    // The camera zoom wins: a page enabling both ends up with the camera zoom only.
    if (begins(control_zoom_, "Enable")) features_ = (features_ | kFeatureCameraZoom) & ~kFeatureDigitalZoom;
    if (begins(use_change_resolution_, "Enable")) features_ |= kFeatureChangeResolution;
    if (begins(motion_detect_, "Setting")) features_ |= kFeatureMotionSetting;
    resolution_.set_path(image_path_, features_ & kFeatureChangeResolution);
    // A size of 0 (or less, which no display has) gives the standard 320 x 240 for both.
    if (image_width_ <= 0 || image_height_ <= 0) {
        image_width_ = 320;
        image_height_ = 240;
    }
    display_.set_size(image_width_, image_height_);
    // Without a page extent, the control's extent follows the picture size, for example 320 x 240
    // pixels converted to HIMETRIC.
    if (!extent_from_page_) extent_ = {com::himetric_from_pixels(image_width_), com::himetric_from_pixels(image_height_)};

    // The path must be in slot 0 before the session starts, since the session reads it only at
    // start.
    buffer_->set_string(0, image_path_);
    session_ = std::make_unique<StreamSession>(*buffer_);

    // The browser's window and page URL are given to the session before it starts. Without a
    // browser, clicks cannot send camera commands (send_click_command needs browser_).
    browser_ = com::find_web_browser(site_.get());
    if (browser_) {
        com::WindowHandle top = 0;
        if (com::succeeded(browser_->get_HWND(&top))) session_->set_browser_window(top);
        Bstr location;
        if (com::succeeded(browser_->get_LocationURL(&location))) session_->set_page_url(com::to_utf8(location));
    } else {
        trace::tracef("viewlink: no browser found through the client site");
    }

    // Starts only when the window exists already; otherwise DoVerb starts it.
    start_pump_timer();

    // The guard keeps one controller and one input per control.
    if (camera_zoom() && !zoom_controller_) {
        zoom_controller_ = std::make_unique<ZoomController>(limits_);
        zoom_input_.emplace(limits_.max_speed, limits_.min_speed);
    }
    // The player is made first, because the watch is given a reference to it.
    player_ = std::make_unique<AlarmPlayer>();
    alarm_ = std::make_unique<AlarmWatch>(store_, *player_);
}

// Timer 7 runs while the control has its window; it starts at loading when the window exists
// already, else when the control is activated.
void CImageCtrl::start_pump_timer() {
    // Needs a window for the timer, a session for it to drive, and no receive error that ended the
    // stream.
    if (hwnd_ && session_ && !pump_stopped_) win::set_timer(hwnd_, kPumpTimerId, kPumpPeriodMs);
}

// ---- Activation -----------------------------------------------------------------------------

HRESULT CImageCtrl::DoVerb(int32_t verb, com::IOleClientSite* site, com::WindowHandle parent,
                           const gfx::Rect& position) {
    // Only the activation and show verbs are handled; every other verb gets E_NOTIMPL.
    if (verb != com::OLEIVERB_INPLACEACTIVATE && verb != com::OLEIVERB_SHOW && verb != com::OLEIVERB_PRIMARY &&
        verb != com::OLEIVERB_UIACTIVATE) {
        return com::E_NOTIMPL;
    }
    // Already active: no second window is made.
    if (hwnd_) return com::S_OK;
    // The site given to SetClientSite is used over the one passed with the verb.
    ComPtr<com::IOleClientSite> use = site_ ? site_ : ComPtr<com::IOleClientSite>(site);
    if (com::failed(com::query(use.get(), &in_place_site_)) || !in_place_site_) return com::E_FAIL;
    if (in_place_site_->CanInPlaceActivate() != com::S_OK) {
        in_place_site_ = nullptr;
        return com::E_FAIL;
    }
    com::WindowHandle site_window = 0;
    // Falls back to the parent handed in when the site has no window.
    if (com::failed(in_place_site_->GetWindow(&site_window)) || !site_window) site_window = parent;
    gfx::Rect pos = position, clip = position;
    // The result is ignored; if the call fails, pos keeps the rectangle from the verb.
    in_place_site_->GetWindowContext(&pos, &clip);
    position_ = pos;

    // Our own window, a child of the page's: the picture is drawn into it.
    win::WindowSpec spec;
    spec.parent = site_window;
    spec.rect = position_;
    spec.text = "Network Camera Control";
    spec.background = gfx::rgb(255, 255, 255);
    spec.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        return on_message(h, msg, wp, lp);
    };
    hwnd_ = win::create_window(spec);
    if (!hwnd_) {
        trace::tracef("viewlink: cannot make the control's window in window %u", unsigned(site_window));
        in_place_site_ = nullptr;
        return com::E_FAIL;
    }
    // Flicker-free activation; the control always draws into a window of its own.
    if (auto ex = in_place_site_.as<com::IOleInPlaceSiteEx>()) {
        bool no_redraw = false;
        ex->OnInPlaceActivateEx(&no_redraw, 0);
    } else {
        in_place_site_->OnInPlaceActivate();
    }
    // Covers loading that came before activation, when start_pump_timer found no window.
    start_pump_timer();
    return com::S_OK;
}

void CImageCtrl::destroy_window() {
    // hwnd_ is cleared before the window is destroyed, so WM_NCDESTROY and any hwnd_ checks during
    // destruction already see no window.
    const win::Handle h = hwnd_;
    hwnd_ = 0;
    if (h) win::destroy_window(h);
}

HRESULT CImageCtrl::InPlaceDeactivate() {
    // Not active: nothing to tell the site.
    if (!hwnd_) return com::S_OK;
    destroy_window();
    if (in_place_site_) {
        if (auto ex = in_place_site_.as<com::IOleInPlaceSiteEx>()) {
            ex->OnInPlaceDeactivateEx(true);
        } else {
            in_place_site_->OnInPlaceDeactivate();
        }
    }
    in_place_site_ = nullptr;
    return com::S_OK;
}

// ---- Messages -------------------------------------------------------------------------------

win::LResult CImageCtrl::on_message(win::Handle window, uint32_t msg, win::WParam wp, win::LParam lp) {
    // Decoded for every message, but meaningful only for the mouse messages.
    const gfx::Point p{win::get_x_lparam(lp), win::get_y_lparam(lp)};
    switch (msg) {
        case win::WM_PAINT: paint(); return 0;
        case win::WM_TIMER:
            if (wp == kPumpTimerId) {
                on_pump_timer();
            } else if (wp == kAlarmTimerId) {
                // The alarm timer is one-shot: it is stopped before the watch plays its time-over
                // sound.
                win::kill_timer(hwnd_, kAlarmTimerId);
                if (alarm_) alarm_->play_time_over();
            } else if (wp == kClickTimerId) {
                // The click timer is one-shot too; send_click_command stops it.
                send_click_command();
            }
            return 0;
        case win::WM_LBUTTONDOWN: click(p.x, p.y); return 0;
        case win::WM_RBUTTONDOWN: right_down(p); return 0;
        case win::WM_RBUTTONUP: right_up(); return 0;
        case win::WM_MOUSEMOVE: mouse_move(p, (wp & win::MK_RBUTTON) != 0); return 0;
        case win::WM_MOUSEWHEEL: wheel(win::get_wheel_delta_wparam(wp)); return 0;
        case win::WM_SETCURSOR:
            // A cursor request for another window goes to the default handling; returning 1 says
            // the cursor is set.
            if (win::Handle(wp) != window) break;
            set_cursor();
            return 1;
        case win::WM_NCDESTROY:
            // Gone with the page's window, before the page deactivated the control.
            if (hwnd_ == window) hwnd_ = 0;
            break;
        default: break;
    }
    return win::default_proc(window, msg, wp, lp);
}

// ---- Timer 7 --------------------------------------------------------------------------------

void CImageCtrl::on_pump_timer() {
    if (destroying_ || !session_) return;
    // 1. A new error to show: repaint first.
    if (session_->error_bits() != display_.last_error_bits()) {
        invalidate();
        return;
    }
    // 2. The zoom animations.
    if (digital_zoom()) {
        // The right button is read asynchronously, so a release outside the window still ends the
        // zoom drag.
        const DigitalZoom::TickResult r = display_.zoom.tick(win::get_async_key_state(win::VK_RBUTTON),
                                                             display_.image_width(), display_.image_height());
        if (r.invalidate) invalidate();
        if (r.refresh_cursor) refresh_cursor();
        if (r.magnification_changed) fire_zoom_changed();
    }
    if (camera_zoom() && zoom_input_ && zoom_controller_) {
        const ZoomInput::Command c = zoom_input_->tick();
        if (c.send) zoom_controller_->queue(c.speed, c.out, c.stop);
    }
    // 3. Start the session, or start it again after a resolution switch.
    const StreamSession::State state = session_->state();
    if (state == StreamSession::kIdle) {
        // First start: the initial DZoomMagChanged is fired and the frame counters reset. The zoom
        // controller learns the camera's address only when start returns 0.
        if (resolution_.state == ResolutionSwitch::kNotStarted) {
            fire_zoom_changed();
            buffer_->reset_counters();
            if (session_->start() == 0 && zoom_controller_) {
                const camlink::CameraTarget& target = session_->target();
                zoom_controller_->set_camera(target.host, target.port, target.secure);
            }
        } else if (resolution_.state == ResolutionSwitch::kRestarting) {
            buffer_->reset_counters();
            session_->start();
        }
        // While idle in any other switch state (ended, for example), the session is not started
        // again.
        return;
    }
    // 4. Streaming: receive, and switch the resolution when asked.
    if (state != StreamSession::kStreaming) return;
    switch (resolution_.state) {
        case ResolutionSwitch::kNotStarted:
        case ResolutionSwitch::kWaitingFrame: pump(); break;
        case ResolutionSwitch::kRunning:
            // Three receives per tick while the switch runs. The check follows only if no receive
            // ended the stream, and a changed path goes to slot 0 for the restart.
            for (int i = 0; i < 3; ++i) pump();
            if (resolution_.state == ResolutionSwitch::kRunning &&
                resolution_.check(image_path_, display_.image_width(), display_.image_height(), display_.zoom.zoom())) {
                buffer_->set_string(0, image_path_);
            }
            break;
        // The switch goes close, then restart from the idle branch above on a later tick, then
        // wait for a frame.
        case ResolutionSwitch::kCloseRequested:
            session_->close();
            resolution_.state = ResolutionSwitch::kRestarting;
            break;
        case ResolutionSwitch::kRestarting: resolution_.state = ResolutionSwitch::kWaitingFrame; break;
        case ResolutionSwitch::kEnded: break;
    }
}

// One receive from the camera, on the window thread.
void CImageCtrl::pump() {
    // Nothing once the browser said stop, and nothing after this tick closed the stream.
    if (!session_ || stopped_ || session_->state() != StreamSession::kStreaming) return;
    const int n = session_->receive();
    if (n > 0) {
        // Bytes go to the stream block. Only a completed frame has its comment read and a repaint
        // asked for.
        if (buffer_->take_received(size_t(n)) == StreamBuffer::Take::Frame) {
            read_frame_comment(buffer_->frame(), size_t(buffer_->frame_length()), display_.comment);
            invalidate();
        }
    } else if (n == 0) {
        // The camera ended the stream: do not start again, and say so (a live camera's stream
        // does not end).
        resolution_.state = ResolutionSwitch::kEnded;
        invalidate();
        // A frame still held when the stream ended is handed out and shown.
        if (session_->flush_frame()) {
            read_frame_comment(buffer_->frame(), size_t(buffer_->frame_length()), display_.comment);
            invalidate();
        }
        // Code 0 marks an end by the camera rather than a receive error.
        session_->lose_stream(0);
        display_.zoom.set_caption_countdown(0);
    } else if (const int error = session_->last_receive_error(); error != camlink::kErrorWouldBlock) {
        trace::tracef("viewlink: receive failed (%d); the stream ends", error);
        if (hwnd_) win::kill_timer(hwnd_, kPumpTimerId);
        pump_stopped_ = true;
        session_->lose_stream(error);
        display_.zoom.set_caption_countdown(0);
        invalidate();
    }
}

// ---- Painting -------------------------------------------------------------------------------

void CImageCtrl::paint() {
    win::PaintScope scope(hwnd_);
    if (!scope.valid() || destroying_ || !session_) return;
    gfx::Painter painter = scope.target().painter();
    const gfx::Rect bounds = win::get_client_rect(hwnd_);
    // A stream that failed after its pictures (cut, refused when it restarted) shows its error as
    // the first paint would, not a frozen picture that looks live.
    const bool failed = session_->error_bits() != 0 && session_->state() != StreamSession::kStreaming;
    // For example, a stream cut after its pictures has error bits and is no longer streaming, so
    // the status is painted instead of the last frame.
    const bool have_frame = !failed && (buffer_->frame_length() > 0 || display_.has_picture());
    if (!have_frame) {
        // Without a picture, the alarm sound stops.
        if (player_) player_->stop();
    } else {
        // On the motion setting page, no alarm check runs and the camera's levels are left as they
        // came.
        if (!(features_ & kFeatureMotionSetting)) {
            // Once per frame: a repaint of the same picture carries no news of the camera (and
            // with levels of 255 it would read as "no motion" and end the alarm's hold early).
            if (alarm_ && buffer_->frame_ready()) {
                const camlink::CameraTarget& target = session_->target();
                const AlarmWatch::TimerRequest timer =
                    alarm_->check(display_.comment, target.host, target.port, session_->capabilities());
                if (timer.start) win::set_timer(hwnd_, kAlarmTimerId, timer.milliseconds);
            }
            display_.comment.level1 = display_.comment.level2 = 255;
        }
        const bool drawn = display_.decode_and_draw(*buffer_, resolution_, painter, bounds, stream_ended());
        // Once something has been shown, a failed draw leaves the window as it is. Only the first
        // paint whose draw fails falls through to the status.
        if (drawn || display_.shown_once) {
            display_.shown_once = true;
            return;
        }
        display_.shown_once = true;
    }
    // Reached with no frame, or on the first paint when the draw failed.
    display_.draw_status(painter, bounds, session_->error_bits(), session_->error_code());
    // What the numbers cannot say (a camera that offers only old TLS versions), under them.
    if (const std::string hint = session_->error_hint(); !hint.empty() && session_->error_bits() != 0) {
        // The font is made on first need and kept. If opening fails, the hint is skipped and the
        // next paint tries again.
        if (!hint_font_) {
            gfx::FontSpec spec;
            spec.pixel_height = 13;
            hint_font_ = gfx::Font::open(spec);
        }
        gfx::TextFormat format;
        format.word_break = true;
        if (hint_font_)
            painter.draw_text(gfx::Rect{bounds.left + 4, bounds.top + 40, bounds.right - 4, bounds.bottom}, hint,
                              *hint_font_, gfx::rgb(0, 0, 0), format);
    }
}

// ---- Input ----------------------------------------------------------------------------------

// Click-and-center: the picture pans toward the click; what the pan cannot cover the camera is
// asked to turn by, one double-click time later (a second click restarts the wait).
void CImageCtrl::click(int x, int y) {
    // Needs a click feature, a running stream and a picture on screen.
    if (!(features_ & (kFeatureClickReal | kFeatureClickEmulate)) || stream_ended() || !display_.has_picture()) return;
    const int W = display_.image_width(), H = display_.image_height();
    const DigitalZoom::ClickResult r = display_.zoom.click(x, y, W, H);
    // Emulate only pans the picture. Real also asks the camera to turn, but only when the click
    // lies beyond what the pan can reach.
    if ((features_ & kFeatureClickEmulate) || !r.beyond_edge) return;
    // A later click overwrites these, so only the last click's remainder is sent.
    residual_ = r.residual;
    click_image_ = {W, H};
    win::set_timer(hwnd_, kClickTimerId, win::get_double_click_time());
}

// Timer 513: the request goes through the browser into the page's "Message" frame.
void CImageCtrl::send_click_command() {
    win::kill_timer(hwnd_, kClickTimerId);
    // Nothing is sent without a pan/tilt page name, a browser or a session.
    if (control_target_.empty() || !browser_ || !session_) return;
    const camlink::CameraTarget& target = session_->target();
    const std::string url = click_command_url(target.secure, target.host, target.port, control_target_, range_mode_,
                                              click_image_.width, click_image_.height, residual_, language_);
    const Variant frame(Bstr(u"Message"));
    // The command is navigated into the page's frame named "Message", not into the control's own
    // page.
    browser_->Navigate(com::to_wide(url), nullptr, &frame, nullptr, nullptr);
}

void CImageCtrl::right_down(gfx::Point p) {
    if (stream_ended()) return;
    // With the digital zoom, only the vertical position counts; the camera input also gets the
    // display height.
    if (digital_zoom()) display_.zoom.press(p.y);
    if (camera_zoom() && zoom_input_) zoom_input_->press(p, display_.height());
}

void CImageCtrl::right_up() {
    // Both zooms end their press on release.
    if (digital_zoom()) display_.zoom.release();
    if (camera_zoom() && zoom_input_) zoom_input_->release();
}

void CImageCtrl::mouse_move(gfx::Point p, bool right_held) {
    // With no zoom, moves are ignored and no focus is taken.
    if (!digital_zoom() && !camera_zoom()) return;
    // The wheel goes to the focus window: take the focus when the pointer comes over the picture.
    if (win::get_focus() != hwnd_) win::set_focus(hwnd_);
    if (stream_ended()) return;
    if (digital_zoom()) {
        if (right_held) display_.zoom.drag(p.y);
        else display_.zoom.release();
    }
    if (camera_zoom() && zoom_input_ && right_held) zoom_input_->drag(p, display_.height());
}

void CImageCtrl::wheel(int delta) {
    if (stream_ended()) return;
    if (digital_zoom()) {
        // The digital zoom repaints at once; the camera zoom only queues through its input.
        display_.zoom.wheel(delta);
        invalidate();
    }
    if (camera_zoom() && zoom_input_) zoom_input_->wheel(delta);
}

// The zoom cursor while the zoom button is held (ModeChanged 1 the first time, 0 once it is
// up again); otherwise the hand, or the arrow when clicks do nothing.
void CImageCtrl::set_cursor() {
    if (digital_zoom() || camera_zoom()) {
        // For example, pressing the right button fires ModeChanged(1) once, repeats send nothing,
        // and the first cursor request after release fires ModeChanged(0).
        if (win::get_key_state(win::VK_RBUTTON) && !stream_ended()) {
            // The cursor follows the active zoom's speed; it is 0 when there is no camera zoom
            // input.
            const double speed = digital_zoom() ? display_.zoom.speed() : double(zoom_input_ ? zoom_input_->speed() : 0);
            win::set_cursor(cursors_.for_speed(speed));
            if (!mode_sent_) {
                mode_sent_ = true;
                events_.fire(kEventModeChanged, {Variant(int16_t(1))});
            }
            return;
        }
        if (mode_sent_) {
            mode_sent_ = false;
            events_.fire(kEventModeChanged, {Variant(int16_t(0))});
        }
        win::set_cursor(hand_);
        return;
    }
    // Without a zoom, the hand only shows when clicks do something.
    win::set_cursor((features_ & (kFeatureClickReal | kFeatureClickEmulate)) ? hand_ : arrow_);
}

// The zoom reached an end: show the steady cursor if the pointer is over the picture.
void CImageCtrl::refresh_cursor() {
    if (!hwnd_) return;
    // Only when the pointer is inside the client area, so a zoom that ends elsewhere leaves the
    // cursor alone.
    if (win::get_client_rect(hwnd_).contains(win::get_cursor_pos(hwnd_))) set_cursor();
}

}  // namespace

// ---- Type descriptions and registration -----------------------------------------------------

const com::TypeDesc& image_dispatch_type() {
    using com::InvokeKind;
    // The automation description: ReadyState read-only, AutoSize and ImagePath read and write,
    // jpegSk read and write, and AboutBox.
    static const com::TypeDesc type{
        .guid = kImageDispatchIid,
        .kind = com::TypeKind::dispatch,
        .name = "_DImage",
        .doc = "Dispatch interface for Network Camera Control",
        .funcs = {
            {"ReadyState", kDispReadyState, InvokeKind::propget, {}, com::VT_I4},
            {"AutoSize", kDispAutoSize, InvokeKind::propget, {}, com::VT_BOOL},
            {"AutoSize", kDispAutoSize, InvokeKind::propput, {{"newValue", com::VT_BOOL, {}}}, com::VT_EMPTY},
            {"ImagePath", kDispImagePath, InvokeKind::propget, {}, com::VT_BSTR},
            {"ImagePath", kDispImagePath, InvokeKind::propput, {{"newValue", com::VT_BSTR, {}}}, com::VT_EMPTY},
            {"jpegSk", kDispJpegSk, InvokeKind::propget, {}, com::VT_BSTR},
            {"jpegSk", kDispJpegSk, InvokeKind::propput, {{"newValue", com::VT_BSTR, {}}}, com::VT_EMPTY},
            {"AboutBox", kDispAboutBox, InvokeKind::method, {}, com::VT_EMPTY},
        },
        .library = &viewlink_type_library,
    };
    return type;
}

const com::TypeDesc& image_events_type() {
    using com::InvokeKind;
    // The events fired through events_: ReadyStateChange with no argument, ModeChanged with a
    // 16-bit mode and DZoomMagChanged with a double.
    static const com::TypeDesc type{
        .guid = kImageEventsIid,
        .kind = com::TypeKind::dispatch,
        .name = "_DImageEvents",
        .doc = "Event interface for Network Camera Control",
        .funcs = {
            {"ReadyStateChange", kEventReadyStateChange, InvokeKind::method, {}, com::VT_EMPTY},
            {"ModeChanged", kEventModeChanged, InvokeKind::method, {{"Mode", com::VT_I2, {}}}, com::VT_EMPTY},
            {"DZoomMagChanged", kEventDZoomMagChanged, InvokeKind::method, {{"DZoomMag", com::VT_R8, {}}},
             com::VT_EMPTY},
        },
        .library = &viewlink_type_library,
    };
    return type;
}

const com::TypeDesc& image_class_type() {
    // The class with the dispatch interface as its default and the event interface as its default
    // source.
    static const com::TypeDesc type{
        .guid = kImageCtrlClsid,
        .kind = com::TypeKind::coclass,
        .name = "Image",
        .doc = "Network Camera Control",
        .impl_types = {{&image_dispatch_type(), com::IMPLTYPEFLAG_FDEFAULT},
                       {&image_events_type(), com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE}},
        .library = &viewlink_type_library,
    };
    return type;
}

const com::TypeLibDesc& viewlink_type_library() {
    // The library holds the two interfaces and the class, at version 1.0.
    static const com::TypeLibDesc library{
        .guid = kImageTypeLib,
        .name = "IMAGELib",
        .doc = "QV-TRM40 OLE Control module",
        .major = 1,
        .minor = 0,
        .types = {&image_dispatch_type(), &image_events_type(), &image_class_type()},
    };
    return library;
}

const com::ClassRecord& image_ctrl_record() {
    // Registered as an apartment-threaded control, with the same status bits for the content
    // aspect that GetMiscStatus reports.
    static const com::ClassRecord record{
        .clsid = kImageCtrlClsid,
        .description = "Network Camera Control",
        .progid = kImageCtrlProgId,
        .threading_model = "Apartment",
        .control = true,
        .misc_status = "0",
        .misc_status_by_aspect = {{com::DVASPECT_CONTENT, kImageCtrlMiscStatus}},
        .typelib = kImageTypeLib,
        .typelib_version = "1.0",
        .type_library = &viewlink_type_library(),
    };
    return record;
}

// The factory behind the control's class entry.
HRESULT create_image_ctrl(const Guid& iid, void** out) { return com::create_instance<CImageCtrl>(iid, out); }

std::span<const com::ClassEntry> viewlink_classes() {
    // Two creatable classes: the control and its property page.
    static const com::ClassEntry classes[] = {{&image_ctrl_record(), &create_image_ctrl},
                                              {&image_prop_page_record(), &create_image_prop_page}};
    return classes;
}

}  // namespace cam::viewer

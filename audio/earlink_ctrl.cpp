/*
 * Implements an in-page COM control that shows a strip with listen, talk, volume and
 * alarm-settings items and drives an audio session through AudioSessionApi. The page's PARAMs,
 * read through the property bag, give the audio and redirect addresses; any parts they leave out
 * come from the browser's own address, and then the session is made. DoVerb creates the window and
 * its four items, posts a click on the listen button and starts a timer. The session reports back
 * on its own thread through AudioControlLink, which shows, enables and presses the items; the two
 * threads share only atomic flags and handles. A lost connection ends in at most one browser
 * navigation to the redirect address, and the file also holds the type and registration
 * descriptions.
 */
#include "audio/earlink_ctrl.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio/address.h"
#include "audio/alarm_dialog.h"
#include "audio/bitmaps.h"
#include "audio/earlink_prop_page.h"
#include "platform/trace/trace.h"
#include "platform/widgets/widgets.h"
#include "platform/window/window.h"

namespace cam::audio {

using com::Bstr;
using com::ComPtr;
using com::Guid;
using com::HRESULT;
using com::Variant;

namespace {

// ---- The session factory and the settings dialog (replaceable) ------------------------------

std::mutex g_hooks_mutex;
// An empty hook means the built-in CreateAudioSession is used, and likewise the built-in dialog
// for g_settings_dialog; both hooks are read and written only under g_hooks_mutex.
SessionFactory g_session_factory;
SettingsDialog g_settings_dialog;

// The hook is copied out under the lock and then called after the lock is released, so a slow
// factory blocks nobody. A factory that itself calls set_session_factory does not deadlock on the
// non-recursive mutex.
std::unique_ptr<AudioSessionApi> make_session(const AudioAddress& address, win::Handle top, AudioControlLink& link) {
    SessionFactory factory;
    {
        std::lock_guard lock(g_hooks_mutex);
        factory = g_session_factory;
    }
    if (factory) return factory(address, top, link);
    return CreateAudioSession(address, top, link);
}

// Uses the same copy-then-call pattern as make_session. The dialog's return value is passed back
// to the caller, which ignores it.
int run_settings_dialog(win::Handle parent, int language, const std::string& host, int port, bool sensor,
                        uint32_t mask) {
    SettingsDialog dialog;
    {
        std::lock_guard lock(g_hooks_mutex);
        dialog = g_settings_dialog;
    }
    if (dialog) return dialog(parent, language, host, port, sensor, mask);
    return RunAlarmSoundDialog(parent, language, host, port, sensor, mask);
}

// Colours of the volume slider.
constexpr gfx::Color kChannelColor = gfx::rgb(220, 220, 217);
constexpr gfx::Color kTickColor = gfx::rgb(195, 195, 192);
constexpr gfx::Color kThumbFrameColor = gfx::rgb(119, 136, 146);
constexpr gfx::Color kThumbFaceColor = gfx::rgb(181, 196, 205);
constexpr gfx::Color kChannelEdgeColor = gfx::rgb(156, 157, 153);
constexpr gfx::Color kWhite = gfx::rgb(255, 255, 255);

// The corner of the panel behind the listen button and the slider, and the wedge above the slider.
constexpr gfx::Rect kPanelRect{29, 2, 118, 22};
constexpr gfx::Size kPanelCorner{2, 2};
// These three points form a triangle whose height grows from 0 at x 45 to 7 at x 115.
constexpr gfx::Point kScaleWedge[] = {{45, 10}, {115, 10}, {115, 3}};

// Where a posted click lands on a button.
constexpr win::LParam kClickPoint = win::make_lparam(5, 5);

// Accepts decimal digits only, and anything else gives 0. For example "8080" gives 8080, "99999"
// reaches 99999 and gives 0, and "" or "80a" gives 0. Checking n before each multiply stops a long
// string early, so n stays far below int overflow.
int port_number(const std::string& port) {
    int n = 0;
    for (char c : port) {
        if (c < '0' || c > '9' || n > 65535) return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 65535 ? n : 0;
}

// Besides its OLE interfaces, the control is also the session's AudioControlLink. The window
// thread runs the handlers, and the session thread calls the link methods, so every member those
// methods touch is atomic.
class CEarlinkUICtrl final
    : public com::Object<CEarlinkUICtrl, com::DispatchImpl<CEarlinkUICtrl>, com::ProvideClassInfoImpl<CEarlinkUICtrl>,
                         com::ConnectionPointContainerImpl<CEarlinkUICtrl>, com::IPersistPropertyBag,
                         com::ObjectSafetyImpl<CEarlinkUICtrl, com::SafetyForm::always_safe>,
                         com::SpecifyPropertyPagesImpl<CEarlinkUICtrl>, com::IOleCommandTarget, com::IOleObject,
                         com::IOleInPlaceObject>,
      public AudioControlLink {
public:
    // The default extent is the strip's pixel size converted to HIMETRIC; events_ is the
    // connection point for the events IID.
    CEarlinkUICtrl()
        : events_(this, kEarlinkEventsIid),
          extent_{com::himetric_from_pixels(kStripWidth), com::himetric_from_pixels(kStripHeight)} {}

    // The session goes first (its thread is joined, so nothing calls back any more), then the
    // window, then the browser.
    ~CEarlinkUICtrl() override {
        if (hwnd_) win::kill_timer(hwnd_, kRedirectTimerId);
        // The atomic pointer is cleared before the session is freed, so any reader on the window
        // thread sees null rather than a freed object.
        session_.store(nullptr, std::memory_order_release);
        owned_session_.reset();
        destroy_window();
        browser_ = nullptr;
        events_.clear();
    }

    // ---- Declarations ----
    static const com::DispatchTable<CEarlinkUICtrl>& dispatch_table() {
        // No members: the page drives the control only through its PARAMs.
        static const com::DispatchTable<CEarlinkUICtrl> table{kEarlinkDispatchIid, "_DEarlinkUI",
                                                              "Dispatch interface for EarlinkUI Control", {},
                                                              com::TypeKind::dispatch};
        return table;
    }
    static const com::TypeDesc& dispatch_type() { return earlink_dispatch_type(); }
    static const com::TypeDesc& class_type() { return earlink_class_type(); }
    // The control offers exactly one property page.
    static std::span<const Guid> property_pages() {
        static const Guid pages[] = {kEarlinkPropPageClsid};
        return pages;
    }
    std::array<com::ConnectionPoint*, 1> connection_points() { return {&events_}; }
    // Only the dispatch IID is answered here, with this object seen as IDispatch; every other IID
    // gets null.
    void* query_extra(const Guid& iid) {
        return iid == kEarlinkDispatchIid ? static_cast<com::IDispatch*>(this) : nullptr;
    }

    // ---- IPersistPropertyBag ----
    HRESULT GetClassID(Guid* out) override {
        if (!out) return com::E_POINTER;
        *out = kEarlinkCtrlClsid;
        return com::S_OK;
    }
    // Passes a null bag to the same loading, which still works out the addresses from the page and
    // makes the session.
    HRESULT InitNew() override {
        load_properties(nullptr);
        return com::S_OK;
    }
    HRESULT Load(com::IPropertyBag* bag) override {
        if (!bag) return com::E_POINTER;
        load_properties(bag);
        return com::S_OK;
    }
    // Writes the four texts exactly as the page gave them, not the addresses split from them, so a
    // later Load splits them again.
    HRESULT Save(com::IPropertyBag* bag, bool, bool) override {
        if (!bag) return com::E_POINTER;
        bag->Write(u"_cx", Variant(uint32_t(extent_.width)));
        bag->Write(u"_cy", Variant(uint32_t(extent_.height)));
        bag->Write(u"AudioPath", Variant::from_utf8(audio_path_));
        bag->Write(u"Mic", Variant::from_utf8(mic_));
        bag->Write(u"RedirectPath", Variant::from_utf8(redirect_path_));
        bag->Write(u"RedirectTarget", Variant::from_utf8(redirect_target_));
        return com::S_OK;
    }

    // ---- IOleCommandTarget: the browser's stop command ends listening or talking ----
    HRESULT QueryStatus(const Guid*, std::span<com::OleCmd>) override { return com::S_OK; }
    // Only the stop command acts; every other command id still reports success.
    HRESULT Exec(const Guid*, uint32_t id, uint32_t, const Variant*, Variant*) override {
        if (id == com::OLECMDID_STOP) StopAudio();
        return com::S_OK;
    }

    // ---- IOleObject ----
    HRESULT SetClientSite(com::IOleClientSite* site) override {
        // The browser is looked up through site_ inside load_properties, so the site has to be set
        // before Load or InitNew for redirects and the page address to work.
        site_ = site;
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
    // Only stores the size; the window itself moves only through SetObjectRects.
    HRESULT SetExtent(uint32_t aspect, const gfx::Size& himetric) override {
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
    // With browser_ dropped, any later redirect() returns without navigating.
    HRESULT Close(uint32_t) override {
        InPlaceDeactivate();
        browser_ = nullptr;
        return com::S_OK;
    }
    HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override {
        if (!status) return com::E_POINTER;
        *status = aspect == com::DVASPECT_CONTENT ? kEarlinkCtrlMiscStatus : 0;
        return com::S_OK;
    }

    // ---- IOleInPlaceObject ----
    HRESULT GetWindow(com::WindowHandle* out) override {
        if (!out) return com::E_POINTER;
        *out = hwnd_;
        return hwnd_ ? com::S_OK : com::E_FAIL;
    }
    HRESULT InPlaceDeactivate() override;
    // The clip rectangle is ignored.
    HRESULT SetObjectRects(const gfx::Rect& position, const gfx::Rect&) override {
        position_ = position;
        if (hwnd_) win::move_window(hwnd_, position);
        return com::S_OK;
    }

    // ---- AudioControlLink: called on the session thread ----
    void EnableListen(bool enable) override;
    void EnableTalk(bool enable) override;
    void ReleaseListen() override { SetPressed(kIdListen, false); }
    void ReleaseTalk() override { SetPressed(kIdTalk, false); }
    void PressListen() override { SetPressed(kIdListen, true); }
    void FirstAnswer(int status, bool no_alarm_settings) override;
    // Only a flag is set here, on the session thread; the navigation itself happens on the window
    // thread when the redirect timer next fires.
    void MarkRedirect() override { redirect_state_.store(kRedirectWanted, std::memory_order_release); }

private:
    // Item values index items_, and kItems (4) is their count.
    enum : int { kRedirectIdle = 1, kRedirectWanted = 2 };
    enum Item : size_t { kTalk, kListen, kVolume, kSettings, kItems };

    void load_properties(com::IPropertyBag* bag);
    void create_items();
    void destroy_window();
    win::LResult on_message(win::Handle window, uint32_t msg, win::WParam wp, win::LParam lp);

    // Window thread.
    void paint();
    void draw_button(const widgets::DrawItem& item);
    win::LResult draw_volume(const widgets::CustomDraw& cd);
    void on_listen_clicked();
    void on_talk_clicked();
    void on_volume_moved();
    void on_settings_clicked();
    void on_redirect_timer();
    void StopAudio();
    void redirect();
    // Posting a press and a release lets the button raise its own click, so the action runs later
    // through on_message exactly like a user's click.
    void post_click(win::Handle button) {
        win::post_message(button, win::WM_LBUTTONDOWN, win::MK_LBUTTON, kClickPoint);
        win::post_message(button, win::WM_LBUTTONUP, 0, kClickPoint);
    }

    // Any thread.
    void SetPressed(int id, bool pressed);
    // This acquire load pairs with the release store of 0 in WM_DESTROY, so a caller on the
    // session thread gets either a live handle or 0.
    win::Handle item(Item which) const { return items_[which].load(std::memory_order_acquire); }
    AudioSessionApi* session() const { return session_.load(std::memory_order_acquire); }
    // Does nothing once the items are gone.
    void show_item(Item which, bool show) {
        if (const win::Handle h = item(which)) win::show_window(h, show);
    }

    com::ConnectionPoint events_;
    gfx::Size extent_;

    // The PARAMs as the page gave them, and what was made of them.
    std::string audio_path_, mic_, redirect_path_, redirect_target_;
    SplitAddress audio_, redirect_;
    bool mic_enabled_ = false;
    int language_ = 0;
    // While interval_ is -1 or 0, FirstAnswer may show the settings button.
    int interval_ = -1;

    // The session: owned here, reached through the atomic pointer from both threads (cleared
    // before the session goes).
    std::unique_ptr<AudioSessionApi> owned_session_;
    std::atomic<AudioSessionApi*> session_{nullptr};
    ComPtr<com::IWebBrowser2> browser_;
    // The browser's top window, handed to the session factory; it stays 0 when no browser is
    // found.
    win::Handle top_window_ = 0;

    // Button state. The session thread writes the shown, start and pressed marks too.
    std::atomic<uint32_t> shown_{0};
    // A bit set of kStartedListen, kStartedTalk, kListenFailed and kTalkFailed; any bit set means
    // a start has been tried at least once.
    std::atomic<uint32_t> started_{0};
    std::atomic<bool> listen_pressed_{false}, talk_pressed_{false};
    // Set when talking interrupts listening, so that ending the talk starts listening again.
    bool resume_listening_ = false;  // window thread only
    std::atomic<int> redirect_state_{kRedirectIdle};
    // Read and written only on the window thread, inside redirect().
    bool redirected_ = false;

    // The pictures, from window creation to its destruction.
    struct Pictures {
        gfx::Surface listen, listen_pressed, talk, talk_pressed, settings;
    };
    // Empty before the window exists and again after WM_DESTROY; draw_button draws nothing while
    // it is empty.
    std::optional<Pictures> pictures_;

    // Site and windows.
    ComPtr<com::IOleClientSite> site_;
    ComPtr<com::IOleInPlaceSite> in_place_site_;
    // Atomic because FirstAnswer reads it on the session thread while the window thread may clear
    // it.
    std::atomic<win::Handle> hwnd_{0};
    std::array<std::atomic<win::Handle>, kItems> items_{};
    gfx::Rect position_;
};

// ---- Loading the PARAMs -----------------------------------------------------------------------

// Once per control, while no session exists.
void CEarlinkUICtrl::load_properties(com::IPropertyBag* bag) {
    if (owned_session_) return;
    // When read_property gives nothing, the member keeps its previous value.
    auto text = [&](const char16_t* name, std::string& out) {
        if (auto v = com::read_property(bag, name, com::VT_BSTR)) out = com::to_utf8(v->bstr());
    };
    text(u"AudioPath", audio_path_);
    text(u"Mic", mic_);
    text(u"RedirectPath", redirect_path_);
    text(u"RedirectTarget", redirect_target_);
    // The extent changes only when both sizes are present and neither is negative.
    if (auto cx = com::read_property(bag, u"_cx", com::VT_I4), cy = com::read_property(bag, u"_cy", com::VT_I4);
        cx && cy && cx->i4() >= 0 && cy->i4() >= 0) {
        extent_ = {cx->i4(), cy->i4()};
    }

    // A text that cannot be split leaves the address without a host.
    audio_ = {};
    // A failed split is only traced; audio_ was just reset, so its host stays empty and the page's
    // address fills it in below.
    if (split_address(audio_path_, &audio_) != 0) trace::tracef("earlink: AudioPath cannot be split");
    // Talk is offered only when the text is exactly "Enable", with that case.
    mic_enabled_ = mic_ == "Enable";

    // The browser: its top window, and the page's address for what the PARAMs leave out.
    std::optional<SplitAddress> page;
    browser_ = com::find_web_browser(site_.get());
    if (browser_) {
        browser_->get_HWND(&top_window_);
        Bstr location;
        SplitAddress split;
        // The page's address is used only when it splits and has a host.
        if (com::succeeded(browser_->get_LocationURL(&location)) &&
            split_address(com::to_utf8(location), &split) == 0 && !split.host.empty()) {
            page = std::move(split);
        }
    } else {
        trace::tracef("earlink: no browser found through the client site");
    }
    // The audio address borrows scheme, host, port, user and password from the page but keeps its
    // own path and query.
    if (audio_.host.empty() && page) {
        audio_.scheme = page->scheme;
        audio_.host = page->host;
        audio_.port = page->port;
        audio_.user = page->user;
        audio_.password = page->password;
    }

    redirect_ = {};
    // The split result is ignored; a failure leaves the host empty, so the page's scheme, host and
    // port fill it, but never its user or password.
    split_address(redirect_path_, &redirect_);
    if (redirect_.host.empty() && page) {
        redirect_.scheme = page->scheme;
        redirect_.host = page->host;
        redirect_.port = page->port;
    }
    if (redirect_target_.empty()) redirect_target_ = "_SELF";
    // Both values come from the redirect text, not the audio text.
    language_ = address_language(redirect_path_);
    interval_ = address_interval(redirect_path_);

    // A session is made even with an empty host. If the factory returns null, session_ stays null
    // and every handler that needs a session returns early.
    owned_session_ = make_session({audio_.scheme, audio_.host, audio_.port, audio_.path, audio_.query}, top_window_,
                                  *this);
    if (!owned_session_) return;
    owned_session_->SetUser(audio_.user);
    owned_session_->SetPassword(audio_.password);
    // The pointer is published last, after user and password are set, so the session thread never
    // sees a half-set-up session.
    session_.store(owned_session_.get(), std::memory_order_release);
}

// ---- Activation -------------------------------------------------------------------------------

HRESULT CEarlinkUICtrl::DoVerb(int32_t verb, com::IOleClientSite* site, com::WindowHandle parent,
                               const gfx::Rect& position) {
    if (verb != com::OLEIVERB_INPLACEACTIVATE && verb != com::OLEIVERB_SHOW && verb != com::OLEIVERB_PRIMARY &&
        verb != com::OLEIVERB_UIACTIVATE) {
        return com::E_NOTIMPL;
    }
    // A second activation creates no second window.
    if (hwnd_) return com::S_OK;
    // The stored site takes precedence over the one passed in.
    ComPtr<com::IOleClientSite> use = site_ ? site_ : ComPtr<com::IOleClientSite>(site);
    if (com::failed(com::query(use.get(), &in_place_site_)) || !in_place_site_) return com::E_FAIL;
    if (in_place_site_->CanInPlaceActivate() != com::S_OK) {
        in_place_site_ = nullptr;
        return com::E_FAIL;
    }
    com::WindowHandle site_window = 0;
    // Falls back to the caller's parent window when the site has no window.
    if (com::failed(in_place_site_->GetWindow(&site_window)) || !site_window) site_window = parent;
    gfx::Rect pos = position, clip = position;
    // Whatever this call leaves in pos becomes the window's rectangle; its result code is not
    // checked, and clip is not used afterwards.
    in_place_site_->GetWindowContext(&pos, &clip);
    position_ = pos;

    win::WindowSpec spec;
    spec.parent = site_window;
    spec.rect = position_;
    spec.text = "EarlinkUI Control";
    spec.background = kStripColor;
    // Every message reaches on_message through this, so the window must be gone before the object
    // is, which the destructor ensures.
    spec.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        return on_message(h, msg, wp, lp);
    };
    const win::Handle made = win::create_window(spec);
    if (!made) {
        trace::tracef("earlink: cannot make the control's window in window %u", unsigned(site_window));
        in_place_site_ = nullptr;
        return com::E_FAIL;
    }
    // Set before create_items, which reads hwnd_ for the parent window and the timer.
    hwnd_ = made;
    if (auto ex = in_place_site_.as<com::IOleInPlaceSiteEx>()) {
        bool no_redraw = false;
        ex->OnInPlaceActivateEx(&no_redraw, 0);
    } else {
        in_place_site_->OnInPlaceActivate();
    }
    create_items();
    return com::S_OK;
}

// The window's first moments: the pictures, the four hidden items, the volume, a click on the
// listen button (listening starts at once) and the redirect check.
void CEarlinkUICtrl::create_items() {
    using namespace widgets;
    const win::Handle h = hwnd_;
    AudioSessionApi* s = session();
    if (s) s->SetWindow(h);
    pictures_ = Pictures{load_bitmap(kBitmapListen), load_bitmap(kBitmapListenPressed), load_bitmap(kBitmapTalk),
                         load_bitmap(kBitmapTalkPressed), load_bitmap(kBitmapSettings)};
    // Owner-drawn, so each button is painted in draw_button through WM_DRAWITEM.
    const uint32_t button = WS_CHILD | WS_TABSTOP | BS_OWNERDRAW;
    items_[kTalk] = create_control(kButtonClass, h, kTalkRect, kIdTalk, button);
    items_[kListen] = create_control(kButtonClass, h, kListenRect, kIdListen, button);
    items_[kVolume] =
        create_control(kTrackbarClass, h, kVolumeRect, kIdVolume, WS_CHILD | WS_TABSTOP | TBS_HORZ | TBS_FIXEDLENGTH);
    items_[kSettings] = create_control(kButtonClass, h, kSettingsRect, kIdSettings, button);
    const Trackbar volume(item(kVolume));
    volume.set_range(kVolumeMin, kVolumeMax, false);
    volume.set_pos(kVolumeStart, false);
    volume.set_thumb_length(kVolumeThumbLength);
    // The session starts at the slider's start position, so the two agree before any move.
    if (s) s->SetVolume(kVolumeStart);
    // The posted click runs on_listen_clicked only after DoVerb has returned, and listening starts
    // there.
    post_click(item(kListen));
    // The timer polls redirect_state_ until on_redirect_timer sees kRedirectWanted.
    win::set_timer(h, kRedirectTimerId, kRedirectPeriodMs);
}

void CEarlinkUICtrl::destroy_window() {
    // Exchanging the handle to 0 before destroying means the session thread sees no window, and a
    // second call destroys nothing.
    const win::Handle h = hwnd_.exchange(0);
    if (h) win::destroy_window(h);
}

HRESULT CEarlinkUICtrl::InPlaceDeactivate() {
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

// ---- Messages ---------------------------------------------------------------------------------

win::LResult CEarlinkUICtrl::on_message(win::Handle window, uint32_t msg, win::WParam wp, win::LParam lp) {
    switch (msg) {
        case win::WM_PAINT: paint(); return 0;
        case win::WM_DRAWITEM:
            // Returns 1 to report the item as drawn.
            if (lp) draw_button(*reinterpret_cast<const widgets::DrawItem*>(lp));
            return 1;
        case win::WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const widgets::NotifyHeader*>(lp);
            if (hdr && hdr->id == kIdVolume && hdr->code == widgets::NM_CUSTOMDRAW)
                return draw_volume(*reinterpret_cast<const widgets::CustomDraw*>(lp));
            return 0;
        }
        case widgets::WM_CTLCOLORSTATIC:
            // Gives static items the panel colour as their background.
            if (wp) reinterpret_cast<widgets::ControlColors*>(wp)->background = kPanelColor;
            return 1;
        case win::WM_COMMAND:
            if (win::hiword(wp) == widgets::BN_CLICKED) {
                switch (win::loword(wp)) {
                    case kIdListen: on_listen_clicked(); break;
                    case kIdTalk: on_talk_clicked(); break;
                    case kIdSettings: on_settings_clicked(); break;
                    default: break;
                }
            }
            return 0;
        case win::WM_HSCROLL:
            // Only scroll messages from the volume slider count.
            if (win::Handle(lp) == item(kVolume) && item(kVolume)) on_volume_moved();
            return 0;
        case win::WM_TIMER:
            if (wp == kRedirectTimerId) on_redirect_timer();
            return 0;
        case win::WM_DESTROY:
            // The items go with the window: the session thread finds no handle from here on.
            for (auto& i : items_) i.store(0, std::memory_order_release);
            // The pictures live only as long as the window, so a draw_button arriving after this
            // finds none and does nothing.
            pictures_.reset();
            break;
        case win::WM_NCDESTROY:
            // Covers a window destroyed from outside, so hwnd_ never keeps a dead handle.
            if (hwnd_ == window) hwnd_ = 0;
            break;
        default: break;
    }
    // WM_DESTROY, WM_NCDESTROY and unknown messages fall through to here; the handled cases have
    // already returned.
    return win::default_proc(window, msg, wp, lp);
}

// ---- Painting ---------------------------------------------------------------------------------

void CEarlinkUICtrl::paint() {
    win::PaintScope scope(hwnd_);
    if (!scope.valid()) return;
    gfx::Painter p = scope.target().painter();
    p.fill_rect(win::get_client_rect(hwnd_), kStripColor);
    // The panel and the wedge appear only once FirstAnswer has shown listen or talk.
    if (shown_.load(std::memory_order_acquire) & (kShownListen | kShownTalk)) {
        p.fill_rounded_rect(kPanelRect, kPanelCorner, kPanelColor);
        p.fill_polygon(kScaleWedge, kScaleColor);
    }
}

void CEarlinkUICtrl::draw_button(const widgets::DrawItem& di) {
    // No pictures (no window yet, or after WM_DESTROY) means nothing is drawn.
    if (!pictures_ || !di.painter) return;
    const gfx::Surface* released = nullptr;
    const gfx::Surface* pressed = nullptr;
    bool is_pressed = false;
    switch (di.ctl_id) {
        case kIdListen:
            released = &pictures_->listen;
            pressed = &pictures_->listen_pressed;
            is_pressed = listen_pressed_.load(std::memory_order_acquire);
            break;
        case kIdTalk:
            released = &pictures_->talk;
            pressed = &pictures_->talk_pressed;
            is_pressed = talk_pressed_.load(std::memory_order_acquire);
            break;
        // The settings button uses one picture for both states.
        case kIdSettings: released = pressed = &pictures_->settings; break;
        default: return;
    }
    gfx::Painter& p = *di.painter;
    if (di.item_state & widgets::ODS_DISABLED) {
        // A disabled button always shows the greyed released picture, rebuilt on each draw,
        // whatever its pressed flag.
        const gfx::Surface grey = greyed(*released);
        p.blit({0, 0}, grey, grey.bounds());
    } else {
        // The look follows listen_pressed_ or talk_pressed_ rather than the button's own selected
        // state.
        const gfx::Surface& picture = is_pressed ? *pressed : *released;
        p.blit({0, 0}, picture, picture.bounds());
    }
    // The sunken edge is drawn only while the button has focus and is held down.
    if ((di.item_state & widgets::ODS_FOCUS) && (di.item_state & widgets::ODS_SELECTED)) {
        // A sunken edge: shadow above and left, light below and right.
        const gfx::Rect r = di.rect;
        p.draw_line({r.left, r.top}, {r.right - 1, r.top}, widgets::kDarkShadowColor);
        p.draw_line({r.left, r.top}, {r.left, r.bottom - 1}, widgets::kDarkShadowColor);
        p.draw_line({r.left, r.bottom - 1}, {r.right - 1, r.bottom - 1}, widgets::kHiliteColor);
        p.draw_line({r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, widgets::kHiliteColor);
    }
}

// The whole slider in muted greys on the panel's colour: a sunken channel, ticks at both ends and
// the thumb.
win::LResult CEarlinkUICtrl::draw_volume(const widgets::CustomDraw& cd) {
    // Only the pre-paint stage is handled; returning CDRF_SKIPDEFAULT below means the slider draws
    // nothing of its own.
    if (cd.draw_stage != widgets::CDDS_PREPAINT || !cd.painter) return widgets::CDRF_DODEFAULT;
    gfx::Painter& p = *cd.painter;
    const widgets::Trackbar bar(cd.hdr.from);
    const bool enabled = !(cd.item_state & widgets::CDIS_DISABLED);
    p.fill_rect(cd.rect, kPanelColor);
    const gfx::Rect ch = bar.channel_rect();
    p.fill_rect(ch, kChannelColor);
    p.draw_line({ch.left, ch.top}, {ch.right - 1, ch.top}, kChannelEdgeColor);
    p.draw_line({ch.left, ch.top}, {ch.left, ch.bottom - 1}, kChannelEdgeColor);
    p.draw_line({ch.left, ch.bottom - 1}, {ch.right - 1, ch.bottom - 1}, kWhite);
    const gfx::Rect t = bar.thumb_rect();
    // A tick runs from the top of the item down to just above the channel at each end.
    for (int x : {ch.left, ch.right - 1}) p.draw_line({x, cd.rect.top}, {x, ch.top - 1}, kTickColor);
    p.fill_rect(t, enabled ? kThumbFaceColor : kChannelColor);
    p.frame_rect(t, enabled ? kThumbFrameColor : kTickColor);
    // The inner highlight line is drawn only when the thumb is larger than 2 x 2, so it fits
    // inside the frame.
    if (t.width() > 2 && t.height() > 2)
        p.draw_line({t.left + 1, t.top + 1}, {t.right - 2, t.top + 1}, kWhite);
    return widgets::CDRF_SKIPDEFAULT;
}

// ---- The buttons (window thread) --------------------------------------------------------------

void CEarlinkUICtrl::on_listen_clicked() {
    AudioSessionApi* s = session();
    if (!s) return;
    // Any click on listen ends a pending resume after talk.
    resume_listening_ = false;
    if (listen_pressed_.load(std::memory_order_acquire)) {
        // A failure to stop listening sends the page to the redirect address.
        if (s->Listen(false) != 0) redirect();
        SetPressed(kIdListen, false);
        return;
    }
    // Starting to listen while talking releases the talk button first; this is also the path by
    // which on_talk_clicked ends a talk when it resumes listening.
    if (s->GetState() == AudioSessionApi::kTalking) SetPressed(kIdTalk, false);
    if (s->Listen(true) == 0) {
        started_.fetch_or(kStartedListen, std::memory_order_acq_rel);
        SetPressed(kIdListen, true);
    } else {
        // Trace: if the first posted click fails, started_ is still 0, so there is no redirect and
        // only kListenFailed is set for FirstAnswer to see; a later failure redirects.
        if (started_.load(std::memory_order_acquire) != 0) redirect();
        started_.fetch_or(kStartedListen | kListenFailed, std::memory_order_acq_rel);
    }
}

void CEarlinkUICtrl::on_talk_clicked() {
    AudioSessionApi* s = session();
    if (!s) return;
    if (talk_pressed_.load(std::memory_order_acquire)) {
        if (resume_listening_) {
            // Listening resumes through the listen button's own handler.
            post_click(item(kListen));
        } else {
            if (s->Talk(false) != 0) redirect();
            SetPressed(kIdTalk, false);
            resume_listening_ = false;
        }
        return;
    }
    // Listening is interrupted by talk: remember it and release the listen button.
    if (s->GetState() == AudioSessionApi::kListening) {
        resume_listening_ = true;
        SetPressed(kIdListen, false);
    }
    if (s->Talk(true) == 0) {
        started_.fetch_or(kStartedTalk, std::memory_order_acq_rel);
        SetPressed(kIdTalk, true);
    } else {
        // If talk fails to start, listening is restored when it was on before; unlike listen, a
        // failed talk never redirects.
        if (resume_listening_) {
            s->Listen(true);
            SetPressed(kIdListen, true);
        }
        started_.fetch_or(kStartedTalk | kTalkFailed, std::memory_order_acq_rel);
    }
}

void CEarlinkUICtrl::on_volume_moved() {
    const widgets::Trackbar volume(item(kVolume));
    const int db = volume.pos();
    if (AudioSessionApi* s = session()) {
        // At or below the minimum the session is muted rather than given a volume.
        if (db <= kVolumeMin) s->Mute();
        else s->SetVolume(db);
    }
    // The slider is custom drawn, so it is repainted after each move.
    win::invalidate(volume.handle(), std::nullopt, false);
}

void CEarlinkUICtrl::on_settings_clicked() {
    AudioSessionApi* s = session();
    bool sensor = false;
    uint32_t mask = 0;
    // Without a session the dialog gets no sensor and an empty mask.
    if (s) s->GetSensorInfo(&sensor, &mask);
    // A port that is not a number reaches the dialog as 0.
    run_settings_dialog(hwnd_, language_, audio_.host, port_number(audio_.port), sensor, mask);
}

void CEarlinkUICtrl::StopAudio() {
    AudioSessionApi* s = session();
    if (!s) return;
    const int state = s->GetState();
    // Stops only whichever direction is running; in any other state nothing happens.
    if (state == AudioSessionApi::kListening) {
        s->Listen(false);
        SetPressed(kIdListen, false);
    } else if (state == AudioSessionApi::kTalking) {
        s->Talk(false);
        SetPressed(kIdTalk, false);
    }
}

// ---- Redirect ---------------------------------------------------------------------------------

void CEarlinkUICtrl::on_redirect_timer() {
    if (redirect_state_.load(std::memory_order_acquire) != kRedirectWanted) return;
    // The timer stops at the first wanted redirect, so this check succeeds only once.
    win::kill_timer(hwnd_, kRedirectTimerId);
    redirect();
}

// At most once in the control's life, whichever way it is asked for: the first redirect sends
// the page away, and a frame target would otherwise be loaded again at each later loss.
void CEarlinkUICtrl::redirect() {
    if (redirected_ || !browser_) return;
    redirected_ = true;
    // The URL is built from the split redirect address, and the target is passed as the frame
    // name.
    const std::string url = redirect_url(redirect_);
    trace::tracef("earlink: redirect to %s (%s)", url.c_str(), redirect_target_.c_str());
    const Variant frame(com::to_wide(redirect_target_));
    browser_->Navigate(com::to_wide(url), nullptr, &frame, nullptr, nullptr);
}

// ---- The session's calls (session thread) -----------------------------------------------------

void CEarlinkUICtrl::SetPressed(int id, bool pressed) {
    // The flag is stored before the invalidate, so the repaint reads the new state. Ids other than
    // listen and talk change nothing.
    win::Handle h = 0;
    if (id == kIdListen) {
        listen_pressed_.store(pressed, std::memory_order_release);
        h = item(kListen);
    } else if (id == kIdTalk) {
        talk_pressed_.store(pressed, std::memory_order_release);
        h = item(kTalk);
    }
    if (h) win::invalidate(h, std::nullopt, false);
}

void CEarlinkUICtrl::EnableListen(bool enable) {
    const win::Handle button = item(kListen);
    // Nothing happens when the button is gone or already in the requested state.
    if (!button || win::is_window_enabled(button) == enable) return;
    AudioSessionApi* s = session();
    // Disabling while listening stops listening first; the volume slider is enabled and disabled
    // together with the listen button.
    if (!enable && s && s->GetState() == AudioSessionApi::kListening) {
        s->Listen(false);
        SetPressed(kIdListen, false);
    }
    win::enable_window(button, enable);
    if (const win::Handle volume = item(kVolume)) win::enable_window(volume, enable);
}

void CEarlinkUICtrl::EnableTalk(bool enable) {
    const win::Handle button = item(kTalk);
    if (!button || win::is_window_enabled(button) == enable) return;
    AudioSessionApi* s = session();
    if (!enable && s && s->GetState() == AudioSessionApi::kTalking) {
        s->Talk(false);
        SetPressed(kIdTalk, false);
    }
    win::enable_window(button, enable);
}

void CEarlinkUICtrl::FirstAnswer(int status, bool no_alarm_settings) {
    // Trace: a status of 200 with kListenFailed already set still stops listening and hides the
    // items.
    bool ok = status == 200;
    if (started_.load(std::memory_order_acquire) & kListenFailed) {
        if (AudioSessionApi* s = session()) s->Listen(false);
        ok = false;
    }
    if (ok) {
        shown_.fetch_or(kShownListen, std::memory_order_acq_rel);
        show_item(kListen, true);
        show_item(kVolume, true);
        // Talk appears only when the Mic PARAM was "Enable".
        if (mic_enabled_) {
            shown_.fetch_or(kShownTalk, std::memory_order_acq_rel);
            show_item(kTalk, true);
        }
    } else {
        shown_.store(0, std::memory_order_release);
        show_item(kTalk, false);
        show_item(kListen, false);
        show_item(kVolume, false);
    }
    // Settings appear independently of ok, and nothing here hides them again.
    if (interval_ <= 0 && !no_alarm_settings) {
        shown_.fetch_or(kShownSettings, std::memory_order_acq_rel);
        show_item(kSettings, true);
    }
    // The whole window is repainted so that the panel follows shown_.
    if (const win::Handle h = hwnd_.load(std::memory_order_acquire)) win::invalidate(h);
}

}  // namespace

// ---- Hooks ------------------------------------------------------------------------------------

void set_session_factory(SessionFactory factory) {
    // Takes effect for the next make_session; a control that already has its session keeps it.
    std::lock_guard lock(g_hooks_mutex);
    g_session_factory = std::move(factory);
}

void set_settings_dialog(SettingsDialog dialog) {
    std::lock_guard lock(g_hooks_mutex);
    g_settings_dialog = std::move(dialog);
}

// ---- Type descriptions and registration -------------------------------------------------------

const com::TypeDesc& earlink_dispatch_type() {
    // Built once, on first call.
    static const com::TypeDesc type{
        .guid = kEarlinkDispatchIid,
        .kind = com::TypeKind::dispatch,
        .name = "_DEarlinkUI",
        .doc = "Dispatch interface for EarlinkUI Control",
        .funcs = {},
        .library = &earlink_type_library,
    };
    return type;
}

const com::TypeDesc& earlink_events_type() {
    // Describes a single event method, RedirectPage, which takes no arguments.
    static const com::TypeDesc type{
        .guid = kEarlinkEventsIid,
        .kind = com::TypeKind::dispatch,
        .name = "_DEarlinkUIEvents",
        .doc = "Event interface for EarlinkUI Control",
        .funcs = {{"RedirectPage", kEventRedirectPage, com::InvokeKind::method, {}, com::VT_EMPTY}},
        .library = &earlink_type_library,
    };
    return type;
}

const com::TypeDesc& earlink_class_type() {
    // Names the dispatch interface as default and the events interface as the default source.
    static const com::TypeDesc type{
        .guid = kEarlinkCtrlClsid,
        .kind = com::TypeKind::coclass,
        .name = "EarlinkUI",
        .doc = "EarlinkUI Control",
        .impl_types = {{&earlink_dispatch_type(), com::IMPLTYPEFLAG_FDEFAULT},
                       {&earlink_events_type(), com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE}},
        .library = &earlink_type_library,
    };
    return type;
}

const com::TypeLibDesc& earlink_type_library() {
    // The types hold the address of this function rather than calling it, so building the library,
    // which calls each type function, does not recurse.
    static const com::TypeLibDesc library{
        .guid = kEarlinkTypeLib,
        .name = "EARLINKUILib",
        .doc = "EarlinkUI ActiveX Control module",
        .major = 1,
        .minor = 0,
        .types = {&earlink_dispatch_type(), &earlink_events_type(), &earlink_class_type()},
    };
    return library;
}

const com::ClassRecord& earlink_ctrl_record() {
    // Registers an apartment-threaded control with the same misc-status bits that GetMiscStatus
    // reports for content.
    static const com::ClassRecord record{
        .clsid = kEarlinkCtrlClsid,
        .description = "EarlinkUI Control",
        .progid = kEarlinkCtrlProgId,
        .threading_model = "Apartment",
        .control = true,
        .misc_status = "0",
        .misc_status_by_aspect = {{com::DVASPECT_CONTENT, kEarlinkCtrlMiscStatus}},
        .typelib = kEarlinkTypeLib,
        .typelib_version = "1.0",
        .type_library = &earlink_type_library(),
    };
    return record;
}

HRESULT create_earlink_ctrl(const Guid& iid, void** out) { return com::create_instance<CEarlinkUICtrl>(iid, out); }

std::span<const com::ClassEntry> earlink_classes() {
    // Two classes are served from this module: the control and its property page.
    static const com::ClassEntry classes[] = {{&earlink_ctrl_record(), &create_earlink_ctrl},
                                              {&earlink_prop_page_record(), &create_earlink_prop_page}};
    return classes;
}

}  // namespace cam::audio

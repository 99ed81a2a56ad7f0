// The player control as the page sees it: IAPlayer, the persisted properties, the events, the
// object safety and command target, in-place activation, and the orders of construction and
// destruction. The control dialog's half is player_window.cpp.
#include <cstdlib>
#include <mutex>

#include "platform/text/utf8.h"
#include "platform/trace/trace.h"
#include "player/aplayer.h"

namespace cam::player {

using com::Bstr;
using com::HRESULT;
using com::S_OK;
using trace::tracef_line;

namespace {

// The buffer put_ControlTarget converts into; it is zero-filled there, so whatever to_narrow
// leaves in it ends with a terminator.
constexpr size_t kControlTargetField = 17;  // 16 bytes and the terminator
// The narrow buffer for put_Language; leading_number reads the start of it.
constexpr size_t kLanguageField = 128;
// The most bytes of a camera name that SetCameraName keeps; cut_bytes may keep fewer so that no
// character is split.
constexpr size_t kCameraNameMax = 259;

// The maker is set by the library's load-time initialiser, which may run before this file's:
// both live in a function so that they exist whenever asked for.
std::mutex& maker_mutex() {
    // A function-local static is built on its first call, and C++ makes that first construction
    // thread-safe. The same holds for maker() below.
    static std::mutex m;
    return m;
}
// This holds an empty std::function until set_parts_maker installs one. Until then, make_parts
// hands each new player a default SessionFactory.
PartsMaker& maker() {
    static PartsMaker m;
    return m;
}

// The first `max` bytes of UTF-8 text, not cutting a character in two.
std::string cut_bytes(std::string text, size_t max) {
    // Text that already fits, the empty text included, comes back whole.
    if (text.size() <= max) return text;
    // Index max is the first byte that would be dropped. The loop steps back while that byte
    // continues a character, so the cut falls at a character's start. For example, "aé" is 'a',
    // 0xC3, 0xA9; with max 2, text[2] is 0xA9, so at becomes 1 and the result is "a".
    size_t at = max;
    while (at > 0 && text::is_continuation(text[at])) --at;
    // When every byte before max belongs to one split character, at can reach 0, and the result is
    // empty.
    text.resize(at);
    return text;
}

// The decimal number at the start of the text, as the C library reads it (0 when none); values
// beyond 32 bits are held at the limits.
int32_t leading_number(const char* text) {
    // strtoll in base 10 skips leading white space, takes a sign and stops at the first non-digit.
    // So "12abc" gives 12 and "abc" gives 0. Out of range, it returns LLONG_MIN or LLONG_MAX,
    // which the clamps below then bring into 32 bits.
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Clamping to 32 bits: "3000000000" gives INT32_MAX, 2147483647, and "-3000000000" gives
    // INT32_MIN.
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return int32_t(v);
}

// A text property's put logs "<Name> Put" and "<Name> Put End" around its work.
struct PutLog {
    // The destructor writes the "End" line at scope exit, so it is logged even on an early return,
    // such as the empty-text return in put_ControlTarget.
    explicit PutLog(const char* name) : name_(name) { tracef_line("%s Put", name_); }
    ~PutLog() { tracef_line("%s Put End", name_); }
    const char* name_;
};

}  // namespace

// The swap happens under the same mutex that make_parts holds, so installing a maker and reading
// it never overlap. After the swap, m holds the previous maker, which goes back to the caller so
// that a test can put it back.
PartsMaker set_parts_maker(PartsMaker m) {
    std::lock_guard lock(maker_mutex());
    std::swap(maker(), m);
    return m;
}

// The maker runs while the mutex is held, so it must not call set_parts_maker: std::mutex is not
// recursive. Each call makes a new SessionFactory, one per player.
static SessionFactory make_parts() {
    std::lock_guard lock(maker_mutex());
    return maker() ? maker()() : SessionFactory{};
}

// has_second is true for both Darker and Grey. draw_button shows second only while the button is
// neither pressed nor hot. With None, second is cleared, so no earlier image lingers.
void ButtonFace::set(int bitmap_id, Second kind) {
    image = make_bitmap(bitmap_id);
    has_second = kind != Second::None;
    if (kind == Second::Darker) second = darker_copy(image);
    else if (kind == Second::Grey) second = grey_copy(image, kButtonTransparent);
    else second = {};
}

// ---- Construction and destruction -----------------------------------------------------------

// Every default of the page-settable values, the camera name, an empty connection list and an
// idle session; no window, thread or connection yet.
APlayer::APlayer() : events_(this, kIAPlayerEventsIid) {
    // The starting extent is the dialog template's rectangle, turned from dialog units into pixels
    // by the template's base units and then into HIMETRIC. SetExtent replaces it later.
    const widgets::DialogTemplate& tmpl = control_dialog_template();
    const gfx::Rect px = widgets::dialog_units_to_pixels(widgets::dialog_template_base_units(tmpl), tmpl.rect);
    extent_ = {com::himetric_from_pixels(px.width()), com::himetric_from_pixels(px.height())};
    // The font can be empty. create_widgets and on_size check it before they apply it to the
    // status bar.
    status_font_ = gfx::Font::open(gfx::FontSpec{.family = "serif", .pixel_height = 14, .weight = 400});
    // The session manager is made in the body, after every member has its starting value, because
    // it receives *this as the view whose settings() it reads.
    session_ = std::make_unique<SessionManager>(*this, make_parts());
}

// Teardown order: stop the tick, drop the browser, then the microphone sender, zoom sender, probe
// and engine one at a time through the session manager, then the graphics, the dialog, the manager
// itself and the event sinks.
APlayer::~APlayer() {
    // The timer is killed before any part goes, so that no later tick calls session_->step or
    // reaches the engine mid-teardown.
    if (dialog_ && timer_running_) win::kill_timer(dialog_, kTickTimerId);
    timer_running_ = false;
    browser_ = nullptr;
    tracef_line("IE pointer release");
    // The parts are deleted through the still-living session manager. session_ itself is reset
    // only after the dialog is destroyed.
    session_->delete_mic_sender();
    tracef_line("MicThread deleted");
    session_->delete_zoom_sender();
    session_->delete_probe();
    tracef_line("SessinInfo deleted");
    tracef_line("PlaybackEng deleted");
    session_->delete_engine();
    tracef_line("StrmEng deleted");
    status_font_.reset();
    icons_ = {};
    // -1 stands for "no status icon", the value refresh_status also uses.
    current_icon_ = -1;
    // destroy_dialog runs while session_ still exists, because destroying the window sends its
    // last messages to on_dialog. A dialog already removed by Close leaves nothing to do here.
    destroy_dialog();
    session_.reset();
    events_.clear();
}

// ---- Declarations ---------------------------------------------------------------------------

const com::DispatchTable<APlayer>& APlayer::dispatch_table() {
    using namespace com::dispatch;
    // Each entry binds a script name and DispId to a member. A getter and a putter of one property
    // share a DispId, and methods list their parameter names. player_dispatch_type builds the type
    // library's IAPlayer description from this table.
    static const com::DispatchTable<APlayer> table{kIAPlayerIid, "IAPlayer", "IAPlayer Interface", {
        getter<&APlayer::get_URL>("URL", kDispURL),
        putter<&APlayer::put_URL>("URL", kDispURL),
        putter<&APlayer::put_CameraUrl>("CameraUrl", kDispCameraUrl),
        method<&APlayer::SetUrl>("SetUrl", kDispSetUrl, {"newVal"}),
        method<&APlayer::SetCameraName>("SetCameraName", kDispSetCameraName, {"newVal"}),
        method<&APlayer::Play>("Play", kDispPlay),
        method<&APlayer::Pause>("Pause", kDispPause),
        method<&APlayer::Stop>("Stop", kDispStop),
        method<&APlayer::SetHttpUrl>("SetHttpUrl", kDispSetHttpUrl, {"httpUrl"}),
        getter<&APlayer::get_DisplayMode>("DisplayMode", kDispDisplayMode),
        putter<&APlayer::put_DisplayMode>("DisplayMode", kDispDisplayMode),
        getter<&APlayer::get_ConnectionMode>("ConnectionMode", kDispConnectionMode),
        putter<&APlayer::put_ConnectionMode>("ConnectionMode", kDispConnectionMode),
        method<&APlayer::SetMulticastUrl>("SetMulticastUrl", kDispSetMulticastUrl, {"newVal"}),
        getter<&APlayer::get_Mic>("Mic", kDispMic),
        putter<&APlayer::put_Mic>("Mic", kDispMic),
        getter<&APlayer::get_DigitalZoom>("DigitalZoom", kDispDigitalZoom),
        putter<&APlayer::put_DigitalZoom>("DigitalZoom", kDispDigitalZoom),
        getter<&APlayer::get_ControlTarget>("ControlTarget", kDispControlTarget),
        putter<&APlayer::put_ControlTarget>("ControlTarget", kDispControlTarget),
        getter<&APlayer::get_Language>("Language", kDispLanguage),
        putter<&APlayer::put_Language>("Language", kDispLanguage),
        getter<&APlayer::get_ClickAndCenter>("ClickAndCenter", kDispClickAndCenter),
        putter<&APlayer::put_ClickAndCenter>("ClickAndCenter", kDispClickAndCenter),
        getter<&APlayer::get_ControlZoom>("ControlZoom", kDispControlZoom),
        putter<&APlayer::put_ControlZoom>("ControlZoom", kDispControlZoom),
        getter<&APlayer::get_minMag>("minMag", kDispMinMag),
        putter<&APlayer::put_minMag>("minMag", kDispMinMag),
        getter<&APlayer::get_maxMag>("maxMag", kDispMaxMag),
        putter<&APlayer::put_maxMag>("maxMag", kDispMaxMag),
        getter<&APlayer::get_minSpeed>("minSpeed", kDispMinSpeed),
        putter<&APlayer::put_minSpeed>("minSpeed", kDispMinSpeed),
        getter<&APlayer::get_maxSpeed>("maxSpeed", kDispMaxSpeed),
        putter<&APlayer::put_maxSpeed>("maxSpeed", kDispMaxSpeed),
        getter<&APlayer::get_TwoWay>("TwoWay", kDispTwoWay),
        putter<&APlayer::put_TwoWay>("TwoWay", kDispTwoWay),
    }};
    return table;
}

// These are the properties saved and loaded with the page: the extent, then the page-settable
// values by DispId. URL, CameraUrl and the Set… methods are not among them; TwoWay is, although
// its put is ignored.
const com::PropertyMap& APlayer::property_map() {
    using com::PropertyMap;
    static const PropertyMap map{
        PropertyMap::extent_x(),
        PropertyMap::extent_y(),
        PropertyMap::property("DisplayMode", kDispDisplayMode),
        PropertyMap::property("ConnectionMode", kDispConnectionMode),
        PropertyMap::property("Mic", kDispMic),
        PropertyMap::property("DigitalZoom", kDispDigitalZoom),
        PropertyMap::property("ControlTarget", kDispControlTarget),
        PropertyMap::property("Language", kDispLanguage),
        PropertyMap::property("ClickAndCenter", kDispClickAndCenter),
        PropertyMap::property("ControlZoom", kDispControlZoom),
        PropertyMap::property("minMag", kDispMinMag),
        PropertyMap::property("maxMag", kDispMaxMag),
        PropertyMap::property("minSpeed", kDispMinSpeed),
        PropertyMap::property("maxSpeed", kDispMaxSpeed),
        PropertyMap::property("TwoWay", kDispTwoWay),
    };
    return map;
}

// ---- IAPlayer -------------------------------------------------------------------------------

// URL, CameraUrl and TwoWay are accepted and ignored; their gets hand back an empty text.
HRESULT APlayer::get_URL(Bstr* out) { return *out = Bstr(), S_OK; }
HRESULT APlayer::put_URL(const Bstr&) { return S_OK; }
HRESULT APlayer::put_CameraUrl(const Bstr&) { return S_OK; }
HRESULT APlayer::get_TwoWay(Bstr* out) { return *out = Bstr(), S_OK; }
HRESULT APlayer::put_TwoWay(const Bstr&) { return S_OK; }

// The page's text becomes UTF-8 and is cut to kMaxUrlLength bytes on a character boundary. It is
// then handed to the session manager as a unicast RTP entry.
HRESULT APlayer::SetUrl(const Bstr& url) {
    session_->add_url(kRtpUnicast, cut_bytes(com::to_utf8(url), kMaxUrlLength));
    return S_OK;
}

// This works as SetUrl does, but the entry is a multicast RTP one.
HRESULT APlayer::SetMulticastUrl(const Bstr& url) {
    session_->add_url(kRtpMulticast, cut_bytes(com::to_utf8(url), kMaxUrlLength));
    return S_OK;
}

// The HTTP address goes through the same UTF-8 conversion and byte limit as the RTP ones.
HRESULT APlayer::SetHttpUrl(const Bstr& url) {
    session_->set_http_url(cut_bytes(com::to_utf8(url), kMaxUrlLength));
    return S_OK;
}

// The name is always stored. The status bar shows it at once only while playing.
HRESULT APlayer::SetCameraName(const Bstr& name) {
    camera_name_ = cut_bytes(com::to_utf8(name), kCameraNameMax);
    if (playing()) set_status_text(camera_name_);
    return S_OK;
}

// When the session refuses, Play and Pause return S_FALSE. That is still a success code, so script
// callers see no error.
HRESULT APlayer::Play() { return session_->play() ? S_OK : com::S_FALSE; }
HRESULT APlayer::Pause() { return session_->pause() ? S_OK : com::S_FALSE; }
// Stop reports S_OK whatever state the session is in.
HRESULT APlayer::Stop() {
    session_->stop();
    return S_OK;
}

// Any mode other than Enlarge reads back as "Normal".
HRESULT APlayer::get_DisplayMode(Bstr* out) {
    *out = display_mode_ == DisplayMode::Enlarge ? u"Enlarge" : u"Normal";
    return S_OK;
}
HRESULT APlayer::put_DisplayMode(const Bstr& v) {
    // Text other than the two names leaves the mode unchanged and still returns S_OK.
    PutLog log("DisplayMode");
    if (v == u"Normal") display_mode_ = DisplayMode::Normal;
    else if (v == u"Enlarge") display_mode_ = DisplayMode::Enlarge;
    return S_OK;
}

// Any value other than kConnectionStatic reads back as "Auto".
HRESULT APlayer::get_ConnectionMode(Bstr* out) {
    *out = connection_mode_ == kConnectionStatic ? u"Static" : u"Auto";
    return S_OK;
}
HRESULT APlayer::put_ConnectionMode(const Bstr& v) {
    PutLog log("ConnectionMode");
    // As with DisplayMode, an unknown name changes nothing.
    if (v == u"Auto") connection_mode_ = kConnectionAuto;
    else if (v == u"Static") connection_mode_ = kConnectionStatic;
    return S_OK;
}

// The three switches: only "Enable" is acted on; nothing the page sends switches them off.
namespace {
// Mic, DigitalZoom and ControlZoom share this routine. Besides the PutLog lines, it traces one
// extra line when it switches a flag on.
HRESULT put_enable_switch(const char* name, const Bstr& v, bool& on) {
    PutLog log(name);
    if (v == u"Enable") {
        tracef_line("%s: Enable", name);
        on = true;
    }
    return S_OK;
}
}  // namespace

// mic_allowed_ can also be cleared by on_permission(2), so after that this reads "Disable" even if
// the page enabled it.
HRESULT APlayer::get_Mic(Bstr* out) { return *out = mic_allowed_ ? u"Enable" : u"Disable", S_OK; }
HRESULT APlayer::put_Mic(const Bstr& v) { return put_enable_switch("Mic", v, mic_allowed_); }
// init_dialog clears digital_zoom_ when camera zoom is also on, so this can read "Disable" after
// the page enabled both.
HRESULT APlayer::get_DigitalZoom(Bstr* out) { return *out = digital_zoom_ ? u"Enable" : u"Disable", S_OK; }
HRESULT APlayer::put_DigitalZoom(const Bstr& v) { return put_enable_switch("DigitalZoom", v, digital_zoom_); }
HRESULT APlayer::get_ControlZoom(Bstr* out) { return *out = camera_zoom_ ? u"Enable" : u"Disable", S_OK; }
HRESULT APlayer::put_ControlZoom(const Bstr& v) { return put_enable_switch("ControlZoom", v, camera_zoom_); }

HRESULT APlayer::get_ControlTarget(Bstr* out) { return *out = com::to_wide(control_target_), S_OK; }
// Sixteen bytes at most: a longer text does not fit the field and leaves it empty.
HRESULT APlayer::put_ControlTarget(const Bstr& v) {
    PutLog log("ControlTarget");
    // An empty text keeps the previous target rather than clearing it.
    if (v.empty()) return S_OK;
    char field[kControlTargetField] = {};
    // A negative result from to_narrow leaves the target empty. on_click_center then sends no
    // camera request.
    control_target_ = com::to_narrow(v, field) < 0 ? std::string() : std::string(field);
    return S_OK;
}

// The number reads back in decimal, for example "2", not the text the page put.
HRESULT APlayer::get_Language(Bstr* out) { return *out = com::to_wide(std::to_string(language_)), S_OK; }
HRESULT APlayer::put_Language(const Bstr& v) {
    PutLog log("Language");
    // An empty text keeps the previous language number.
    if (v.empty()) return S_OK;
    char field[kLanguageField] = {};
    // A failed conversion gives 0; otherwise the leading number is kept. So "7x" gives 7 and "ja"
    // gives 0. on_click_center passes this value to click_center_url.
    language_ = com::to_narrow(v, field) < 0 ? 0 : leading_number(field);
    return S_OK;
}

HRESULT APlayer::get_ClickAndCenter(Bstr* out) {
    *out = click_mode_ == ClickMode::Real ? u"Real" : click_mode_ == ClickMode::Emulate ? u"Emulate" : u"None";
    return S_OK;
}
// "None" is only the starting value: the page can choose Real or Emulate, never go back.
HRESULT APlayer::put_ClickAndCenter(const Bstr& v) {
    // Other text, "None" included, leaves the mode as it was.
    PutLog log("ClickAndCenter");
    if (v == u"Real") {
        tracef_line("ClickAndCenter: Real");
        click_mode_ = ClickMode::Real;
    } else if (v == u"Emulate") {
        tracef_line("ClickAndCenter: Emulate");
        click_mode_ = ClickMode::Emulate;
    }
    return S_OK;
}

// ---- Command target: the browser's stop button stops the player ----------------------------

HRESULT APlayer::Exec(const com::Guid*, uint32_t id, uint32_t, const com::Variant*, com::Variant*) {
    // Only the stop command acts. The command group and every other id are still answered with
    // S_OK.
    if (id == com::OLECMDID_STOP) Stop();
    return S_OK;
}

// ---- IOleObject -----------------------------------------------------------------------------

HRESULT APlayer::SetClientSite(com::IOleClientSite* site) {
    // A null site also drops the browser and the in-place site, so that neither outlives the
    // container. The dialog is not touched here.
    site_ = site;
    if (!site) {
        browser_ = nullptr;
        in_place_site_ = nullptr;
    }
    return S_OK;
}
HRESULT APlayer::GetClientSite(com::ComPtr<com::IOleClientSite>* out) {
    if (!out) return com::E_POINTER;
    *out = site_;
    return S_OK;
}
// Only the content aspect is accepted. A zero size is accepted, but a negative one is rejected.
HRESULT APlayer::SetExtent(uint32_t aspect, const gfx::Size& himetric) {
    if (aspect != com::DVASPECT_CONTENT) return com::E_INVALIDARG;
    if (himetric.width < 0 || himetric.height < 0) return com::E_INVALIDARG;
    extent_ = himetric;
    return S_OK;
}
HRESULT APlayer::GetExtent(uint32_t aspect, gfx::Size* himetric) {
    if (!himetric) return com::E_POINTER;
    if (aspect != com::DVASPECT_CONTENT) return com::E_INVALIDARG;
    *himetric = extent_;
    return S_OK;
}
// Aspects other than content report no status bits, with S_OK.
HRESULT APlayer::GetMiscStatus(uint32_t aspect, uint32_t* status) {
    if (!status) return com::E_POINTER;
    *status = aspect == com::DVASPECT_CONTENT ? kAPlayerMiscStatus : 0;
    return S_OK;
}
// Deactivation destroys the dialog. Because browser_ is then null, init_dialog looks the browser
// up again on the next activation.
HRESULT APlayer::Close(uint32_t) {
    InPlaceDeactivate();
    browser_ = nullptr;
    return S_OK;
}

// In-place activation makes the control dialog in the site's window; its initialisation sets the
// widgets up and starts the tick.
HRESULT APlayer::DoVerb(int32_t verb, com::IOleClientSite* site, com::WindowHandle parent,
                        const gfx::Rect& position) {
    // Only these four verbs activate; every other verb is E_NOTIMPL.
    if (verb != com::OLEIVERB_INPLACEACTIVATE && verb != com::OLEIVERB_SHOW && verb != com::OLEIVERB_PRIMARY &&
        verb != com::OLEIVERB_UIACTIVATE) {
        return com::E_NOTIMPL;
    }
    // When a dialog already exists, a repeated show or activate verb returns S_OK without making a
    // second one.
    if (dialog_) return S_OK;
    // The site given to SetClientSite wins. The verb's own site is used only when none was set.
    com::ComPtr<com::IOleClientSite> use = site_ ? site_ : com::ComPtr<com::IOleClientSite>(site);
    if (com::failed(com::query(use.get(), &in_place_site_)) || !in_place_site_) return com::E_FAIL;
    if (in_place_site_->CanInPlaceActivate() != S_OK) {
        in_place_site_ = nullptr;
        return com::E_FAIL;
    }
    com::WindowHandle site_window = 0;
    // Without a window from the site, the dialog is made in the verb's parent window.
    if (com::failed(in_place_site_->GetWindow(&site_window)) || !site_window) site_window = parent;
    gfx::Rect pos = position, clip = position;
    // pos and clip start as the verb's position; position_ takes whatever this call leaves in pos.
    in_place_site_->GetWindowContext(&pos, &clip);
    position_ = pos;

    widgets::DialogTemplate tmpl = control_dialog_template();
    // create_dialog does not set dialog_ here: init_dialog sets it when the dialog handles
    // WM_INITDIALOG.
    const win::Handle dialog = widgets::create_dialog(
        tmpl, site_window,
        [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) { return on_dialog(h, msg, wp, lp); });
    // On failure only the in-place site is dropped; no timer or probe was started.
    if (!dialog) {
        trace::tracef("flowlink: cannot make the control dialog in window %u", unsigned(site_window));
        in_place_site_ = nullptr;
        return com::E_FAIL;
    }
    win::move_window(dialog, position_);
    // The extended site interface is preferred when the site has it; the no_redraw answer is not
    // used.
    if (auto ex = in_place_site_.as<com::IOleInPlaceSiteEx>()) {
        bool no_redraw = false;
        ex->OnInPlaceActivateEx(&no_redraw, 0);
    } else {
        in_place_site_->OnInPlaceActivate();
    }
    return S_OK;
}

// ---- IOleInPlaceObject ----------------------------------------------------------------------

HRESULT APlayer::GetWindow(com::WindowHandle* out) {
    // Without a dialog, the out value is a null handle and the call fails.
    if (!out) return com::E_POINTER;
    *out = dialog_;
    return dialog_ ? S_OK : com::E_FAIL;
}
// The dialog goes before the site is told. Passing true to OnInPlaceDeactivateEx tells the site
// that the control needs no redraw.
HRESULT APlayer::InPlaceDeactivate() {
    if (!dialog_) return S_OK;
    destroy_dialog();
    if (in_place_site_) {
        if (auto ex = in_place_site_.as<com::IOleInPlaceSiteEx>()) {
            ex->OnInPlaceDeactivateEx(true);
        } else {
            in_place_site_->OnInPlaceDeactivate();
        }
    }
    in_place_site_ = nullptr;
    return S_OK;
}
// position_ is stored even while inactive. on_resize_video keeps its left and top when Normal mode
// resizes the control.
HRESULT APlayer::SetObjectRects(const gfx::Rect& position, const gfx::Rect&) {
    position_ = position;
    if (dialog_) win::move_window(dialog_, position);
    return S_OK;
}

// All handles are zeroed before the window is destroyed. So the WM_NCDESTROY that destruction
// sends finds dialog != dialog_ and leaves them alone. A second call finds h zero and only resets
// the flags.
void APlayer::destroy_dialog() {
    const win::Handle h = dialog_;
    if (h && timer_running_) win::kill_timer(h, kTickTimerId);
    timer_running_ = false;
    dialog_ = display_ = speaker_ = mic_ = slider_ = 0;
    status_ = widgets::StatusBar();
    if (h) win::destroy_window(h);
}

// ---- SessionView: the values the session manager reads -------------------------------------

SessionSettings APlayer::settings() const {
    // Each call copies the current values. The session manager sees later page or widget changes
    // only by calling it again.
    SessionSettings s;
    s.connection_mode = connection_mode_;
    s.mic_allowed = mic_allowed_;
    s.camera_zoom = camera_zoom_;
    s.max_speed = limits_.max_speed;
    s.min_speed = limits_.min_speed;
    s.max_mag = limits_.max_mag;
    s.min_mag = limits_.min_mag;
    s.speaker_on = speaker_on_;
    s.volume = volume_;
    return s;
}

// ---- Type descriptions and registration -----------------------------------------------------

const com::TypeDesc& play_state_type() {
    // The types point back with &flowlink_type_library, the function's address, not a call.
    // Calling it here would re-enter the library's static initialiser, which is itself still
    // building its list of these types.
    static const com::TypeDesc type{
        .guid = kPlayStateTypeGuid,
        .kind = com::TypeKind::enumeration,
        .name = "tPlayState",
        .values = {{"EMP_PS_NOFILE", EMP_PS_NOFILE},
                   {"EMP_PS_STOP", EMP_PS_STOP},
                   {"EMP_PS_PLAY", EMP_PS_PLAY},
                   {"EMP_PS_PAUSE", EMP_PS_PAUSE},
                   {"EMP_PS_FORWARD", EMP_PS_FORWARD},
                   {"EMP_PS_REWIND", EMP_PS_REWIND}},
        .library = &flowlink_type_library,
    };
    return type;
}

const com::TypeDesc& player_dispatch_type() {
    // The lambda runs once: it copies the type description of IAPlayer's dispatch table and
    // attaches it to the library.
    static const com::TypeDesc type = [] {
        com::TypeDesc t = APlayer::dispatch_table().type();
        t.library = &flowlink_type_library;
        return t;
    }();
    return type;
}

const com::TypeDesc& player_events_type() {
    using com::InvokeKind;
    // The DispIds match the kEvent constants that events_.fire uses. DZoomMagChanged carries a
    // double (fire_zoom_mag); the others carry 32-bit integers or nothing.
    static const com::TypeDesc type{
        .guid = kIAPlayerEventsIid,
        .kind = com::TypeKind::dispatch,
        .name = "_IAPlayerEvents",
        .doc = "_IAPlayerEvents Interface",
        .funcs = {
            {"FileChanged", kEventFileChanged, InvokeKind::method, {{"newFileName", com::VT_BSTR, {}}}, com::VT_EMPTY},
            {"PlayStateChanged", kEventPlayStateChanged, InvokeKind::method,
             {{"newState", com::VT_I4, "tPlayState"}}, com::VT_EMPTY},
            {"PositionChanged", kEventPositionChanged, InvokeKind::method,
             {{"nPos", com::VT_I4, {}}, {"nTotalLen", com::VT_I4, {}}}, com::VT_EMPTY},
            {"MuteStateChanged", kEventMuteStateChanged, InvokeKind::method, {{"bMute", com::VT_I4, {}}},
             com::VT_EMPTY},
            {"VolumeChanged", kEventVolumeChanged, InvokeKind::method, {{"nVal", com::VT_I4, {}}}, com::VT_EMPTY},
            {"SnapshotClicked", kEventSnapshotClicked, InvokeKind::method, {}, com::VT_EMPTY},
            {"DisplayWndClicked", kEventDisplayWndClicked, InvokeKind::method,
             {{"nXPos", com::VT_I4, {}}, {"nYPos", com::VT_I4, {}}}, com::VT_EMPTY},
            {"DZoomMagChanged", kEventDZoomMagChanged, InvokeKind::method, {{"nXPos", com::VT_R8, {}}},
             com::VT_EMPTY},
            {"ModeChanged", kEventModeChanged, InvokeKind::method, {{"mode", com::VT_I4, {}}}, com::VT_EMPTY},
        },
        .library = &flowlink_type_library,
    };
    return type;
}

const com::TypeDesc& player_class_type() {
    // The coclass's default interface is IAPlayer, and its default source is _IAPlayerEvents, the
    // sink that the events_ member serves.
    static const com::TypeDesc type{
        .guid = kAPlayerClsid,
        .kind = com::TypeKind::coclass,
        .name = "APlayer",
        .doc = "APlayer Class",
        .impl_types = {{&player_dispatch_type(), com::IMPLTYPEFLAG_FDEFAULT},
                       {&player_events_type(), com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE}},
        .library = &flowlink_type_library,
    };
    return type;
}

const com::TypeLibDesc& flowlink_type_library() {
    // The library lists the four types in the order they are declared. Its major and minor numbers
    // match the record's typelib_version of "1.0".
    static const com::TypeLibDesc library{
        .guid = kFlowlinkTypeLib,
        .name = "FLOWLINKLib",
        .doc = "Flowlink 1.0 Type Library",
        .major = 1,
        .minor = 0,
        .types = {&play_state_type(), &player_dispatch_type(), &player_events_type(), &player_class_type()},
    };
    return library;
}

const com::ClassRecord& player_record() {
    // The record registers an apartment-threaded, insertable, programmable control. Its
    // content-aspect misc status is kAPlayerMiscStatus, the value GetMiscStatus reports.
    static const com::ClassRecord record{
        .clsid = kAPlayerClsid,
        .description = "flowlink Class",
        .progid = kAPlayerProgId,
        .version_independent_progid = kAPlayerIndependentProgId,
        .threading_model = "Apartment",
        .control = true,
        .insertable = true,
        .programmable = true,
        .misc_status = "0",
        .misc_status_by_aspect = {{com::DVASPECT_CONTENT, kAPlayerMiscStatus}},
        .toolbox_bitmap = kAPlayerToolboxBitmap,
        .typelib = kFlowlinkTypeLib,
        .typelib_version = "1.0",
        .type_library = &flowlink_type_library(),
    };
    return record;
}

// Each call makes a new APlayer and answers for the requested interface through
// com::create_instance.
HRESULT create_player(const com::Guid& iid, void** out) { return com::create_instance<APlayer>(iid, out); }

// The class table holds one entry, pairing the player's record with its creation function.
std::span<const com::ClassEntry> flowlink_classes() {
    static const com::ClassEntry classes[] = {{&player_record(), &create_player}};
    return classes;
}

}  // namespace cam::player

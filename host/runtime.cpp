/*
 * Hosts COM controls taken from a parsed page in one top-level window. `load` fetches a page,
 * tears down the previous one, parses it and builds its objects, frames and scripts in page order,
 * placed by a `Flow` that `relayout` later replays to size the window and move what changed.
 * Control events reach an `EventSink`, which prints a line and, on the window thread, runs the
 * page's matching handlers through `run_statements`. Navigations from any thread are queued under
 * `nav_mutex` with the current `generation` and drained on the window thread after `kMsgNavigate`,
 * while frame fetches go through a `FetchQueue` whose answers arrive as `kMsgFrameAnswer`; any
 * work tagged with an older generation is dropped. `Browser`, `Site` and `EventSink` hold raw
 * pointers back to `Impl`, which teardown clears through `detach` before the controls are
 * released.
 */
#include "host/runtime.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "host/credentials.h"
#include "host/fetch.h"
#include "host/script.h"
#include "host/ui.h"
#include "host/url.h"
#include "platform/trace/trace.h"

namespace cam::host {

using com::Bstr;
using com::ComPtr;
using com::DispId;
using com::Guid;
using com::HRESULT;
using com::Variant;

namespace {

// Space around the page flow and between neighbouring elements, in pixels.
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kWrapWidth = 1024;         // a line of the page flow wraps past this width
constexpr int kHeaderHeight = 18;        // of a frame panel
// Body size of a FRAME that gives no width or height; the header height is added on top when it is
// placed.
constexpr gfx::Size kDefaultFrame{300, 150};
constexpr gfx::Size kAdHocFrame{400, 60};  // a frame the page does not have
constexpr gfx::Size kPlaceholderSize{160, 60};   // a control that could not be made, without a size
// The window size from `Flow::content` is clamped to these bounds, with the upper bound raised to
// `kMaxHeadlessSide` on the headless backend.
constexpr int kMinWindowWidth = 320;
constexpr int kMinWindowHeight = 120;
constexpr int kMaxWindowSide = 2048;
// Headless there is no screen to fit: the window takes the whole page, so that every control on
// it is in view and paints (as each would on screen once scrolled to), up to 128 MB of pixels.
constexpr int kMaxHeadlessSide = 16384;
// Cap on width × height in `Flow::content`, which cuts the height: a 16384-pixel-wide page keeps
// at most 32·1024·1024 / 16384 = 2048 rows.
constexpr long kMaxHeadlessPixels = 32L * 1024 * 1024;
// Most characters of a fetched body shown in a frame panel, passed to `page_text`.
constexpr std::size_t kMaxFrameText = 4096;
// Byte limit on each frame fetch, set once in the constructor's `FetchQueue` options.
constexpr std::size_t kMaxFrameBody = 1u << 20;
// Navigations queued beyond this are dropped with a problem line instead of being queued.
constexpr std::size_t kMaxNavigationsQueued = 64;

// Timer ids of `Host::run`; each per-item kind uses base + index, so snapshot ids stay below the
// stop range only while there are fewer than 9900 snapshots.
constexpr uintptr_t kTimerEnd = 1;
constexpr uintptr_t kTimerPoll = 2;
constexpr uintptr_t kTimerSnapshot = 100;  // + index
constexpr uintptr_t kTimerStop = 10000;    // + index
constexpr uintptr_t kTimerClick = 20000;   // + index

// Lines out and diagnostics, shared with the event sinks (which may outlive a page).
class Output {
public:
    // An empty function sends its lines to stdout or stderr instead.
    Output(std::function<void(const std::string&)> out, std::function<void(const std::string&)> diagnostics)
        : out_(std::move(out)), diagnostics_(std::move(diagnostics)) {}

    // One mutex covers both outputs, so lines from event sinks on other threads never interleave
    // with diagnostics.
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (out_) {
            out_(text);
        } else {
            std::fprintf(stdout, "%s\n", text.c_str());
            std::fflush(stdout);
        }
    }
    // Only the stderr fallback adds the "camhost: " prefix; a supplied diagnostics function gets
    // the bare text.
    void problem(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (diagnostics_) {
            diagnostics_(text);
        } else {
            std::fprintf(stderr, "camhost: %s\n", text.c_str());
            std::fflush(stderr);
        }
    }

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> out_, diagnostics_;
};

// Targets that replace the whole page, compared ignoring case; an empty target counts too, while
// any other name (such as "_blank") goes to a frame.
bool is_whole_page_target(std::string_view target) {
    return target.empty() || com::equal_ignoring_case(target, "_self") || com::equal_ignoring_case(target, "_top") ||
           com::equal_ignoring_case(target, "_parent");
}

// The events of one control: each call becomes the line "id.EventName(args)", then the page's
// handlers for it run (until the page lets go of the sink).
class EventSink final : public com::Object<EventSink, com::IDispatch> {
public:
    // `names` maps dispatch ids to event names from the control's type info and may be empty;
    // `object` is the control's name as printed and matched against handlers.
    EventSink(const Guid& iid, std::string object, std::map<DispId, std::string> names, std::shared_ptr<Output> out,
              Host::Impl* host)
        : iid_(iid), object_(std::move(object)), names_(std::move(names)), out_(std::move(out)), host_(host) {}

    // Lets a query for the control's source interface iid return this same IDispatch, which a
    // connection point may ask for before accepting the sink.
    void* query_extra(const Guid& iid) { return iid == iid_ ? static_cast<com::IDispatch*>(this) : nullptr; }
    // After this, events are still printed but no longer run page handlers.
    void detach() { host_ = nullptr; }

    // No type info and no name lookup: the control calls the sink only by dispatch id.
    HRESULT GetTypeInfo(ComPtr<com::ITypeInfo>*) override { return com::E_NOTIMPL; }
    HRESULT GetIDsOfNames(std::u16string_view, DispId*) override { return com::DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DispId id, com::Lcid, uint16_t, std::span<const Variant> args, Variant* result) override;

private:
    Guid iid_;
    std::string object_;
    std::map<DispId, std::string> names_;
    std::shared_ptr<Output> out_;
    // Atomic because `Invoke` may run on a control's thread while teardown clears it on the window
    // thread.
    std::atomic<Host::Impl*> host_;
};

// A rectangle flow like a browser's for inline elements: left to right, wrapping past
// kWrapWidth, a new line at each break.
class Flow {
public:
    // Wraps only when the element is not first on its line, so an element wider than `kWrapWidth`
    // sits alone on a line. Example: with x at 514 a 600-wide element gives 514 + 600 > 8 + 1024,
    // so it starts a new line at x 8.
    gfx::Rect place(gfx::Size size) {
        if (x_ > kMargin && x_ + size.width > kMargin + kWrapWidth) line_break();
        gfx::Rect r = gfx::Rect::from_xywh(x_, y_, size.width, size.height);
        x_ += size.width + kGap;
        line_height_ = std::max(line_height_, size.height);
        right_ = std::max(right_, r.right);
        return r;
    }
    // Does nothing at the start of a line, so several breaks in a row add no empty lines.
    void line_break() {
        if (x_ == kMargin) return;
        y_ += line_height_ + kGap;
        x_ = kMargin;
        line_height_ = 0;
    }
    // The window size for everything placed so far: e.g. right edge 500 and bottom 300 give 508 ×
    // 320 (the height raised to the minimum 120 is not needed here, 308 + 8 = 316 rounds to
    // nothing; width 508 lies within bounds).
    gfx::Size content() const {
        const int max = win::backend_kind() == win::BackendKind::Headless ? kMaxHeadlessSide : kMaxWindowSide;
        int w = std::clamp(right_ + kMargin, kMinWindowWidth, max);
        int h = std::clamp(y_ + line_height_ + kMargin, kMinWindowHeight, max);
        // Keeps the pixel count under `kMaxHeadlessPixels` by shortening the height, never the
        // width.
        if (long(w) * h > kMaxHeadlessPixels) h = int(kMaxHeadlessPixels / w);
        return {w, h};
    }

private:
    // Next place and the tallest element on the current line; `right_` is the largest right edge
    // placed so far.
    int x_ = kMargin;
    int y_ = kMargin;
    int line_height_ = 0;
    int right_ = 0;
};

class Browser;
class Site;

}  // namespace

// The state of one loaded page plus the window, fetcher and credentials broker that outlive page
// loads.
struct Host::Impl {
    // One OBJECT element; when creation failed, all interface pointers are null and `error` and
    // `problem` say why, and the placeholder is painted instead. A control's index in `controls`
    // is what its `Site` and layout entry refer to.
    struct Control {
        ObjectElement element;
        std::string name;
        ComPtr<com::IUnknown> unknown;
        ComPtr<com::IDispatch> dispatch;
        ComPtr<com::IOleObject> ole;
        ComPtr<Site> site;
        ComPtr<com::IConnectionPoint> point;
        ComPtr<EventSink> sink;
        // Zero when no sink was advised, which teardown checks before `Unadvise`.
        uint32_t cookie = 0;
        gfx::Size size;
        // Place in the window's client area, kept by `relayout`.
        gfx::Rect rect;
        bool active = false;
        // Stays `S_OK` unless the control could not be created.
        HRESULT error = com::S_OK;
        std::string problem;
    };
    // A FRAME, or an ad hoc frame made for an unknown navigation target.
    struct Frame {
        std::string name;
        gfx::Size size;  // of the body under the header
        gfx::Rect rect;
        // Child window painted by `panel_proc`, destroyed at teardown.
        win::Handle panel = 0;
        // Shown in the panel body: "Loading …", the fetched text, or an error.
        std::string text;
    };
    // One placed element in page order; `index` points into `controls` or `frames` and is 0 for
    // line breaks. `relayout` replays these to recompute every place.
    struct Entry {
        PageItem::Kind kind;
        std::size_t index;
    };
    // A navigation queued from any thread; `generation` is the page count when it was asked, so
    // requests of a page that is gone are dropped.
    struct Navigation {
        std::string url;
        std::string target;
        uint64_t generation;
    };

    explicit Impl(HostOptions o);
    ~Impl();

    // Window.
    bool ensure_window();
    win::LResult window_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp);
    win::LResult panel_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp);
    void paint_placeholders(const win::PaintTarget& target);
    void on_timer(uintptr_t id);

    // Pages.
    bool load(const std::string& url);
    void teardown_page();
    void build_page();
    void create_control(const ObjectElement& element);
    void connect_events(Control& c);
    void add_frame(const FrameElement& element, bool ad_hoc);
    void run_script(const ScriptBlock& block);
    // The statements of a block or a handler; `bindings` give the handler's parameters values.
    void run_statements(const std::vector<Statement>& statements, std::size_t first_line,
                        const std::map<std::string, Variant>& bindings);
    void collect_handlers();
    void on_event(const std::string& object, const std::string& event, std::span<const Variant> args);
    void relayout();
    void resize_control(std::size_t index, const gfx::Rect& rect);
    Control* find_control(const std::string& id);
    Frame* find_frame(const std::string& name);
    Frame* frame_of_panel(win::Handle panel);

    // Navigation and frames.
    void navigate(const std::string& url, const std::string& target);
    void process_navigations();
    void frame_navigate(const std::string& url, const std::string& target);
    void process_frame_answers();
    // True while navigations are queued or frame fetches are outstanding; `Host::settle` waits on
    // it.
    bool pending() const;
    void stop();

    // Property pages.
    bool show_properties(const std::string& id, const std::function<void(com::PropertyFrame&)>& on_shown);
    void properties_for(win::Handle focus);

    // Locked because `Browser` and `navigate` read the location from other threads.
    std::string location_copy() const {
        std::lock_guard lock(location_mutex);
        return location;
    }

    HostOptions options;
    std::shared_ptr<Output> output;
    com::Loader loader;
    std::shared_ptr<CredentialsBroker> broker;
    ComPtr<Browser> browser;
    // Atomic because the fetch callback and COM callers read it off the window thread; zero once
    // the window is destroyed.
    std::atomic<win::Handle> window{0};
    mutable std::mutex location_mutex;
    std::string location;
    Page page;
    std::atomic<uint64_t> generation{0};  // pages loaded; written on the window thread
    std::vector<Control> controls;
    std::vector<Frame> frames;
    std::vector<Entry> layout;
    Flow flow;  // where the next element of a page being built goes
    mutable std::mutex nav_mutex;
    std::deque<Navigation> navigations;
    // Counts frame fetches accepted by the fetcher and not yet answered, stale answers included.
    std::atomic<int> frames_pending{0};
    std::unique_ptr<FetchQueue> fetcher;
    // Set by `Host::run` around its message loop; only then does destroying the window post the
    // quit message.
    bool running = false;
    // Set during `teardown_page`: it makes a nested teardown return at once, makes sites refuse
    // in-place activation and stops events from running handlers.
    bool tearing_down = false;
    RunOptions run_options;
    struct Handler {
        EventHandler handler;
        std::size_t first_line;  // of the body, in the page
    };
    std::vector<Handler> handlers;  // the page's event handlers, in page order
    int handler_depth = 0;          // handlers running inside handlers (an event fired by a handler)
    bool properties_open = false;       // a property frame runs (one at a time)
    win::Handle properties_window = 0;  // its window once shown
};

namespace {

// The browser object that controls reach through their site's `QueryService`; its host pointer is
// guarded by a mutex since controls may call it from any thread.
class Browser final : public com::Object<Browser, com::IWebBrowser2, com::IServiceProvider> {
public:
    explicit Browser(Host::Impl* host) : host_(host) {}
    void detach() {
        std::lock_guard lock(mutex_);
        host_ = nullptr;
    }

    HRESULT get_HWND(com::WindowHandle* out) override {
        if (!out) return com::E_POINTER;
        std::lock_guard lock(mutex_);
        *out = host_ ? host_->window.load() : 0;
        return host_ ? com::S_OK : com::E_FAIL;
    }
    HRESULT get_LocationURL(Bstr* out) override {
        if (!out) return com::E_POINTER;
        std::lock_guard lock(mutex_);
        if (!host_) return com::E_FAIL;
        *out = com::to_wide(host_->location_copy());
        return com::S_OK;
    }
    // Only the target frame is used; the navigation is just queued here and carried out later on
    // the window thread by `process_navigations`.
    HRESULT Navigate(const Bstr& url, const Variant*, const Variant* target_frame, const Variant* post_data,
                     const Variant*) override {
        std::string target;
        if (target_frame && target_frame->type() == com::VT_BSTR) target = com::to_utf8(target_frame->bstr());
        if (post_data && !post_data->empty()) trace::write("camhost: Navigate: post data is not sent\n");
        std::lock_guard lock(mutex_);
        if (!host_) return com::E_FAIL;
        host_->navigate(com::to_utf8(url), target);
        return com::S_OK;
    }
    HRESULT QueryService(const Guid& service, const Guid& iid, void** out) override {
        if (!out) return com::E_POINTER;
        *out = nullptr;
        // Only the two browser services are answered; anything else is refused.
        if (service != com::SID_STopLevelBrowser && service != com::SID_SWebBrowserApp) return com::E_NOINTERFACE;
        return QueryInterface(iid, out);
    }

private:
    std::mutex mutex_;
    Host::Impl* host_;
};

// The page's site for one control. Used on the window thread only.
class Site final : public com::Object<Site, com::IOleClientSite, com::IServiceProvider, com::IOleInPlaceSiteEx> {
public:
    // The control is found by index each time, so the site stays right even after `controls`
    // reallocates.
    Site(Host::Impl* host, std::size_t index) : host_(host), index_(index) {}
    void detach() { host_ = nullptr; }

    HRESULT ShowObject() override { return com::S_OK; }
    HRESULT OnShowWindow(bool) override { return com::S_OK; }
    HRESULT QueryService(const Guid& service, const Guid& iid, void** out) override {
        if (!out) return com::E_POINTER;
        *out = nullptr;
        if (!host_ || (service != com::SID_STopLevelBrowser && service != com::SID_SWebBrowserApp)) {
            return com::E_NOINTERFACE;
        }
        return host_->browser->QueryInterface(iid, out);
    }
    HRESULT GetWindow(com::WindowHandle* out) override {
        if (!out) return com::E_POINTER;
        *out = host_ ? host_->window.load() : 0;
        return host_ ? com::S_OK : com::E_FAIL;
    }
    // Activation is refused while the page is being torn down or after `detach`.
    HRESULT CanInPlaceActivate() override { return host_ && !host_->tearing_down ? com::S_OK : com::S_FALSE; }
    HRESULT OnInPlaceActivate() override { return set_active(true); }
    HRESULT GetWindowContext(gfx::Rect* position, gfx::Rect* clip) override {
        if (!position || !clip) return com::E_POINTER;
        if (!host_) return com::E_FAIL;
        *position = host_->controls[index_].rect;
        *clip = position->intersect(win::get_client_rect(host_->window.load()));
        return com::S_OK;
    }
    // The control asks for a new size; `resize_control` records it and lays the page out again.
    HRESULT OnPosRectChange(const gfx::Rect& position) override {
        if (!host_) return com::E_FAIL;
        host_->resize_control(index_, position);
        return com::S_OK;
    }
    HRESULT OnInPlaceDeactivate() override { return set_active(false); }
    HRESULT OnInPlaceActivateEx(bool* no_redraw, uint32_t) override {
        if (no_redraw) *no_redraw = false;
        return set_active(true);
    }
    HRESULT OnInPlaceDeactivateEx(bool) override { return set_active(false); }

private:
    // Also records deactivation, so `relayout` sends new rects only to active controls.
    HRESULT set_active(bool active) {
        if (!host_) return com::E_FAIL;
        host_->controls[index_].active = active;
        return com::S_OK;
    }

    Host::Impl* host_;
    std::size_t index_;
};

// The element whose name matches exactly, else ignoring case (as pages spell ids loosely).
template <class T>
T* find_named(std::vector<T>& items, const std::string& name) {
    // An exact match wins over one that differs only in case, whichever comes first in the list.
    for (T& item : items) {
        if (item.name == name) return &item;
    }
    for (T& item : items) {
        if (com::equal_ignoring_case(item.name, name)) return &item;
    }
    return nullptr;
}

// Turns a failed creation into the placeholder's problem text, quoting the classid as the page
// wrote it; `loader_error` is the loader's own message for library failures.
std::string class_problem(HRESULT hr, const std::string& classid, const std::string& loader_error) {
    switch (hr) {
        case com::REGDB_E_CLASSNOTREG: return "class \"" + classid + "\" is not registered";
        case com::CO_E_DLLNOTFOUND:
            return "the library of class \"" + classid + "\" does not load: " + loader_error;
        case com::CO_E_ERRORINDLL:
            return "the library of class \"" + classid + "\" lacks the control entry points: " + loader_error;
        default: return "class \"" + classid + "\" cannot be created: " + describe_hresult(hr);
    }
}

}  // namespace

// ---- Host::Impl --------------------------------------------------------------------------------

namespace {

// Unnamed dispatch ids print as "Event" plus the id, e.g. id 3 gives "Event3". A click with no
// arguments on control "btn" prints "btn.Click()". The result is always an empty Variant and the
// call always succeeds.
HRESULT EventSink::Invoke(DispId id, com::Lcid, uint16_t, std::span<const Variant> args, Variant* result) {
    auto it = names_.find(id);
    const std::string event = it != names_.end() ? it->second : "Event" + std::to_string(id);
    std::string line = object_ + "." + event + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += ", ";
        line += format_value(args[i]);
    }
    out_->line(line + ")");
    // Read once: after `detach` this is null and only the line is printed.
    if (Host::Impl* host = host_.load()) host->on_event(object_, event, args);
    if (result) *result = Variant();
    return com::S_OK;
}

}  // namespace

// Members are set in declaration order, so `output` and `loader` read the `options` member after
// it has been moved in.
Host::Impl::Impl(HostOptions o)
    : options(std::move(o)),
      output(std::make_shared<Output>(options.out, options.diagnostics)),
      loader(options.registry ? *options.registry : com::ClassRegistry()) {
    CredentialsBroker::Config config;
    config.headless = options.headless;
    config.user = options.user;
    config.password = options.password;
    // The netrc file is read only when asked for, from the given path or else the default one.
    if (options.use_netrc) config.netrc = load_netrc(options.netrc_path.empty() ? netrc_path() : options.netrc_path);
    broker = std::make_shared<CredentialsBroker>(std::move(config));
    // Installs this broker for the whole process; the destructor uninstalls it.
    if (options.install_credentials_ui) CredentialsBroker::install(broker);
    browser = com::make_object<Browser>(this);
    FetchOptions fetch_options;
    fetch_options.limit = kMaxFrameBody;
    fetch_options.insecure = options.insecure;
    fetch_options.timeout_ms = options.fetch_timeout_ms;
    // Runs on a fetch thread and only posts; the answers are taken on the window thread by
    // `process_frame_answers`.
    fetcher = std::make_unique<FetchQueue>(fetch_options, [this] {
        // The window may be gone at shutdown: the post then simply fails.
        win::post_message(window.load(), Host::kMsgFrameAnswer);
    });
}

// The page goes first while its window still exists, then the browser is detached so controls
// still holding it get `E_FAIL`; unused libraries are freed last, after every control reference is
// gone.
Host::Impl::~Impl() {
    teardown_page();
    browser->detach();
    broker->set_window(0);
    if (win::Handle w = window.load(); w && win::is_window(w)) win::destroy_window(w);
    window.store(0);
    fetcher.reset();  // after the window, so that a prompt waiting on the window is let go
    if (options.install_credentials_ui) CredentialsBroker::uninstall();
    loader.free_unused();
}

// Reuses a live window; a new one starts at 640 × 480 and `relayout` sizes it to the page.
bool Host::Impl::ensure_window() {
    if (win::Handle w = window.load(); w && win::is_window(w)) return true;
    win::WindowSpec spec;
    spec.rect = {0, 0, 640, 480};
    spec.text = "camhost";
    spec.background = kPageBackground;
    spec.handler = [this](win::Handle h, uint32_t m, win::WParam w, win::LParam l) { return window_proc(h, m, w, l); };
    win::Handle w = win::create_window(spec);
    window.store(w);
    // Credential prompts are parented to this window.
    broker->set_window(w);
    return w != 0;
}

// Custom messages arrive here from other threads via `post_message`, so navigation, frame answers
// and property pages all run on the window thread.
win::LResult Host::Impl::window_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
    switch (msg) {
        case win::WM_PAINT: {
            win::PaintScope paint(h);
            if (paint.valid()) paint_placeholders(paint.target());
            return 0;
        }
        case win::WM_KEYDOWN:
            // Escape pressed on the window itself; Escape in a control's window is caught in
            // `Host::run`.
            if (int(wp) == win::VK_ESCAPE) stop();
            return 0;
        case kMsgNavigate: process_navigations(); return 0;
        case kMsgFrameAnswer: process_frame_answers(); return 0;
        case kMsgProperties:
            if (run_options.properties) show_properties(*run_options.properties, {});
            return 0;
        case CredentialsBroker::kMsgAsk: return CredentialsBroker::handle(lp);
        case win::WM_TIMER: on_timer(uintptr_t(wp)); return 0;
        // The page is torn down before the window is destroyed, so controls go while their parent
        // window still exists.
        case win::WM_CLOSE:
            teardown_page();
            win::destroy_window(h);
            return 0;
        // A second teardown finds nothing left when `WM_CLOSE` already ran it.
        case win::WM_DESTROY:
            teardown_page();
            broker->set_window(0);
            if (running) win::post_quit_message(0);
            return 0;
        // Cleared last so that `ensure_window` makes a new window on the next load.
        case win::WM_NCDESTROY: window.store(0); return 0;
        default: return win::default_proc(h, msg, wp, lp);
    }
}

// Paints only controls that failed to load; live controls paint themselves. Each shows "name:
// problem" inset 4 pixels from the sides and 2 from top and bottom.
void Host::Impl::paint_placeholders(const win::PaintTarget& target) {
    auto font = ui_font(11);
    gfx::Painter painter = target.painter();
    for (const Control& c : controls) {
        if (c.unknown) continue;
        painter.fill_rect(c.rect, kPlaceholder);
        painter.frame_rect(c.rect, kBorder);
        if (font) {
            gfx::Rect inner{c.rect.left + 4, c.rect.top + 2, c.rect.right - 4, c.rect.bottom - 2};
            painter.draw_text(inner, c.name + ": " + c.problem, *font, kPlaceholderText,
                              {gfx::HAlign::Left, gfx::VAlign::Top, true, gfx::Ellipsis::None});
        }
    }
}

// A frame panel: an 18-pixel header with the name in bold, cut with an ellipsis, above the body
// text. Example: a 150-pixel-tall panel gets header 0–18 and body 18–150.
win::LResult Host::Impl::panel_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
    if (msg != win::WM_PAINT) return win::default_proc(h, msg, wp, lp);
    win::PaintScope paint(h);
    const Frame* f = frame_of_panel(h);
    if (!paint.valid() || !f) return 0;
    gfx::Rect r = win::get_client_rect(h);
    gfx::Painter painter = paint.target().painter();
    gfx::Rect header{0, 0, r.right, std::min(kHeaderHeight, r.bottom)};
    painter.fill_rect(header, kPanelHeader);
    painter.fill_rect({0, header.bottom, r.right, r.bottom}, kPageBackground);
    painter.frame_rect(r, kBorder);
    if (auto bold = ui_font(11, true)) {
        painter.draw_text({4, 0, r.right - 4, header.bottom}, f->name, *bold, kPanelHeaderText,
                          {gfx::HAlign::Left, gfx::VAlign::Center, false, gfx::Ellipsis::End});
    }
    if (auto font = ui_font(11)) {
        painter.draw_text({4, header.bottom + 2, r.right - 4, r.bottom - 2}, f->text, *font, kText,
                          {gfx::HAlign::Left, gfx::VAlign::Top, true, gfx::Ellipsis::None});
    }
    return 0;
}

// Dispatches `Host::run`'s timers by id range; each one-shot timer is killed before it acts.
void Host::Impl::on_timer(uintptr_t id) {
    win::Handle w = window.load();
    if (id == kTimerEnd) {
        win::kill_timer(w, id);
        win::post_quit_message(0);
    } else if (id == kTimerPoll) {
        if (run_options.interrupted && run_options.interrupted->load()) win::post_quit_message(0);
    } else if (id >= kTimerStop && id - kTimerStop < run_options.stop_at.size()) {
        win::kill_timer(w, id);
        stop();
    } else if (id >= kTimerClick && id - kTimerClick < run_options.clicks.size()) {
        win::kill_timer(w, id);
        const TimedClick& click = run_options.clicks[id - kTimerClick];
        int x = click.x, y = click.y;
        // With a control named, the click is relative to its rect: a control at (8, 8) and a click
        // at (10, 5) inject at (18, 13); otherwise the coordinates are the window's own.
        if (!click.control.empty()) {
            const Control* c = find_control(click.control);
            if (!c) {
                output->problem("--click: no control \"" + click.control + "\" on the page");
                return;
            }
            x += c->rect.left;
            y += c->rect.top;
        }
        // A move, then a left press and release at the same point.
        win::inject_mouse_move(w, x, y);
        win::inject_mouse_button(w, win::MouseButton::Left, true, x, y);
        win::inject_mouse_button(w, win::MouseButton::Left, false, x, y);
    } else if (id >= kTimerSnapshot && id - kTimerSnapshot < run_options.snapshots.size()) {
        win::kill_timer(w, id);
        // While the property frame is open, it is what the user sees.
        const win::Handle shown = properties_window && win::is_window(properties_window) ? properties_window : w;
        // Paints what is pending before the capture, so the snapshot shows the current state.
        win::update_window(shown);
        const std::string& path = run_options.snapshots[id - kTimerSnapshot].second;
        if (!win::write_png(shown, path)) output->problem("cannot write the snapshot " + path);
    }
}

// Fetches before tearing anything down, so a failed load or a bad status keeps the current page in
// place.
bool Host::Impl::load(const std::string& url) {
    if (!ensure_window()) {
        output->problem("cannot make the window");
        return false;
    }
    FetchOptions fetch_options;
    fetch_options.limit = kMaxPageBytes;
    fetch_options.insecure = options.insecure;
    // Credential prompts for this fetch are parented to the window.
    fetch_options.dialog_parent = window.load();
    fetch_options.timeout_ms = options.fetch_timeout_ms;
    FetchResult result = fetch(url, fetch_options);
    if (result.error != 0) {
        output->problem("cannot load " + url + ": " + result.message);
        return false;
    }
    if (!result.ok()) {
        output->problem("cannot load " + url + ": the server answered " + std::to_string(result.status));
        return false;
    }
    teardown_page();
    {
        std::lock_guard lock(location_mutex);
        // Relative URLs of the new page, in frames and navigations, resolve against this.
        location = result.url;
    }
    page = parse_page(result.body);
    // The page was cut at `kMaxPageBytes`; what was parsed is still built.
    if (result.cut) output->problem("the page is longer than " + std::to_string(kMaxPageBytes) + " bytes; the rest is left out");
    for (const std::string& w : page.warnings) output->problem("page: " + w);
    // Bumped after teardown and before building, so navigations and frame answers tagged with the
    // old page are dropped, while frames the new page fetches carry the new value.
    ++generation;
    build_page();
    return true;
}

// Order per control: the sink is detached first, so events fired while closing are printed but run
// no handlers; then the sink is unadvised, the control deactivated, closed without saving and cut
// from its site. Libraries are freed only after every reference is released.
void Host::Impl::teardown_page() {
    if (tearing_down) return;
    tearing_down = true;
    // Cleared first, so no handler runs while controls are closing.
    handlers.clear();
    for (Control& c : controls) {
        if (c.sink) c.sink->detach();
        if (c.point && c.cookie) c.point->Unadvise(c.cookie);
        if (c.unknown) {
            if (auto in_place = c.unknown.as<com::IOleInPlaceObject>()) in_place->InPlaceDeactivate();
        }
        if (c.ole) {
            c.ole->Close(com::OLECLOSE_NOSAVE);
            c.ole->SetClientSite(nullptr);
        }
        if (c.site) c.site->detach();
        bool had = bool(c.unknown);
        c.point = nullptr;
        c.sink = nullptr;
        c.ole = nullptr;
        c.dispatch = nullptr;
        c.unknown = nullptr;
        c.site = nullptr;
        if (had) trace::tracef("camhost: control \"%s\" torn down\n", c.name.c_str());
    }
    controls.clear();
    for (Frame& f : frames) {
        if (f.panel && win::is_window(f.panel)) win::destroy_window(f.panel);
    }
    frames.clear();
    layout.clear();
    loader.free_unused();
    tearing_down = false;
}

// Handlers are collected before any element is made, so an event fired while a control is created
// can run a handler written further down the page. Items are handled in page order, so a script
// sees only the controls above it.
void Host::Impl::build_page() {
    flow = Flow();
    collect_handlers();
    for (const PageItem& item : page.items) {
        switch (item.kind) {
            case PageItem::Kind::object: create_control(page.objects[item.index]); break;
            case PageItem::Kind::frame: add_frame(page.frames[item.index], false); break;
            case PageItem::Kind::script: run_script(page.scripts[item.index]); break;
            case PageItem::Kind::line_break:
                layout.push_back({PageItem::Kind::line_break, 0});
                flow.line_break();
                break;
        }
    }
    // Without a TITLE the window shows the page's location.
    std::string title = page.title.empty() ? location_copy() : page.title;
    win::set_window_text(window.load(), "camhost - " + title);
    // Sizes the window to the content and hands active controls their final rects.
    relayout();
}

// The slot and its layout entry are added first, so a placeholder keeps its place in the page and
// the site's index is valid before the control can call back.
void Host::Impl::create_control(const ObjectElement& element) {
    std::size_t index = controls.size();
    controls.emplace_back();
    layout.push_back({PageItem::Kind::object, index});
    Control& c = controls.back();
    c.element = element;
    // Unnamed objects get "object" plus their 1-based place, e.g. the third OBJECT becomes
    // "object3".
    c.name = element.id.empty() ? "object" + std::to_string(index + 1) : element.id;
    // A failed control keeps the page's size, else 160 × 60, and still takes its place in the
    // flow.
    auto placeholder = [&](HRESULT hr, std::string problem) {
        c.error = hr;
        c.problem = std::move(problem);
        c.size = {element.width >= 0 ? element.width : kPlaceholderSize.width,
                  element.height >= 0 ? element.height : kPlaceholderSize.height};
        c.rect = flow.place(c.size);
        output->problem("OBJECT \"" + c.name + "\" (line " + std::to_string(element.line) + "): " + c.problem);
    };
    if (element.classid.empty()) return placeholder(com::E_INVALIDARG, "the OBJECT has no classid");

    // Pages spell the prefix in any case ("clsid:", "ClsId:") and may pad the value.
    std::string name = element.classid;
    // An all-blank classid trims to empty and reaches the loader as such.
    name.erase(0, name.find_first_not_of(" \t\r\n"));
    name.erase(name.find_last_not_of(" \t\r\n") + 1);
    // Only the prefix is rewritten; a classid that is just "clsid:" with nothing after it stays as
    // written.
    if (name.size() > 6 && com::equal_ignoring_case(name.substr(0, 6), "clsid:")) name.replace(0, 6, "CLSID:");
    ComPtr<com::IUnknown> unknown;
    HRESULT hr = loader.create(name, &unknown);
    if (com::failed(hr) || !unknown) {
        return placeholder(com::failed(hr) ? hr : com::E_NOINTERFACE,
                           class_problem(hr, element.classid, loader.last_error()));
    }
    c.unknown = unknown;
    c.dispatch = unknown.as<com::IDispatch>();
    c.ole = unknown.as<com::IOleObject>();
    // A control that does not agree is traced and still used.
    if (auto safety = unknown.as<com::IObjectSafety>()) {
        // As a browser does before scripting a control and initialising it from the page.
        if (com::failed(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, com::INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                          com::INTERFACESAFE_FOR_UNTRUSTED_CALLER)) ||
            com::failed(safety->SetInterfaceSafetyOptions(com::IPersistPropertyBag::iid,
                                                          com::INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                          com::INTERFACESAFE_FOR_UNTRUSTED_DATA))) {
            trace::tracef("camhost: control \"%s\" does not say it is safe for scripting and page data\n",
                          c.name.c_str());
        }
    }
    c.site = com::make_object<Site>(this, index);
    uint32_t misc = 0;
    if (c.ole) c.ole->GetMiscStatus(com::DVASPECT_CONTENT, &misc);
    // A control with this flag gets its site before its PARAMs are loaded, any other one after.
    bool site_first = (misc & com::OLEMISC_SETCLIENTSITEFIRST) != 0;
    if (c.ole && site_first) c.ole->SetClientSite(c.site.get());

    // No PARAMs means `InitNew`; otherwise they are loaded from a property bag, and a repeated
    // PARAM name is left out with a trace line.
    if (auto persist = unknown.as<com::IPersistPropertyBag>()) {
        if (element.params.empty()) {
            hr = persist->InitNew();
        } else {
            auto bag = com::make_object<com::PropertyBag>();
            for (const Param& p : element.params) {
                if (!bag->add(p.name, p.value)) {
                    trace::tracef("camhost: control \"%s\": a second PARAM \"%s\" is left out\n", c.name.c_str(),
                                  p.name.c_str());
                }
            }
            hr = persist->Load(bag.get());
        }
        if (com::failed(hr)) output->problem("OBJECT \"" + c.name + "\": loading its PARAMs failed: " + describe_hresult(hr));
    } else if (!element.params.empty()) {
        output->problem("OBJECT \"" + c.name + "\": the control takes no PARAMs");
    }
    if (c.ole && !site_first) c.ole->SetClientSite(c.site.get());

    // Its size: the page's width and height, else its own extent.
    gfx::Size size = kPlaceholderSize;
    gfx::Size himetric;
    // The control's own extent, converted from HIMETRIC to pixels, is used when the page gives no
    // size.
    if (c.ole && com::succeeded(c.ole->GetExtent(com::DVASPECT_CONTENT, &himetric))) {
        size = {com::pixels_from_himetric(himetric.width), com::pixels_from_himetric(himetric.height)};
    }
    // The page's width and height override the extent each on their own, then both are clamped to
    // 0 … `kMaxExtent`.
    if (element.width >= 0) size.width = element.width;
    if (element.height >= 0) size.height = element.height;
    size = {std::clamp(size.width, 0, kMaxExtent), std::clamp(size.height, 0, kMaxExtent)};
    // The control is told its new extent only when the page set a size.
    if (c.ole && (element.width >= 0 || element.height >= 0)) {
        c.ole->SetExtent(com::DVASPECT_CONTENT,
                         {com::himetric_from_pixels(size.width), com::himetric_from_pixels(size.height)});
    }
    c.size = size;
    c.rect = flow.place(size);
    // Connected before activation, so events fired while activating are caught.
    connect_events(c);
    if (c.ole) {
        hr = c.ole->DoVerb(com::OLEIVERB_INPLACEACTIVATE, c.site.get(), window.load(), c.rect);
        // `c` may have moved if the control navigated or resized; look it up again.
        Control& now = controls[index];
        if (com::failed(hr)) {
            output->problem("OBJECT \"" + now.name + "\": in-place activation failed: " + describe_hresult(hr));
        } else {
            // Set here even if the site was already told of the activation.
            now.active = true;
        }
    }
}

// The event interface comes from the class's type info, with event names, else from the default
// source iid (events then print as "EventN"), else from the container's first connection point.
// With no container or no point there are no events.
void Host::Impl::connect_events(Control& c) {
    Guid iid;
    bool known = false;
    std::map<DispId, std::string> names;
    if (auto info = c.unknown.as<com::IProvideClassInfo>()) {
        ComPtr<com::ITypeInfo> type;
        const com::TypeDesc* desc = nullptr;
        if (com::succeeded(info->GetClassInfo(&type)) && type && com::succeeded(type->GetTypeDesc(&desc)) && desc) {
            if (const com::TypeDesc* source = desc->impl_with(com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE)) {
                iid = source->guid;
                known = true;
                for (const com::FuncDesc& f : source->funcs) names.emplace(f.id, f.name);
            }
        }
    }
    if (!known) {
        if (auto info2 = c.unknown.as<com::IProvideClassInfo2>()) {
            known = com::succeeded(info2->GetGUID(com::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid));
        }
    }
    auto container = c.unknown.as<com::IConnectionPointContainer>();
    if (!container) return;
    ComPtr<com::IConnectionPoint> point;
    if (known) {
        // On failure `point` stays null and the function returns below.
        container->FindConnectionPoint(iid, &point);
    } else {
        std::vector<ComPtr<com::IConnectionPoint>> points;
        if (com::succeeded(container->EnumConnectionPoints(&points)) && !points.empty()) {
            point = points.front();
            point->GetConnectionInterface(&iid);
        }
    }
    if (!point) return;
    auto sink = com::make_object<EventSink>(iid, c.name, std::move(names), output, this);
    uint32_t cookie = 0;
    // When the control refuses, the sink is released here and the control fires no events to the
    // page.
    if (com::succeeded(point->Advise(sink->unknown(), &cookie))) {
        c.point = point;
        c.sink = sink;
        c.cookie = cookie;
    } else {
        trace::tracef("camhost: control \"%s\" refused the event sink\n", c.name.c_str());
    }
}

// Ad hoc frames, made for an unknown navigation target, default to 400 × 60 instead of 300 × 150;
// the placed rect includes the header.
void Host::Impl::add_frame(const FrameElement& element, bool ad_hoc) {
    Frame f;
    f.name = element.name;
    gfx::Size base = ad_hoc ? kAdHocFrame : kDefaultFrame;
    f.size = {element.width >= 0 ? element.width : base.width, element.height >= 0 ? element.height : base.height};
    f.rect = flow.place({f.size.width, f.size.height + kHeaderHeight});
    win::WindowSpec spec;
    spec.parent = window.load();
    spec.rect = f.rect;
    spec.text = f.name;
    spec.handler = [this](win::Handle h, uint32_t m, win::WParam w, win::LParam l) { return panel_proc(h, m, w, l); };
    f.panel = win::create_window(spec);
    // The index is taken before the push, so it points at the frame about to be added.
    layout.push_back({PageItem::Kind::frame, frames.size()});
    frames.push_back(std::move(f));
    // A frame with a source starts fetching at once, resolved against the page's location.
    if (!element.src.empty()) frame_navigate(resolve_url(location_copy(), element.src), element.name);
}

// External scripts are not fetched; inline ones run now, at their place in the page.
void Host::Impl::run_script(const ScriptBlock& block) {
    if (!block.src.empty()) {
        trace::tracef("camhost: script at line %zu: the external script \"%s\" is not run\n", block.line,
                      block.src.c_str());
        return;
    }
    if (!block.for_object.empty() || !block.event.empty()) return;  // runs on its event only
    // The block's start line turns statement lines into page lines.
    run_statements(parse_script(block.text), block.line, {});
}

// Handlers come from FOR/EVENT blocks, one each, and from handler definitions inside plain blocks;
// collecting stops at `kMaxHandlers`.
void Host::Impl::collect_handlers() {
    handlers.clear();
    for (const ScriptBlock& block : page.scripts) {
        if (!block.src.empty()) continue;
        std::vector<EventHandler> found;
        if (!block.for_object.empty() || !block.event.empty()) {
            if (auto h = parse_event_attributes(block.for_object, block.event, block.text)) {
                found.push_back(std::move(*h));
            } else {
                trace::tracef("camhost: script at line %zu: FOR=\"%s\" EVENT=\"%s\" names no event\n", block.line,
                              block.for_object.c_str(), block.event.c_str());
            }
        } else {
            found = parse_handlers(block.text);
        }
        for (EventHandler& h : found) {
            if (handlers.size() >= kMaxHandlers) return;
            std::size_t first_line = block.line + h.line - 1;
            handlers.push_back({std::move(h), first_line});
        }
    }
}

void Host::Impl::on_event(const std::string& object, const std::string& event, std::span<const Variant> args) {
    // Script runs on the page's thread only, and an event that a handler fires may run handlers
    // again, but not without end.
    constexpr int kMaxHandlerDepth = 8;
    // Events raised off the window thread are printed by the sink but run no script.
    if (tearing_down || !win::is_owner_thread(window.load())) return;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        const EventHandler& h = handlers[i].handler;
        // The event name must match exactly; the object matches exactly or ignoring case. Every
        // matching handler runs, in page order.
        if (h.event != event || !(h.object == object || com::equal_ignoring_case(h.object, object))) continue;
        if (handler_depth >= kMaxHandlerDepth) {
            trace::tracef("camhost: handler %s::%s not run: events nested too deep\n", h.object.c_str(),
                          h.event.c_str());
            // Stops the remaining handlers for this event as well.
            return;
        }
        std::map<std::string, Variant> bindings;
        // Parameters bind to arguments by position; missing arguments give empty Variants and
        // extra ones are ignored.
        for (std::size_t p = 0; p < h.params.size(); ++p) bindings[h.params[p]] = p < args.size() ? args[p] : Variant();
        // A copy: the handler's statements may fire events whose handlers look at the list.
        const Handler running = handlers[i];
        ++handler_depth;
        run_statements(running.handler.body, running.first_line, bindings);
        --handler_depth;
    }
}

// Each statement is a call or property set on a control found by name; failures are traced and the
// rest still runs. Page line = first line + statement line − 1, e.g. 42 and 2 give 43.
void Host::Impl::run_statements(const std::vector<Statement>& statements, std::size_t first_line,
                                const std::map<std::string, Variant>& bindings) {
    for (const Statement& written : statements) {
        std::size_t line = first_line + written.line - 1;
        const Statement* bound = &written;
        Statement with_values;
        // With bindings, a copy has each argument whose ref names a bound parameter replaced by
        // that parameter's value; without, the statement is used as written.
        if (!bindings.empty()) {
            with_values = written;
            for (std::size_t a = 0; a < with_values.refs.size() && a < with_values.args.size(); ++a) {
                if (auto it = bindings.find(with_values.refs[a]); !with_values.refs[a].empty() && it != bindings.end())
                    with_values.args[a] = it->second;
            }
            bound = &with_values;
        }
        const Statement& st = *bound;
        if (st.kind == Statement::Kind::skipped) {
            trace::tracef("camhost: script line %zu skipped (%s): %s\n", line, st.reason.c_str(), st.text.c_str());
            continue;
        }
        // Statements on a missing control or a placeholder are skipped with a trace line.
        Control* c = find_control(st.object);
        if (!c || !c->dispatch) {
            trace::tracef("camhost: script line %zu skipped (no control \"%s\"): %s\n", line, st.object.c_str(),
                          st.text.c_str());
            continue;
        }
        ComPtr<com::IDispatch> target = c->dispatch;  // `c` may move while the control runs
        DispId id = com::DISPID_UNKNOWN;
        HRESULT hr = target->GetIDsOfNames(com::to_wide(st.member), &id);
        if (com::succeeded(hr)) {
            // A call may also read a property; anything else sets one. The result is discarded.
            uint16_t flags = st.kind == Statement::Kind::call ? uint16_t(com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET)
                                                               : com::DISPATCH_PROPERTYPUT;
            Variant result;
            hr = target->Invoke(id, com::LOCALE_USER_DEFAULT, flags, st.args, &result);
        }
        if (com::failed(hr)) {
            trace::tracef("camhost: script line %zu failed (%s): %s\n", line, describe_hresult(hr).c_str(),
                          st.text.c_str());
        } else {
            trace::tracef("camhost: script line %zu: %s\n", line, st.text.c_str());
        }
    }
}

// Recomputes every place from the sizes in layout order, fits the window to the content, and moves
// only the controls and panels whose place changed.
void Host::Impl::relayout() {
    win::Handle w = window.load();
    if (!w) return;
    Flow f;
    std::vector<gfx::Rect> rects(layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Entry& e = layout[i];
        if (e.kind == PageItem::Kind::object) rects[i] = f.place(controls[e.index].size);
        if (e.kind == PageItem::Kind::frame) {
            const Frame& fr = frames[e.index];
            rects[i] = f.place({fr.size.width, fr.size.height + kHeaderHeight});
        }
        if (e.kind == PageItem::Kind::line_break) f.line_break();
    }
    gfx::Size content = f.content();
    flow = f;  // a page still being built goes on from the places as they are now
    gfx::Rect now = win::get_window_rect(w);
    // The outer window rect is set to the content size.
    if (now.width() != content.width || now.height() != content.height) {
        win::move_window(w, gfx::Rect::from_xywh(now.left, now.top, content.width, content.height));
    }
    gfx::Rect client = win::get_client_rect(w);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Entry& e = layout[i];
        if (e.kind == PageItem::Kind::object) {
            Control& c = controls[e.index];
            if (c.rect == rects[i]) continue;
            c.rect = rects[i];
            // Only active controls are told their new rects, clipped to the client area; others
            // just keep the rect for their next activation.
            if (c.active && c.unknown) {
                if (auto in_place = c.unknown.as<com::IOleInPlaceObject>()) {
                    in_place->SetObjectRects(c.rect, c.rect.intersect(client));
                }
            }
        } else if (e.kind == PageItem::Kind::frame) {
            Frame& fr = frames[e.index];
            if (fr.rect == rects[i]) continue;
            fr.rect = rects[i];
            win::move_window(fr.panel, fr.rect);
        }
    }
    win::invalidate(w);
}

// Reached from a control's `OnPosRectChange`; indexes past the page are ignored.
void Host::Impl::resize_control(std::size_t index, const gfx::Rect& rect) {
    if (index >= controls.size()) return;
    Control& c = controls[index];
    c.size = {std::clamp(rect.width(), 0, kMaxExtent), std::clamp(rect.height(), 0, kMaxExtent)};
    // The control is answered with SetObjectRects even when its place stays the same.
    c.rect = {};
    relayout();
}

Host::Impl::Control* Host::Impl::find_control(const std::string& id) { return find_named(controls, id); }

Host::Impl::Frame* Host::Impl::find_frame(const std::string& name) { return find_named(frames, name); }

// Matches by window handle, for the panel being painted.
Host::Impl::Frame* Host::Impl::frame_of_panel(win::Handle panel) {
    for (Frame& f : frames) {
        if (f.panel == panel) return &f;
    }
    return nullptr;
}

// May be called from any thread through `Browser`. The URL is resolved against the current
// location, queued with the current generation, and the window thread is woken to carry it out.
void Host::Impl::navigate(const std::string& url, const std::string& target) {
    std::string resolved = resolve_url(location_copy(), url);
    if (options.print_navigations) {
        output->line("navigate " + resolved + (target.empty() ? "" : " target=" + target));
    }
    {
        std::lock_guard lock(nav_mutex);
        if (navigations.size() >= kMaxNavigationsQueued) {
            output->problem("too many navigations waiting; " + resolved + " is dropped");
            return;
        }
        navigations.push_back({std::move(resolved), target, generation.load()});
    }
    // Posted outside the lock; with no window yet the post fails and the entry waits for the next
    // wake-up.
    win::post_message(window.load(), Host::kMsgNavigate);
}

// Each entry is popped under the lock and carried out without it, so a control navigating during
// the load can queue more.
void Host::Impl::process_navigations() {
    while (true) {
        Navigation n;
        {
            std::lock_guard lock(nav_mutex);
            if (navigations.empty()) return;
            n = std::move(navigations.front());
            navigations.pop_front();
        }
        // Example: page 1 queues two loads; the first makes generation 2, so the second, still
        // tagged 1, is dropped.
        if (n.generation != generation) continue;  // asked by a page that is gone
        if (is_whole_page_target(n.target)) {
            load(n.url);
        } else {
            frame_navigate(n.url, n.target);
        }
    }
}

// An unknown target gets an ad hoc frame, and the page is laid out again to make room for it.
void Host::Impl::frame_navigate(const std::string& url, const std::string& target) {
    Frame* f = find_frame(target);
    if (!f) {
        add_frame({target, {}, -1, -1}, true);
        relayout();
        // Found again because adding the frame may have moved the vector.
        f = find_frame(target);
    }
    f->text = "Loading " + url;
    win::invalidate(f->panel);
    // The job carries the frame's name and the generation, so the answer finds its panel and stale
    // answers are dropped; a full queue refuses it.
    if (!fetcher->push({url, f->name, generation})) {
        output->problem("too many frame fetches waiting; " + url + " is dropped");
        return;
    }
    ++frames_pending;
}

// Each answer lowers the pending count, even a stale one or one for a frame no longer there.
void Host::Impl::process_frame_answers() {
    for (FetchQueue::Answer& a : fetcher->take()) {
        --frames_pending;
        if (a.job.generation != generation) continue;
        Frame* f = find_frame(a.job.frame);
        if (!f) continue;
        const FetchResult& r = a.result;
        std::string text;
        if (r.error != 0) {
            text = "error " + std::to_string(r.error) + ": " + r.message;
        } else {
            // The body's text, capped at `kMaxFrameText`; an empty one shows the HTTP status
            // instead.
            text = page_text(r.body, kMaxFrameText);
            if (text.empty()) text = "HTTP " + std::to_string(r.status);
        }
        f->text = text;
        win::invalidate(f->panel);
        output->line("[" + f->name + "] " + text);
    }
}

bool Host::Impl::pending() const {
    std::lock_guard lock(nav_mutex);
    return !navigations.empty() || frames_pending.load() > 0;
}

// Sends the stop command to every live control that takes commands; the local reference keeps each
// control alive while it runs.
void Host::Impl::stop() {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        ComPtr<com::IUnknown> unknown = controls[i].unknown;
        if (!unknown) continue;
        if (auto target = unknown.as<com::IOleCommandTarget>()) {
            target->Exec(nullptr, com::OLECMDID_STOP, 0, nullptr, nullptr);
        }
    }
    trace::write("camhost: stop\n");
}

// The control's pages in the property frame, made through their registration records. The frame
// runs its own loop: the page may be navigated away meanwhile, so nothing of `controls` is held
// across it but the control itself.
bool Host::Impl::show_properties(const std::string& id,
                                 const std::function<void(com::PropertyFrame&)>& on_shown) {
    // Only one property frame at a time; a second request returns false.
    if (properties_open) return false;
    Control* c = find_control(id);
    if (!c || !c->unknown) {
        output->problem("no control \"" + id + "\" to show the properties of");
        return false;
    }
    // Copied because `c` points into `controls`, which may change while the frame runs.
    const std::string name = c->name;
    com::CAUUID pages;
    auto specify = c->unknown.as<com::ISpecifyPropertyPages>();
    if (!specify || com::failed(specify->GetPages(&pages)) || pages.elems.empty()) {
        output->problem(name + " has no property pages");
        return false;
    }
    com::PropertyFrameParams params;
    params.owner = window.load();
    params.caption = name;
    params.objects = {c->unknown};
    params.pages = std::move(pages.elems);
    params.create_page = com::page_factory(loader);
    // Runs inside `show`, while `name` and `on_shown` are still alive; it records the window for
    // snapshots and prints the page titles.
    params.on_shown = [&](com::PropertyFrame& frame) {
        properties_window = frame.window();
        std::string line = "properties " + name + ":";
        for (std::size_t i = 0; i < frame.page_count(); ++i) line += (i ? ", " : " ") + frame.page_title(i);
        output->line(line);
        if (on_shown) on_shown(frame);
    };
    // Set around the modal frame, so a nested request such as Alt+Enter is refused while it is
    // open.
    properties_open = true;
    const HRESULT hr = com::PropertyFrame::show(params);
    properties_open = false;
    properties_window = 0;
    if (com::failed(hr)) {
        output->problem(name + ": the property pages cannot be shown: " + describe_hresult(hr));
        return false;
    }
    return true;
}

// Alt+Enter: the control whose window holds the focus, else the first one that has pages.
void Host::Impl::properties_for(win::Handle focus) {
    std::string first;
    for (const Control& c : controls) {
        if (!c.unknown || !c.unknown.as<com::ISpecifyPropertyPages>()) continue;
        if (first.empty()) first = c.name;
        // The control's own window, if it has one, is compared with the focused window.
        com::WindowHandle own = 0;
        auto in_place = c.unknown.as<com::IOleInPlaceObject>();
        if (!in_place || com::failed(in_place->GetWindow(&own)) || !own) continue;
        if (win::is_within(own, focus)) {
            show_properties(c.name, {});
            return;
        }
    }
    if (!first.empty()) show_properties(first, {});
}

// ---- Host --------------------------------------------------------------------------------------

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Host::~Host() = default;

// A path or URL argument is turned into a URL first.
bool Host::open(const std::string& url_or_path) { return impl_->load(url_from_argument(url_or_path)); }

void Host::navigate(const std::string& url, const std::string& target) { impl_->navigate(url, target); }

void Host::stop() { impl_->stop(); }

bool Host::show_properties(const std::string& id, const std::function<void(com::PropertyFrame&)>& on_shown) {
    return impl_->show_properties(id, on_shown);
}

// Sets one timer per requested action, then pumps messages until quit or until the window goes.
// Returns 0 at once when no page window exists.
int Host::run(const RunOptions& options) {
    win::Handle w = impl_->window.load();
    if (!w) return 0;
    impl_->run_options = options;
    // Seconds to milliseconds, kept within 1 … 4·10⁹: 2.5 gives 2500 and 0 gives 1.
    auto ms = [](double seconds) { return unsigned(std::clamp(seconds * 1000.0, 1.0, 4.0e9)); };
    if (options.run_for) win::set_timer(w, kTimerEnd, ms(*options.run_for));
    if (options.interrupted) win::set_timer(w, kTimerPoll, 100);
    for (std::size_t i = 0; i < options.snapshots.size(); ++i) {
        win::set_timer(w, kTimerSnapshot + i, ms(options.snapshots[i].first));
    }
    for (std::size_t i = 0; i < options.stop_at.size(); ++i) win::set_timer(w, kTimerStop + i, ms(options.stop_at[i]));
    for (std::size_t i = 0; i < options.clicks.size(); ++i) {
        win::set_timer(w, kTimerClick + i, ms(options.clicks[i].seconds));
    }
    // Posted so the property frame opens inside the loop.
    if (options.properties) win::post_message(w, kMsgProperties);
    impl_->running = true;
    win::Message m;
    while (win::get_message(m)) {
        // Alt+Enter anywhere in the window opens property pages and is not dispatched; the loop
        // ends if the window went away meanwhile.
        if (m.id == win::WM_KEYDOWN && int(m.wparam) == win::VK_RETURN && win::get_key_state(win::VK_MENU) &&
            win::get_top_level(m.window) == w) {
            impl_->properties_for(m.window);
            if (!win::is_window(w)) break;
            continue;
        }
        // Escape reaches the focused control's window; the browser sees it first.
        if (m.id == win::WM_KEYDOWN && int(m.wparam) == win::VK_ESCAPE && m.window != w &&
            win::get_top_level(m.window) == w) {
            impl_->stop();
        }
        win::dispatch_message(m);
        if (!win::is_window(w)) break;
    }
    impl_->running = false;
    // The timers are killed only if the window still exists.
    if (win::is_window(w)) {
        win::kill_timer(w, kTimerEnd);
        win::kill_timer(w, kTimerPoll);
        for (std::size_t i = 0; i < options.snapshots.size(); ++i) win::kill_timer(w, kTimerSnapshot + i);
        for (std::size_t i = 0; i < options.stop_at.size(); ++i) win::kill_timer(w, kTimerStop + i);
        for (std::size_t i = 0; i < options.clicks.size(); ++i) win::kill_timer(w, kTimerClick + i);
    }
    return 0;
}

// Pumps messages until no navigation or frame fetch is pending, or the timeout passes; the result
// is `run_until`'s.
bool Host::settle(std::chrono::milliseconds timeout) {
    return win::run_until([this] { return !impl_->pending(); }, timeout);
}

win::Handle Host::window() const { return impl_->window.load(); }

const std::string& Host::location() const { return impl_->location; }

const Page& Host::page() const { return impl_->page; }

// A copy of each control's state at this moment.
std::vector<ControlState> Host::controls() const {
    std::vector<ControlState> out;
    for (const Impl::Control& c : impl_->controls) {
        out.push_back({c.name, c.element.classid, bool(c.unknown), c.active, c.error, c.problem, c.rect});
    }
    return out;
}

// Null for an unknown id or a placeholder.
com::ComPtr<com::IUnknown> Host::control(const std::string& id) const {
    Impl::Control* c = impl_->find_control(id);
    return c ? c->unknown : nullptr;
}

std::vector<std::string> Host::frame_names() const {
    std::vector<std::string> out;
    for (const Impl::Frame& f : impl_->frames) out.push_back(f.name);
    return out;
}

// Empty when there is no frame of that name, found exactly or ignoring case.
std::optional<std::string> Host::frame_text(const std::string& name) const {
    Impl::Frame* f = impl_->find_frame(name);
    if (!f) return std::nullopt;
    return f->text;
}

// An empty rect when there is no such frame.
gfx::Rect Host::frame_rect(const std::string& name) const {
    Impl::Frame* f = impl_->find_frame(name);
    return f ? f->rect : gfx::Rect{};
}

// Bumped on each successful load.
uint64_t Host::pages_loaded() const { return impl_->generation; }

// The code as 8 upper-case hex digits, followed by a short text in parentheses when it is one of
// the known codes; other codes get the hex alone.
std::string describe_hresult(HRESULT hr) {
    static const struct {
        HRESULT hr;
        const char* text;
    } kKnown[] = {
        {com::E_NOTIMPL, "not implemented"},
        {com::E_NOINTERFACE, "no such interface"},
        {com::E_POINTER, "null pointer"},
        {com::E_FAIL, "failed"},
        {com::E_INVALIDARG, "invalid argument"},
        {com::E_ACCESSDENIED, "access denied"},
        {com::E_OUTOFMEMORY, "out of memory"},
        {com::CLASS_E_CLASSNOTAVAILABLE, "class not available"},
        {com::REGDB_E_CLASSNOTREG, "class not registered"},
        {com::CO_E_DLLNOTFOUND, "library not found"},
        {com::CO_E_ERRORINDLL, "error in library"},
        {com::SELFREG_E_CLASS, "registration failed"},
        {com::DISP_E_UNKNOWNNAME, "unknown name"},
        {com::DISP_E_MEMBERNOTFOUND, "member not found"},
        {com::DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
        {com::DISP_E_TYPEMISMATCH, "type mismatch"},
        {com::DISP_E_OVERFLOW, "out of range"},
    };
    char hex[16];
    // "0x", 8 digits and the terminator fit in the 16-byte buffer.
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, uint32_t(hr));
    for (const auto& k : kKnown) {
        if (k.hr == hr) return std::string(hex) + " (" + k.text + ")";
    }
    return hex;
}

}  // namespace cam::host

#pragma once
// The host at run time: one window that shows a page's controls, the sites through which they
// reach the browser, and the browser itself.
//
// Loading a page (open(), or a navigation of the whole page): the page is read, then for each
// element in document order
//   OBJECT  the class is created through its registration records (class id or ProgID), given its
//           site, loaded from a property bag of the PARAMs (InitNew without PARAMs), told its size
//           (the page's width and height, else its own extent), connected to an event sink and
//           activated in place in the window at the next place of the page's flow;
//   IFRAME  a panel headed with the frame's name is placed (and its src fetched into it);
//   SCRIPT  the simple statements run against the controls made so far (script.h).
// A control that cannot be made is reported and its place is shown as a grey box with the reason.
//
// The browser (top window, location URL, Navigate) answers the controls. Navigate with the target
// "_self", "_top", "_parent" (any case) or none replaces the page: the old controls are torn down
// in document order (events disconnected, deactivated, closed, site taken away, released); any
// other target names a frame: the URL is fetched on the fetch thread and its text shown in that
// frame's panel (made at the end of the page when the page has no such frame). Navigations run
// from the window's loop, never inside the control's call.
//
// Output: each event a control fires is one line "id.EventName(arg, ...)"; each frame answer is
// one line "[frame] text"; with print_navigations each navigation asked for is one line
// "navigate URL" or "navigate URL target=FRAME"; a property frame shown is one line
// "properties id: Page title, ...". Problems (unregistered classes, unreadable pages,
// the page's own faults) go to the diagnostics; skipped script statements to the trace channel.
//
// All calls on the thread that owns the window (the one that made the Host), except navigate().
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/options.h"
#include "host/page.h"
#include "platform/com/com.h"
#include "platform/gfx/geometry.h"
#include "platform/window/window.h"

namespace cam::host {

struct HostOptions {
    bool headless = true;           // credentials from the options and ~/.netrc, not a dialog
    bool print_navigations = false;
    bool insecure = false;          // accept unverified server certificates for pages and frames
    std::optional<std::string> user;  // answers the credentials prompt
    std::string password;
    bool use_netrc = true;
    std::string netrc_path;         // empty: ~/.netrc
    bool install_credentials_ui = true;  // become the HTTP client's credentials prompt
    int fetch_timeout_ms = 30000;
    // Where output lines and diagnostics go (one line per call, no line feed); defaults: stdout,
    // and stderr with "camhost: " in front.
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> diagnostics;
    // The class registrations to use; default: the user's settings store.
    std::optional<com::ClassRegistry> registry;
};

// What became of one OBJECT of the page.
struct ControlState {
    std::string id;
    std::string classid;
    bool created = false;
    bool active = false;    // activated in place
    com::HRESULT error = com::S_OK;
    std::string problem;    // why it was not created
    gfx::Rect rect;         // in the window
};

struct RunOptions {
    std::optional<double> run_for;             // seconds; none: until the window closes
    std::vector<std::pair<double, std::string>> snapshots;  // seconds, PNG path
    std::vector<double> stop_at;               // seconds: send the stop command then
    std::vector<TimedClick> clicks;            // left clicks, as the mouse would give them
    const std::atomic<bool>* interrupted = nullptr;  // polled every 100 ms; ends the run
    std::optional<std::string> properties;     // the control whose property pages open once the loop runs
};

class Host {
public:
    static constexpr uint32_t kMsgNavigate = win::WM_USER + 0x42;
    static constexpr uint32_t kMsgFrameAnswer = win::WM_USER + 0x43;
    static constexpr uint32_t kMsgProperties = win::WM_USER + 0x44;

    explicit Host(HostOptions options = {});
    // Tears the page down, closes the window and joins the fetch thread.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads a page (a URL, or a file path) in place of the current one, making the window first.
    // False when the page cannot be read; the page shown before stays.
    bool open(const std::string& url_or_path);
    // As a control's Navigate: relative URLs are resolved against the page. Any thread.
    void navigate(const std::string& url, const std::string& target);
    // The browser's stop command (command 23) to every control, in document order.
    void stop();
    // Opens the property frame over the window for the control with this id (compared as
    // control() does) and returns once the user closed it; prints "properties ID: Title, ..."
    // when it is shown, then calls on_shown. A snapshot taken meanwhile shows the frame. False
    // (with a diagnostic) when there is no such control, it has no pages or the frame cannot be
    // shown.
    bool show_properties(const std::string& id, const std::function<void(com::PropertyFrame&)>& on_shown = {});
    // Runs the window's loop: Escape anywhere in the window sends the stop command; Alt+Enter opens
    // the property pages of the control that has the focus (else of the first one that has
    // pages). Returns 0.
    int run(const RunOptions& options);
    // Pumps the window's messages until no navigation or frame fetch is pending, or the timeout
    // passes; returns whether everything settled.
    bool settle(std::chrono::milliseconds timeout);

    win::Handle window() const;
    const std::string& location() const;  // the page's URL ("" before the first page)
    const Page& page() const;
    std::vector<ControlState> controls() const;
    // The control with this id (compared exactly, else ignoring case); null when there is none.
    com::ComPtr<com::IUnknown> control(const std::string& id) const;
    std::vector<std::string> frame_names() const;
    // The text a frame panel shows; nullopt when there is no such panel.
    std::optional<std::string> frame_text(const std::string& name) const;
    gfx::Rect frame_rect(const std::string& name) const;
    uint64_t pages_loaded() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "0x80040154 (class not registered)" and the like.
std::string describe_hresult(com::HRESULT hr);

}  // namespace cam::host

/*
 * Hosts the player control the way a page would and records what it is asked to do. SetUp switches
 * windowing to a headless backend, installs a manual clock so that timers advance only on tick(),
 * swaps the session's parts maker for one that builds recording objects sharing the single Parts
 * record, and creates a page window with its site. load() then follows the host's order: create
 * the control, set its site, advise an event sink, load the PARAMs, and optionally activate it in
 * place. call, put and get_text reach members by name through IDispatch. TearDown releases the
 * control before restoring the parts maker and shutting windowing down.
 */
#pragma once
// The player control hosted the way a page hosts it (site, browser, event sink, PARAMs, in-place
// activation into a headless window on a manual clock), with a session whose engine, microphone
// sender, zoom controller and probe are fakes that record what they are asked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/tests/fixture.h"
#include "platform/window/window.h"
#include "player/player_ctrl.h"

namespace cam::player::test {

using namespace std::chrono_literals;
using com::ComPtr;
using com::Variant;
using Params = std::vector<std::pair<std::string, std::string>>;

// What the fakes were asked, in order ("Play", "SetVolume -5", "Zoom 120 120 0", "Talk 1" ...),
// and how the engine answers.
struct Parts {
    // Each entry records one request in the order received, as "Name" or "Name arg...". The tests
    // search it with called().
    std::vector<std::string> calls;
    // State code returned by GetState. Play moves 2 or 4 to 3, Pause moves 3 to 4, Stop sets 2,
    // and Close sets 1. The tests treat 3 as playing and 4 as paused, so starting at 2 lets the
    // first Play succeed.
    uint32_t state = 2;        // GetState
    // Value reported by GetZoom. ZoomIn raises it and caps it at 1000.
    int zoom = 100;            // GetZoom
    int center_x = 50, center_y = 50;
    // Size that GetVideoSize reports for the stream.
    int video_w = 320, video_h = 240;
    // Set whenever the factory builds an engine. A test clears it to see whether a later Play
    // builds a new one.
    bool engine_made = false;
    void log(std::string s) { calls.push_back(std::move(s)); }
    // Exact whole-string match against the recorded calls, so "Close" does not match "Close 1".
    bool called(const std::string& s) const {
        for (const auto& c : calls)
            if (c == s) return true;
        return false;
    }
};

// Engine that logs its calls and keeps its state in Parts, so the test can read and set what the
// control sees.
class FakeEngine final : public SessionEngine {
public:
    explicit FakeEngine(Parts& p) : p_(p) {}
    // Init and OpenUrl always succeed, so a session can always reach the point of asking to play.
    bool Init(win::Handle) override { return true; }
    bool OpenUrl(const char*, int, win::Handle) override { return true; }
    // Play only when ready or paused, Pause only while playing, as the engine does.
    bool Play() override {
        // The call is logged before the state check, so refused calls are recorded as well.
        p_.log("Play");
        if (p_.state != 2 && p_.state != 4) return false;
        p_.state = 3;
        return true;
    }
    bool Pause() override {
        p_.log("Pause");
        if (p_.state != 3) return false;
        p_.state = 4;
        return true;
    }
    // The comma operator logs the call, resets the state to 2, and returns true.
    bool Stop() override { return p_.log("Stop"), p_.state = 2, true; }
    bool Close() override { return p_.log("Close"), p_.state = 1, true; }
    uint32_t GetState() override { return p_.state; }
    // A fixed buffer position, so nothing that reads it depends on timing.
    uint32_t GetBufferPos() override { return 40; }
    void SetVolume(int level) override { p_.log("SetVolume " + std::to_string(level)); }
    void SetMute(int flag) override { p_.log("SetMute " + std::to_string(flag)); }
    int DisplayCurrentFrame() override { return 0; }
    // Example: with zoom at 950, ZoomIn(120) leaves 1000, not 1070.
    void ZoomIn(int step) override {
        p_.log("ZoomIn " + std::to_string(step));
        p_.zoom = std::min(1000, p_.zoom + step);
    }
    void ZoomOut(int step) override {
        p_.log("ZoomOut " + std::to_string(step));
        p_.zoom = std::max(100, p_.zoom + step);
    }
    void ShowZoomText(int flag) override { p_.log("ShowZoomText " + std::to_string(flag)); }
    // Always succeeds and reports the centre held in Parts.
    bool GetZoomCenter(int* x, int* y) override { return *x = p_.center_x, *y = p_.center_y, true; }
    bool GetZoom(int* value) override { return *value = p_.zoom, true; }
    void SetZoomCenter(int x, int y) override { p_.log("SetZoomCenter " + std::to_string(x) + " " + std::to_string(y)); }
    bool GetVideoSize(int* w, int* h) override { return *w = p_.video_w, *h = p_.video_h, true; }
    void SetCredentials(const char*, const char*) override {}
    void SetProxyAddress(const void*, std::size_t) override {}

private:
    Parts& p_;
};

// Microphone sender that only records each Talk request and always returns 0.
class FakeMic final : public MicSender {
public:
    explicit FakeMic(Parts& p) : p_(p) {}
    void SetUser(const char*) override {}
    void SetPassword(const char*) override {}
    int Talk(int on) override { return p_.log("Talk " + std::to_string(on)), 0; }

private:
    Parts& p_;
};

// Zoom sender that records speed, direction and stop as "Zoom s d t" and returns 0.
class FakeZoom final : public ZoomSender {
public:
    explicit FakeZoom(Parts& p) : p_(p) {}
    int SetUrl(const char*, std::size_t) override { return 0; }
    int Zoom(int speed, int direction, int stop) override {
        p_.log("Zoom " + std::to_string(speed) + " " + std::to_string(direction) + " " + std::to_string(stop));
        return 0;
    }

private:
    Parts& p_;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        // Timers run from this clock, so a timer fires only when tick() advances it.
        win::set_clock(&clock_);
        // The previous maker is kept so that TearDown can restore it. Every part made shares
        // parts_.
        previous_ = set_parts_maker([this] {
            SessionFactory f;
            f.engine = [this]() -> std::unique_ptr<SessionEngine> {
                parts_.engine_made = true;
                return std::make_unique<FakeEngine>(parts_);
            };
            f.mic = [this](const MicSenderArgs&) -> std::unique_ptr<MicSender> {
                return std::make_unique<FakeMic>(parts_);
            };
            f.zoom = [this](int, int, int, int) -> std::unique_ptr<ZoomSender> {
                return std::make_unique<FakeZoom>(parts_);
            };
            // The probe answers at once with relation 0 and user "user", and reports success.
            f.probe = [](const std::string&, win::Handle, const std::atomic<bool>&, ProbeResult& out) {
                out.relation = 0;
                out.user = "user";
                return true;
            };
            // A 1 ms poll and a sleep that does nothing keep the probe's waits from slowing the
            // tests.
            f.probe_poll_ms = 1;
            f.sleep = [](int) {};
            return f;
        });
        win::WindowSpec page;
        page.rect = {0, 0, 800, 700};
        page.text = "page";
        page_ = win::create_window(page);
        ASSERT_NE(page_, 0u);
        // Fills browser_ and site_ with a browser and a site bound to the page window.
        com::test::make_page_site(page_, browser_, site_);
    }
    void TearDown() override {
        // The control is released while its parts maker and windowing are still installed, because
        // closing it can still reach both.
        release();
        set_parts_maker(previous_);
        win::set_clock(nullptr);
        win::shutdown();
    }

    // Made through the class factory, as a host makes it.
    static ComPtr<com::IUnknown> create() { return com::test::create_through_factory(flowlink_classes(), kAPlayerClsid); }
    // Adds each name-value pair in the order given.
    static ComPtr<com::PropertyBag> bag(const Params& params) {
        auto b = com::make_object<com::PropertyBag>();
        for (const auto& [name, value] : params) b->add(name, value);
        return b;
    }

    // The host's order: site, events, PARAMs; then activation at the page's place when asked.
    void load(const Params& params, bool activate = true, gfx::Rect place = {10, 10, 330, 300}) {
        // Each load replaces control_, so a test that loads twice drops the first control.
        control_ = create();
        ASSERT_TRUE(control_);
        ole_ = control_.as<com::IOleObject>();
        disp_ = control_.as<com::IDispatch>();
        ASSERT_TRUE(ole_ && disp_);
        // The site's rectangle is set before SetClientSite, so the control sees the placement from
        // the moment it is sited.
        site_->rect = place;
        ASSERT_EQ(ole_->SetClientSite(site_.get()), com::S_OK);
        // Events reach events_ tagged 0. Advising before Load and activation lets the sink hear
        // every event fired from initialisation on.
        sink_ = com::make_object<com::test::Sink>(kIAPlayerEventsIid, &events_, 0);
        ComPtr<com::IConnectionPoint> point;
        ASSERT_EQ(control_.as<com::IConnectionPointContainer>()->FindConnectionPoint(kIAPlayerEventsIid, &point),
                  com::S_OK);
        ASSERT_EQ(point->Advise(sink_->unknown(), &cookie_), com::S_OK);
        ASSERT_EQ(control_.as<com::IPersistPropertyBag>()->Load(bag(params).get()), com::S_OK);
        if (activate) {
            ASSERT_EQ(ole_->DoVerb(com::OLEIVERB_INPLACEACTIVATE, site_.get(), page_, place), com::S_OK);
            com::WindowHandle own = 0;
            // The control's window becomes dialog_, which item() and the tests' messages target.
            // It stays 0 when the control is not activated.
            ASSERT_EQ(control_.as<com::IOleInPlaceObject>()->GetWindow(&own), com::S_OK);
            dialog_ = own;
        }
    }
    void release() {
        // Close without saving, then detach the site. Because ole_ is then nulled, a second
        // release from TearDown does nothing.
        if (ole_) {
            ole_->Close(com::OLECLOSE_NOSAVE);
            ole_->SetClientSite(nullptr);
        }
        ole_ = nullptr;
        disp_ = nullptr;
        control_ = nullptr;
        dialog_ = 0;
    }

    // Calls a member by name: a method (or get) with the arguments, or a put of one value.
    com::HRESULT call(std::u16string_view name, std::vector<Variant> args = {}, Variant* result = nullptr) {
        // Asking for both method and get lets one helper call methods and read properties.
        return com::invoke_by_name(disp_.get(), name, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, args, result);
    }
    com::HRESULT put(std::u16string_view name, Variant value) {
        // A put carries exactly one argument.
        const Variant args[] = {std::move(value)};
        return com::invoke_by_name(disp_.get(), name, com::DISPATCH_PROPERTYPUT, args, nullptr);
    }
    // A failed read fails the test but still returns the text of the empty result.
    std::string get_text(std::u16string_view name) {
        Variant v;
        EXPECT_EQ(call(name, {}, &v), com::S_OK) << com::to_utf8(name);
        return v.to_utf8();
    }

    // One tick of the dialog's clock, then a moment of real time for the probe's thread.
    void tick() {
        // 100 ms of manual clock per tick, so 300 ticks cover 30 s of timer time.
        clock_.advance(100ms);
        win::pump_pending();
        // Real time, so the probe's own thread can make progress between ticks.
        std::this_thread::sleep_for(2ms);
    }
    bool tick_until(const std::function<bool()>& done, int max_ticks = 300) {
        for (int i = 0; i < max_ticks; ++i) {
            // The condition is checked before each tick and once more after the last. A condition
            // that is already true returns without ticking.
            if (done()) return true;
            tick();
        }
        return done();
    }
    // Play on an RTP-over-HTTP entry until the fake engine reports playing and the widgets show.
    void start_playing() {
        // The HTTP entry that start_playing uses to reach the camera.
        ASSERT_EQ(call(u"SetHttpUrl", {Variant(u"http://127.0.0.1:9/nphMpeg4/g726-640x480")}), com::S_OK);
        ASSERT_EQ(call(u"Play"), com::S_OK);
        // The speaker becoming visible means the widgets are showing.
        ASSERT_TRUE(tick_until([&] { return win::is_window_visible(item(kIdSpeaker)); }));
        win::send_message(dialog_, EMP_WM_API_SUCCESS, 1);  // streams selected: the engine is asked to play
        // The engine must now be in state 3, playing.
        ASSERT_EQ(parts_.state, 3u);
    }

    win::Handle item(int id) const { return win::find_child(dialog_, id); }
    // Collects the events with this dispatch id, whichever sink tag they carry.
    std::vector<com::test::Call> fired(com::DispId id) const {
        std::vector<com::test::Call> out;
        for (const auto& [tag, c] : events_)
            if (c.id == id) out.push_back(c);
        return out;
    }

    win::ManualClock clock_;
    PartsMaker previous_;
    Parts parts_;
    win::Handle page_ = 0;
    win::Handle dialog_ = 0;
    com::test::TempConfig config_;
    ComPtr<com::test::Browser> browser_;
    ComPtr<com::test::Site> site_;
    ComPtr<com::IUnknown> control_;
    ComPtr<com::IOleObject> ole_;
    ComPtr<com::IDispatch> disp_;
    ComPtr<com::test::Sink> sink_;
    uint32_t cookie_ = 0;
    // Events heard by the sink from load(), each paired with that sink's tag (0).
    std::vector<std::pair<int, com::test::Call>> events_;
};

}  // namespace cam::player::test

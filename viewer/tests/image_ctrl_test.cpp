// The Viewlink control as a page hosts it: made through its class factory, given its site and
// PARAMs, activated into a headless window, and run against the camera simulator. The window
// loop runs on a manual clock (one 16 ms step at a time) while the network runs in real time.
#include "viewer/image_ctrl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/tests/fixture.h"
#include "platform/gfx/gfx.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"
#include "sim/sim.h"
#include "viewer/display.h"
#include "viewer/prop_page.h"
#include "viewer/stream_session.h"
#include "viewer/tests/wav_file.h"

namespace cam::viewer {
namespace {

using namespace std::chrono_literals;
using com::ComPtr;
using com::Variant;
using Params = std::vector<std::pair<std::string, std::string>>;

// Used by picture_shown for the black box behind the simulator's picture number: all three
// channels must be below 60.
bool dark(gfx::Color c) { return gfx::red(c) < 60 && gfx::green(c) < 60 && gfx::blue(c) < 60; }
// One of the test pattern's colour bars: every channel near 16 or near 235.
bool bar_colour(gfx::Color c) {
    // A channel counts as a bar extreme when below 70 or above 190, leaving room for JPEG error
    // around 16 and 235; a mid grey of 128 fails, (235, 235, 16) passes.
    auto extreme = [](uint8_t v) { return v < 70 || v > 190; };
    return extreme(gfx::red(c)) && extreme(gfx::green(c)) && extreme(gfx::blue(c));
}
// The colour bars crossed along row y: runs of at least four pixels of one bar colour.
int bars_across(const gfx::Surface& s, int y) {
    // `last` starts at -1, a code no pixel can have, so the first pixel always starts a fresh run
    // of one.
    int runs = 0, length = 0, last = -1;
    for (int x = 0; x < s.width(); ++x) {
        const gfx::Color c = s.pixel(x, y);
        // Each pixel is reduced to a 3-bit code by thresholding its channels at 128 (red 4, green
        // 2, blue 1); for example (235, 16, 235) gives 5 and white gives 7.
        const int code = (gfx::red(c) > 128) * 4 + (gfx::green(c) > 128) * 2 + (gfx::blue(c) > 128);
        length = code == last ? length + 1 : 1;
        last = code;
        // A run is counted once, at the moment it reaches four pixels, so a long bar is not
        // counted again and a blurred edge of one to three pixels between bars not at all; eight
        // 40-pixel bars across a row count eight.
        if (length == 4) ++runs;
    }
    return runs;
}
// The zoom caption's text colour: strong red with little green or blue, which neither the bars'
// extremes near 235 in all of red, green and blue nor the dark box match.
bool caption_red(gfx::Color c) { return gfx::red(c) > 200 && gfx::green(c) < 80 && gfx::blue(c) < 80; }

// Each test gets a headless window system on a manual clock, a 700 x 520 page window with a page
// site and browser, and optionally a camera simulator; the control itself is made by load() or
// create().
class ViewlinkTest : public ::testing::Test {
protected:
    // The clock is installed before any window exists; the session's step pause is shortened to 5
    // here and put back to 100 in TearDown.
    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        win::set_clock(&clock_);
        StreamSession::set_step_pause_for_tests(5);
        win::WindowSpec page;
        page.rect = {0, 0, 700, 520};
        page.text = "page";
        page_ = win::create_window(page);
        ASSERT_NE(page_, 0u);
        // Fills browser_ and site_, which load() later points at the camera and hands to the
        // control.
        com::test::make_page_site(page_, browser_, site_);
    }
    // The control is closed before the simulator is destroyed, and every global the tests touch
    // (step pause, double-click time, clock, sound driver) is put back so the next test starts
    // from the defaults.
    void TearDown() override {
        release();
        camera_.reset();
        StreamSession::set_step_pause_for_tests(100);
        win::set_double_click_time(500);
        win::set_clock(nullptr);
        win::shutdown();
        sound::set_driver(nullptr);
    }

    // Replaces any earlier simulator, destroying it; a failed start is recorded as a test failure
    // with the simulator's error text and returns false so callers can stop with ASSERT_TRUE.
    bool start_camera(sim::Options options = {}) {
        camera_ = std::make_unique<sim::Simulator>(std::move(options));
        std::string error;
        const bool ok = camera_->start(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // Made through the class factory, as a host makes it.
    ComPtr<com::IUnknown> create() { return com::test::create_through_factory(viewlink_classes(), kImageCtrlClsid); }

    // The host's order: site, events, PARAMs, then activation at the page's place for it.
    void load(const Params& params, const std::string& page_path = "/ImageViewer?Resolution=320x240",
              gfx::Rect place = {10, 10, 330, 250}) {
        // A fresh control per call: the earlier one, if any, is dropped with the reassignment, so
        // a loop of cases calls release() between loads.
        control_ = create();
        ASSERT_TRUE(control_);
        ole_ = control_.as<com::IOleObject>();
        ASSERT_TRUE(ole_);
        // The control reads the camera's address from the browser's location; without a camera the
        // location is still given the page path, on loopback port 9.
        browser_->location = camera_ ? camera_->url(page_path) : "http://127.0.0.1:9/" + page_path;
        site_->rect = place;
        ASSERT_EQ(ole_->SetClientSite(site_.get()), com::S_OK);
        // The sink appends each fired event to events_ with tag 0; it is advised before Load so
        // the ready-state event fired while loading is caught.
        sink_ = com::make_object<com::test::Sink>(kImageEventsIid, &events_, 0);
        ComPtr<com::IConnectionPoint> point;
        ASSERT_EQ(control_.as<com::IConnectionPointContainer>()->FindConnectionPoint(kImageEventsIid, &point),
                  com::S_OK);
        ASSERT_EQ(point->Advise(sink_->unknown(), &cookie_), com::S_OK);
        ASSERT_EQ(control_.as<com::IPersistPropertyBag>()->Load(bag(params).get()), com::S_OK);
        // In-place activation creates the control's own window inside page_; its handle, fetched
        // next, is what pixels() and the injected mouse input target.
        ASSERT_EQ(ole_->DoVerb(com::OLEIVERB_INPLACEACTIVATE, site_.get(), page_, place), com::S_OK);
        com::WindowHandle own = 0;
        ASSERT_EQ(control_.as<com::IOleInPlaceObject>()->GetWindow(&own), com::S_OK);
        window_ = own;
    }
    // Adds the properties in the order given, as a page's PARAM tags would list them.
    static ComPtr<com::PropertyBag> bag(const Params& params) {
        auto b = com::make_object<com::PropertyBag>();
        for (const auto& [name, value] : params) b->add(name, value);
        return b;
    }
    // Closes without saving and detaches the site; with ole_ already null it only clears the
    // pointers, so a test may call it and TearDown call it again.
    void release() {
        if (ole_) {
            ole_->Close(com::OLECLOSE_NOSAVE);
            ole_->SetClientSite(nullptr);
        }
        ole_ = nullptr;
        control_ = nullptr;
        window_ = 0;
    }

    // One 16 ms step of the window's clock, then a moment of real time for the network.
    void step() {
        // Only window time advances by 16 ms; the 1 ms real sleep lets the session's network
        // threads make progress between pumps.
        clock_.advance(16ms);
        win::pump_pending();
        std::this_thread::sleep_for(1ms);
    }
    // `done` is checked before each step and once more after the last, so 8000 steps is about 128
    // s of window time but at least 8 s of real time.
    bool step_until(const std::function<bool()>& done, int max_steps = 8000) {
        for (int i = 0; i < max_steps; ++i) {
            if (done()) return true;
            step();
        }
        return done();
    }
    // With `repaint`, the page is repainted at every step too, as when a window passes over it.
    void steps(int n, bool repaint = false) {
        for (int i = 0; i < n; ++i) {
            // Invalidating the page forces the control to repaint its current picture, so tests
            // can see whether a repaint alone changes anything.
            if (repaint) win::invalidate(page_);
            step();
        }
    }

    // A snapshot of the control's own window, so pixel (0, 0) is the control's top left, not the
    // page's.
    gfx::Surface pixels() const { return win::snapshot(window_); }
    // The camera's picture is on screen: the black box behind the picture number at the top
    // left, and a colour bar further right.
    bool picture_shown() const {
        // The width check comes first so the pixel reads at x = 300 stay inside the surface.
        const gfx::Surface s = pixels();
        return s.width() >= 320 && dark(s.pixel(5, 50)) && bar_colour(s.pixel(300, 150));
    }
    bool caption_shown() const {
        // Looks for any caption-red pixel in the 50 x 20 area at x 20..69, y 20..39, where the
        // zoom caption is drawn.
        const gfx::Surface s = pixels();
        for (int y = 20; y < 40; ++y)
            for (int x = 20; x < 70; ++x)
                if (caption_red(s.pixel(x, y))) return true;
        return false;
    }

    // Only events with exactly one argument are taken, read as a double for the zoom magnification
    // and as a short for the mode.
    std::vector<double> zoom_events() const {
        std::vector<double> out;
        for (const auto& [tag, call] : events_)
            if (call.id == kEventDZoomMagChanged && call.args.size() == 1) out.push_back(call.args[0].r8());
        return out;
    }
    std::vector<int> mode_events() const {
        std::vector<int> out;
        for (const auto& [tag, call] : events_)
            if (call.id == kEventModeChanged && call.args.size() == 1) out.push_back(call.args[0].i2());
        return out;
    }
    // Substring match over the raw bytes of every request the simulator recorded, so
    // "/nphMotionJpeg" counts each stream request once whatever its resolution.
    int count_requests(const std::string& part) const {
        int n = 0;
        for (const auto& r : camera_->requests())
            if (r.bytes.find(part) != std::string::npos) ++n;
        return n;
    }

    // What the status text looks like, drawn by the display on its own.
    static gfx::Surface status_reference(int width, int height, uint32_t bits, int32_t code) {
        // The tests compare the control's window with this surface pixel by pixel, so it is
        // exactly what the control's status paint on white must give for these bits and code.
        gfx::Surface s(width, height, gfx::rgb(255, 255, 255));
        gfx::Painter p(s);
        Display display;
        display.draw_status(p, {0, 0, width, height}, bits, code);
        return s;
    }

    win::ManualClock clock_;
    win::Handle page_ = 0;
    win::Handle window_ = 0;
    std::unique_ptr<sim::Simulator> camera_;
    com::test::TempConfig config_;
    ComPtr<com::test::Browser> browser_;
    ComPtr<com::test::Site> site_;
    ComPtr<com::IUnknown> control_;
    ComPtr<com::IOleObject> ole_;
    ComPtr<com::test::Sink> sink_;
    uint32_t cookie_ = 0;
    // Events in arrival order, as (sink tag, call) pairs; the sink appends here from the control's
    // event firing.
    std::vector<std::pair<int, com::test::Call>> events_;
};

// ---- Loading ----------------------------------------------------------------------------------

TEST_F(ViewlinkTest, DisplaySizeFromThePage) {
    // The control reports its extent in HIMETRIC, so the expected pixel size is compared after
    // converting back.
    struct Case {
        Params params;
        gfx::Size pixels;
    };
    // A zero or negative side drops both sides to 320 x 240, while a side over range drops only
    // that side; _cx and _cy win over ImageWidth, 2540 and 1270 HIMETRIC being 96 x 48 pixels.
    const Case cases[] = {
        {{}, {320, 240}},
        {{{"ImageWidth", "640"}, {"ImageHeight", "480"}}, {640, 480}},
        {{{"ImageWidth", "0"}, {"ImageHeight", "480"}}, {320, 240}},
        {{{"ImageWidth", "160"}, {"ImageHeight", "-120"}}, {320, 240}},
        {{{"ImageWidth", "70000"}, {"ImageHeight", "120"}}, {320, 120}},  // out of range: the default
        {{{"_cx", "2540"}, {"_cy", "1270"}, {"ImageWidth", "640"}}, {96, 48}},
    };
    for (const Case& c : cases) {
        ComPtr<com::IUnknown> made = create();
        ASSERT_EQ(made.as<com::IPersistPropertyBag>()->Load(bag(c.params).get()), com::S_OK);
        gfx::Size extent;
        ASSERT_EQ(made.as<com::IOleObject>()->GetExtent(com::DVASPECT_CONTENT, &extent), com::S_OK);
        EXPECT_EQ(com::pixels_from_himetric(extent.width), c.pixels.width) << ::testing::PrintToString(c.params);
        EXPECT_EQ(com::pixels_from_himetric(extent.height), c.pixels.height) << ::testing::PrintToString(c.params);
    }
}

TEST_F(ViewlinkTest, SavesTheParametersAsItKeptThem) {
    ComPtr<com::IUnknown> made = create();
    auto persist = made.as<com::IPersistPropertyBag>();
    // The saved values show what the control kept: ControlTarget cut to 16 characters, ImageWidth
    // 0 replaced by the 320 x 240 defaults, and maxSpeed 100 not kept without ControlZoom, so 362
    // is saved.
    ASSERT_EQ(persist->Load(bag({{"ImagePath", "?Resolution=640x480"},
                                 {"ControlTarget", "CgiPanTiltWithALongName"},
                                 {"ImageWidth", "0"},
                                 {"maxSpeed", "100"},  // only with ControlZoom
                                 {"Language", "2"}})
                                .get()),
              com::S_OK);
    auto saved = com::make_object<com::PropertyBag>();
    ASSERT_EQ(persist->Save(saved.get(), true, true), com::S_OK);
    // Reads a saved property back as a BSTR and converts it to UTF-8.
    auto text = [&](const char16_t* name) { return com::read_property(saved.get(), name, com::VT_BSTR)->to_utf8(); };
    EXPECT_EQ(text(u"ImagePath"), "?Resolution=640x480");
    EXPECT_EQ(text(u"ControlTarget"), "CgiPanTiltWithAL") << "at most 16 characters";
    EXPECT_EQ(text(u"ImageWidth"), "320");
    EXPECT_EQ(text(u"ImageHeight"), "240");
    EXPECT_EQ(text(u"Language"), "2");
    EXPECT_EQ(text(u"maxSpeed"), "362");
    EXPECT_EQ(text(u"AutoSize"), "-1");
}

TEST_F(ViewlinkTest, ASecondLoadChangesNothingAndStartsNoSecondSession) {
    ASSERT_TRUE(start_camera());
    load({{"ImagePath", "?Resolution=320x240"}});
    // The second Load must be ignored: the extent stays 320 wide even though it asks for 640.
    ASSERT_EQ(control_.as<com::IPersistPropertyBag>()->Load(bag({{"ImageWidth", "640"}}).get()), com::S_OK);
    gfx::Size extent;
    ole_->GetExtent(com::DVASPECT_CONTENT, &extent);
    EXPECT_EQ(com::pixels_from_himetric(extent.width), 320);
    int ready = 0;
    for (const auto& [tag, call] : events_) ready += call.id == kEventReadyStateChange;
    EXPECT_EQ(ready, 1);

    // One SensorCheck and one stream request after 20 more steps show that the second Load started
    // no second session.
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    steps(20);
    EXPECT_EQ(count_requests("Func=SensorCheck"), 1);
    // The stream request line carries the camera's absolute URL on HTTP/1.1.
    EXPECT_EQ(count_requests("GET http://127.0.0.1:" + std::to_string(camera_->port()) +
                             "/nphMotionJpeg?Resolution=320x240 HTTP/1.1"),
              1);
}

TEST_F(ViewlinkTest, DeclaresItsMembersButServesNoneOfThem) {
    ComPtr<com::IUnknown> made = create();
    auto dispatch = made.as<com::IDispatch>();
    ASSERT_TRUE(dispatch);
    com::DispId id = 0;
    // GetIDsOfNames and Invoke on the dispatch interface refuse every name and id, while the type
    // information below still describes them.
    for (const char16_t* name : {u"ImagePath", u"AutoSize", u"ReadyState", u"AboutBox", u"jpegSk"})
        EXPECT_EQ(dispatch->GetIDsOfNames(name, &id), com::DISP_E_UNKNOWNNAME);
    Variant result;
    EXPECT_EQ(dispatch->Invoke(kDispImagePath, com::LOCALE_USER_DEFAULT, com::DISPATCH_PROPERTYGET, {}, &result),
              com::DISP_E_MEMBERNOTFOUND);
    const Variant path = Variant::from_utf8("?Resolution=640x480");
    EXPECT_EQ(dispatch->Invoke(kDispImagePath, com::LOCALE_USER_DEFAULT, com::DISPATCH_PROPERTYPUT, {&path, 1},
                               nullptr),
              com::DISP_E_MEMBERNOTFOUND);

    // The type description still names them, and the events.
    ComPtr<com::ITypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(&info), com::S_OK);
    ComPtr<com::ITypeLib> library;
    // Started at 99 so the check proves GetContainingTypeLib wrote the index 0.
    uint32_t index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(&library, &index), com::S_OK);
    EXPECT_EQ(index, 0u);
    std::string name, doc;
    ASSERT_EQ(library->GetDocumentation(-1, &name, &doc), com::S_OK);
    EXPECT_EQ(name, "IMAGELib");
    EXPECT_EQ(doc, "QV-TRM40 OLE Control module");
    ASSERT_EQ(library->GetDocumentation(2, &name, &doc), com::S_OK);
    EXPECT_EQ(doc, "Network Camera Control");
    ComPtr<com::ITypeInfo> listed;
    EXPECT_EQ(library->GetTypeInfoOfGuid(kImageEventsIid, &listed), com::S_OK);
    // Index 3 is past the library's type descriptions.
    EXPECT_EQ(library->GetTypeInfo(3, &listed), com::TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info->GetIDsOfNames(u"ImagePath", &id), com::S_OK);
    EXPECT_EQ(id, kDispImagePath);
    com::Guid events{};
    ASSERT_EQ(made.as<com::IProvideClassInfo2>()->GetGUID(com::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), com::S_OK);
    EXPECT_EQ(events, kImageEventsIid);
    EXPECT_TRUE(made.as<com::IDispatch>()) << "the dispatch interface's own id";
}

// Both option bits are supported and enabled; a request that clears an enabled bit (mask 1, value
// 0) or asks for an unsupported bit (4) fails, and interfaces other than IDispatch and
// IPersistPropertyBag are refused.
TEST_F(ViewlinkTest, SafeForScriptingAndPageData) {
    ComPtr<com::IUnknown> made = create();
    auto safety = made.as<com::IObjectSafety>();
    ASSERT_TRUE(safety);
    uint32_t supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(com::IDispatch::iid, &supported, &enabled), com::S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, 1, 1), com::S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IPersistPropertyBag::iid, 3, 3), com::S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, 1, 0), com::E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, 4, 4), com::E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IClassFactory::iid, 1, 1), com::E_NOINTERFACE);
}

TEST_F(ViewlinkTest, RegistersFindsLoadsAndUnregistersTheLibrary) {
    // Registers the built library from its build path; the class records, the type library key and
    // the loader below all read back from that registration.
    ASSERT_EQ(com::Loader::register_library(CAM_VIEWLINK_PATH), com::S_OK);
    com::ClassRegistry registry;
    // The library's two classes: the control and its property page.
    const struct {
        const char* progid;
        com::Guid clsid;
        bool control;
    } classes[] = {{kImageCtrlProgId, kImageCtrlClsid, true}, {kImagePropPageProgId, kImagePropPageClsid, false}};
    for (const auto& c : classes) {
        SCOPED_TRACE(c.progid);
        auto record = registry.find(c.progid);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->clsid, c.clsid);
        EXPECT_EQ(record->progid, c.progid);
        EXPECT_EQ(record->threading_model, "Apartment");
        EXPECT_EQ(record->control, c.control);
        EXPECT_EQ(std::filesystem::path(record->library).filename(), "viewlink.so");
    }
    auto found = registry.find(kImageCtrlProgId);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->misc_status, kImageCtrlMiscStatus);
    // The type library's record: its description and file.
    settings::Key lib;
    // The type library is recorded under its key with version 1.0: the default value is its
    // description and subkey 0\linux names the library file, which must match the class record's.
    ASSERT_EQ(registry.store().open_key(com::typelib_key(kImageTypeLib) + "\\1.0", lib), settings::Status::ok);
    std::string text;
    ASSERT_EQ(lib.read_text("", text), settings::Status::ok);
    EXPECT_EQ(text, "QV-TRM40 OLE Control module");
    settings::Key file;
    ASSERT_EQ(lib.open_key("0\\linux", file), settings::Status::ok);
    ASSERT_EQ(file.read_text("", text), settings::Status::ok);
    EXPECT_EQ(text, found->library);
    {
        com::Loader loader;
        ComPtr<com::IDispatch> made;
        ASSERT_EQ(loader.create(kImageCtrlProgId, &made), com::S_OK) << loader.last_error();
        com::DispId id = 0;
        EXPECT_EQ(made->GetIDsOfNames(u"ImagePath", &id), com::DISP_E_UNKNOWNNAME);
        // The last reference is released first, so free_unused finds the library unused and
        // reports one library unloaded.
        made = nullptr;
        EXPECT_EQ(loader.free_unused(), 1u);
    }
    ASSERT_EQ(com::Loader::unregister_library(CAM_VIEWLINK_PATH), com::S_OK);
    // Unregistering removes both class records and the whole type library key.
    for (const auto& c : classes) EXPECT_FALSE(registry.find(c.progid)) << c.progid;
    EXPECT_NE(registry.store().open_key(com::typelib_key(kImageTypeLib), lib), settings::Status::ok);
}

// ---- Painting ---------------------------------------------------------------------------------

TEST_F(ViewlinkTest, ShowsConnectingUntilThePageGivesACameraAddress) {
    // No camera page marker in the page's address: the session cannot start and keeps trying.
    load({{"ImagePath", "?Resolution=320x240"}}, "/index.html");
    // Thirty steps give the session many tries; the zoom event must still have fired only once.
    steps(30);
    EXPECT_EQ(zoom_events(), std::vector<double>{1.0}) << "once, not at every try";
    const gfx::Surface shown = pixels();
    // Bits 0 and code 0 draw the plain connecting status, which the control must show pixel for
    // pixel.
    const gfx::Surface expected = status_reference(320, 240, 0, 0);
    ASSERT_EQ(shown.width(), 320);
    int different = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) different += shown.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(different, 0);
}

TEST_F(ViewlinkTest, ShowsTheErrorCodeWhenTheCameraRefusesTheStream) {
    sim::Options options;
    // Every stream request is answered 503 Service Unavailable, so the session fails on its first
    // stream request.
    options.faults.push_back({sim::FaultKind::Unavailable, "/nphMotionJpeg"});
    ASSERT_TRUE(start_camera(options));
    load({{"ImagePath", "?Resolution=320x240"}});
    // " Error Code(4000 / 503)": the camera's status goes with the bit, not a stale error number.
    const gfx::Surface expected = status_reference(320, 240, 0x4000, 503);
    auto error_shown = [&] {
        const gfx::Surface shown = pixels();
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (shown.pixel(x, y) != expected.pixel(x, y)) return false;
        return true;
    };
    ASSERT_TRUE(step_until(error_shown));
}

TEST_F(ViewlinkTest, PaintsTheCamerasPictureAtTheDisplaySize) {
    ASSERT_TRUE(start_camera());
    // A 640 x 480 stream shown in a 320 x 240 display: the checks below find bars at y 236 out to
    // column 319, so the picture is scaled to fill it.
    load({{"ImagePath", "?Resolution=640x480"}, {"ImageWidth", "320"}, {"ImageHeight", "240"}});
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    const gfx::Surface s = pixels();
    // The picture fills the display: bars along the bottom rows, right to the last column.
    for (int x : {60, 160, 260, 319}) EXPECT_TRUE(bar_colour(s.pixel(x, 236))) << x;
    // And it moves on.
    ASSERT_TRUE(step_until([&] {
        const gfx::Surface now = pixels();
        for (int x = 0; x < 320; ++x)
            if (now.pixel(x, 150) != s.pixel(x, 150)) return true;
        return false;
    }));
}

TEST_F(ViewlinkTest, TheStopCommandFreezesThePicture) {
    ASSERT_TRUE(start_camera());
    load({{"ImagePath", "?Resolution=320x240"}});
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    ASSERT_EQ(control_.as<com::IOleCommandTarget>()->Exec(nullptr, com::OLECMDID_STOP, 0, nullptr, nullptr),
              com::S_OK);
    steps(2);  // a frame already taken may still be painted
    const gfx::Surface frozen = pixels();
    const uint64_t before = camera_->pictures_encoded();
    // The camera keeps encoding four more pictures while the window must not change, so the freeze
    // is on the viewer's side.
    ASSERT_TRUE(step_until([&] { return camera_->pictures_encoded() >= before + 4; }));
    steps(10);
    const gfx::Surface after = pixels();
    int different = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) different += frozen.pixel(x, y) != after.pixel(x, y);
    EXPECT_EQ(different, 0);
    EXPECT_TRUE(picture_shown());
}

// A stream that fails after its pictures shows the error as the first paint would, instead of a
// frozen picture that looks live (with a zoom caption that never goes), and is not started again.
TEST_F(ViewlinkTest, AStreamThatFailsAfterItsPicturesShowsItsError) {
    // after_first_picture is an optional action run once the picture is on screen; bits and code
    // are the status the display must then show.
    struct Case {
        const char* name;
        sim::Options options;
        Params params;
        std::function<void()> after_first_picture;
        uint32_t bits;
        int32_t code;
    };
    auto with = [](std::function<void(sim::Options&)> set) {
        sim::Options o;
        set(o);
        return o;
    };
    const Params zooming{{"ImagePath", "?Resolution=320x240"}, {"DigitalZoom", "Enable"}};
    // A cut stream ends with bit 0x80000 and no code, broken chunk framing with the same bit and
    // EPROTO, and a 503 on the switched stream with 0x4000 and 503.
    const Case cases[] = {
        {"the camera cuts the stream",
         with([](sim::Options& o) { o.faults.push_back({sim::FaultKind::Cut, "/nphMotionJpeg", 120000}); }), zooming,
         {}, 0x80000, 0},
        {"broken chunk framing",
         with([](sim::Options& o) {
             o.chunked = true;
             o.faults.push_back({sim::FaultKind::Garbage, "/nphMotionJpeg", 120000});
         }),
         zooming, {}, 0x80000, EPROTO},
        {"refused with 503 when the resolution switches", {},
         {{"ImagePath", "?Resolution=320x240"}, {"DigitalZoom", "Enable"}, {"UseChangeResolution", "Enable"}},
         [&] {
             // Faults set on the running simulator apply to the next stream request, which the
             // 31-notch zoom past 4.0 causes by switching resolution.
             camera_->set_faults({{sim::FaultKind::Unavailable, "/nphMotionJpeg"}});
             // Past 4.0: the stream restarts at 640x480, with the caption up.
             win::inject_mouse_move(window_, 160, 120);
             win::inject_mouse_wheel(window_, 31 * win::WHEEL_DELTA, 160, 120);
         },
         0x4000, 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start_camera(c.options));
        load(c.params);
        ASSERT_TRUE(step_until([&] { return picture_shown(); }));
        if (c.after_first_picture) c.after_first_picture();
        // Built after the action so the reference matches the case's own bits and code.
        const gfx::Surface expected = status_reference(320, 240, c.bits, c.code);
        auto error_shown = [&] {
            const gfx::Surface shown = pixels();
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x)
                    if (shown.pixel(x, y) != expected.pixel(x, y)) return false;
            return true;
        };
        ASSERT_TRUE(step_until(error_shown));
        // It stays: no new start, and the wheel on a failed stream shows nothing new.
        const int streams = count_requests("/nphMotionJpeg");
        win::inject_mouse_wheel(window_, -10 * win::WHEEL_DELTA, 160, 120);
        steps(60, true);
        EXPECT_TRUE(error_shown());
        EXPECT_EQ(count_requests("/nphMotionJpeg"), streams);
        // Each case gets its own control; start_camera in the next case replaces the simulator.
        release();
    }
}

// ---- Digital zoom -----------------------------------------------------------------------------

TEST_F(ViewlinkTest, WheelAndRightDragZoomWithCaptionAndEvents) {
    ASSERT_TRUE(start_camera());
    load({{"ImagePath", "?Resolution=320x240"}, {"DigitalZoom", "Enable"}});
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    ASSERT_EQ(zoom_events(), std::vector<double>{1.0}) << "fired as the session starts";
    EXPECT_FALSE(caption_shown());
    // Unzoomed, the row at y 150 crosses most of the eight colour bars.
    EXPECT_GE(bars_across(pixels(), 150), 7);

    // Ten notches: the target goes to 2.0, reached in one tick (1.8 is within a step of it).
    win::inject_mouse_move(window_, 160, 120);
    // The mouse is moved into the window first so the wheel lands on it at the picture's centre.
    win::inject_mouse_wheel(window_, 10 * win::WHEEL_DELTA, 160, 120);
    steps(3);
    EXPECT_EQ(zoom_events(), (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(caption_shown());
    // The caption goes after its 50 ticks, with the next picture.
    steps(50);
    EXPECT_TRUE(step_until([&] { return !caption_shown(); }));

    // The right button held near the top zooms in, with the zoom mode reported.
    win::inject_mouse_button(window_, win::MouseButton::Right, true, 160, 10);
    win::inject_mouse_move(window_, 160, 12);
    steps(10);
    EXPECT_TRUE(caption_shown());
    win::inject_mouse_button(window_, win::MouseButton::Right, false, 160, 12);
    win::inject_mouse_move(window_, 160, 14);
    steps(3);
    EXPECT_EQ(mode_events(), (std::vector<int>{1, 0}));
    const std::vector<double> zooms = zoom_events();
    ASSERT_GT(zooms.size(), 2u);
    EXPECT_GT(zooms.back(), 3.0);
    // Magnified: fewer of the eight colour bars are in view, once a picture was drawn at the new
    // zoom (the picture paints as frames arrive, which a loaded machine may delay a few ticks).
    EXPECT_TRUE(step_until([&] { return bars_across(pixels(), 150) <= 4; }, 200));
}

// ---- Camera control -----------------------------------------------------------------------------

TEST_F(ViewlinkTest, ARealClickAtZoomOneAsksTheCameraToTurnAfterTheDoubleClickTime) {
    struct Case {
        const char* click_and_center;
        bool navigates;
    };
    // Realtime sends the click to the camera; Emulate must not navigate at all.
    for (const Case c : {Case{"Realtime", true}, Case{"Emulate", false}}) {
        SCOPED_TRACE(c.click_and_center);
        ASSERT_TRUE(start_camera());
        browser_->navigations.clear();
        load({{"ImagePath", "?Resolution=640x480"},
              {"ImageWidth", "320"},
              {"ImageHeight", "240"},
              {"ClickAndCenter", c.click_and_center},
              {"ControlTarget", "CgiPanTilt"}});
        ASSERT_TRUE(step_until([&] { return picture_shown(); }));
        // A click at (240, 60) in a 320 x 240 display of a 640 x 480 stream maps to NewPosition
        // 480, 120 in the stream's pixels.
        win::inject_mouse_button(window_, win::MouseButton::Left, true, 240, 60);
        win::inject_mouse_button(window_, win::MouseButton::Left, false, 240, 60);
        steps(1);
        EXPECT_TRUE(browser_->navigations.empty()) << "not before the double-click time";
        // 500 / 16 is 31, plus 2 gives 33 steps, 528 ms of window time past the click and beyond
        // the 500 ms double-click time.
        steps(500 / 16 + 2);
        if (c.navigates) {
            ASSERT_EQ(browser_->navigations.size(), 1u);
            EXPECT_EQ(browser_->navigations[0].url,
                      camera_->url("/CgiPanTilt?Direction=Direct&Width=640&Height=480&NewPosition.x=480&"
                                   "NewPosition.y=120&Language=0"));
            // The navigation targets the page's frame named Message, not the control's own page.
            EXPECT_EQ(browser_->navigations[0].frame, Variant(u"Message"));
        } else {
            EXPECT_TRUE(browser_->navigations.empty());
        }
        release();
    }
}

TEST_F(ViewlinkTest, CameraZoomTakesOverTheWheelFromTheDigitalZoom) {
    ASSERT_TRUE(start_camera());
    load({{"ImagePath", "?Resolution=320x240"}, {"DigitalZoom", "Enable"}, {"ControlZoom", "Enable"}});
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    win::inject_mouse_move(window_, 160, 120);
    // With ControlZoom the wheel drives the camera's zoom; the speed uses the 362 maxSpeed default
    // seen in the save test.
    win::inject_mouse_wheel(window_, win::WHEEL_DELTA, 160, 120);
    // Zoom in at trunc(362 / 3 * 1.1) = 132, then, once the hold is over, the stop command.
    ASSERT_TRUE(step_until([&] { return count_requests("ZoomMag=32768&ZoomSpeed=0&Sync=0") == 1; }));
    // Camera commands go out on HTTP/1.0 with a plain path, unlike the stream's absolute URL on
    // HTTP/1.1.
    EXPECT_EQ(count_requests("GET /nphPtzf?Func=Set&ZoomMag=4200&ZoomSpeed=132&Sync=0 HTTP/1.0"), 1);
    EXPECT_EQ(zoom_events(), std::vector<double>{1.0}) << "no digital zoom";
}

TEST_F(ViewlinkTest, AutomaticResolutionChangeFromA160WidePathThatArrives192Wide) {
    sim::Options options;
    // The camera answers a 160x120 request with 192 x 144 pictures, so the control must go by the
    // path's resolution, not the pictures' size.
    options.resolution_map = {{"160x120", "192x144"}};
    ASSERT_TRUE(start_camera(options));
    load({{"ImagePath", "?Resolution=160x120"},
          {"ImageWidth", "320"},
          {"ImageHeight", "240"},
          {"DigitalZoom", "Enable"},
          {"UseChangeResolution", "Enable"}});
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    // Past 4.0: the nominal 192 x 144 picture is switched to 320 x 240.
    win::inject_mouse_move(window_, 160, 120);
    win::inject_mouse_wheel(window_, 31 * win::WHEEL_DELTA, 160, 120);
    const std::string up = "/nphMotionJpeg?Resolution=320x240 HTTP/1.1";
    ASSERT_TRUE(step_until([&] { return count_requests(up) == 1; }));
    // The sensor check made at the first start is not repeated by the resolution switch.
    EXPECT_EQ(count_requests("Func=SensorCheck"), 1) << "the sensor check is made once";
    // Back to 4.0 or less: the 320 x 240 picture goes back to the path's own 160x120.
    ASSERT_TRUE(step_until([&] { return camera_->active_streams() == 1 && count_requests(up) == 1; }));
    win::inject_mouse_wheel(window_, -31 * win::WHEEL_DELTA, 160, 120);
    const std::string down = "/nphMotionJpeg?Resolution=160x120 HTTP/1.1";
    // Two requests for 160x120: the first stream and the one after zooming back to 4.0 or less.
    ASSERT_TRUE(step_until([&] { return count_requests(down) == 2; }));
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
}

// ---- Alarm sound ------------------------------------------------------------------------------

TEST_F(ViewlinkTest, MotionSoundsTheAlarmForItsPlayTime) {
    auto card = std::make_shared<sound::MemoryDriver>();
    // The memory driver records played samples in place of a sound card, and advance() plays its
    // output on.
    sound::set_driver(card);
    test::TempDir dir;
    const std::string wav = dir.file("alarm.wav");
    ASSERT_TRUE(test::write_wav(wav, test::tone(400)));

    sim::Options options;
    options.status.threshold = 5;  // motion from the first picture: first level below the second
    options.status.motion = 15;
    ASSERT_TRUE(start_camera(options));
    settings::Key key;
    // Alarm settings are kept per camera, under the alarm key followed by host and port.
    const std::string record = std::string(kAlarmSettingsKey) + "127.0.0.1:" + std::to_string(camera_->port());
    ASSERT_EQ(config_.store().create_key(record, key), settings::Status::ok);
    key.write_dword("Detect", 1);
    key.write_dword("PlayTime", 1);
    key.write_text("PlayFile", wav);
    key.write_dword("Motion", 1);

    // Plays 50 more units of output and reports sound only when something was played and none of
    // the new bytes is zero.
    auto sounding = [&] {
        const size_t before = card->played().size();
        card->advance(50);
        const std::vector<uint8_t> all = card->played();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i] == 0) return false;
        return all.size() > before;
    };

    load({{"ImagePath", "?Resolution=320x240"}});
    ASSERT_TRUE(step_until([&] { return picture_shown(); }));
    // One output is open once the first picture with motion is shown.
    ASSERT_EQ(card->outputs_open(), 1);
    EXPECT_TRUE(sounding());
    // Thirty steps are 480 ms of window time; the next forty bring it to 1120 ms, past the
    // one-second PlayTime.
    steps(30, true);  // about half the play time
    EXPECT_TRUE(sounding());
    steps(40, true);  // past the second: the sound stops while the motion goes on
    EXPECT_FALSE(sounding());
    steps(30, true);  // and repainting the same picture does not start it again
    EXPECT_FALSE(sounding());
}

}  // namespace
}  // namespace cam::viewer

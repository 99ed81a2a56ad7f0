// The Viewlink control's property page: registered with the library, listed by the control, shown
// in the property frame with the values the page's PARAMs gave, written back by OK and not by
// Cancel; a new stream path leaves a running stream alone.
#include "viewer/prop_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/tests/fixture.h"
#include "platform/widgets/widgets.h"
#include "platform/window/window.h"
#include "sim/sim.h"
#include "viewer/image_ctrl.h"
#include "viewer/stream_session.h"

namespace cam::viewer {
namespace {

using namespace std::chrono_literals;
using com::ComPtr;
using com::Variant;
using Params = std::vector<std::pair<std::string, std::string>>;

// An object of the library's class table, made as its class factory makes it.
template <com::Interface T>
com::HRESULT create_from_table(const com::Guid& clsid, ComPtr<T>* out) {
    ComPtr<com::IClassFactory> factory;
    com::HRESULT hr = com::module::get_class_object(viewlink_classes(), clsid, com::IClassFactory::iid,
                                                    factory.put_void());
    if (com::failed(hr)) return hr;
    return factory->CreateInstance(nullptr, T::iid, out->put_void());
}

class ViewlinkPropPage : public ::testing::Test {
protected:
    // Each test gets a headless window backend driven by the manual clock, a 640x480 page window,
    // and a site whose 320x240 rectangle at (10,10) matches the Resolution=320x240 that the stream
    // paths ask for.
    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        win::set_clock(&clock_);
        StreamSession::set_step_pause_for_tests(5);
        win::WindowSpec page;
        page.rect = {0, 0, 640, 480};
        page_ = win::create_window(page);
        ASSERT_NE(page_, 0u);
        com::test::make_page_site(page_, browser_, site_);
        site_->rect = {10, 10, 330, 250};
    }
    // Closes the control and detaches its site, drops both references, stops the simulator, and
    // only then puts back the step pause of 100, the clock and the backend for later tests.
    void TearDown() override {
        if (ole_) {
            ole_->Close(com::OLECLOSE_NOSAVE);
            ole_->SetClientSite(nullptr);
        }
        ole_ = nullptr;
        control_ = nullptr;
        camera_.reset();
        StreamSession::set_step_pause_for_tests(100);
        win::set_clock(nullptr);
        win::shutdown();
    }

    // The host's order: site, PARAMs, activation.
    void load(const Params& params) {
        ASSERT_EQ(create_from_table(kImageCtrlClsid, &control_), com::S_OK);
        ole_ = control_.as<com::IOleObject>();
        ASSERT_TRUE(ole_);
        // Set before SetClientSite, so the page address is in place when the control gets its
        // site; with a simulator it is the camera's viewer page, otherwise a fixed local address.
        browser_->location = camera_ ? camera_->url("/ImageViewer?Resolution=320x240") : "http://127.0.0.1:9/ImageViewer";
        ASSERT_EQ(ole_->SetClientSite(site_.get()), com::S_OK);
        auto bag = com::make_object<com::PropertyBag>();
        for (const auto& [name, value] : params) bag->add(name, value);
        // The PARAMs are loaded after the site and before in-place activation, the order a host
        // uses; each value is a string, so AutoSize arrives as "False".
        ASSERT_EQ(control_.as<com::IPersistPropertyBag>()->Load(bag.get()), com::S_OK);
        ASSERT_EQ(ole_->DoVerb(com::OLEIVERB_INPLACEACTIVATE, site_.get(), page_, site_->rect), com::S_OK);
    }
    // What the control keeps, as it saves it.
    Variant saved(std::u16string_view name) {
        auto bag = com::make_object<com::PropertyBag>();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions
        // that return void.
        EXPECT_EQ(control_.as<com::IPersistPropertyBag>()->Save(bag.get(), false, true), com::S_OK);
        Variant v;
        EXPECT_EQ(bag->Read(name, &v), com::S_OK);
        return v;
    }

    // The control's pages in the frame; `user` acts once they are shown.
    int show_frame(const std::function<void(com::PropertyFrame&)>& user) {
        com::CAUUID pages;
        // The frame gets the page GUIDs the control reports but makes each page through the
        // library's class table, not the registry; result holds the id of the button that closed
        // the frame.
        EXPECT_EQ(control_.as<com::ISpecifyPropertyPages>()->GetPages(&pages), com::S_OK);
        com::PropertyFrameParams params;
        params.owner = page_;
        params.caption = "ImageCtrl";
        params.objects = {control_};
        params.pages = pages.elems;
        params.create_page = [](const com::Guid& clsid, ComPtr<com::IPropertyPage>* out) {
            return create_from_table(clsid, out);
        };
        params.on_shown = user;
        int result = 0;
        EXPECT_EQ(com::PropertyFrame::show(params, &result), com::S_OK);
        return result;
    }
    static void type(win::Handle dialog, int item, std::string_view text) {
        // One WM_CHAR per character; the tests expect the typed text to follow what the box
        // already held.
        for (char c : text) win::send_message(widgets::get_dlg_item(dialog, item), win::WM_CHAR, win::WParam(c));
    }

    void step() {
        // Each step moves the manual clock 16 ms and handles pending messages, then sleeps 1 ms of
        // real time so the simulator's threads can run.
        clock_.advance(16ms);
        win::pump_pending();
        std::this_thread::sleep_for(1ms);
    }
    bool step_until(const std::function<bool()>& done, int max_steps = 8000) {
        for (int i = 0; i < max_steps && !done(); ++i) step();
        // Tested once more after the loop, so a condition met on the last step still counts; the
        // default 8000 steps are 128 s of manual clock.
        return done();
    }

    win::ManualClock clock_;
    win::Handle page_ = 0;
    com::test::TempConfig config_;
    std::unique_ptr<sim::Simulator> camera_;
    ComPtr<com::test::Browser> browser_;
    ComPtr<com::test::Site> site_;
    ComPtr<com::IUnknown> control_;
    ComPtr<com::IOleObject> ole_;
};

// The page's registration record is checked with the control's (image_ctrl_test.cpp).
TEST_F(ViewlinkPropPage, ListedByTheControlAndMadeThroughItsRecord) {
    ASSERT_EQ(com::Loader::register_library(CAM_VIEWLINK_PATH), com::S_OK);
    com::ClassRegistry registry;
    {
        com::Loader loader;
        ComPtr<com::ISpecifyPropertyPages> ctl;
        ASSERT_EQ(loader.create(kImageCtrlProgId, &ctl), com::S_OK) << loader.last_error();
        com::CAUUID pages;
        ASSERT_EQ(ctl->GetPages(&pages), com::S_OK);
        ASSERT_EQ(pages.elems, std::vector<com::Guid>{kImagePropPageClsid});
        ComPtr<com::IPropertyPage> page;
        ASSERT_EQ(loader.create(pages.elems[0].format(), &page), com::S_OK) << loader.last_error();
        com::PROPPAGEINFO info;
        ASSERT_EQ(page->GetPageInfo(&info), com::S_OK);
        EXPECT_EQ(com::to_utf8(info.title), "General");
        page = nullptr;
        ctl = nullptr;
        // With the control and the page both released, the test expects exactly one library that
        // can be unloaded.
        EXPECT_EQ(loader.free_unused(), 1u);
    }
    ASSERT_EQ(com::Loader::unregister_library(CAM_VIEWLINK_PATH), com::S_OK);
    // After unregistering, the page's ProgId can no longer be found in the registry.
    EXPECT_FALSE(registry.find(kImagePropPageProgId));
}

TEST_F(ViewlinkPropPage, ShowsThePageParametersAndWritesThemBackOnOkOnly) {
    const std::string path = "/nphMotionJpeg?Resolution=320x240";
    struct Case {
        int button;
        std::string path;
        bool auto_size;
    };
    // Both cases make the same edits: the text gets "&Quality=Clarity" and AutoSize goes from
    // unchecked to checked. Only OK saves them (new path, true); Cancel keeps the loaded path and
    // false.
    const Case cases[] = {
        {widgets::IDOK, path + "&Quality=Clarity", true},
        {widgets::IDCANCEL, path, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        load({{"ImagePath", path}, {"AutoSize", "False"}});
        const int result = show_frame([&](com::PropertyFrame& frame) {
            ASSERT_EQ(frame.page_count(), 1u);
            EXPECT_EQ(frame.page_title(0), "General");
            const win::Handle page = frame.page_window(0);
            EXPECT_EQ(widgets::get_dlg_item_text(page, kIdcImagePath), path);
            EXPECT_EQ(widgets::is_dlg_button_checked(page, kIdcAutoSize), widgets::BST_UNCHECKED);
            type(page, kIdcImagePath, "&Quality=Clarity");
            widgets::Button(widgets::get_dlg_item(page, kIdcAutoSize)).click();
            // Posted, not sent, so the click runs from the frame's own loop after on_shown has
            // returned.
            win::post_message(widgets::get_dlg_item(frame.window(), c.button), widgets::BM_CLICK);
        });
        EXPECT_EQ(result, c.button);
        EXPECT_EQ(saved(u"ImagePath"), Variant::from_utf8(c.path));
        EXPECT_EQ(saved(u"AutoSize"), Variant(c.auto_size));
        // Each case loads a new control, so the previous one is closed and released here, as
        // TearDown would do it.
        ole_->Close(com::OLECLOSE_NOSAVE);
        ole_->SetClientSite(nullptr);
        ole_ = nullptr;
        control_ = nullptr;
    }
}

// The new path waits for the next session start: the running stream goes on, and the camera is
// asked for no second one.
TEST_F(ViewlinkPropPage, ANewPathLeavesTheRunningStreamAlone) {
    camera_ = std::make_unique<sim::Simulator>(sim::Options{});
    std::string error;
    ASSERT_TRUE(camera_->start(&error)) << error;
    load({{"ImagePath", "?Resolution=320x240"}});
    // Waits until the control is streaming: one open stream and at least three pictures encoded.
    ASSERT_TRUE(step_until([&] { return camera_->active_streams() == 1 && camera_->pictures_encoded() >= 3; }));

    show_frame([&](com::PropertyFrame& frame) {
        type(frame.page_window(0), kIdcImagePath, "&Quality=Motion");
        win::post_message(widgets::get_dlg_item(frame.window(), widgets::IDOK), widgets::BM_CLICK);
    });
    EXPECT_EQ(saved(u"ImagePath"), Variant::from_utf8("?Resolution=320x240&Quality=Motion"));

    const uint64_t pictures = camera_->pictures_encoded();
    // Five more pictures after OK show that the stream kept running through the change of path.
    ASSERT_TRUE(step_until([&] { return camera_->pictures_encoded() >= pictures + 5; }));
    EXPECT_EQ(camera_->active_streams(), 1u);
    int streams = 0;
    // Counts every logged request that asked for the motion JPEG stream; exactly one means the new
    // path started no second stream.
    for (const sim::LoggedRequest& r : camera_->requests()) streams += r.bytes.find("nphMotionJpeg") != std::string::npos;
    EXPECT_EQ(streams, 1);
}

}  // namespace
}  // namespace cam::viewer

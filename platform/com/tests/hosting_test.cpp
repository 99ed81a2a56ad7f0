// The test control library hosted as a page hosts a control: site and browser, property load,
// in-place activation and extent, events, object safety and the command target.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/testctl/testctl.h"
#include "platform/com/tests/fixture.h"

namespace cam::com {
namespace {

namespace tc = testctl;
using test::Browser;
using test::Call;
using test::Site;
using test::Sink;

// Each test loads the test control library by path and creates the control by its prog id. It also
// builds a browser (top window 77, a page address) and a site on window 5 with rectangle
// (10,20)-(330,260); tests attach them through load_and_activate.
class ComHosting : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration must succeed before create can find the prog id; last_error explains a
        // failed create.
        ASSERT_EQ(Loader::register_library(CAM_TESTCTL_PATH), S_OK);
        ASSERT_EQ(loader_.create(tc::kControlProgId, &control_), S_OK) << loader_.last_error();
        ole_ = control_.as<IOleObject>();
        ASSERT_TRUE(ole_);
        browser_ = make_object<Browser>();
        browser_->top_window = 77;
        browser_->location = "http://127.0.0.1:8080/ImageViewer?Resolution=640x480";
        site_ = make_object<Site>();
        site_->browser = browser_;
        site_->window = 5;
        site_->rect = {10, 20, 330, 260};
    }
    void TearDown() override {
        if (ole_) {
            // Closing without saving and detaching the site leave the control holding nothing of
            // the test's site before it is released.
            ole_->Close(OLECLOSE_NOSAVE);
            ole_->SetClientSite(nullptr);
        }
        ole_ = nullptr;
        control_ = nullptr;
        // Both pointers are released first, since free_unused can only count what is no longer in
        // use.
        EXPECT_EQ(loader_.free_unused(), 1u);  // nothing of the library is left alive
    }

    // A property read that must succeed; the id goes into the failure message.
    Variant get(DispId id) {
        Variant v;
        EXPECT_EQ(control_->Invoke(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, {}, &v), S_OK) << id;
        return v;
    }
    HRESULT call(DispId id, std::vector<Variant> args, Variant* result = nullptr) {
        return control_->Invoke(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args, result);
    }
    // The host's order: site first, then the page's PARAMs, then activation.
    void load_and_activate(ComPtr<PropertyBag> page) {
        ASSERT_EQ(ole_->SetClientSite(site_.get()), S_OK);
        ASSERT_EQ(control_.as<IPersistPropertyBag>()->Load(page.get()), S_OK);
        // The site's window and rectangle passed here are what ParentWindow and Position report
        // afterwards.
        ASSERT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, site_.get(), site_->window, site_->rect), S_OK);
    }

    // Declared first, so the settings root is redirected before the loader is built and restored
    // only after the loader is gone.
    test::TempConfig config_;
    Loader loader_;
    ComPtr<IDispatch> control_;
    ComPtr<IOleObject> ole_;
    ComPtr<Browser> browser_;
    ComPtr<Site> site_;
};

TEST_F(ComHosting, LoadsParamsFindsTheBrowserActivatesAndResizes) {
    ComPtr<PropertyBag> page = make_object<PropertyBag>();
    page->add("_cx", "2540");
    page->add("Caption", "Lobby");
    page->add("Count", "4200");
    page->add("Scale", "1.5");
    page->add("Enabled", "True");
    // "4200" fits Count's 16 bits, "1.5" becomes a double and "True" a boolean.
    load_and_activate(page);

    EXPECT_EQ(get(tc::kCaption), Variant(u"Lobby"));
    EXPECT_EQ(get(tc::kCount), Variant(int16_t(4200)));
    EXPECT_EQ(get(tc::kScale), Variant(1.5));
    EXPECT_EQ(get(tc::kEnabled), Variant(true));
    gfx::Size extent;
    ASSERT_EQ(ole_->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    // Only _cx was given: the width is 2540 as written, and the height is the default 240 pixels
    // in the extent's units.
    EXPECT_EQ(extent, (gfx::Size{2540, himetric_from_pixels(tc::kDefaultHeight)}));

    // Through the site's service provider to the browser: top window and page address.
    EXPECT_EQ(get(tc::kTopWindow), Variant(int32_t(77)));
    // PageURL is the browser's location as read when the properties were loaded.
    EXPECT_EQ(get(tc::kPageUrl), Variant::from_utf8(browser_->location));

    // In place: the site's window is the parent, the page's rectangle the position; the site was
    // told with the flicker-free call, not windowless since it did not allow it.
    EXPECT_EQ(get(tc::kParentWindow), Variant(int32_t(5)));
    EXPECT_EQ(get(tc::kPosition), Variant(u"10,20,330,260"));
    EXPECT_EQ(site_->activate_flags, std::vector<uint32_t>{0});
    EXPECT_EQ(get(tc::kWindowless), Variant(false));

    // The control asks for a new size: its own extent changes and the site hears the rectangle;
    // the host answers by moving it.
    ASSERT_EQ(call(tc::kResize, {Variant(640), Variant(480)}), S_OK);
    ASSERT_EQ(ole_->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent, (gfx::Size{16933, 12700}));
    ASSERT_EQ(site_->requested.size(), 1u);
    EXPECT_EQ(site_->requested[0], (gfx::Rect{10, 20, 650, 500}));
    ComPtr<IOleInPlaceObject> in_place = control_.as<IOleInPlaceObject>();
    // Position follows the host's SetObjectRects, not the control's own request.
    ASSERT_EQ(in_place->SetObjectRects(site_->requested[0], site_->requested[0]), S_OK);
    EXPECT_EQ(get(tc::kPosition), Variant(u"10,20,650,500"));

    // Deactivation tells the site once and empties Position.
    ASSERT_EQ(in_place->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(site_->deactivations, 1);
    EXPECT_EQ(get(tc::kPosition), Variant(u""));
}

TEST_F(ComHosting, WindowlessIsTakenWhenTheSiteAllowsIt) {
    site_->allow_windowless = true;
    load_and_activate(make_object<PropertyBag>());
    // With the site allowing it, OnInPlaceActivateEx receives ACTIVATE_WINDOWLESS alone.
    EXPECT_EQ(site_->activate_flags, std::vector<uint32_t>{ACTIVATE_WINDOWLESS});
    EXPECT_EQ(get(tc::kWindowless), Variant(true));
}

TEST_F(ComHosting, NavigatesThroughTheBrowserIntoAFrame) {
    load_and_activate(make_object<PropertyBag>());
    ASSERT_EQ(call(tc::kNavigateTo, {Variant(u"http://127.0.0.1:8080/nphPtzf?Direction=Left"), Variant(u"Message")}), S_OK);
    ASSERT_EQ(browser_->navigations.size(), 1u);
    const test::Navigation& n = browser_->navigations[0];
    EXPECT_EQ(n.url, "http://127.0.0.1:8080/nphPtzf?Direction=Left");
    EXPECT_EQ(n.frame, Variant(u"Message"));
    // Arguments the control does not pass arrive as null pointers, which Browser records as empty
    // Variants.
    EXPECT_TRUE(n.flags.empty());
    EXPECT_TRUE(n.post_data.empty());
    EXPECT_TRUE(n.headers.empty());
}

TEST_F(ComHosting, WithoutABrowserThePageUrlIsUnknownAndNavigationFails) {
    site_->browser = nullptr;
    load_and_activate(make_object<PropertyBag>());
    // With no browser behind the site's service provider, PageURL is empty text and NavigateTo
    // returns E_FAIL.
    EXPECT_EQ(get(tc::kPageUrl), Variant(u""));
    EXPECT_EQ(call(tc::kNavigateTo, {Variant(u"http://127.0.0.1/"), Variant(u"_SELF")}), E_FAIL);
}

TEST_F(ComHosting, EventsReachTheSinkFoundThroughTheClassInfo) {
    Guid events;
    // The event interface is found as a host finds it, through the class info's default source.
    ASSERT_EQ(control_.as<IProvideClassInfo2>()->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, tc::kEventsIid);

    // The class description names the event interface's members for the host.
    ComPtr<ITypeInfo> klass, source;
    ASSERT_EQ(control_.as<IProvideClassInfo2>()->GetClassInfo(&klass), S_OK);
    int32_t flags = 0;
    // Implemented type 1 is the default source; 2 is beyond the last.
    ASSERT_EQ(klass->GetImplType(1, &source, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    DispId id = 0;
    EXPECT_EQ(source->GetIDsOfNames(u"statechanged", &id), S_OK);
    EXPECT_EQ(id, tc::kStateChanged);
    EXPECT_EQ(klass->GetImplType(2, &source, &flags), TYPE_E_ELEMENTNOTFOUND);

    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(control_.as<IConnectionPointContainer>()->FindConnectionPoint(events, &cp), S_OK);
    std::vector<std::pair<int, Call>> log;
    ComPtr<Sink> sink = make_object<Sink>(events, &log, 1);
    uint32_t cookie = 0;
    ASSERT_EQ(cp->Advise(sink.get(), &cookie), S_OK);

    // Caption and Count are set so the fired arguments can be checked: Changed carries Caption,
    // Clicked two integers (3 and 6 here), StateChanged kPlay.
    ASSERT_EQ(control_->Invoke(tc::kCaption, 0, DISPATCH_PROPERTYPUT, std::vector<Variant>{Variant(u"Gate")}, nullptr), S_OK);
    ASSERT_EQ(control_->Invoke(tc::kCount, 0, DISPATCH_PROPERTYPUT, std::vector<Variant>{Variant(int16_t(3))}, nullptr), S_OK);
    // FireAll fires each of the four events once, in dispatch id order.
    ASSERT_EQ(call(tc::kFireAll, {}), S_OK);
    ASSERT_EQ(log.size(), 4u);
    std::vector<DispId> ids;
    for (auto& [tag, c] : log) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<DispId>{tc::kChanged, tc::kClicked, tc::kZoomed, tc::kStateChanged}));
    EXPECT_EQ(log[0].second.args, std::vector<Variant>{Variant(u"Gate")});
    EXPECT_EQ(log[1].second.args, (std::vector<Variant>{Variant(int32_t(3)), Variant(int32_t(6))}));
    EXPECT_EQ(log[3].second.args, std::vector<Variant>{Variant(int32_t(tc::kPlay))});

    ASSERT_EQ(cp->Unadvise(cookie), S_OK);
}

TEST_F(ComHosting, ObjectSafetyInTheStandardForm) {
    ComPtr<IObjectSafety> safety = control_.as<IObjectSafety>();
    ASSERT_TRUE(safety);
    uint32_t supported = 9, enabled = 9;
    // Both outputs overwrite the caller's 9: supported is 3, and enabled starts at 0.
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);  // none until the container sets them

    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 3, 3), S_OK);
    // The options are shared across interfaces: clearing bit 2 through IPersistPropertyBag leaves
    // 1 for IDispatch.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IPersistPropertyBag::iid, 2, 0), S_OK);
    safety->GetInterfaceSafetyOptions(IDispatch::iid, &supported, &enabled);
    EXPECT_EQ(enabled, 1u);
    // Bit 4 is unsupported, alone or inside mask 7, and either request is refused whole.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 4, 4), E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 7, 3), E_FAIL);
    safety->GetInterfaceSafetyOptions(IDispatch::iid, &supported, &enabled);
    EXPECT_EQ(enabled, 1u);  // a refused request changes nothing

    // The control does not implement IWebBrowser2, so both calls give E_NOINTERFACE.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IWebBrowser2::iid, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IWebBrowser2::iid, 1, 1), E_NOINTERFACE);
}

TEST_F(ComHosting, TheStopCommandStopsInAnyGroupAndQueriesChangeNothing) {
    ComPtr<IOleCommandTarget> target = control_.as<IOleCommandTarget>();
    ASSERT_TRUE(target);
    OleCmd cmds[] = {{OLECMDID_STOP, 0}, {5, 0}};
    // QueryStatus reports no flags, for the stop command or another id, and changes nothing.
    EXPECT_EQ(target->QueryStatus(nullptr, cmds), S_OK);
    EXPECT_EQ(cmds[0].flags, 0u);
    EXPECT_EQ(cmds[1].flags, 0u);
    EXPECT_EQ(get(tc::kStopped), Variant(false));

    // A command other than stop is accepted but does not stop.
    EXPECT_EQ(target->Exec(nullptr, 22, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(get(tc::kStopped), Variant(false));
    const Guid group = make_guid("{DE4BA900-59CA-11CF-9592-444553540000}");
    // The stop command under a non-null group still stops, so the group does not matter for it.
    EXPECT_EQ(target->Exec(&group, OLECMDID_STOP, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(get(tc::kStopped), Variant(true));
}

}  // namespace
}  // namespace cam::com

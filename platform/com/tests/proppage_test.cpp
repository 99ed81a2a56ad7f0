// Property pages on the test control: the control lists its page, the page shows the control's
// values, tells its site when the user changed one and writes them back on Apply; the frame
// around it with OK, Cancel and Apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/testctl/testctl.h"
#include "platform/com/tests/fixture.h"
#include "platform/widgets/widgets.h"
#include "platform/window/window.h"

namespace cam::com {
namespace {

namespace tc = testctl;

// The frame's side of one page: records the status changes.
class PageSite final : public Object<PageSite, IPropertyPageSite> {
public:
    // Each flags value is appended in arrival order, so the tests can read the first and the last
    // status the page reported.
    HRESULT OnStatusChange(uint32_t flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    // The comma operator writes the out value and then yields S_OK. GetPageContainer clears its
    // out value before reporting E_NOTIMPL.
    HRESULT GetLocaleID(Lcid* out) override { return *out = LOCALE_USER_DEFAULT, S_OK; }
    HRESULT GetPageContainer(ComPtr<IUnknown>* out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT TranslateAccelerator(const win::Message*) override { return S_FALSE; }
    std::vector<uint32_t> changes;
};

// SetUp starts a headless windowing backend and registers the test control library. It then
// creates a 640×480 parent window and a control with caption "Lobby", enabled. Any failed step
// stops the test through ASSERT.
class ComPropertyPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        ASSERT_EQ(Loader::register_library(CAM_TESTCTL_PATH), S_OK);
        win::WindowSpec page;
        page.rect = {0, 0, 640, 480};
        parent_ = win::create_window(page);
        ASSERT_NE(parent_, 0u);
        control_ = make_control(u"Lobby", true);
        ASSERT_TRUE(control_);
    }
    // control_ is released before free_unused; a live control would keep the library loaded and
    // the count would be 0.
    void TearDown() override {
        control_ = nullptr;
        if (win::is_window(parent_)) win::destroy_window(parent_);
        EXPECT_EQ(loader_.free_unused(), 1u);  // no page, site or control of the library is left
        win::shutdown();
    }

    // Creates by ProgID and calls InitNew before writing Caption and Enabled through IDispatch. It
    // returns null when creation fails, so SetUp's assertion catches it.
    ComPtr<IDispatch> make_control(const Bstr& caption, bool enabled) {
        ComPtr<IDispatch> ctl;
        EXPECT_EQ(loader_.create(tc::kControlProgId, &ctl), S_OK) << loader_.last_error();
        if (!ctl) return nullptr;
        ctl.as<IPersistPropertyBag>()->InitNew();
        set(ctl, tc::kCaption, Variant(caption));
        set(ctl, tc::kEnabled, Variant(enabled));
        return ctl;
    }
    // A failed Invoke is recorded but does not stop the caller. get then returns whatever Variant
    // it holds, empty by default.
    static void set(const ComPtr<IDispatch>& ctl, DispId id, const Variant& v) {
        const Variant args[] = {v};
        EXPECT_EQ(ctl->Invoke(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, args, nullptr), S_OK);
    }
    static Variant get(const ComPtr<IDispatch>& ctl, DispId id) {
        Variant v;
        EXPECT_EQ(ctl->Invoke(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, {}, &v), S_OK);
        return v;
    }
    // The user types a character at the end of the field.
    static void type(win::Handle page, int item, char32_t ch) {
        win::send_message(widgets::get_dlg_item(page, item), win::WM_CHAR, win::WParam(ch));
    }

    // Asks the control for its page CLSIDs and expects exactly one. That one is created through
    // the loader from its braced text form; with any other count the result stays null.
    ComPtr<IPropertyPage> make_page() {
        CAUUID pages;
        EXPECT_EQ(control_.as<ISpecifyPropertyPages>()->GetPages(&pages), S_OK);
        EXPECT_EQ(pages.count(), 1u);
        ComPtr<IPropertyPage> page;
        if (pages.count() == 1) {
            EXPECT_EQ(loader_.create(pages.elems[0].format(), &page), S_OK);
        }
        return page;
    }

    // config_ is declared before loader_, so it is built before the loader and destroyed after it.
    test::TempConfig config_;
    Loader loader_;
    win::Handle parent_ = 0;
    ComPtr<IDispatch> control_;
};

// The page class is registered with Apartment threading and without the control mark.
TEST_F(ComPropertyPages, ThePageIsRegisteredAsAnApartmentClassWithItsProgId) {
    auto loc = loader_.registry().find(tc::kPageProgId);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->clsid, tc::kPageClsid);
    EXPECT_EQ(loc->threading_model, "Apartment");
    EXPECT_FALSE(loc->control);
}

// The page goes through SetPageSite, SetObjects, GetPageInfo, Activate, Show, Apply and Deactivate
// in that order, with its dirty state and the site's reports checked between the steps.
TEST_F(ComPropertyPages, ShowsTheValuesMarksEditsDirtyAndAppliesThem) {
    ComPtr<IPropertyPage> page = make_page();
    ASSERT_TRUE(page);
    ComPtr<PageSite> site = make_object<PageSite>();
    ASSERT_EQ(page->SetPageSite(site.get()), S_OK);
    IUnknown* objects[] = {control_.get()};
    ASSERT_EQ(page->SetObjects(objects), S_OK);
    PROPPAGEINFO info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(to_utf8(info.title), tc::kPageCaption);
    EXPECT_GT(info.size.width, 0);
    EXPECT_GT(info.size.height, 0);

    // The page's dialog is found as the one child that Activate added to the parent, taken as the
    // last in the list.
    const std::vector<win::Handle> before = win::get_children(parent_);
    ASSERT_EQ(page->Activate(parent_, gfx::Rect::from_xywh(8, 30, info.size.width, info.size.height), true), S_OK);
    const std::vector<win::Handle> after = win::get_children(parent_);
    ASSERT_EQ(after.size(), before.size() + 1);
    const win::Handle dialog = after.back();
    EXPECT_FALSE(win::is_window_visible(dialog));  // until Show
    ASSERT_EQ(page->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(win::is_window_visible(dialog));
    // The dialog takes exactly the rectangle given to Activate.
    EXPECT_EQ(win::get_window_rect(dialog), gfx::Rect::from_xywh(8, 30, info.size.width, info.size.height));

    // Shown from the control, clean.
    EXPECT_EQ(widgets::get_dlg_item_text(dialog, tc::kPageCaptionEdit), "Lobby");
    EXPECT_EQ(widgets::is_dlg_button_checked(dialog, tc::kPageEnabledCheck), widgets::BST_CHECKED);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site->changes.empty());

    // An edit makes the page dirty; the control keeps its value until Apply.
    type(dialog, tc::kPageCaptionEdit, U'2');
    widgets::Button(widgets::get_dlg_item(dialog, tc::kPageEnabledCheck)).click();
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    ASSERT_FALSE(site->changes.empty());
    EXPECT_TRUE(site->changes.front() & PROPPAGESTATUS_DIRTY);
    EXPECT_EQ(get(control_, tc::kCaption), Variant(u"Lobby"));

    // Apply writes "Lobby2" and, because the click unchecked the box, Enabled false. The page is
    // then clean, and the last report says so.
    ASSERT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(get(control_, tc::kCaption), Variant(u"Lobby2"));
    EXPECT_EQ(get(control_, tc::kEnabled), Variant(false));
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site->changes.back() & PROPPAGESTATUS_CLEAN);

    // New objects are shown as they are; Deactivate takes the window away.
    ComPtr<IDispatch> other = make_control(u"Gate", true);
    IUnknown* others[] = {other.get()};
    // SetObjects while active refills the fields from the new control, whose caption is "Gate".
    ASSERT_EQ(page->SetObjects(others), S_OK);
    EXPECT_EQ(widgets::get_dlg_item_text(dialog, tc::kPageCaptionEdit), "Gate");
    EXPECT_EQ(widgets::is_dlg_button_checked(dialog, tc::kPageEnabledCheck), widgets::BST_CHECKED);
    ASSERT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(win::is_window(dialog));
    // With its window gone, the page refuses Show with E_UNEXPECTED.
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    // The objects and the site are emptied before the page itself is released.
    page->SetObjects({});
    page->SetPageSite(nullptr);
}

// Apply writes to every object; an object that refuses a value keeps the page dirty and the result
// says so, while the others still get their values.
TEST_F(ComPropertyPages, AppliesToEveryObjectAndStaysDirtyWhenOneRefuses) {
    // second starts as "Gate" and disabled, so the values written by Apply can be told apart from
    // its own.
    ComPtr<IDispatch> second = make_control(u"Gate", false);
    ComPtr<IDispatch> helper;
    ASSERT_EQ(loader_.create(tc::kHelperProgId, &helper), S_OK);  // has no Caption or Enabled
    ComPtr<IPropertyPage> page = make_page();
    ASSERT_TRUE(page);

    IUnknown* objects[] = {control_.get(), helper.get(), second.get()};
    ASSERT_EQ(page->SetObjects(objects), S_OK);
    ASSERT_EQ(page->Activate(parent_, {0, 0, 300, 100}, true), S_OK);
    const win::Handle dialog = win::get_children(parent_).back();
    EXPECT_EQ(widgets::get_dlg_item_text(dialog, tc::kPageCaptionEdit), "Lobby");  // the first object's
    type(dialog, tc::kPageCaptionEdit, U'!');

    // The helper has neither property, so Apply reports DISP_E_UNKNOWNNAME and the page stays
    // dirty. The other objects are still written: second gets "Lobby!", and Enabled true copied
    // from the first object's checked box.
    EXPECT_EQ(page->Apply(), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(get(control_, tc::kCaption), Variant(u"Lobby!"));
    EXPECT_EQ(get(second, tc::kCaption), Variant(u"Lobby!"));
    EXPECT_EQ(get(second, tc::kEnabled), Variant(true));

    IUnknown* good[] = {control_.get(), second.get()};
    ASSERT_EQ(page->SetObjects(good), S_OK);
    // Setting objects again reloads the fields and clears the dirty state.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);  // shown afresh from the objects
    page->Deactivate();
    page->SetObjects({});
}

// The frame, driven as a user would: type into the page, then a button.
TEST_F(ComPropertyPages, TheFrameAppliesOnOkAndApplyAndDropsOnCancelOrQuit) {
    // buttons are posted as clicks in list order. quit posts a quit message with code 3 instead.
    // result is the frame's expected outcome and caption is the control's expected caption
    // afterwards.
    struct Case {
        const char* name;
        std::vector<int> buttons;  // clicked in order
        bool quit;                 // the thread's loop is told to quit instead of a last click
        int result;
        const char16_t* caption;
    };
    // OK applies; Cancel drops the edit; Apply followed by Cancel keeps what was applied, although
    // the result is IDCANCEL; a quit counts as Cancel.
    const Case cases[] = {
        {"ok", {widgets::IDOK}, false, widgets::IDOK, u"Lobby2"},
        {"cancel", {widgets::IDCANCEL}, false, widgets::IDCANCEL, u"Lobby"},
        {"apply then cancel", {PropertyFrame::kApplyId, widgets::IDCANCEL}, false, widgets::IDCANCEL, u"Lobby2"},
        {"quit", {}, true, widgets::IDCANCEL, u"Lobby"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(control_, tc::kCaption, Variant(u"Lobby"));
        PropertyFrameParams params;
        params.owner = parent_;
        params.caption = "Ctl";
        params.objects = {control_};
        params.pages = {tc::kPageClsid};
        params.create_page = page_factory(loader_);
        bool shown = false;
        // This runs once the frame is shown, while its owner is disabled. The posted clicks are
        // handled by the frame's loop after it returns, and Apply becomes possible only after the
        // edit.
        params.on_shown = [&](PropertyFrame& frame) {
            shown = true;
            EXPECT_EQ(win::get_window_text(frame.window()), "Ctl Properties");
            EXPECT_FALSE(win::is_window_enabled(parent_));
            ASSERT_EQ(frame.page_count(), 1u);
            EXPECT_EQ(frame.page_title(0), tc::kPageCaption);
            const win::Handle page = frame.page_window(0);
            ASSERT_NE(page, 0u);
            EXPECT_EQ(widgets::get_dlg_item_text(page, tc::kPageCaptionEdit), "Lobby");
            EXPECT_FALSE(frame.can_apply());
            type(page, tc::kPageCaptionEdit, U'2');
            EXPECT_TRUE(frame.can_apply());
            for (int id : c.buttons) {
                win::post_message(widgets::get_dlg_item(frame.window(), id), widgets::BM_CLICK);
            }
            if (c.quit) win::post_quit_message(3);
        };
        int result = 0;
        ASSERT_EQ(PropertyFrame::show(params, &result), S_OK);
        EXPECT_TRUE(shown);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(get(control_, tc::kCaption), Variant(Bstr(c.caption)));
        // The owner is enabled again once the frame closes, whichever way it closed.
        EXPECT_TRUE(win::is_window_enabled(parent_));
        if (c.quit) {
            win::Message m;
            // get_message returns false for a quit message; wparam 3 shows that the frame posted
            // the same quit code again for the caller.
            EXPECT_FALSE(win::get_message(m));  // the quit is passed on to the outer loop
            EXPECT_EQ(m.wparam, 3u);
        }
    }
}

// Tab goes through the page's items on to the frame's buttons, Shift+Tab comes back into the page
// at its last item, Escape cancels. A timer of the test's own window types the keys one after the
// other while the frame runs.
TEST_F(ComPropertyPages, TabLeavesThePageForTheButtonsAndShiftTabComesBack) {
    using Keys = std::vector<std::pair<int, bool>>;
    // One group is injected per timer tick: Tab, Tab, Shift+Tab, then Escape. Focus is read at
    // each tick before the next group, giving edit, check box, OK, check box.
    const std::vector<Keys> keys = {
        {{win::VK_TAB, true}, {win::VK_TAB, false}},
        {{win::VK_TAB, true}, {win::VK_TAB, false}},
        {{win::VK_SHIFT, true}, {win::VK_TAB, true}, {win::VK_TAB, false}, {win::VK_SHIFT, false}},
        {{win::VK_ESCAPE, true}, {win::VK_ESCAPE, false}},
    };
    std::vector<win::Handle> focus;
    win::Handle frame_window = 0, edit = 0, check = 0, ok = 0;
    size_t step = 0;
    win::WindowSpec spec;
    spec.rect = {0, 0, 10, 10};
    // Only WM_TIMER is handled; every other message goes to the default procedure.
    spec.handler = [&](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) -> win::LResult {
        if (msg != win::WM_TIMER) return win::default_proc(h, msg, wp, lp);
        // The first tick records nothing, because on_shown already pushed the focus as it was
        // before any key.
        if (step > 0) focus.push_back(win::get_focus());
        // On the tick after the last group the focus is recorded once more and the timer stops.
        if (step == keys.size()) {
            win::kill_timer(h, 1);
            return 0;
        }
        // Keys go to the frame window, not to the focused item; the frame moves the focus itself.
        for (auto [vk, down] : keys[step]) win::inject_key(frame_window, vk, down);
        ++step;
        return 0;
    };
    // The typist is a separate window, so its timer ticks are delivered by the frame's own message
    // loop while show runs.
    const win::Handle typist = win::create_window(spec);

    PropertyFrameParams params;
    params.caption = "Ctl";
    params.objects = {control_};
    params.pages = {tc::kPageClsid};
    params.create_page = page_factory(loader_);
    params.on_shown = [&](PropertyFrame& frame) {
        frame_window = frame.window();
        edit = widgets::get_dlg_item(frame.page_window(0), tc::kPageCaptionEdit);
        check = widgets::get_dlg_item(frame.page_window(0), tc::kPageEnabledCheck);
        ok = widgets::get_dlg_item(frame_window, widgets::IDOK);
        focus.push_back(win::get_focus());
        win::set_timer(typist, 1, 20);
    };
    int result = 0;
    ASSERT_EQ(PropertyFrame::show(params, &result), S_OK);
    EXPECT_EQ(result, widgets::IDCANCEL);
    // A fifth entry appears if one more tick arrives before the frame closes; only the first four
    // are compared.
    ASSERT_GE(focus.size(), 4u);
    focus.resize(4);
    const std::vector<std::string> names = {"caption edit", "check box", "OK", "check box"};
    std::vector<std::string> seen;
    for (win::Handle h : focus) {
        // A handle that is none of the three expected items is printed as a number so a failure
        // shows which window had focus.
        seen.push_back(h == edit ? "caption edit" : h == check ? "check box" : h == ok ? "OK" : std::to_string(h));
    }
    EXPECT_EQ(seen, names);
    win::destroy_window(typist);
}

// A lone unknown CLSID fails with REGDB_E_CLASSNOTREG and an empty list with E_INVALIDARG. Mixed
// with a good CLSID, the unknown page is left out and the frame shows one page.
TEST_F(ComPropertyPages, TheFrameLeavesOutPagesThatCannotBeMade) {
    const Guid unknown = make_guid("{00000000-1111-2222-3333-444444444444}");
    PropertyFrameParams params;
    params.owner = parent_;
    params.caption = "Ctl";
    params.objects = {control_};
    params.create_page = page_factory(loader_);

    params.pages = {unknown};
    EXPECT_EQ(PropertyFrame::show(params), REGDB_E_CLASSNOTREG);
    params.pages = {};
    EXPECT_EQ(PropertyFrame::show(params), E_INVALIDARG);

    params.pages = {unknown, tc::kPageClsid};
    size_t pages = 0;
    params.on_shown = [&](PropertyFrame& frame) {
        pages = frame.page_count();
        // Closing the window ends the frame with IDCANCEL.
        win::post_message(frame.window(), win::WM_CLOSE);
    };
    int result = 0;
    EXPECT_EQ(PropertyFrame::show(params, &result), S_OK);
    EXPECT_EQ(pages, 1u);
    EXPECT_EQ(result, widgets::IDCANCEL);
}

}  // namespace
}  // namespace cam::com

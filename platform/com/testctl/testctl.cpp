// The test control library: a control that exercises every hosting interface and a plain
// automation class. Everything runs on the thread that created the objects.
#include "platform/com/testctl/testctl.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/com/com.h"

namespace cam::com::testctl {
namespace {

// GetMiscStatus returns kMiscStatus for DVASPECT_CONTENT (aspect 1), the same value paired with
// aspect 1 here, while the plain misc_status default is "0". The apartment model matches running
// everything on the creating thread.
const ClassRecord kControlRecord{
    .clsid = kControlClsid,
    .description = "camtest TestCtl Class",
    .progid = kControlProgId,
    .version_independent_progid = kControlIndependentProgId,
    .threading_model = "Apartment",
    .control = true,
    .insertable = true,
    .programmable = true,
    .misc_status = "0",
    .misc_status_by_aspect = {{1, kMiscStatus}},
    .toolbox_bitmap = kToolboxBitmap,
    .typelib = kTypeLib,
    .typelib_version = "1.0",
};

// Only id, description and ProgID: the page carries no threading model, control mark or type
// library.
const ClassRecord kPageRecord{
    .clsid = kPageClsid,
    .description = "camtest TestCtl Property Page",
    .progid = kPageProgId,
};

const ClassRecord kHelperRecord{
    .clsid = kHelperClsid,
    .description = "camtest TestHelper Class",
    .progid = kHelperProgId,
};

// Built once on first call. Each dispid matches one that FireAll passes to events_.fire, in the
// same argument order. StateChanged's VT_I4 argument is tagged with the enum name "tPlayState".
const TypeDesc& events_type() {
    static const TypeDesc type{
        .guid = kEventsIid,
        .kind = TypeKind::dispatch,
        .name = "_DTestCtlEvents",
        .doc = "Event interface for the test control",
        .funcs = {
            {"Changed", kChanged, InvokeKind::method, {{"text", VT_BSTR, {}}}, VT_EMPTY},
            {"Clicked", kClicked, InvokeKind::method, {{"x", VT_I4, {}}, {"y", VT_I4, {}}}, VT_EMPTY},
            {"Zoomed", kZoomed, InvokeKind::method, {{"factor", VT_R8, {}}}, VT_EMPTY},
            {"StateChanged", kStateChanged, InvokeKind::method, {{"newState", VT_I4, "tPlayState"}}, VT_EMPTY},
        },
    };
    return type;
}

// Formats a rectangle as left,top,right,bottom, e.g. {10,20,110,70} gives "10,20,110,70".
std::string rect_text(const gfx::Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Activation runs through DoVerb, which takes an in-place site, its window and rectangles.
// InPlaceDeactivate and Close undo that. A null client site drops the browser and in-place site
// references.
class TestCtl final : public Object<TestCtl, DispatchImpl<TestCtl>, ProvideClassInfoImpl<TestCtl>,
                                    ConnectionPointContainerImpl<TestCtl>, PersistPropertyBagImpl<TestCtl>,
                                    ObjectSafetyImpl<TestCtl>, SpecifyPropertyPagesImpl<TestCtl>, IOleCommandTarget,
                                    IOleObject, IOleInPlaceObject> {
public:
    // The initial extent is the default pixel size converted to HIMETRIC, so GetExtent answers
    // before any SetExtent or Resize.
    TestCtl()
        : events_(this, kEventsIid),
          extent_{himetric_from_pixels(kDefaultWidth), himetric_from_pixels(kDefaultHeight)} {}
    // Clears the connection point's state before the other members are destroyed.
    ~TestCtl() override { events_.clear(); }

    // ---- Declarations ----
    static const DispatchTable<TestCtl>& dispatch_table() {
        using namespace dispatch;
        // Read-write properties register a getter and a putter under the same dispid. PageURL
        // through Loads have getters only, so they are read-only to script. Method parameter names
        // are listed in argument order.
        static const DispatchTable<TestCtl> table{kControlIid, "ITestCtl", "Dispatch interface for the test control", {
            getter<&TestCtl::get_Caption>("Caption", kCaption),
            putter<&TestCtl::put_Caption>("Caption", kCaption),
            getter<&TestCtl::get_Count>("Count", kCount),
            putter<&TestCtl::put_Count>("Count", kCount),
            getter<&TestCtl::get_Scale>("Scale", kScale),
            putter<&TestCtl::put_Scale>("Scale", kScale),
            getter<&TestCtl::get_Enabled>("Enabled", kEnabled),
            putter<&TestCtl::put_Enabled>("Enabled", kEnabled),
            method<&TestCtl::Describe>("Describe", kDescribe, {"text", "n"}),
            method<&TestCtl::FireAll>("FireAll", kFireAll),
            method<&TestCtl::NavigateTo>("NavigateTo", kNavigateTo, {"url", "frame"}),
            method<&TestCtl::Resize>("Resize", kResize, {"width", "height"}),
            getter<&TestCtl::get_PageURL>("PageURL", kPageUrl),
            getter<&TestCtl::get_TopWindow>("TopWindow", kTopWindow),
            getter<&TestCtl::get_ParentWindow>("ParentWindow", kParentWindow),
            getter<&TestCtl::get_Position>("Position", kPosition),
            getter<&TestCtl::get_Stopped>("Stopped", kStopped),
            getter<&TestCtl::get_Windowless>("Windowless", kWindowless),
            getter<&TestCtl::get_Loads>("Loads", kLoads),
        }};
        return table;
    }
    static const TypeDesc& class_type() {
        static const TypeDesc type{
            .guid = kControlClsid,
            .kind = TypeKind::coclass,
            .name = "TestCtl",
            .doc = "Test Control",
            .impl_types = {{&dispatch_table().type(), IMPLTYPEFLAG_FDEFAULT},
                           {&events_type(), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}},
        };
        return type;
    }
    static const PropertyMap& property_map() {
        // The extent entries plus four properties, each keyed by name and the dispid used in the
        // dispatch table.
        static const PropertyMap map{PropertyMap::extent_x(), PropertyMap::extent_y(),
                                     PropertyMap::property("Caption", kCaption), PropertyMap::property("Count", kCount),
                                     PropertyMap::property("Scale", kScale), PropertyMap::property("Enabled", kEnabled)};
        return map;
    }
    static const Guid& class_id() { return kControlClsid; }
    static std::span<const Guid> property_pages() {
        // kPageClsid is the id in kPageRecord, which kClasses pairs with TestCtlPage.
        static const Guid pages[] = {kPageClsid};
        return pages;
    }

    std::array<ConnectionPoint*, 1> connection_points() { return {&events_}; }
    // The control's own dispatch interface id reaches IDispatch too.
    void* query_extra(const Guid& iid) { return iid == kControlIid ? static_cast<IDispatch*>(this) : nullptr; }
    IDispatch* property_dispatch() { return this; }
    gfx::Size& himetric_extent() { return extent_; }

    // Loading: find the browser once, as the cameras' controls do.
    void on_properties_loaded() {
        // loads_ counts every load, including repeats. The browser lookup runs only while browser_
        // is null, so a load with no browser found retries on the next load.
        ++loads_;
        if (browser_) return;
        browser_ = find_web_browser(site_.get());
        if (!browser_) return;
        // The top window and page URL are captured once, when the browser is first found, and are
        // not refreshed later.
        browser_->get_HWND(&top_window_);
        browser_->get_LocationURL(&page_url_);
    }

    // ---- Automation ----
    HRESULT get_Caption(Bstr* out) { return *out = caption_, S_OK; }
    HRESULT put_Caption(const Bstr& v) { return caption_ = v, S_OK; }
    HRESULT get_Count(int16_t* out) { return *out = count_, S_OK; }
    HRESULT put_Count(int16_t v) { return count_ = v, S_OK; }
    HRESULT get_Scale(double* out) { return *out = scale_, S_OK; }
    HRESULT put_Scale(double v) { return scale_ = v, S_OK; }
    HRESULT get_Enabled(bool* out) { return *out = enabled_, S_OK; }
    HRESULT put_Enabled(bool v) { return enabled_ = v, S_OK; }
    HRESULT get_PageURL(Bstr* out) { return *out = page_url_, S_OK; }
    HRESULT get_TopWindow(int32_t* out) { return *out = int32_t(top_window_), S_OK; }
    HRESULT get_ParentWindow(int32_t* out) { return *out = int32_t(parent_), S_OK; }
    // Outside in-place activation Position is empty, even if SetObjectRects stored a rectangle.
    HRESULT get_Position(Bstr* out) { return *out = active_ ? to_wide(rect_text(position_)) : Bstr(), S_OK; }
    HRESULT get_Stopped(bool* out) { return *out = stopped_, S_OK; }
    HRESULT get_Windowless(bool* out) { return *out = windowless_, S_OK; }
    HRESULT get_Loads(int32_t* out) { return *out = loads_, S_OK; }

    // Appends the number's decimal text, e.g. ("n=", 5) gives "n=5".
    HRESULT Describe(const Bstr& text, int32_t n, Bstr* out) {
        *out = text + to_wide(std::to_string(n));
        return S_OK;
    }
    HRESULT FireAll() {
        events_.fire(kChanged, {Variant(caption_)});
        // count_ is promoted before doubling, so count 7 sends (7, 14) and -32768 sends -65536
        // without wrapping.
        events_.fire(kClicked, {Variant(int32_t(count_)), Variant(int32_t(count_ * 2))});
        events_.fire(kZoomed, {Variant(scale_)});
        events_.fire(kStateChanged, {Variant(int32_t(kPlay))});
        return S_OK;
    }
    HRESULT NavigateTo(const Bstr& url, const Bstr& frame) {
        // Fails until a load has found the browser, and again after Close has dropped it.
        if (!browser_) return E_FAIL;
        Variant target(frame);
        return browser_->Navigate(url, nullptr, &target, nullptr, nullptr);
    }
    // A new size in pixels: the control's own extent, then the site is told the rectangle it wants.
    HRESULT Resize(int32_t width, int32_t height) {
        if (width < 0 || height < 0) return E_INVALIDARG;
        extent_ = {himetric_from_pixels(width), himetric_from_pixels(height)};
        if (!active_ || !in_place_site_) return S_OK;
        return in_place_site_->OnPosRectChange(gfx::Rect::from_xywh(position_.left, position_.top, width, height));
    }

    // ---- IOleCommandTarget ----
    HRESULT QueryStatus(const Guid*, std::span<OleCmd>) override { return S_OK; }
    HRESULT Exec(const Guid*, uint32_t id, uint32_t, const Variant*, Variant*) override {
        // Only STOP has an effect, and stopped_ is never cleared. Every other command reports
        // success and does nothing.
        if (id == OLECMDID_STOP) stopped_ = true;
        return S_OK;
    }

    // ---- IOleObject ----
    HRESULT SetClientSite(IOleClientSite* site) override {
        // A new non-null site keeps any browser found through the previous one.
        site_ = site;
        if (!site) {
            browser_ = nullptr;
            in_place_site_ = nullptr;
        }
        return S_OK;
    }
    HRESULT GetClientSite(ComPtr<IOleClientSite>* out) override {
        if (!out) return E_POINTER;
        *out = site_;
        return S_OK;
    }
    HRESULT SetExtent(uint32_t aspect, const gfx::Size& himetric) override {
        // Only the content aspect is sized, and negative sizes are rejected with the stored extent
        // left unchanged.
        if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
        if (himetric.width < 0 || himetric.height < 0) return E_INVALIDARG;
        extent_ = himetric;
        return S_OK;
    }
    HRESULT GetExtent(uint32_t aspect, gfx::Size* himetric) override {
        if (!himetric) return E_POINTER;
        if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
        *himetric = extent_;
        return S_OK;
    }
    HRESULT DoVerb(int32_t verb, IOleClientSite* site, WindowHandle parent, const gfx::Rect& position) override {
        if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW && verb != OLEIVERB_PRIMARY &&
            verb != OLEIVERB_UIACTIVATE) {
            return E_NOTIMPL;
        }
        // A second activating verb while active succeeds without notifying the site again.
        if (active_) return S_OK;
        // The stored client site wins over the one passed in.
        ComPtr<IOleClientSite> use = site_ ? site_ : ComPtr<IOleClientSite>(site);
        if (failed(query(use.get(), &in_place_site_)) || !in_place_site_) return E_FAIL;
        if (in_place_site_->CanInPlaceActivate() != S_OK) {
            in_place_site_ = nullptr;
            return E_FAIL;
        }
        // Hints: windowless when the site allows it, flicker-free otherwise when it can.
        auto windowless_site = in_place_site_.as<IOleInPlaceSiteWindowless>();
        // Windowless only when the site both offers the windowless interface and agrees.
        windowless_ = windowless_site && windowless_site->CanWindowlessActivate() == S_OK;
        if (auto ex = in_place_site_.as<IOleInPlaceSiteEx>()) {
            bool no_redraw = false;
            ex->OnInPlaceActivateEx(&no_redraw, windowless_ ? ACTIVATE_WINDOWLESS : 0);
        } else {
            in_place_site_->OnInPlaceActivate();
        }
        WindowHandle site_window = 0;
        // Falls back to the caller's parent when the site gives no window or a zero window.
        parent_ = succeeded(in_place_site_->GetWindow(&site_window)) && site_window ? site_window : parent;
        gfx::Rect pos = position, clip = position;
        // Both rectangles start as the DoVerb position, and the call's result is ignored, so they
        // keep that position if the site does not fill them.
        in_place_site_->GetWindowContext(&pos, &clip);
        position_ = pos;
        clip_ = clip;
        active_ = true;
        return S_OK;
    }
    HRESULT Close(uint32_t) override {
        InPlaceDeactivate();
        // Dropping the browser makes the next load look it up again.
        browser_ = nullptr;
        return S_OK;
    }
    HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override {
        if (!status) return E_POINTER;
        *status = aspect == DVASPECT_CONTENT ? kMiscStatus : 0;
        return S_OK;
    }

    // ---- IOleInPlaceObject ----
    // The test control draws nothing: it keeps the parent and rectangle it was given and has no
    // window of its own.
    HRESULT GetWindow(WindowHandle* out) override {
        // Reports failure with a zero handle, since the control never creates a window.
        if (!out) return E_POINTER;
        *out = 0;
        return E_FAIL;
    }
    HRESULT InPlaceDeactivate() override {
        if (!active_) return S_OK;
        // active_ is cleared before the site is notified, so a reentrant call returns S_OK without
        // deactivating twice.
        active_ = false;
        parent_ = 0;
        if (auto ex = in_place_site_.as<IOleInPlaceSiteEx>()) {
            // true tells the site that no redraw is needed.
            ex->OnInPlaceDeactivateEx(true);
        } else {
            in_place_site_->OnInPlaceDeactivate();
        }
        in_place_site_ = nullptr;
        return S_OK;
    }
    HRESULT SetObjectRects(const gfx::Rect& position, const gfx::Rect& clip) override {
        // The site's move or resize lands here; Position reports it only while active.
        position_ = position;
        clip_ = clip;
        return S_OK;
    }

private:
    ConnectionPoint events_;
    gfx::Size extent_;
    ComPtr<IOleClientSite> site_;
    ComPtr<IOleInPlaceSite> in_place_site_;
    ComPtr<IWebBrowser2> browser_;
    // top_window_ and page_url_ stay unset until a load finds the browser.
    WindowHandle top_window_ = 0;
    Bstr page_url_;
    // The site's window, or DoVerb's parent as fallback; reset to 0 on deactivation.
    WindowHandle parent_ = 0;
    gfx::Rect position_, clip_;
    bool active_ = false;
    bool windowless_ = false;
    bool stopped_ = false;
    int32_t loads_ = 0;
    Bstr caption_;
    int16_t count_ = 0;
    double scale_ = 1.0;
    bool enabled_ = false;
};

class TestHelper final : public Object<TestHelper, DispatchImpl<TestHelper>> {
public:
    static const DispatchTable<TestHelper>& dispatch_table() {
        static const DispatchTable<TestHelper> table{kHelperIid, "ITestHelper", "Dispatch interface for the helper",
                                                     {dispatch::method<&TestHelper::Add>("Add", 1, {"a", "b"})}};
        return table;
    }
    HRESULT Add(int32_t a, int32_t b, int32_t* out) {
        // Summing in 64 bits catches overflow: 2147483647 + 1 gives DISP_E_OVERFLOW and leaves
        // *out untouched.
        int64_t sum = int64_t(a) + b;
        if (sum < INT32_MIN || sum > INT32_MAX) return DISP_E_OVERFLOW;
        *out = int32_t(sum);
        return S_OK;
    }
};

// The control's page: Caption and Enabled through the dispatch interface.
class TestCtlPage final : public Object<TestCtlPage, PropertyPageImpl<TestCtlPage>> {
public:
    static const widgets::DialogTemplate& page_template() {
        using namespace widgets;
        // The edit and checkbox ids are the ones page_bindings ties to Caption and Enabled. The
        // label uses id -1 and is not bound.
        static const DialogTemplate tmpl{
            .title = kPageCaption,
            .rect = {0, 0, 200, 60},
            .style = WS_CHILD | DS_CONTROL | DS_SETFONT,
            .items = {
                {std::string(kStaticClass), -1, "Caption:", {7, 9, 50, 17}, WS_CHILD | WS_VISIBLE | SS_LEFT},
                {std::string(kEditClass), kPageCaptionEdit, "", {52, 7, 190, 19},
                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
                {std::string(kButtonClass), kPageEnabledCheck, "Enabled", {7, 27, 100, 37},
                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
            },
        };
        return tmpl;
    }
    static std::span<const PageBinding> page_bindings() {
        static const PageBinding bindings[] = {
            {kPageCaptionEdit, PageField::text, u"Caption"},
            {kPageEnabledCheck, PageField::check, u"Enabled"},
        };
        return bindings;
    }
};

// Each record is paired with the creation function for its class: control, page, helper.
const ClassEntry kClasses[] = {
    {&kControlRecord, &create_instance<TestCtl>},
    {&kPageRecord, &create_instance<TestCtlPage>},
    {&kHelperRecord, &create_instance<TestHelper>},
};

}  // namespace
}  // namespace cam::com::testctl

CAM_COM_ENTRY_POINTS(cam::com::testctl::kClasses)

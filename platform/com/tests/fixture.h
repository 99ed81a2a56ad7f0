#pragma once
// Stand-ins for the host's side, shared by the object model's tests: a temporary settings root,
// an event sink that records what it is told, and a page site with its browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace cam::com::test {

// Points the settings store (XDG_CONFIG_HOME) at a fresh folder while it lives.
class TempConfig {
public:
    TempConfig() {
        char pattern[] = "/tmp/cam_com_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "";
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old, had_ = true;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~TempConfig() {
        if (had_) {
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    settings::Store store() const { return settings::Store(std::filesystem::path(dir_) / "camlink"); }

private:
    std::string dir_, saved_;
    bool had_ = false;
};

struct Call {
    DispId id;
    Lcid lcid;
    uint16_t flags;
    std::vector<Variant> args;
};

// A dispatch sink for the event interface `iid`: records every call in `log`.
class Sink final : public Object<Sink, IDispatch> {
public:
    Sink(const Guid& iid, std::vector<std::pair<int, Call>>* log, int tag) : iid_(iid), log_(log), tag_(tag) {}
    void* query_extra(const Guid& iid) { return iid == iid_ ? static_cast<IDispatch*>(this) : nullptr; }

    HRESULT GetTypeInfo(ComPtr<ITypeInfo>*) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(std::u16string_view, DispId*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DispId id, Lcid lcid, uint16_t flags, std::span<const Variant> args, Variant*) override {
        log_->push_back({tag_, Call{id, lcid, flags, {args.begin(), args.end()}}});
        if (on_call) on_call();
        return S_OK;
    }
    std::function<void()> on_call;

private:
    Guid iid_;
    std::vector<std::pair<int, Call>>* log_;
    int tag_;
};

struct Navigation {
    std::string url;
    Variant flags, frame, post_data, headers;
};

class Browser final : public Object<Browser, IWebBrowser2, IServiceProvider> {
public:
    HRESULT get_HWND(WindowHandle* out) override { return *out = top_window, S_OK; }
    HRESULT get_LocationURL(Bstr* out) override { return *out = to_wide(location), S_OK; }
    HRESULT Navigate(const Bstr& url, const Variant* flags, const Variant* frame, const Variant* post_data,
                     const Variant* headers) override {
        auto or_empty = [](const Variant* v) { return v ? *v : Variant(); };
        navigations.push_back({to_utf8(url), or_empty(flags), or_empty(frame), or_empty(post_data), or_empty(headers)});
        return S_OK;
    }
    // The top-level browser is its own service provider and serves the web browser object.
    HRESULT QueryService(const Guid& service, const Guid& iid, void** out) override {
        *out = nullptr;
        if (service != SID_SWebBrowserApp) return E_NOINTERFACE;
        return QueryInterface(iid, out);
    }

    WindowHandle top_window = 0;
    std::string location;
    std::vector<Navigation> navigations;
};

// The page's site for one control.
class Site final : public Object<Site, IOleClientSite, IServiceProvider, IOleInPlaceSiteWindowless> {
public:
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(bool) override { return S_OK; }
    HRESULT QueryService(const Guid& service, const Guid& iid, void** out) override {
        *out = nullptr;
        if (service != SID_STopLevelBrowser || !browser) return E_NOINTERFACE;
        return browser->QueryInterface(iid, out);
    }
    HRESULT GetWindow(WindowHandle* out) override { return *out = window, S_OK; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return ++activations, S_OK; }
    HRESULT GetWindowContext(gfx::Rect* position, gfx::Rect* clip) override {
        *position = rect;
        *clip = rect;
        return S_OK;
    }
    HRESULT OnPosRectChange(const gfx::Rect& position) override {
        requested.push_back(position);
        return S_OK;
    }
    HRESULT OnInPlaceDeactivate() override { return ++deactivations, S_OK; }
    HRESULT OnInPlaceActivateEx(bool* no_redraw, uint32_t flags) override {
        *no_redraw = false;
        activate_flags.push_back(flags);
        return ++activations, S_OK;
    }
    HRESULT OnInPlaceDeactivateEx(bool) override { return ++deactivations, S_OK; }
    HRESULT CanWindowlessActivate() override { return allow_windowless ? S_OK : S_FALSE; }

    ComPtr<Browser> browser;
    WindowHandle window = 0;
    gfx::Rect rect;
    bool allow_windowless = false;
    int activations = 0, deactivations = 0;
    std::vector<uint32_t> activate_flags;
    std::vector<gfx::Rect> requested;
};

// A page's browser and the site of one control on it, both on the page's window.
inline void make_page_site(WindowHandle page, ComPtr<Browser>& browser, ComPtr<Site>& site) {
    browser = make_object<Browser>();
    browser->top_window = page;
    site = make_object<Site>();
    site->browser = browser;
    site->window = page;
}

// A control made through its module's class factory, as a host makes it.
inline ComPtr<IUnknown> create_through_factory(std::span<const ClassEntry> classes, const Guid& clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(module::get_class_object(classes, clsid, IClassFactory::iid, factory.put_void()), S_OK);
    ComPtr<IUnknown> made;
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, made.put_void()), S_OK);
    }
    return made;
}

}  // namespace cam::com::test

/*
 * Walks from a client site to the hosting web browser object through two service lookups.
 */
#include "platform/com/control.h"

namespace cam::com {

ComPtr<IWebBrowser2> find_web_browser(IOleClientSite* site) {
    ComPtr<IServiceProvider> site_services;
    if (!site || failed(query(site, &site_services)) || !site_services) return nullptr;
    ComPtr<IServiceProvider> top;
    // A successful query that still leaves no provider counts as no browser.
    if (failed(site_services->QueryService(SID_STopLevelBrowser, IServiceProvider::iid, top.put_void())) || !top) {
        return nullptr;
    }
    ComPtr<IWebBrowser2> browser;
    if (failed(top->QueryService(SID_SWebBrowserApp, IWebBrowser2::iid, browser.put_void()))) return nullptr;
    return browser;
}

}  // namespace cam::com

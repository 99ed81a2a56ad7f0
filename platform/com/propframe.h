#pragma once
// The property frame: a modal dialog titled "<caption> Properties" that holds an object's property
// pages, one tab each, above the OK, Cancel and Apply buttons. Apply is enabled while a page has
// changes not yet applied and writes them; OK writes them and closes (a page that refuses its
// values is shown again and the frame stays open); Cancel, Escape and closing the window drop them.
// Ctrl+Tab and Ctrl+PageDown go to the next tab, Ctrl+Shift+Tab and Ctrl+PageUp to the previous.
//
// The frame creates each page from its class id, gives it a site, the objects and asks its title
// and size; a page's window is made the first time its tab is chosen. At the end every page is
// deactivated and lets go of the objects and its site. All on the thread of the owner window.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/proppage.h"
#include "platform/com/registry.h"
#include "platform/window/window.h"

namespace cam::com {

// Makes the page object of a class id.
using PageFactory = std::function<HRESULT(const Guid& clsid, ComPtr<IPropertyPage>* out)>;

// Pages made through their registration records (the loader must outlive the frame).
PageFactory page_factory(Loader& loader);

class PropertyFrame;

struct PropertyFrameParams {
    win::Handle owner = 0;  // its top-level window is disabled while the frame runs
    std::string caption;    // the object's name
    std::vector<ComPtr<IUnknown>> objects;
    std::vector<Guid> pages;
    Lcid lcid = LOCALE_USER_DEFAULT;
    PageFactory create_page;
    // Called once the frame shows its first page, before it waits for the user.
    std::function<void(PropertyFrame&)> on_shown;
};

class PropertyFrame {
public:
    static constexpr int kApplyId = 0x3021;  // the Apply button's command id

    // Shows the frame and returns when the user closed it; *result is IDOK or IDCANCEL (also when
    // the thread's loop was told to quit, which is posted again). E_INVALIDARG without objects,
    // pages or factory; when no page could be made, the first page's error.
    static HRESULT show(const PropertyFrameParams& params, int* result = nullptr);

    win::Handle window() const { return frame_; }
    size_t page_count() const { return pages_.size(); }
    std::string page_title(size_t i) const { return i < pages_.size() ? pages_[i].title : std::string(); }
    size_t current() const { return current_; }
    // Shows page i (making its window the first time). False when there is no such page or it
    // cannot be activated.
    bool select(size_t i);
    // The page's window; 0 before its tab was first chosen.
    win::Handle page_window(size_t i) const { return i < pages_.size() ? pages_[i].window : 0; }
    // Whether the Apply button is enabled.
    bool can_apply() const;
    // As the Apply button: every page with changes applies them; the first failure (its page is
    // shown).
    HRESULT apply();

    PropertyFrame(const PropertyFrame&) = delete;
    PropertyFrame& operator=(const PropertyFrame&) = delete;

    class Site;  // a page's IPropertyPageSite

private:
    struct Page {
        ComPtr<IPropertyPage> page;
        ComPtr<IPropertyPageSite> site;  // a Site
        std::string title;
        gfx::Size size;
        win::Handle window = 0;
        bool active = false;
    };

    explicit PropertyFrame(const PropertyFrameParams& params) : params_(params) {}
    ~PropertyFrame();

    HRESULT make_pages();
    bool create_window();
    int run();
    bool translate(const win::Message& m);
    void end(int result);
    void on_status_change();
    std::optional<win::LResult> on_message(uint32_t msg, win::WParam wp, win::LParam lp);
    win::LResult tabs_message(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp);
    std::vector<gfx::Rect> tab_rects() const;

    const PropertyFrameParams& params_;
    std::vector<Page> pages_;
    win::Handle frame_ = 0;
    win::Handle tabs_ = 0;
    gfx::Rect page_rect_;  // where the pages go, in the frame
    int tab_height_ = 0;
    size_t current_ = 0;
    bool ended_ = false;
    int result_ = widgets::IDCANCEL;
};

}  // namespace cam::com

/*
 * Runs the modal property frame. show checks the parameters, then calls make_pages, create_window
 * and run in that order on a frame that lives only for that call. make_pages fills pages_ with
 * each page object and its Site. create_window sizes the dialog to the largest page and makes the
 * tab window and the three buttons. run activates the first page that can be shown and pumps
 * messages until end sets ended_ or the window is gone. Each Site holds a raw pointer back to the
 * frame, and on_status_change turns a page's reports into the Apply button's state.
 */
#include "platform/com/propframe.h"

#include <algorithm>

#include "platform/trace/trace.h"

namespace cam::com {

namespace {

namespace w = widgets;

// Margins and button sizes are in dialog units and become pixels through the font's base units in
// create_window; the two pads below are already pixels.
constexpr int kMarginDlu = 7;
constexpr int kButtonWidthDlu = 50;
constexpr int kButtonHeightDlu = 14;
constexpr int kButtonGapDlu = 4;
constexpr int kPagePad = 4;  // pixels between the tab panel's edge and the page
constexpr int kTabPad = 8;   // pixels either side of a tab's caption

// Rounds a / b up for positive numbers, e.g. ceil_div(7, 4) = (7 + 3) / 4 = 2; a divisor of zero
// or less returns a unchanged instead of dividing.
int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : a; }

}  // namespace

// A page's site: it passes status changes on to the frame and reports the frame's lcid; after
// detach it still answers, but it no longer reaches the frame.
class PropertyFrame::Site final : public Object<Site, IPropertyPageSite> {
public:
    Site(PropertyFrame* frame, Lcid lcid) : frame_(frame), lcid_(lcid) {}
    void detach() { frame_ = nullptr; }

    // The flags are not read: every change, dirty or clean, makes the frame recompute Apply from
    // all pages.
    HRESULT OnStatusChange(uint32_t) override {
        if (frame_) frame_->on_status_change();
        return S_OK;
    }
    HRESULT GetLocaleID(Lcid* out) override {
        if (!out) return E_POINTER;
        *out = lcid_;
        return S_OK;
    }
    HRESULT GetPageContainer(ComPtr<IUnknown>* out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // The frame takes keystrokes in its own translate, so this one always answers S_FALSE.
    HRESULT TranslateAccelerator(const win::Message*) override { return S_FALSE; }

private:
    PropertyFrame* frame_;
    Lcid lcid_;
};

namespace {
// The cast relies on every site stored in a Page having been made as a Site by make_pages; a null
// pointer is skipped.
void detach(const ComPtr<IPropertyPageSite>& site) {
    if (site) static_cast<PropertyFrame::Site*>(site.get())->detach();
}
}  // namespace

PageFactory page_factory(Loader& loader) {
    // The lambda holds the loader by reference and passes it the class id in text form.
    return [&loader](const Guid& clsid, ComPtr<IPropertyPage>* out) { return loader.create(clsid.format(), out); };
}

HRESULT PropertyFrame::show(const PropertyFrameParams& params, int* result) {
    // Set before any check, so every early return leaves the caller with a cancel.
    if (result) *result = w::IDCANCEL;
    if (params.objects.empty() || params.pages.empty() || !params.create_page) return E_INVALIDARG;
    for (const ComPtr<IUnknown>& o : params.objects) {
        if (!o) return E_POINTER;
    }
    // The frame is a local whose destructor releases the pages and any window on every return
    // below, including a failure of make_pages or create_window; params_ refers to params, which
    // outlives this call.
    PropertyFrame frame(params);
    if (HRESULT hr = frame.make_pages(); failed(hr)) return hr;
    if (!frame.create_window()) return E_FAIL;
    const int r = frame.run();
    // Written only when the frame actually ran.
    if (result) *result = r;
    return S_OK;
}

PropertyFrame::~PropertyFrame() {
    for (Page& p : pages_) {
        // After run every page is already inactive, so Deactivate is not called twice. Each page
        // then drops its objects and site, and its Site is detached, so a page object that
        // outlives the frame cannot call back into it.
        if (p.active) p.page->Deactivate();
        p.page->SetObjects({});
        p.page->SetPageSite(nullptr);
        detach(p.site);
    }
    pages_.clear();
    // Nonzero here only when create_window failed partway, since run resets frame_ to 0.
    if (frame_ && win::is_window(frame_)) win::destroy_window(frame_);
}

// Each page: made, given its site and the objects, asked its title and size. A page that cannot
// be made is left out.
HRESULT PropertyFrame::make_pages() {
    // Raw pointers for SetObjects; params_.objects keeps the references alive for the frame's
    // life.
    std::vector<IUnknown*> objects;
    for (const ComPtr<IUnknown>& o : params_.objects) objects.push_back(o.get());
    HRESULT first_error = S_OK;
    for (const Guid& clsid : params_.pages) {
        Page p;
        HRESULT hr = params_.create_page(clsid, &p.page);
        // A factory that reports success but gives no page counts as E_NOINTERFACE.
        if (succeeded(hr) && !p.page) hr = E_NOINTERFACE;
        PROPPAGEINFO info;
        if (succeeded(hr)) {
            // The site points at this frame; it is detached below on failure, or in the destructor
            // otherwise.
            p.site = make_object<Site>(this, params_.lcid);
            p.page->SetPageSite(p.site.get());
            hr = p.page->SetObjects(objects);
            if (succeeded(hr)) hr = p.page->GetPageInfo(&info);
            // A page that fails after it was given site and objects is told to let go of both
            // before it is dropped.
            if (failed(hr)) {
                p.page->SetObjects({});
                p.page->SetPageSite(nullptr);
                detach(p.site);
            }
        }
        if (failed(hr)) {
            trace::tracef("property frame: page %s left out (0x%08X)", clsid.format().c_str(), unsigned(hr));
            // Only the first error is kept and is returned only when no page was made, e.g. A
            // fails with E_FAIL and B with E_NOINTERFACE: the result is E_FAIL.
            if (succeeded(first_error)) first_error = hr;
            continue;
        }
        p.title = to_utf8(info.title);
        // A negative size from a page is clamped to zero, so it cannot shrink the layout.
        p.size = {std::max(0, info.size.width), std::max(0, info.size.height)};
        pages_.push_back(std::move(p));
    }
    return pages_.empty() ? first_error : S_OK;
}

// The frame's layout in pixels: the tab row, the panel holding the largest page, and the buttons
// at the bottom right.
bool PropertyFrame::create_window() {
    w::DialogTemplate tmpl;
    tmpl.title = params_.caption + " Properties";
    const gfx::Size base = w::dialog_template_base_units(tmpl);
    // Converts a dialog-unit size by converting a rect anchored at the origin and taking its far
    // corner.
    auto px = [&](int x_dlu, int y_dlu) {
        const gfx::Rect r = w::dialog_units_to_pixels(base, {0, 0, x_dlu, y_dlu});
        return gfx::Size{r.right, r.bottom};
    };
    const gfx::Size margin = px(kMarginDlu, kMarginDlu);
    const gfx::Size button = px(kButtonWidthDlu, kButtonHeightDlu);
    const int gap = px(kButtonGapDlu, 0).width;
    // One base-unit height plus 8 pixels; tab_rects and tabs_message use it as the tabs' bottom
    // and the panel's top.
    tab_height_ = base.height + 8;

    gfx::Size page{0, 0};
    for (const Page& p : pages_) page = {std::max(page.width, p.size.width), std::max(page.height, p.size.height)};
    // The panel is as wide as the largest page plus its padding, but never narrower than the three
    // buttons with their two gaps, so the button row fits below it.
    const int panel_w = std::max(page.width + 2 * kPagePad, 3 * button.width + 2 * gap);
    const int panel_h = page.height + 2 * kPagePad;
    const int width = 2 * margin.width + panel_w;
    // From top to bottom: margin, tab row, panel, margin, button row, margin.
    const int height = margin.height + tab_height_ + panel_h + margin.height + button.height + margin.height;
    // The template's size in dialog units, rounded up so that the pixels cover the layout.
    tmpl.rect = {0, 0, ceil_div(width * 4, std::max(1, base.width)), ceil_div(height * 8, std::max(1, base.height))};

    // on_message acts only on button clicks and returns nullopt for everything else.
    frame_ = w::create_dialog(tmpl, 0, [this](win::Handle, uint32_t msg, win::WParam wp, win::LParam lp) {
        return on_message(msg, wp, lp);
    });
    if (!frame_) return false;
    // The layout below uses the real client rect, which can differ from the computed size after
    // the rounding up.
    const gfx::Rect client = win::get_client_rect(frame_);
    const w::FontRef font = w::get_window_font(frame_);

    // A plain window covering the tab row and the panel, which tabs_message paints and whose
    // clicks pick tabs.
    win::WindowSpec tabs;
    tabs.parent = frame_;
    tabs.rect = gfx::Rect::from_xywh(margin.width, margin.height, client.width() - 2 * margin.width,
                                     tab_height_ + panel_h);
    tabs.background = w::kFaceColor;
    tabs.handler = [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        return tabs_message(h, msg, wp, lp);
    };
    tabs_ = win::create_window(tabs);
    // The height is the largest page's; the width follows the panel, which the buttons may have
    // widened.
    page_rect_ = gfx::Rect::from_xywh(tabs.rect.left + kPagePad, tabs.rect.top + tab_height_ + kPagePad,
                                      tabs.rect.width() - 2 * kPagePad, page.height);

    struct ButtonDef {
        int id;
        const char* text;
        uint32_t style;
    };
    // OK, Cancel and Apply from left to right; Apply starts disabled until a page reports changes.
    const ButtonDef buttons[] = {
        {w::IDOK, "OK", w::BS_DEFPUSHBUTTON | w::WS_TABSTOP | w::WS_GROUP},
        {w::IDCANCEL, "Cancel", w::BS_PUSHBUTTON | w::WS_TABSTOP},
        {kApplyId, "&Apply", w::BS_PUSHBUTTON | w::WS_TABSTOP | w::WS_DISABLED},
    };
    // The buttons are aligned to the right: x starts three widths and two gaps to the left of the
    // right margin.
    int x = client.right - margin.width - 3 * button.width - 2 * gap;
    const int y = client.bottom - margin.height - button.height;
    for (const ButtonDef& b : buttons) {
        w::ControlSpec spec;
        spec.class_name = std::string(w::kButtonClass);
        spec.parent = frame_;
        spec.rect = gfx::Rect::from_xywh(x, y, button.width, button.height);
        spec.text = b.text;
        spec.id = b.id;
        spec.style = w::WS_CHILD | w::WS_VISIBLE | b.style;
        spec.font = font;
        // One missing button fails the whole window; the destructor then destroys frame_.
        if (!w::create_control(spec)) return false;
        x += button.width + gap;
    }
    win::send_message(frame_, w::DM_SETDEFID, w::IDOK);
    // The tab window's creation was not checked earlier, so it is checked here.
    return tabs_ != 0;
}

int PropertyFrame::run() {
    // Remembered so that focus can go back there once the frame is gone.
    const win::Handle focus_before = win::get_focus();
    const win::Handle owner_top = params_.owner ? win::get_top_level(params_.owner) : 0;
    // The owner is disabled only if it was enabled, so run enables again only what it disabled.
    const bool disable_owner = owner_top && win::is_window_enabled(owner_top);
    if (disable_owner) win::enable_window(owner_top, false);

    // If no page can be activated, the frame still runs with no page shown and current_ left at 0.
    if (!select(0)) {
        // The first page cannot be shown: try the others.
        for (size_t i = 1; i < pages_.size() && !select(i); ++i) {
        }
    }
    // Focus is put on the frame when it is outside it, e.g. when no page made a window.
    if (!win::get_focus() || !win::is_within(frame_, win::get_focus())) win::set_focus(frame_);
    if (params_.on_shown) params_.on_shown(*this);

    bool quit = false;
    int quit_code = 0;
    win::Message m;
    // The loop stops when end sets ended_, when the frame window is destroyed (result IDCANCEL),
    // or when get_message meets a quit; the quit's code is kept and posted again after cleanup so
    // the outer loop stops too.
    while (!ended_ && win::is_window(frame_)) {
        if (!win::get_message(m)) {
            quit = true;
            quit_code = int(m.wparam);
            break;
        }
        if (!translate(m)) win::dispatch_message(m);
    }
    const int result = ended_ ? result_ : w::IDCANCEL;

    // The pages go before their frame window; the owner comes back.
    for (Page& p : pages_) {
        // Deactivate destroys each page's window, so window is cleared while frame_ still exists.
        if (p.active) p.page->Deactivate();
        p.active = false;
        p.window = 0;
    }
    if (disable_owner) win::enable_window(owner_top, true);
    if (win::is_window(frame_)) win::destroy_window(frame_);
    frame_ = tabs_ = 0;
    if (focus_before && win::is_window(focus_before)) win::set_focus(focus_before);
    // Posted last, after the owner and focus are restored.
    if (quit) win::post_quit_message(quit_code);
    return result;
}

// Keystrokes: the frame's page switching first, then the page, then the frame's dialog keys.
bool PropertyFrame::translate(const win::Message& m) {
    // Messages for windows outside the frame are not taken here and are dispatched as usual.
    if (!win::is_within(frame_, m.window)) return false;
    if (m.id == win::WM_KEYDOWN && win::get_key_state(win::VK_CONTROL) && pages_.size() > 1) {
        const int key = int(m.wparam);
        const bool tab = key == win::VK_TAB;
        if (tab || key == win::VK_NEXT || key == win::VK_PRIOR) {
            const bool back = key == win::VK_PRIOR || (tab && win::get_key_state(win::VK_SHIFT));
            // Wraps around: going back adds size - 1 instead of subtracting, e.g. with 3 pages and
            // current_ 0 it gives (0 + 2) % 3 = 2. The key is taken even when select fails.
            select((current_ + (back ? pages_.size() - 1 : 1)) % pages_.size());
            return true;
        }
    }
    if (current_ < pages_.size()) {
        const Page& p = pages_[current_];
        // The page sees a key only while focus is inside its window; S_OK means it took the key.
        if (p.active && win::is_within(p.window, m.window) && p.page->TranslateAccelerator(&m) == S_OK) return true;
        // Shift+Tab from the frame's controls into the page lands on the page's last tab stop.
        if (p.active && m.id == win::WM_KEYDOWN && int(m.wparam) == win::VK_TAB && win::get_key_state(win::VK_SHIFT) &&
            !win::is_within(p.window, m.window)) {
            // from is the frame's direct child that holds the focused control, because the frame's
            // tab order treats the whole page window as one stop.
            const win::Handle from = win::child_holding(frame_, m.window);
            if (w::get_next_dlg_tab_item(frame_, from, true) == p.window) {
                if (const win::Handle last = w::get_next_dlg_tab_item(p.window, 0, true)) {
                    win::set_focus(last);
                    return true;
                }
            }
        }
    }
    // Everything else, such as Tab among the buttons, goes through the frame's dialog key
    // handling.
    return w::is_dialog_message(frame_, m);
}

bool PropertyFrame::select(size_t i) {
    // Fails without a frame window, so no page is activated before create_window or after run.
    if (i >= pages_.size() || !frame_) return false;
    Page& p = pages_[i];
    if (!p.active) {
        // The page window is taken to be a child of the frame that was not there before Activate
        // (the last one listed if there are several); if Activate made none, window stays 0.
        const std::vector<win::Handle> before = win::get_children(frame_);
        if (HRESULT hr = p.page->Activate(frame_, page_rect_, true); failed(hr)) {
            trace::tracef("property frame: page \"%s\" cannot be shown (0x%08X)", p.title.c_str(), unsigned(hr));
            // On failure current_ does not change and the page stays inactive.
            return false;
        }
        p.active = true;
        for (win::Handle h : win::get_children(frame_)) {
            if (std::find(before.begin(), before.end(), h) == before.end()) p.window = h;
        }
    }
    const win::Handle focus = win::get_focus();
    // Found before the old page is hidden, since it decides whether focus follows to the new page.
    const bool focus_in_old = current_ < pages_.size() && pages_[current_].window && win::is_within(pages_[current_].window, focus);
    // Choosing the current page again only shows it.
    if (current_ != i && current_ < pages_.size() && pages_[current_].active) pages_[current_].page->Show(SW_HIDE);
    current_ = i;
    p.page->Show(SW_SHOW);
    // Focus moves only when it was in the old page or outside the frame, e.g. Ctrl+Tab while a
    // button has focus leaves focus on the button.
    if (p.window && (focus_in_old || !focus || !win::is_within(frame_, focus))) win::set_focus(p.window);
    if (tabs_) win::invalidate(tabs_);
    return true;
}

bool PropertyFrame::can_apply() const {
    const win::Handle apply = frame_ ? w::get_dlg_item(frame_, kApplyId) : 0;
    return apply && win::is_window_enabled(apply);
}

// Applies every active page that is dirty, even after a failure; a page never shown has no window
// and no changes. The first page that fails is then selected so its refused values are in view.
HRESULT PropertyFrame::apply() {
    HRESULT result = S_OK;
    size_t failed_page = pages_.size();
    for (size_t i = 0; i < pages_.size(); ++i) {
        Page& p = pages_[i];
        if (!p.active || p.page->IsPageDirty() != S_OK) continue;
        HRESULT hr = p.page->Apply();
        if (failed(hr) && succeeded(result)) {
            result = hr;
            failed_page = i;
        }
    }
    if (failed_page < pages_.size()) select(failed_page);
    // Recomputed once all pages have applied, whatever each page reported on its own.
    on_status_change();
    return result;
}

void PropertyFrame::end(int result) {
    ended_ = true;
    result_ = result;
    // end only marks the loop to stop; the posted message wakes get_message so ended_ is checked
    // even when nothing else is waiting.
    win::post_message(frame_, win::WM_NULL);  // wakes the loop
}

// A page's changes came or went: Apply is enabled while any page has changes.
void PropertyFrame::on_status_change() {
    bool dirty = false;
    // Only active pages count, since a page without a window has no edits.
    for (const Page& p : pages_) dirty = dirty || (p.active && p.page->IsPageDirty() == S_OK);
    if (const win::Handle apply = frame_ ? w::get_dlg_item(frame_, kApplyId) : 0) {
        // Focus leaves Apply for OK before Apply is disabled, so it is not left on a disabled
        // button.
        if (!dirty && win::get_focus() == apply) win::set_focus(w::get_dlg_item(frame_, w::IDOK));
        win::enable_window(apply, dirty);
    }
}

std::optional<win::LResult> PropertyFrame::on_message(uint32_t msg, win::WParam wp, win::LParam) {
    if (msg != win::WM_COMMAND || win::hiword(wp) != w::BN_CLICKED) return std::nullopt;
    switch (win::loword(wp)) {
        case w::IDOK:
            // If a page refuses its values, apply has already selected that page and the frame
            // stays open.
            if (succeeded(apply())) end(w::IDOK);
            return 0;
        // Ends without applying; the edits are dropped when run deactivates the pages.
        case w::IDCANCEL: end(w::IDCANCEL); return 0;
        case kApplyId: apply(); return 0;
        default: return std::nullopt;
    }
}

// The tabs: left to right, each as wide as its caption; the chosen one stands out and opens
// onto the panel below.
std::vector<gfx::Rect> PropertyFrame::tab_rects() const {
    // The rects are in the tab window's coordinates, starting 2 pixels in from the left and
    // running from y = 2 to tab_height_. Without a font each character counts as 8 pixels, e.g. a
    // 7-character title gives 7 * 8 + 2 * 8 = 72 pixels.
    std::vector<gfx::Rect> rects;
    const w::FontRef font = frame_ ? w::get_window_font(frame_) : nullptr;
    int x = 2;
    for (const Page& p : pages_) {
        const int text = font ? font->measure(p.title).width : 8 * int(p.title.size());
        rects.push_back({x, 2, x + text + 2 * kTabPad, tab_height_});
        x += text + 2 * kTabPad;
    }
    return rects;
}

win::LResult PropertyFrame::tabs_message(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
    if (msg == win::WM_LBUTTONDOWN) {
        const gfx::Point at{win::get_x_lparam(lp), win::get_y_lparam(lp)};
        const std::vector<gfx::Rect> rects = tab_rects();
        for (size_t i = 0; i < rects.size(); ++i) {
            // A click on a tab selects it and puts focus in its page, even when it is already
            // current; clicks outside every tab do nothing.
            if (rects[i].contains(at) && select(i) && pages_[i].window) win::set_focus(pages_[i].window);
        }
        return 0;
    }
    // Every message other than clicks and painting gets the default processing.
    if (msg != win::WM_PAINT) return win::default_proc(h, msg, wp, lp);
    win::PaintScope paint(h);
    if (!paint.valid()) return 0;
    gfx::Painter painter = paint.target().painter();
    const gfx::Rect r = win::get_client_rect(h);
    const int top = tab_height_;
    auto hline = [&](int x0, int x1, int y, gfx::Color c) { painter.fill_rect({x0, y, x1, y + 1}, c); };
    auto vline = [&](int x, int y0, int y1, gfx::Color c) { painter.fill_rect({x, y0, x + 1, y1}, c); };
    painter.fill_rect(r, w::kFaceColor);
    // The panel: light top and left edges, shadowed bottom and right ones.
    hline(0, r.right, top, w::kHiliteColor);
    vline(0, top, r.bottom, w::kHiliteColor);
    vline(r.right - 1, top, r.bottom, w::kDarkShadowColor);
    vline(r.right - 2, top + 1, r.bottom - 1, w::kShadowColor);
    hline(0, r.right, r.bottom - 1, w::kDarkShadowColor);
    hline(1, r.right - 1, r.bottom - 2, w::kShadowColor);
    const w::FontRef font = frame_ ? w::get_window_font(frame_) : nullptr;
    const std::vector<gfx::Rect> rects = tab_rects();
    for (size_t i = 0; i < rects.size(); ++i) {
        gfx::Rect t = rects[i];
        const bool chosen = i == current_;
        // The chosen tab grows by 2 pixels on each side, rises to the top, and reaches one pixel
        // down over the panel's top edge, which hides that edge beneath it.
        if (chosen) t = {t.left - 2, 0, t.right + 2, top + 1};
        painter.fill_rect(t, w::kFaceColor);
        // Each tab gets a light top and left edge joined by a corner dot, and shadowed right
        // edges; no bottom edge is drawn.
        hline(t.left + 2, t.right - 2, t.top, w::kHiliteColor);
        vline(t.left, t.top + 2, t.bottom, w::kHiliteColor);
        painter.fill_rect({t.left + 1, t.top + 1, t.left + 2, t.top + 2}, w::kHiliteColor);
        vline(t.right - 1, t.top + 2, t.bottom, w::kDarkShadowColor);
        vline(t.right - 2, t.top + 1, t.bottom, w::kShadowColor);
        if (font) {
            // The title is centred between the tab's inner edges and the row's bottom, and is cut
            // with an ellipsis when it is too long.
            painter.draw_text({t.left + 2, t.top, t.right - 2, top}, pages_[i].title, *font, w::kTextColor,
                              {gfx::HAlign::Center, gfx::VAlign::Center, false, gfx::Ellipsis::End});
        }
    }
    return 0;
}

}  // namespace cam::com

#include "host/dialog.h"

#include "host/text.h"
#include "host/ui.h"

namespace cam::host {

namespace {

constexpr int kWidth = 340;
constexpr int kHeight = 160;
constexpr gfx::Rect kUserRect{110, 58, 326, 80};
constexpr gfx::Rect kPasswordRect{110, 88, 326, 110};
constexpr gfx::Rect kOkRect{166, 124, 242, 148};
constexpr gfx::Rect kCancelRect{250, 124, 326, 148};

void draw_label(const win::PaintTarget& target, const gfx::Rect& r, const std::string& text, int size = 12,
                gfx::HAlign align = gfx::HAlign::Left, gfx::Color color = kText) {
    auto font = ui_font(size);
    if (!font || text.empty()) return;
    gfx::Painter painter = target.painter();
    painter.draw_text(r, text, *font, color, {align, gfx::VAlign::Center, false, gfx::Ellipsis::End});
}

}  // namespace

struct CredentialsDialog::State {
    win::Handle owner = 0;
    win::Handle window = 0;
    win::Handle user = 0, password = 0, ok = 0, cancel = 0;
    std::string user_text, password_text;
    std::string heading, realm;
    bool done = false;
    bool accepted = false;
    int pressed = 0;  // the button held down, 0 none
    bool owner_disabled = false;

    void finish(bool ok_pressed) {
        if (done) return;
        done = true;
        accepted = ok_pressed;
        win::post_message(window, win::WM_NULL);  // wakes a modal loop
    }

    void next_field() { win::set_focus(win::get_focus() == user ? password : user); }

    std::string& text_of(win::Handle field) { return field == user ? user_text : password_text; }

    win::LResult dialog_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        switch (msg) {
            case win::WM_PAINT: {
                win::PaintScope paint(h);
                if (!paint.valid()) return 0;
                if (auto font = ui_font(12)) {
                    gfx::Painter painter = paint.target().painter();
                    painter.draw_text({12, 6, kWidth - 12, 38}, heading, *font, kText,
                                      {gfx::HAlign::Left, gfx::VAlign::Top, true, gfx::Ellipsis::None});
                }
                draw_label(paint.target(), {12, 36, kWidth - 12, 54}, realm);
                draw_label(paint.target(), {12, kUserRect.top, kUserRect.left - 6, kUserRect.bottom}, "User name:");
                draw_label(paint.target(), {12, kPasswordRect.top, kPasswordRect.left - 6, kPasswordRect.bottom},
                           "Password:");
                return 0;
            }
            case win::WM_KEYDOWN:
                if (int(wp) == win::VK_RETURN) finish(true);
                if (int(wp) == win::VK_ESCAPE) finish(false);
                if (int(wp) == win::VK_TAB) next_field();
                return 0;
            case win::WM_CLOSE:
                finish(false);
                return 0;
            default: return win::default_proc(h, msg, wp, lp);
        }
    }

    win::LResult field_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        switch (msg) {
            case win::WM_LBUTTONDOWN: win::set_focus(h); return 0;
            case win::WM_SETFOCUS:
            case win::WM_KILLFOCUS: win::invalidate(h); return 0;
            case win::WM_CHAR: {
                char32_t ch = char32_t(wp);
                std::string& text = text_of(h);
                std::string add;
                if (ch < 0x20 || ch == 0x7F) return 0;
                append_utf8(add, uint32_t(ch));
                if (text.size() + add.size() > std::size_t(kMaxField)) return 0;
                text += add;
                win::invalidate(h);
                return 0;
            }
            case win::WM_KEYDOWN:
                if (int(wp) == win::VK_BACK) {
                    pop_utf8(text_of(h));
                    win::invalidate(h);
                } else if (int(wp) == win::VK_RETURN || int(wp) == win::VK_ESCAPE || int(wp) == win::VK_TAB) {
                    win::send_message(window, win::WM_KEYDOWN, wp, lp);
                }
                return 0;
            case win::WM_PAINT: {
                win::PaintScope paint(h);
                if (!paint.valid()) return 0;
                gfx::Rect r = win::get_client_rect(h);
                paint.target().fill(r, kPageBackground);
                bool focused = win::get_focus() == h;
                gfx::Painter painter = paint.target().painter();
                painter.frame_rect(r, focused ? kFocusBorder : kBorder);
                const std::string& text = text_of(h);
                std::string shown = text;
                if (h == password) {
                    shown.clear();
                    for (std::size_t i = 0; i < text.size(); ++i) {
                        if ((uint8_t(text[i]) & 0xC0) != 0x80) shown += '*';
                    }
                }
                if (focused) shown += "|";
                draw_label(paint.target(), {4, 0, r.width() - 4, r.height()}, shown);
                return 0;
            }
            default: return win::default_proc(h, msg, wp, lp);
        }
    }

    win::LResult button_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        int id = win::get_window_id(h);
        switch (msg) {
            case win::WM_LBUTTONDOWN:
                win::set_capture(h);
                pressed = id;
                win::invalidate(h);
                return 0;
            case win::WM_LBUTTONUP: {
                if (win::get_capture() == h) win::release_capture();
                gfx::Point p{win::get_x_lparam(lp), win::get_y_lparam(lp)};
                bool clicked = pressed == id && win::get_client_rect(h).contains(p);
                pressed = 0;
                win::invalidate(h);
                if (clicked) finish(id == kOk);
                return 0;
            }
            case win::WM_PAINT: {
                win::PaintScope paint(h);
                if (!paint.valid()) return 0;
                gfx::Rect r = win::get_client_rect(h);
                paint.target().fill(r, pressed == id ? gfx::rgb(204, 228, 247) : gfx::rgb(225, 225, 225));
                paint.target().painter().frame_rect(r, kBorder);
                draw_label(paint.target(), r, win::get_window_text(h), 12, gfx::HAlign::Center);
                return 0;
            }
            default: return win::default_proc(h, msg, wp, lp);
        }
    }
};

CredentialsDialog::CredentialsDialog() : state_(std::make_unique<State>()) {}

CredentialsDialog::~CredentialsDialog() {
    if (state_->window && win::is_window(state_->window)) win::destroy_window(state_->window);
    if (state_->owner_disabled) win::enable_window(state_->owner, true);
}

bool CredentialsDialog::create(win::Handle owner, const http::CredentialsPrompt& prompt, const std::string& user) {
    State* s = state_.get();
    s->owner = owner;
    s->user_text = user.substr(0, kMaxField);
    std::string where = prompt.host;
    if (prompt.port) where += ":" + std::to_string(prompt.port);
    s->heading = (prompt.proxy ? "The proxy " : "The server ") + where + " asks for a user name and password.";
    if (!prompt.realm.empty()) s->realm = "Realm: " + prompt.realm;

    win::WindowSpec spec;
    spec.rect = {0, 0, kWidth, kHeight};
    spec.text = "Log in";
    spec.background = kDialogBackground;
    spec.handler = [s](win::Handle h, uint32_t m, win::WParam w, win::LParam l) { return s->dialog_proc(h, m, w, l); };
    s->window = win::create_window(spec);
    if (!s->window) return false;

    auto child = [&](const gfx::Rect& r, int id, const std::string& text, bool field) {
        win::WindowSpec c;
        c.parent = s->window;
        c.rect = r;
        c.id = id;
        c.text = text;
        if (field) {
            c.cursor = win::Cursor::standard(win::Cursor::Shape::IBeam);
            c.handler = [s](win::Handle h, uint32_t m, win::WParam w, win::LParam l) { return s->field_proc(h, m, w, l); };
        } else {
            c.handler = [s](win::Handle h, uint32_t m, win::WParam w, win::LParam l) { return s->button_proc(h, m, w, l); };
        }
        return win::create_window(c);
    };
    s->user = child(kUserRect, kUserField, {}, true);
    s->password = child(kPasswordRect, kPasswordField, {}, true);
    s->ok = child(kOkRect, kOk, "OK", false);
    s->cancel = child(kCancelRect, kCancel, "Cancel", false);
    if (!s->user || !s->password || !s->ok || !s->cancel) return false;
    if (owner && win::is_window_enabled(owner)) {
        win::enable_window(owner, false);
        s->owner_disabled = true;
    }
    win::set_focus(s->user_text.empty() ? s->user : s->password);
    return true;
}

win::Handle CredentialsDialog::window() const { return state_->window; }

win::Handle CredentialsDialog::item(int id) const { return state_->window ? win::find_child(state_->window, id) : 0; }

bool CredentialsDialog::done() const { return state_->done; }

http::CredentialsAnswer CredentialsDialog::answer() const {
    if (!state_->done || !state_->accepted) return {};
    return {true, state_->user_text, state_->password_text};
}

http::CredentialsAnswer run_credentials_dialog(win::Handle owner, const http::CredentialsPrompt& prompt,
                                               const std::string& user) {
    CredentialsDialog dialog;
    if (!dialog.create(owner, prompt, user)) return {};
    if (!win::run_modal_loop([&] { return dialog.done(); })) return {};
    return dialog.answer();
}

}  // namespace cam::host

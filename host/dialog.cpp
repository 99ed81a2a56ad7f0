/*
 * Builds and runs the login dialog that the credentials broker shows. It combines a template of
 * labels, two edit fields and OK/Cancel with a State that the dialog procedure and every child's
 * handler share through a raw pointer. create() makes the modeless dialog, hooks each child so
 * that keys pass through the dialog's keyboard interface, caps both fields and disables the
 * owner's top-level window. finish() records the outcome once, and the destructor undoes what
 * create() did. run_credentials_dialog creates the dialog, runs a modal loop until done(), then
 * reads answer() before the dialog object is destroyed.
 */
#include "host/dialog.h"

#include <optional>

#include "platform/text/utf8.h"
#include "platform/widgets/widgets.h"

namespace cam::host {

namespace w = widgets;

namespace {

constexpr int kMessageText = 103;
constexpr int kRealmText = 104;

// The layout in dialog units. The buttons are left out of the Tab order: Tab goes between the two
// fields, Return is OK and Escape is Cancel.
w::DialogTemplate credentials_template(const std::string& message, const std::string& realm, const std::string& user) {
    constexpr uint32_t child = w::WS_CHILD | w::WS_VISIBLE;
    constexpr uint32_t field = child | w::WS_TABSTOP | w::ES_AUTOHSCROLL;
    w::DialogTemplate t;
    t.title = "Log in";
    t.rect = {0, 0, 212, 100};
    // The message and realm labels use SS_NOPREFIX so that an & in a host or realm shows as
    // written; the field labels keep it, which gives Alt+U and Alt+P. Neither button has
    // WS_TABSTOP, and WS_GROUP on OK starts a new group after the fields.
    t.items = {
        {std::string(w::kStaticClass), kMessageText, message, {7, 7, 205, 25}, child | w::SS_LEFT | w::SS_NOPREFIX},
        {std::string(w::kStaticClass), kRealmText, realm, {7, 27, 205, 35},
         child | w::SS_LEFT | w::SS_NOPREFIX | w::SS_ENDELLIPSIS},
        {std::string(w::kStaticClass), -1, "&User name:", {7, 42, 60, 50}, child | w::SS_LEFT},
        {std::string(w::kEditClass), CredentialsDialog::kUserField, user, {62, 40, 205, 52}, field, w::WS_EX_CLIENTEDGE},
        {std::string(w::kStaticClass), -1, "&Password:", {7, 58, 60, 66}, child | w::SS_LEFT},
        {std::string(w::kEditClass), CredentialsDialog::kPasswordField, "", {62, 56, 205, 68}, field | w::ES_PASSWORD,
         w::WS_EX_CLIENTEDGE},
        {std::string(w::kButtonClass), CredentialsDialog::kOk, "OK", {101, 79, 151, 93},
         child | w::BS_DEFPUSHBUTTON | w::WS_GROUP},
        {std::string(w::kButtonClass), CredentialsDialog::kCancel, "Cancel", {155, 79, 205, 93},
         child | w::BS_PUSHBUTTON},
    };
    return t;
}

}  // namespace

struct CredentialsDialog::State {
    win::Handle owner = 0;  // the top-level window disabled while the dialog is open; 0 for none
    win::Handle window = 0;
    // This is the control that had the focus before the dialog opened; the destructor gives the
    // focus back to it.
    win::Handle restore_focus = 0;
    std::string user_text, password_text;
    bool done = false;
    bool accepted = false;

    void finish(bool ok_pressed) {
        // Only the first call counts, so a WM_DESTROY that arrives after OK leaves the accepted
        // answer in place.
        if (done) return;
        done = true;
        accepted = ok_pressed;
        if (accepted) {
            // The texts are copied now because the window and its fields may be destroyed before
            // answer() is read.
            user_text = w::get_dlg_item_text(window, kUserField);
            password_text = w::get_dlg_item_text(window, kPasswordField);
        }
        win::post_message(window, win::WM_NULL);  // wakes a modal loop
    }

    // Keys go through the dialog's keyboard interface first, whichever loop dispatches them.
    bool dialog_key(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) const {
        if (msg != win::WM_KEYDOWN && msg != win::WM_CHAR) return false;
        return w::is_dialog_message(window, win::Message{h, msg, wp, lp});
    }

    std::optional<win::LResult> dialog_proc(win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        switch (msg) {
            case win::WM_INITDIALOG: {
                window = h;
                const bool has_user = !w::get_dlg_item_text(h, kUserField).empty();
                // When a user name is prefilled, the focus goes straight to the password field.
                win::set_focus(w::get_dlg_item(h, has_user ? kPasswordField : kUserField));
                return 0;  // the focus is set
            }
            case win::WM_COMMAND:
                // Only clicks on OK or Cancel end the dialog; every other command is answered with
                // 0 and has no effect.
                if (win::hiword(wp) == w::BN_CLICKED && (win::loword(wp) == kOk || win::loword(wp) == kCancel))
                    finish(win::loword(wp) == kOk);
                return 0;
            case win::WM_KEYDOWN:
            case win::WM_CHAR:
                // A key that the keyboard interface consumed is reported as handled; any other key
                // goes on to default handling.
                if (dialog_key(h, msg, wp, lp)) return 0;
                return std::nullopt;
            case win::WM_DESTROY:  // gone unanswered: cancelled
                finish(false);
                return std::nullopt;
            default: return std::nullopt;
        }
    }
};

// The state lives on the heap so that its address, which the dialog and child handlers capture,
// stays fixed for the whole life of the dialog.
CredentialsDialog::CredentialsDialog() : state_(std::make_unique<State>()) {}

CredentialsDialog::~CredentialsDialog() {
    State* s = state_.get();
    // The window is destroyed here, before state_ is released, so its WM_DESTROY and the child
    // handlers still find the state they point to alive.
    if (s->window && win::is_window(s->window)) win::destroy_window(s->window);
    // Only a window that this dialog disabled is recorded, so only that window is enabled again.
    if (s->owner) win::enable_window(s->owner, true);
    if (s->restore_focus && win::is_window(s->restore_focus) && win::is_owner_thread(s->restore_focus))
        win::set_focus(s->restore_focus);
}

bool CredentialsDialog::create(win::Handle owner, const http::CredentialsPrompt& prompt, const std::string& user) {
    State* s = state_.get();
    // A second create() on the same object is refused.
    if (s->window) return false;
    std::string where = prompt.host;
    // Example: host cam with port 8080 gives cam:8080, while a port of 0 leaves just the host.
    if (prompt.port) where += ":" + std::to_string(prompt.port);
    const std::string message = (prompt.proxy ? "The proxy " : "The server ") + where + " asks for a user name and password.";
    const std::string realm = prompt.realm.empty() ? std::string() : "Realm: " + prompt.realm;

    // The focus is saved before the dialog exists, because WM_INITDIALOG moves the focus into the
    // new fields.
    s->restore_focus = win::get_focus();
    const win::Handle dialog = w::create_dialog(
        credentials_template(message, realm, text::cut_to_bytes(user, kMaxField)), 0,
        [s](win::Handle h, uint32_t m, win::WParam wp, win::LParam lp) { return s->dialog_proc(h, m, wp, lp); });
    // On failure nothing is stored, so the destructor has nothing to undo.
    if (!dialog) return false;
    s->window = dialog;
    // Each child gets a handler placed in front of its old one, so keys reach the dialog's
    // keyboard interface even under a loop that never offers them.
    for (const win::Handle item : win::get_children(dialog)) {
        // The previous handler is only known once set_handler returns, so it is stored through a
        // shared pointer that the new handler already holds; with none, the default procedure is
        // used.
        auto inner = std::make_shared<win::Handler>();
        *inner = win::set_handler(item, [s, inner](win::Handle h, uint32_t m, win::WParam wp, win::LParam lp) {
            if (s->dialog_key(h, m, wp, lp)) return win::LResult(0);
            return *inner ? (*inner)(h, m, wp, lp) : win::default_proc(h, m, wp, lp);
        });
    }
    // Both fields are capped at kMaxField, the same limit the prefilled user was cut to.
    for (const int id : {kUserField, kPasswordField})
        w::send_dlg_item_message(dialog, id, w::EM_LIMITTEXT, win::WParam(kMaxField));

    // The dialog itself is made with no owner, so the owner's top-level window is disabled by hand
    // instead. This happens only when that window is currently enabled; one already disabled is
    // left as it is.
    const win::Handle top = owner ? win::get_top_level(owner) : 0;
    if (top && win::is_window_enabled(top)) {
        win::enable_window(top, false);
        s->owner = top;
    }
    return true;
}

win::Handle CredentialsDialog::window() const { return state_->window; }

win::Handle CredentialsDialog::item(int id) const { return state_->window ? w::get_dlg_item(state_->window, id) : 0; }

bool CredentialsDialog::done() const { return state_->done; }

http::CredentialsAnswer CredentialsDialog::answer() const {
    // The answer is cancelled while the dialog is still open, as well as after Cancel or closing.
    if (!state_->done || !state_->accepted) return {};
    return {true, state_->user_text, state_->password_text};
}

http::CredentialsAnswer run_credentials_dialog(win::Handle owner, const http::CredentialsPrompt& prompt,
                                               const std::string& user) {
    CredentialsDialog dialog;
    if (!dialog.create(owner, prompt, user)) return {};
    // A loop that ends before done(), such as on a quit message, cancels; the dialog's destructor
    // then closes the window and enables the owner again.
    if (!win::run_modal_loop([&] { return dialog.done(); })) return {};
    return dialog.answer();
}

}  // namespace cam::host

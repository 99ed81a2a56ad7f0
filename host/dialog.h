#pragma once
// The host's credentials dialog, a modeless dialog of the widgets layer: a label naming the server
// (and its realm), a user name field, a password field that shows stars, and OK and Cancel. Tab
// moves between the fields, Return is OK, Escape and closing the window are Cancel, Alt+U and
// Alt+P reach the fields. The keys work under any loop of the dialog's thread. While it is open
// its owner's top-level window is disabled.
#include <memory>
#include <string>

#include "platform/http/http.h"
#include "platform/window/window.h"

namespace cam::host {

class CredentialsDialog {
public:
    static constexpr int kUserField = 101;
    static constexpr int kPasswordField = 102;
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;
    static constexpr int kMaxField = 255;  // bytes of text a field takes (a longer user is cut)

    CredentialsDialog();
    ~CredentialsDialog();  // destroys the window, enables the owner again and gives back the focus
    CredentialsDialog(const CredentialsDialog&) = delete;
    CredentialsDialog& operator=(const CredentialsDialog&) = delete;

    // Opens the dialog on the calling thread with `user` filled in; the focus goes to the user
    // field, or to the password field when a user is given. False when it cannot be made (or was
    // made already).
    bool create(win::Handle owner, const http::CredentialsPrompt& prompt, const std::string& user);

    win::Handle window() const;
    win::Handle item(int id) const;
    bool done() const;
    // Valid once done(): retry with the fields' texts for OK, cancelled otherwise.
    http::CredentialsAnswer answer() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Opens the dialog and runs a modal loop until it is answered (a quit message cancels it).
http::CredentialsAnswer run_credentials_dialog(win::Handle owner, const http::CredentialsPrompt& prompt,
                                               const std::string& user);

}  // namespace cam::host

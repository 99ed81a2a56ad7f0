// The credentials dialog: the client decides whether to ask, the host's UI asks, and the answer
// goes onto the request for the caller's next send.
#include "platform/http/internal.h"

namespace cam::http {

namespace {

// The realm of a challenge such as: Basic realm="camera".
std::string realm_of(std::string_view challenge) {
    std::size_t at = challenge.find("realm=");
    if (at == std::string_view::npos) return {};
    std::string_view rest = challenge.substr(at + 6);
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(rest.substr(0, rest.find_first_of(", ")));
}

}  // namespace

int error_dialog(Request& request, std::uintptr_t parent, int error, unsigned flags) {
    int status = -1;
    request.query_status(&status);
    bool proxy = status == 407;
    if (flags & kDialogFilterForErrors) {
        if (status != 401 && status != 407) return kErrorNone;
    } else if (error != kErrorIncorrectPassword) {
        return kErrorInvalidArgument;
    }

    CredentialsPrompt prompt;
    prompt.parent = parent;
    prompt.host = request.host();
    prompt.port = request.port();
    prompt.proxy = proxy;
    prompt.realm = realm_of(request.header(proxy ? "Proxy-Authenticate" : "WWW-Authenticate"));
    prompt.user = request.user_name();

    detail::Store& store = detail::Store::instance();
    CredentialsUi ui = store.ui();
    if (!ui) return kErrorCancelled;
    CredentialsAnswer answer;
    if (flags & kDialogSerialize) {
        std::lock_guard lock(store.dialog_lock());
        answer = ui(prompt);
    } else {
        answer = ui(prompt);
    }
    if (!answer.retry) return kErrorCancelled;
    if (flags & kDialogChangeOptions) {
        if (proxy) {
            request.set_proxy_user_name(answer.user);
            request.set_proxy_password(answer.password);
        } else {
            request.set_user_name(answer.user);
            request.set_password(answer.password);
        }
    }
    return kErrorForceRetry;
}

}  // namespace cam::http

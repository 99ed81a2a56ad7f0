#pragma once
// Where the answer to the HTTP client's credentials prompt comes from: the command line's --user /
// --password; else, on screen, the host's modal dialog (user name, password, OK / Cancel) on the
// window thread, whichever thread asked, and headless the ~/.netrc entry for the server (or its
// default entry). On screen the dialog also comes when the command line's credentials were refused. A request that already used the credentials the host would give was turned down with
// them, so the host cancels instead of sending them again.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/window/window.h"

namespace cam::host {

struct NetrcEntry {
    std::string machine;  // empty: the "default" entry
    std::string login;
    std::string password;
};

// The entries of a .netrc text ("machine M login L password P", "default login L password P";
// "account" is read past, a "macdef" runs to the next blank line). Tokens may be quoted ("...",
// with \" and \\). Words are separated by any white space.
std::vector<NetrcEntry> parse_netrc(std::string_view text);
// The entry for `host` (compared ignoring ASCII case), else the default entry.
std::optional<NetrcEntry> find_netrc(const std::vector<NetrcEntry>& entries, std::string_view host);
// $HOME/.netrc; empty when there is no home folder.
std::string netrc_path();
// Reads and parses the file (at most 1 MiB of it); empty when it cannot be read.
std::vector<NetrcEntry> load_netrc(const std::string& path);

class CredentialsBroker {
public:
    struct Config {
        bool headless = true;
        std::optional<std::string> user;  // --user
        std::string password;             // --password
        std::vector<NetrcEntry> netrc;
    };

    explicit CredentialsBroker(Config config) : config_(std::move(config)) {}

    // Without a dialog: the options' credentials, else the netrc entry for the host; cancelled when
    // there are none or the request already used them.
    http::CredentialsAnswer from_config(const http::CredentialsPrompt& prompt) const;
    // The prompt's answer: from the configuration when headless or without a window; on screen
    // from --user / --password unless the request was refused with them, else the dialog, run on
    // the window's thread (a call from another thread waits for it there).
    http::CredentialsAnswer ask(const http::CredentialsPrompt& prompt);

    // The window that owns the dialog; 0 while there is none.
    void set_window(win::Handle window) { window_.store(window); }
    // The window's handler passes this message (sent by ask() from other threads) to handle().
    static constexpr uint32_t kMsgAsk = win::WM_USER + 0x41;
    static win::LResult handle(win::LParam lparam);

    // Installs this broker as the HTTP client's credentials prompt; uninstall() removes it.
    static void install(const std::shared_ptr<CredentialsBroker>& broker);
    static void uninstall();

private:
    struct Ask {
        CredentialsBroker* broker;
        const http::CredentialsPrompt* prompt;
        http::CredentialsAnswer answer;
        bool handled = false;
    };
    http::CredentialsAnswer run_dialog(const http::CredentialsPrompt& prompt);

    Config config_;
    std::atomic<win::Handle> window_{0};
};

}  // namespace cam::host

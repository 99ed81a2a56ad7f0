/*
 * Supplies answers to the HTTP client's credentials prompt from three sources: the --user and
 * --password options, ~/.netrc entries parsed here, and the host's dialog. NetrcTokens splits the
 * netrc text into words, parse_netrc turns them into entries, and find_netrc matches an entry to a
 * server; netrc_path and load_netrc feed the broker's Config. CredentialsBroker::ask chooses
 * between the configuration and the dialog. A call from a thread other than the window's sends
 * kMsgAsk with an Ask record on its own stack, and the window's handler runs the dialog through
 * handle(). Until set_window() gets a live window, answers come only from the configuration.
 */
#include "host/credentials.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/dialog.h"
#include "platform/com/text.h"

namespace cam::host {
namespace {

// One read fills at most this many bytes, which is 1 MiB; the rest of a longer file is never
// parsed.
constexpr std::size_t kMaxNetrcBytes = 1u << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class NetrcTokens {
public:
    explicit NetrcTokens(std::string_view text) : s_(text) {}

    // The next word; false at the end.
    bool next(std::string& out) {
        out.clear();
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
        if (pos_ >= s_.size()) return false;
        // A quoted word runs to the next quote, and a backslash makes the following character
        // literal, so "a\"b" yields a"b. A missing closing quote ends the word at the end of the
        // text.
        if (s_[pos_] == '"') {
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] != '"') {
                if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
                out += s_[pos_++];
            }
            if (pos_ < s_.size()) ++pos_;
            return true;
        }
        while (pos_ < s_.size() && !is_space(s_[pos_])) out += s_[pos_++];
        return true;
    }

    // Reads past a macro definition: everything up to the next blank line.
    void skip_macro() {
        // The search starts just past the word macdef, so the macro's name line and its body are
        // both skipped; without a blank line the rest of the text is dropped.
        std::size_t end = s_.find("\n\n", pos_);
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<NetrcEntry> parse_netrc(std::string_view text) {
    std::vector<NetrcEntry> entries;
    NetrcTokens tokens(text);
    std::string word, value;
    NetrcEntry* current = nullptr;
    while (tokens.next(word)) {
        if (word == "machine") {
            if (!tokens.next(value)) break;
            // current is taken again after each push_back because growing the vector can move its
            // elements, which would leave an older pointer dangling.
            entries.push_back({value, {}, {}});
            current = &entries.back();
        } else if (word == "default") {
            entries.push_back({{}, {}, {}});
            current = &entries.back();
        } else if (word == "login" || word == "password" || word == "account") {
            if (!tokens.next(value)) break;
            // A login or password that comes before any machine or default is consumed and
            // ignored; account values are consumed but never stored.
            if (!current) continue;
            if (word == "login") current->login = value;
            if (word == "password") current->password = value;
        } else if (word == "macdef") {
            tokens.skip_macro();
            // Values after a macro belong to no entry until the next machine or default.
            current = nullptr;
        }
    }
    return entries;
}

std::optional<NetrcEntry> find_netrc(const std::vector<NetrcEntry>& entries, std::string_view host) {
    // The first matching machine wins over later duplicates. A default entry is used only when no
    // machine matches, wherever it stands in the file.
    for (const NetrcEntry& e : entries) {
        if (!e.machine.empty() && com::equal_ignoring_case(e.machine, host)) return e;
    }
    for (const NetrcEntry& e : entries) {
        if (e.machine.empty()) return e;
    }
    return std::nullopt;
}

std::string netrc_path() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, so the home folder from the password database is tried
    // instead.
    std::string dir = home && *home ? home : "";
    if (dir.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
    }
    return dir.empty() ? std::string() : dir + "/.netrc";
}

std::vector<NetrcEntry> load_netrc(const std::string& path) {
    if (path.empty()) return {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {};
    std::string text(kMaxNetrcBytes, '\0');
    // This is a single fread, and the string is shrunk to the bytes actually read, so a short or
    // empty file parses as just that much text.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return parse_netrc(text);
}

http::CredentialsAnswer CredentialsBroker::from_config(const http::CredentialsPrompt& prompt) const {
    http::CredentialsAnswer answer;
    if (config_.user) {
        answer = {true, *config_.user, config_.password};
    } else if (auto entry = find_netrc(config_.netrc, prompt.host); entry && !entry->login.empty()) {
        answer = {true, entry->login, entry->password};
    } else {
        return {};
    }
    // The request went out with these already and came back refused.
    if (!prompt.user.empty() && prompt.user == answer.user) return {};
    return answer;
}

http::CredentialsAnswer CredentialsBroker::ask(const http::CredentialsPrompt& prompt) {
    win::Handle window = window_.load();
    // Headless mode, no window yet, or a window already destroyed all mean no dialog can be shown.
    if (config_.headless || window == 0 || !win::is_window(window)) return from_config(prompt);
    // On screen too, --user and --password answer the prompt; the dialog comes when there are
    // none, or when the request went out with them and was refused.
    if (config_.user && prompt.user != *config_.user) return {true, *config_.user, config_.password};
    // The window's own thread runs the dialog directly; other threads must hand it over, because
    // the dialog is created on the calling thread.
    if (win::is_owner_thread(window)) return run_dialog(prompt);
    // The job lives on this stack, and the answer is read back from it once send_message returns.
    Ask job{this, &prompt, {}, false};
    win::send_message(window, kMsgAsk, 0, reinterpret_cast<win::LParam>(&job));
    // A window that went away meanwhile leaves the job unhandled: cancelled.
    return job.handled ? job.answer : http::CredentialsAnswer{};
}

win::LResult CredentialsBroker::handle(win::LParam lparam) {
    auto* job = reinterpret_cast<Ask*>(lparam);
    // A null parameter means there is no job, so the handler returns 0 and marks nothing handled.
    if (!job) return 0;
    job->answer = job->broker->run_dialog(*job->prompt);
    job->handled = true;
    return 1;
}

http::CredentialsAnswer CredentialsBroker::run_dialog(const http::CredentialsPrompt& prompt) {
    // The prefill order is --user, else the user the request was refused with, else the netrc
    // login for the host or the default entry.
    std::string user = config_.user.value_or(prompt.user);
    if (user.empty()) {
        if (auto entry = find_netrc(config_.netrc, prompt.host)) user = entry->login;
    }
    return run_credentials_dialog(window_.load(), prompt, user);
}

void CredentialsBroker::install(const std::shared_ptr<CredentialsBroker>& broker) {
    // The lambda holds its own copy of the shared pointer, so the broker stays alive as long as
    // the HTTP client keeps the callback, until uninstall() replaces it with an empty one.
    http::set_credentials_ui([broker](const http::CredentialsPrompt& prompt) { return broker->ask(prompt); });
}

void CredentialsBroker::uninstall() { http::set_credentials_ui({}); }

}  // namespace cam::host

// The client's process-wide store: cookies, accepted credentials and the host's dialog.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/http/internal.h"

namespace cam::http {
namespace detail {

Store& Store::instance() {
    // Built on first use; the language guarantees that happens only once, even with several
    // threads.
    static Store store;
    return store;
}

Store::Store() {
    // If any step fails, share_ stays unset and cookies are never shared.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    CURLSH* share = curl_share_init();
    if (!share) return;
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Store::lock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Store::unlock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return;
    }
    share_ = share;
}

Store::~Store() {
    if (share_) curl_share_cleanup(share_);
}

void Store::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // Each kind of shared data has its own mutex. The access mode is ignored, so shared readers
    // also exclude each other.
    static_cast<Store*>(self)->share_locks_[data].lock();
}

void Store::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Store*>(self)->share_locks_[data].unlock();
}

namespace {
// A transfer handle that only looks at the shared cookies.
struct CookieView {
    // A throwaway easy handle attached to the share, used only to read or change the cookie list;
    // the destructor releases it.
    CURL* easy = nullptr;
    explicit CookieView(CURLSH* share) {
        easy = curl_easy_init();
        if (easy && curl_easy_setopt(easy, CURLOPT_SHARE, share) != CURLE_OK) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
    }
    ~CookieView() {
        if (easy) curl_easy_cleanup(easy);
    }
};
}  // namespace

std::vector<std::string> Store::cookie_lines() const {
    std::vector<std::string> lines;
    if (!share_) return lines;
    CookieView view(share_);
    if (!view.easy) return lines;
    curl_slist* list = nullptr;
    // Each item is one cookie as a tab-separated line; the list is copied and then freed.
    if (curl_easy_getinfo(view.easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return lines;
    for (curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
    curl_slist_free_all(list);
    return lines;
}

void Store::end_browser_session() {
    if (share_) {
        CookieView view(share_);
        // "SESS" drops the cookies without an expiry. Every remembered credential is then cleared
        // as well.
        if (view.easy) curl_easy_setopt(view.easy, CURLOPT_COOKIELIST, "SESS");
    }
    std::lock_guard lock(mutex_);
    credentials_.clear();
}

std::optional<Credentials> Store::remembered(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = credentials_.find(key);
    if (it == credentials_.end()) return std::nullopt;
    return it->second;
}

void Store::remember(const std::string& key, const Credentials& credentials) {
    std::lock_guard lock(mutex_);
    credentials_[key] = credentials;
}

void Store::set_ui(CredentialsUi ui) {
    std::lock_guard lock(mutex_);
    ui_ = std::move(ui);
}

CredentialsUi Store::ui() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can run the dialog without holding the lock.
    return ui_;
}

std::string url_host(std::string_view host) {
    // A colon marks an IPv6 literal, which needs brackets in a URL.
    if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
    return std::string(host);
}

std::string origin(bool secure, std::string_view host, int port) {
    return std::string(secure ? "https://" : "http://") + url_host(host) + ":" + std::to_string(port);
}

// On input *size is the buffer capacity. If it is too small, *size becomes the length plus one for
// the NUL. On success it becomes the length without the NUL. Example: "abc" with a size of 3 fails
// and sets 4; with 4 it copies and sets 3. A null buffer with a size of 0 asks for the length.
int copy_out(std::string_view text, char* buffer, std::size_t* size) {
    if (!size || (!buffer && *size != 0)) return kErrorInvalidArgument;
    if (*size < text.size() + 1) {
        *size = text.size() + 1;
        return kErrorInsufficientBuffer;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *size = text.size();
    return kErrorNone;
}

}  // namespace detail

namespace {

struct CookieUrl {
    bool secure = false;
    std::string host;  // lower case, no brackets
    std::string path;
};

bool parse_cookie_url(std::string_view url, CookieUrl* out) {
    std::string_view rest;
    if (url.substr(0, 7) == "http://") {
        rest = url.substr(7);
    } else if (url.substr(0, 8) == "https://") {
        rest = url.substr(8);
        out->secure = true;
    } else {
        return false;
    }
    std::size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    out->path = slash == std::string_view::npos || rest[slash] != '/'
                    ? std::string("/")
                    : std::string(rest.substr(slash, rest.find_first_of("?#", slash) - slash));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        authority = authority.substr(1, close - 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    if (authority.empty()) return false;
    for (char c : authority) out->host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return true;
}

// Example: the cookie path "/a" matches "/a" and "/a/b" but not "/ab", while "/a/" matches "/a/b".
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
    if (cookie_path.empty() || cookie_path == "/") return true;
    if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
    return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
           request_path[cookie_path.size()] == '/';
}

// One line of the store: domain, tail-match flag, path, secure flag, expiry, name, value.
bool cookie_applies(const CookieUrl& url, const std::vector<std::string_view>& f, std::time_t now) {
    // The fields are domain, tail-match flag, path, secure flag, expiry, name and value. The
    // "#HttpOnly_" prefix marks an HttpOnly cookie in this line format.
    std::string_view domain = f[0];
    if (domain.substr(0, 10) == "#HttpOnly_") domain.remove_prefix(10);
    if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
    std::string lower;
    for (char c : domain) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    bool host_ok = url.host == lower;
    // Subdomains match only with the tail flag set and only at a dot boundary.
    if (!host_ok && f[1] == "TRUE" && url.host.size() > lower.size()) {
        host_ok = url.host.compare(url.host.size() - lower.size(), lower.size(), lower) == 0 &&
                  url.host[url.host.size() - lower.size() - 1] == '.';
    }
    if (!host_ok || !path_matches(url.path, f[2])) return false;
    if (f[3] == "TRUE" && !url.secure) return false;
    long long expires = std::atoll(std::string(f[4]).c_str());
    // An expiry of 0 is a session cookie, which stays valid until end_browser_session.
    return expires == 0 || expires > now;
}

}  // namespace

int get_cookie(std::string_view url, std::string_view name, std::string* text) {
    CookieUrl target;
    if (!text || !parse_cookie_url(url, &target)) return kErrorInvalidArgument;
    detail::Store& store = detail::Store::instance();
    if (!store.ready()) return kErrorInternal;
    std::time_t now = std::time(nullptr);
    std::vector<std::pair<std::size_t, std::string>> matches;  // path length, "name=value"
    for (const std::string& line : store.cookie_lines()) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        // At most six tabs split the line, so a value containing tabs stays whole in the seventh
        // field.
        for (std::size_t tab; fields.size() < 6 && (tab = rest.find('\t')) != std::string_view::npos;) {
            fields.push_back(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        fields.push_back(rest);
        if (fields.size() != 7 || !cookie_applies(target, fields, now)) continue;
        // With a name, only that cookie is kept. With an empty name, every matching cookie is
        // collected.
        if (!name.empty() && fields[5] != name) continue;
        matches.emplace_back(fields[2].size(), std::string(fields[5]) + "=" + std::string(fields[6]));
    }
    if (matches.empty()) return kErrorItemNotFound;
    // The cookie of the longest matching path comes first.
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string found = matches[0].second;
    // With an empty name, all matches are joined as "a=1; b=2"; with a name, only the first match
    // is kept.
    for (std::size_t i = 1; name.empty() && i < matches.size(); ++i) found += "; " + matches[i].second;
    *text = std::move(found);
    return kErrorNone;
}

int get_cookie(std::string_view url, std::string_view name, char* buffer, std::size_t* size) {
    std::string text;
    int error = get_cookie(url, name, &text);
    if (error != kErrorNone) return error;
    // Same lookup as above, then copied out with copy_out's size rules.
    return detail::copy_out(text, buffer, size);
}

void end_browser_session() { detail::Store::instance().end_browser_session(); }

void set_credentials_ui(CredentialsUi ui) { detail::Store::instance().set_ui(std::move(ui)); }

}  // namespace cam::http

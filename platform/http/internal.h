#pragma once
// Pieces shared by the HTTP client's source files; not part of its public face.
#include <curl/curl.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"

namespace cam::http::detail {

struct Credentials {
    std::string user;
    std::string password;
};

// The process-wide part of the client: the transfer library's one-time set-up, the cookie store
// shared by every request, the credentials accepted so far per server, and the host's dialog.
class Store {
public:
    static Store& instance();
    bool ready() const { return share_ != nullptr; }
    CURLSH* share() const { return share_; }

    // Cookie lines in the library's tab-separated form.
    std::vector<std::string> cookie_lines() const;
    void end_browser_session();

    std::optional<Credentials> remembered(const std::string& origin) const;
    void remember(const std::string& origin, const Credentials& credentials);

    void set_ui(CredentialsUi ui);
    CredentialsUi ui() const;
    std::mutex& dialog_lock() { return dialog_lock_; }

private:
    Store();
    ~Store();
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::mutex share_locks_[CURL_LOCK_DATA_LAST];
    mutable std::mutex mutex_;  // guards credentials_ and ui_
    std::map<std::string, Credentials> credentials_;
    CredentialsUi ui_;
    std::mutex dialog_lock_;
};

// "http://host:port" or "https://host:port": the key of remembered credentials.
std::string origin(bool secure, std::string_view host, int port);

// Host text for a URL: IPv6 literals in brackets.
std::string url_host(std::string_view host);

// ---- Proxy choice ----
ProxySettings preconfigured_proxy();  // read from the environment
bool bypassed(std::string_view bypass, std::string_view host);
// The proxy a request to the host goes through; empty for a direct connection.
std::string proxy_for(const ProxySettings& proxy, bool secure, std::string_view host);

// ---- Certificate check ----
// Filled by the TLS handshake: which faults were ignored, and the first one that was not.
struct TlsCheck {
    unsigned ignore = 0;     // kSecurityIgnore... bits
    long first_fault = 0;    // the certificate verifier's code of the first fault kept
    bool waived = false;     // a fault was let through by the ignore bits
    int refused = 0;         // the caller's check refused the certificate with this error
    std::string host;        // the request's, for the host name and the caller's check
    int port = 0;
    Request::CertificateCheck caller_check;
};
// Makes the handshake of the transfer verify with the check's ignore bits.
CURLcode install_tls_check(CURL* easy, TlsCheck* check);
// The error for a failed certificate check: the caller's refusal, a fault the verifier kept, else
// the host name.
int certificate_error(const TlsCheck& check);

// Copies text and terminator into a caller's buffer (see Request::query_user_name).
int copy_out(std::string_view text, char* buffer, std::size_t* size);

}  // namespace cam::http::detail

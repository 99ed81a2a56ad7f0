#pragma once
// The platform HTTP client: sessions, connections and requests the way the controls use them for
// the camera probe, the credentials dialog, the zoom commands and the session cookie.
//
// A Session carries the agent name, the proxy settings and the time-outs; a Connection names a
// host and port; a Request is one verb on one path, sent as often as the caller wants (after a
// certificate complaint or a credentials dialog) and read back piece by piece. Each handle has
// one owner and is used by one thread at a time; children copy what they need from their parent
// when they are made, so closing a parent never leaves a child dangling. The only process-wide
// state is the cookie store, the cache of accepted credentials and the host's credentials UI.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cam::http {

// ---- Error numbers -------------------------------------------------------------------------
// A transfer that fails in transport reports the transfer library's own code (1..99), kept as a
// number; the ones the callers branch on have names here. The client's own failures are 1000 up.
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorProxyNameNotResolved = 5;
inline constexpr int kErrorNameNotResolved = 6;
inline constexpr int kErrorCannotConnect = 7;
inline constexpr int kErrorBadResponse = 8;       // the server's answer is not HTTP
inline constexpr int kErrorPartialBody = 18;      // the body ended before its announced length
inline constexpr int kErrorTimeout = 28;
inline constexpr int kErrorTooManyRedirects = 47;
inline constexpr int kErrorNoAnswer = 52;         // the server closed without answering
inline constexpr int kErrorConnectionLost = 56;   // a receive failed (reset, proxy refused the tunnel)

inline constexpr int kErrorInvalidCa = 1001;          // certificate from an unknown authority
inline constexpr int kErrorCertCnInvalid = 1002;      // certificate made out to another host
inline constexpr int kErrorCertDateInvalid = 1003;    // certificate expired or not yet valid
inline constexpr int kErrorCertInvalid = 1004;        // any other certificate fault (never ignored)
inline constexpr int kErrorIncorrectPassword = 1005;  // the server wants credentials: the dialog's case
inline constexpr int kErrorForceRetry = 1006;         // the dialog asks the caller to send again
inline constexpr int kErrorCancelled = 1007;          // the dialog was cancelled
inline constexpr int kErrorInsufficientBuffer = 1008;
inline constexpr int kErrorInvalidArgument = 1009;
inline constexpr int kErrorIncorrectHandleState = 1010;  // e.g. a status asked before any send
inline constexpr int kErrorAborted = 1011;               // the handle's abort flag was raised
inline constexpr int kErrorItemNotFound = 1012;          // no such cookie
inline constexpr int kErrorInternal = 1013;              // the transfer library could not be set up
inline constexpr int kErrorCertRefused = 1014;  // the request's certificate check refused the certificate

// ---- Request flags (Request::open) ---------------------------------------------------------
// There is no response cache: every request goes to the server and nothing is stored, so reload
// and no-cache-write are what the client does anyway; they are accepted for the callers' sake.
inline constexpr unsigned kFlagReload = 0x1;
inline constexpr unsigned kFlagNoCacheWrite = 0x2;
inline constexpr unsigned kFlagSecure = 0x4;                 // TLS
inline constexpr unsigned kFlagIgnoreCertCnInvalid = 0x8;    // starts the security flags with it
inline constexpr unsigned kFlagIgnoreCertDateInvalid = 0x10; // likewise
inline constexpr unsigned kFlagPragmaNoCache = 0x20;         // adds "Pragma: no-cache"
inline constexpr unsigned kFlagNoCookies = 0x40;             // neither sends nor stores cookies
inline constexpr unsigned kFlagNoAutoRedirect = 0x80;        // hands a 3xx answer to the caller

// ---- Security flags (Request::security_flags) ----------------------------------------------
inline constexpr unsigned kSecurityIgnoreUnknownCa = 0x1;
inline constexpr unsigned kSecurityIgnoreCertCnInvalid = 0x2;
inline constexpr unsigned kSecurityIgnoreCertDateInvalid = 0x4;
inline constexpr unsigned kSecurityIgnoreCertErrors =
    kSecurityIgnoreUnknownCa | kSecurityIgnoreCertCnInvalid | kSecurityIgnoreCertDateInvalid;
inline constexpr unsigned kSecuritySecure = 0x10;  // read only: the request uses TLS

// ---- Credentials dialog flags (error_dialog) -----------------------------------------------
inline constexpr unsigned kDialogFilterForErrors = 0x1;  // decide from the answer's status
inline constexpr unsigned kDialogChangeOptions = 0x2;    // store the entered credentials on the request
inline constexpr unsigned kDialogGenerateData = 0x4;     // accepted; the prompt always carries its data
inline constexpr unsigned kDialogSerialize = 0x8;        // one dialog at a time in the process

// ---- Socket diagnostics (Request::query_socket_info) ---------------------------------------
inline constexpr unsigned kSocketViaProxy = 0x1;  // the socket went to a proxy
inline constexpr unsigned kSocketSecure = 0x2;    // TLS ran on it
inline constexpr unsigned kSocketTunnel = 0x4;    // the proxy was asked for a tunnel

struct SocketInfo {
    sockaddr_storage peer{};  // the far end: the proxy when one was used
    socklen_t peer_length = 0;
    sockaddr_storage local{};
    socklen_t local_length = 0;
    unsigned flags = 0;
};

enum class Access {
    kPreconfigured,  // the environment's http_proxy, https_proxy (all_proxy) and no_proxy
    kDirect,         // never a proxy
    kNamedProxy,     // the proxy and bypass list given to Session::open
};

enum class Timeout { kConnect, kSend, kReceive };

// What every handle carries; children start with a copy of their parent's.
struct Settings {
    int connect_timeout_ms = 60000;  // connection set-up, tunnel and TLS handshake
    int send_timeout_ms = 30000;     // longest pause while the request body goes out
    int receive_timeout_ms = 30000;  // longest pause while waiting for the answer
    int connect_retries = 0;         // further attempts after a failed connect
    const std::atomic<bool>* abort = nullptr;  // raised by the owner to end a blocking call
};

class Handle {
public:
    int set_timeout(Timeout which, int milliseconds);  // kErrorInvalidArgument when negative
    int timeout(Timeout which) const;
    int set_connect_retries(int count);
    // A blocking call on this handle (or on children made after this call) checks the flag at
    // least every 100 ms and ends with kErrorAborted once it is set. The flag must outlive them.
    void set_abort_flag(const std::atomic<bool>* flag) { settings_.abort = flag; }
    const Settings& settings() const { return settings_; }

protected:
    Handle() = default;
    explicit Handle(const Settings& s) : settings_(s) {}
    Settings settings_;
};

struct ProxySettings {
    std::string http;    // proxy for plain requests ("host:port" or a URL); empty: none
    std::string https;   // proxy for secure requests
    std::string bypass;  // hosts reached directly: comma, semicolon or space separated
};

class Session : public Handle {
public:
    // Null on failure with *error set. proxy and bypass are read with Access::kNamedProxy only.
    static std::unique_ptr<Session> open(std::string_view agent, Access access = Access::kPreconfigured,
                                         std::string_view proxy = {}, std::string_view bypass = {},
                                         int* error = nullptr);
    const std::string& agent() const { return agent_; }
    const ProxySettings& proxy() const { return proxy_; }

private:
    Session() = default;
    std::string agent_;
    ProxySettings proxy_;
};

class Connection : public Handle {
public:
    // Port 0 means the scheme's default (80, or 443 for a secure request). An IPv6 literal may be
    // given with or without its brackets. Empty user and password: none.
    static std::unique_ptr<Connection> connect(const Session& session, std::string_view host, int port,
                                               std::string_view user = {}, std::string_view password = {},
                                               int* error = nullptr);
    const std::string& host() const { return host_; }
    int port() const { return port_; }

private:
    friend class Request;
    Connection() = default;
    std::string agent_;
    ProxySettings proxy_;
    std::string host_;  // without brackets
    int port_ = 0;
    std::string user_, password_;
};

class Request : public Handle {
public:
    // verb "GET", "HEAD", "POST" or any other token; version "HTTP/1.0" or "HTTP/1.1" (empty: 1.1).
    static std::unique_ptr<Request> open(const Connection& connection, std::string_view verb,
                                         std::string_view path, std::string_view version, unsigned flags,
                                         std::string_view referrer = {}, int* error = nullptr);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Sends the request (extra header lines separated by CR LF, optional body) and waits for the
    // answer's status line and headers; the body stays with the server until read(). 0 or an
    // error number. May be called again, e.g. after setting security flags or credentials.
    int send(std::string_view headers = {}, std::string_view body = {});
    // The numeric status of the last answer.
    int query_status(int* status) const;
    // The first value of a header of the last answer; empty when absent.
    std::string header(std::string_view name) const;
    // Reads the next piece of the body: *got = 0 at its end. Holds at most a bounded amount of
    // the body in memory, whatever its length.
    int read(void* buffer, std::size_t size, std::size_t* got);

    unsigned security_flags() const;
    void set_security_flags(unsigned flags);  // the read-only bit is kept as it is

    // Decides on a certificate that did not verify (unknown authority, date, or a host name the
    // flags let pass) but that the security flags would let through: it gets the request's host
    // and port and the certificate (DER) during the handshake, on the sending thread, and returns
    // kErrorNone to go on or an error number, which ends the handshake and becomes send()'s
    // result. A certificate that verifies against the system's store and names the host never
    // comes here. Without a check, the flags alone decide.
    using CertificateCheck = std::function<int(const std::string& host, int port, std::string_view der)>;
    void set_certificate_check(CertificateCheck check);

    void set_user_name(std::string_view user);
    void set_password(std::string_view password);
    void set_proxy_user_name(std::string_view user);
    void set_proxy_password(std::string_view password);
    // The credentials the last send used (set on the request or connection, entered in the dialog,
    // or remembered from an accepted earlier request to the same server); empty when none.
    // The buffer forms copy the text and its terminator: kErrorInsufficientBuffer with *size set to
    // the bytes needed when it does not fit, else 0 with *size = the text's length.
    std::string user_name() const;
    std::string password() const;
    int query_user_name(char* buffer, std::size_t* size) const;
    int query_password(char* buffer, std::size_t* size) const;

    // The socket of the last send: its peer, its local end and how it was used.
    int query_socket_info(SocketInfo* info) const;

    const std::string& host() const;
    int port() const;
    bool secure() const;

private:
    struct Impl;
    explicit Request(std::unique_ptr<Impl> impl, const Settings& settings);
    std::unique_ptr<Impl> impl_;
};

// ---- Process-wide services -----------------------------------------------------------------

// The cookie the store holds for the URL under the name, as "name=value"; with an empty name all
// of the URL's cookies, "a=1; b=2". kErrorItemNotFound when there is none.
int get_cookie(std::string_view url, std::string_view name, std::string* text);
// The same into a caller's buffer with its terminator (see Request::query_user_name).
int get_cookie(std::string_view url, std::string_view name, char* buffer, std::size_t* size);

// Forgets the session cookies and the remembered credentials, as when the browser closes.
void end_browser_session();

// The credentials dialog. The host supplies its face; the client asks it when a request was
// answered 401 (server) or 407 (proxy).
struct CredentialsPrompt {
    std::uintptr_t parent = 0;  // the window the dialog belongs to
    std::string host;
    int port = 0;
    std::string realm;  // from the answer's challenge; may be empty
    bool proxy = false;
    std::string user;  // what the request used so far
};
struct CredentialsAnswer {
    bool retry = false;  // false: cancelled
    std::string user;
    std::string password;
};
using CredentialsUi = std::function<CredentialsAnswer(const CredentialsPrompt&)>;
// Installs the host's dialog (an empty function removes it: every dialog then counts as cancelled).
void set_credentials_ui(CredentialsUi ui);

// Shows the dialog for an error of the request (kErrorIncorrectPassword, or with
// kDialogFilterForErrors whatever the answer's 401/407 status says). kErrorForceRetry when the user
// entered credentials (stored on the request with kDialogChangeOptions), kErrorCancelled when not,
// kErrorNone when the filter found nothing to ask.
int error_dialog(Request& request, std::uintptr_t parent, int error, unsigned flags);

}  // namespace cam::http

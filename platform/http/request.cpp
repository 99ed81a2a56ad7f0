// One request: the transfer that carries it, the head of its answer, and the body handed out piece
// by piece. The transfer runs on the calling thread inside send() and read(); between calls it
// rests, paused once a bounded amount of body is held, so a long answer never piles up in memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/http/internal.h"

namespace cam::http {

// These pin the public error codes to libcurl's numbers, so finish can hand an unlisted CURLcode
// straight to the caller as its error.
static_assert(kErrorProxyNameNotResolved == CURLE_COULDNT_RESOLVE_PROXY);
static_assert(kErrorNameNotResolved == CURLE_COULDNT_RESOLVE_HOST);
static_assert(kErrorCannotConnect == CURLE_COULDNT_CONNECT);
static_assert(kErrorBadResponse == CURLE_WEIRD_SERVER_REPLY);
static_assert(kErrorPartialBody == CURLE_PARTIAL_FILE);
static_assert(kErrorTimeout == CURLE_OPERATION_TIMEDOUT);
static_assert(kErrorTooManyRedirects == CURLE_TOO_MANY_REDIRECTS);
static_assert(kErrorNoAnswer == CURLE_GOT_NOTHING);
static_assert(kErrorConnectionLost == CURLE_RECV_ERROR);

namespace {

using Clock = std::chrono::steady_clock;
// on_body refuses a piece that would push the unread body past this limit. Example: with 60 KiB
// held, an 8 KiB piece would make 68 KiB, so the transfer pauses.
constexpr std::size_t kBodyHold = 64 * 1024;  // body bytes held before the transfer pauses
// This caps each poll wait when an abort flag is supplied, so a raised flag is seen within about
// 100 ms.
constexpr int kAbortPollMs = 100;
constexpr int kIdlePollMs = 1000;
constexpr long kMaxRedirects = 10;
// This caps the header bytes kept per answer; lines past it are dropped, not treated as an error.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Accepts HTTP token characters only. It rejects empty text, spaces, control bytes, DEL, any byte
// outside printable ASCII and the separator characters.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c <= ' ' || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    return true;
}

// Used on the path and the referrer, which go into the request line and a header, where a space or
// CR/LF would split them.
bool has_space_or_control(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 127) return true;
    return false;
}

// Zeroes the output, then tries IPv4 before IPv6. A null or unparsable ip gives a length of 0 and
// false. The port is cut to 16 bits.
bool to_sockaddr(const char* ip, long port, sockaddr_storage* out, socklen_t* length) {
    *out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (ip && inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (ip && inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(sockaddr_in6);
        return true;
    }
    *length = 0;
    return false;
}

}  // namespace

// The libcurl callbacks receive this object's address as their user data, so it is reached through
// impl_ and must stay put while a transfer is attached.
struct Request::Impl {
    // Fixed when the request is opened.
    std::string agent;
    ProxySettings proxy;
    std::string host;
    int port = 0;
    bool secure = false;
    std::string verb, path, version, referrer;
    unsigned flags = 0;

    // Options the caller may change between sends.
    detail::Credentials credentials;
    detail::Credentials proxy_credentials;
    unsigned security = 0;

    // The transfer.
    CURL* easy = nullptr;
    // The multi handle lives across sends, while start builds a new easy handle for each send.
    CURLM* multi = nullptr;
    // This records whether easy is inside multi, so detach removes it at most once.
    bool attached = false;
    // The transfer points at this list rather than copying it, so it lives until the next start or
    // the destructor.
    curl_slist* header_list = nullptr;
    // install_tls_check receives this object's address, so it is a member that lives with the
    // transfer.
    detail::TlsCheck tls;

    // What the last send did and what has come back.
    bool sent = false;
    std::string proxy_used;
    // The credentials actually sent: the caller's own, or the ones remembered for the origin.
    detail::Credentials used;
    std::string upload;
    // While this is below upload.size(), drive measures idleness against the send time-out instead
    // of the receive time-out.
    std::size_t uploaded = 0;
    bool head_done = false;
    bool finished = false;
    int failure = kErrorNone;  // the error a finished transfer ended with
    // This stays -1 until an answer's head is complete.
    int status = -1;
    // The block_ fields describe the answer whose head is being read now. Every status line resets
    // them, so only one block at a time is kept.
    int block_status = 0;
    bool block_location = false;
    std::size_t head_bytes = 0;
    std::vector<std::string> block_headers;
    std::vector<std::string> headers;
    std::vector<char> body;
    // This is the read offset into body. Bytes before it were already handed out, and held() is
    // what remains.
    std::size_t body_head = 0;
    // Set when on_body refused a piece; read clears it and resumes the transfer.
    bool paused = false;
    // The idle time-outs in drive are measured from this.
    Clock::time_point last_activity;

    ~Impl() {
        // The easy handle leaves the multi handle before either is cleaned up.
        detach();
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(header_list);
    }

    void detach() {
        if (attached) curl_multi_remove_handle(multi, easy);
        attached = false;
    }

    bool follows_redirects() const { return !(flags & kFlagNoAutoRedirect); }
    std::size_t held() const { return body.size() - body_head; }

    int start(const Settings& settings, std::string_view extra_headers, std::string_view request_body);
    enum class Until { kHead, kBody };
    int drive(const Settings& settings, Until until);
    int finish(CURLcode result);
    // Stops the transfer and records its outcome. finished is set even for kErrorNone, which read
    // later reports as the end of the body.
    void end(int error) {
        detach();
        finished = true;
        failure = error;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static size_t on_upload(char* data, size_t size, size_t count, void* self);
};

// Receives each header line. A status line such as "HTTP/1.1 200 OK" opens a block and gives
// block_status 200; the digit loop stops at a non-digit or once the value reaches 1000. A blank
// line closes the block. The first closed block with a code of 200 or more that is not a followed
// redirect becomes the answer, so 1xx interim blocks are skipped.
size_t Request::Impl::on_header(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<Impl*>(self);
    std::size_t length = size * count;
    r->last_activity = Clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer begins (an interim one, a redirect followed, or the final one).
        std::size_t space = line.find(' ');
        r->block_status = 0;
        for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && r->block_status < 1000; ++i)
            r->block_status = r->block_status * 10 + (line[i] - '0');
        r->block_headers.clear();
        r->block_location = false;
        r->head_bytes = 0;
    } else if (line.empty()) {
        int code = r->block_status;
        // A 3xx counts as a redirect only when libcurl will follow it, which needs the flag and a
        // Location line. A 304 without Location becomes the answer.
        bool redirect = r->follows_redirects() && code >= 300 && code < 400 && r->block_location;
        if (code >= 200 && !redirect && !r->head_done) {
            r->status = code;
            r->headers = std::move(r->block_headers);
            r->head_done = true;
            // Credentials the server did not refuse with 401 or 407 are kept for the origin, and
            // start reuses them when the caller later supplies none.
            if (code != 401 && code != 407 && (!r->used.user.empty() || !r->used.password.empty()))
                detail::Store::instance().remember(detail::origin(r->secure, r->host, r->port), r->used);
        }
    } else if (r->head_bytes + line.size() <= kMaxHeadBytes) {
        // Lengths are counted without the line endings that were trimmed above.
        r->head_bytes += line.size();
        if (starts_with_nocase(line, "location:")) r->block_location = true;
        r->block_headers.emplace_back(line);
    }
    return length;
}

// A piece is always accepted when nothing is held. read resumes only once held() is 0, so refusing
// a piece then would pause again on every resume. A refused piece is delivered again after the
// resume.
size_t Request::Impl::on_body(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<Impl*>(self);
    std::size_t length = size * count;
    if (r->held() > 0 && r->held() + length > kBodyHold) {
        r->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Drops the consumed prefix once it is at least half the buffer. Example: with 64 KiB stored
    // and 40 KiB read, 40 KiB is erased and body_head goes back to 0.
    if (r->body_head > 0 && r->body_head * 2 >= r->body.size()) {
        r->body.erase(r->body.begin(), r->body.begin() + static_cast<std::ptrdiff_t>(r->body_head));
        r->body_head = 0;
    }
    r->body.insert(r->body.end(), data, data + length);
    r->last_activity = Clock::now();
    return length;
}

size_t Request::Impl::on_upload(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<Impl*>(self);
    // Copies as much of the rest as fits. Returning 0 once everything is sent tells libcurl the
    // body is over.
    std::size_t length = std::min(size * count, r->upload.size() - r->uploaded);
    std::memcpy(data, r->upload.data() + r->uploaded, length);
    r->uploaded += length;
    r->last_activity = Clock::now();
    return length;
}

int Request::Impl::start(const Settings& settings, std::string_view extra_headers, std::string_view request_body) {
    // Each send gets a fresh transfer, so no option of an earlier one lingers.
    detach();
    if (easy) curl_easy_cleanup(easy);
    easy = curl_easy_init();
    if (!multi) multi = curl_multi_init();
    if (!easy || !multi) return kErrorInternal;
    curl_slist_free_all(header_list);
    header_list = nullptr;

    // This is set before anything can fail, so user_name() reports the used credentials from now
    // on.
    sent = true;
    upload.assign(request_body);
    uploaded = 0;
    head_done = finished = paused = false;
    failure = kErrorNone;
    status = -1;
    block_status = 0;
    block_location = false;
    head_bytes = 0;
    block_headers.clear();
    headers.clear();
    body.clear();
    body_head = 0;

    // The extra header lines, then the ones the flags and the referrer ask for.
    std::vector<std::string> lines;
    // Lines split on LF with a trailing CR removed, and blank lines are skipped. A line without a
    // colon, with a name that is not a token, or with a stray CR rejects the whole send before
    // anything is attached.
    while (!extra_headers.empty()) {
        std::size_t end = extra_headers.find('\n');
        std::string_view line = extra_headers.substr(0, end);
        extra_headers.remove_prefix(end == std::string_view::npos ? extra_headers.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
            line.find('\r') != std::string_view::npos)
            return kErrorInvalidArgument;
        lines.emplace_back(line);
    }
    if (flags & kFlagPragmaNoCache) lines.emplace_back("Pragma: no-cache");
    if (!referrer.empty()) lines.push_back("Referer: " + referrer);
    // An empty "Expect:" stops libcurl from adding its 100-continue header when a body is
    // uploaded.
    if (!upload.empty()) lines.emplace_back("Expect:");
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(header_list, line.c_str());
        // If an append fails, the partial list stays in header_list and is freed at the next start
        // or in the destructor.
        if (!next) return kErrorInternal;
        header_list = next;
    }

    used = credentials;
    // Remembered credentials stand in only when the caller set neither a user nor a password.
    if (used.user.empty() && used.password.empty()) {
        if (auto remembered = detail::Store::instance().remembered(detail::origin(secure, host, port)))
            used = *remembered;
    }
    proxy_used = detail::proxy_for(proxy, secure, host);

    std::string url = std::string(secure ? "https://" : "http://") + detail::url_host(host) + ":" +
                      std::to_string(port) + path;
    CURLcode rc = CURLE_OK;
    // Keeps the first failing option's code and skips every later option.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, version == "HTTP/1.0" ? long{CURL_HTTP_VERSION_1_0} : long{CURL_HTTP_VERSION_1_1});
    set(CURLOPT_NOSIGNAL, 1L);
    // A GET with a body goes to the last branch: it is posted through on_upload with the method
    // name overridden to GET.
    if (verb == "GET" && upload.empty()) {
        set(CURLOPT_HTTPGET, 1L);
    } else if (verb == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        // Any verb carrying a body, and POST even with an empty one, sends through on_upload with
        // the size declared up front.
        if (!upload.empty() || verb == "POST") {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.size()));
            set(CURLOPT_READFUNCTION, &Impl::on_upload);
            set(CURLOPT_READDATA, this);
        }
        if (verb != "POST") set(CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    if (!agent.empty()) set(CURLOPT_USERAGENT, agent.c_str());
    if (header_list) set(CURLOPT_HTTPHEADER, header_list);
    set(CURLOPT_PROXY, proxy_used.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!proxy_credentials.user.empty() || !proxy_credentials.password.empty()) {
        set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_PROXYUSERNAME, proxy_credentials.user.c_str());
        set(CURLOPT_PROXYPASSWORD, proxy_credentials.password.c_str());
    }
    if (!used.user.empty() || !used.password.empty()) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_USERNAME, used.user.c_str());
        set(CURLOPT_PASSWORD, used.password.c_str());
    }
    set(CURLOPT_FOLLOWLOCATION, follows_redirects() ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // A time-out of 0 leaves libcurl's default connect time-out in place.
    if (settings.connect_timeout_ms > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout_ms));
    if (!(flags & kFlagNoCookies)) {
        set(CURLOPT_SHARE, detail::Store::instance().share());
        set(CURLOPT_COOKIEFILE, "");  // turns the cookie engine on; the store itself is shared
    } else {
        set(CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    }
    // TLS 1.2 at least, whatever the system's library policy allows: an older handshake would
    // carry the credentials over a protocol with known breaks.
    set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
    set(CURLOPT_PROXY_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
    if (secure) {
        // Only the bits that ignore certificate errors reach the check.
        tls.ignore = security & kSecurityIgnoreCertErrors;
        tls.host = host;
        tls.port = port;
        // The check is installed only if every earlier option succeeded.
        if (rc == CURLE_OK) rc = detail::install_tls_check(easy, &tls);
        set(CURLOPT_SSL_SESSIONID_CACHE, 0L);  // every handshake checks the certificate anew
    }
    set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
    set(CURLOPT_WRITEDATA, this);
    // Out of memory maps to kErrorInternal; any other option failure is returned as libcurl's own
    // code.
    if (rc != CURLE_OK) return rc == CURLE_OUT_OF_MEMORY ? kErrorInternal : static_cast<int>(rc);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return kErrorInternal;
    attached = true;
    last_activity = Clock::now();
    return kErrorNone;
}

// Turns a finished transfer's CURLcode into this client's error and records it through end().
int Request::Impl::finish(CURLcode result) {
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    // The status becomes 407 with no error and no headers, so the caller can set proxy credentials
    // and send again.
    if (result != CURLE_OK && !head_done && connect_code == 407) {
        // The proxy refused the tunnel until it gets credentials: that is the answer.
        status = 407;
        head_done = true;
        end(kErrorNone);
        return kErrorNone;
    }
    int error = kErrorNone;
    switch (result) {
        case CURLE_OK: break;
        case CURLE_PEER_FAILED_VERIFICATION: error = detail::certificate_error(tls); break;
        case CURLE_UNSUPPORTED_PROTOCOL: error = kErrorBadResponse; break;  // no status line, or a redirect off HTTP
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT: error = kErrorInternal; break;
        default: error = static_cast<int>(result); break;
    }
    end(error);
    return error;
}

// Each turn runs the transfer, drains its finish messages and checks the goal. The goal is a
// complete head for kHead, or at least one unread body byte for kBody. Reaching the goal returns
// kErrorNone even if the transfer also ended.
int Request::Impl::drive(const Settings& settings, Until until) {
    last_activity = Clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            end(kErrorInternal);
            return kErrorInternal;
        }
        CURLcode result = CURLE_OK;
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                result = message->data.result;
            }
        }
        if (until == Until::kHead ? head_done : held() > 0) {
            // A failure that arrives together with the goal is only recorded here; read reports it
            // once the held bytes are gone.
            if (done) finish(result);
            return kErrorNone;
        }
        if (done) return finish(result);
        // The abort flag is checked only on turns that reached neither the goal nor the end.
        if (settings.abort && settings.abort->load()) {
            end(kErrorAborted);
            return kErrorAborted;
        }
        // The time-outs count pauses of the peer once the connection stands; setting it up has
        // its own time-out inside the transfer.
        Clock::time_point now = Clock::now();
        curl_off_t ready = 0;
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready == 0) last_activity = now;
        // The send time-out applies while body bytes remain to be uploaded, and the receive
        // time-out after that.
        int limit = uploaded < upload.size() ? settings.send_timeout_ms : settings.receive_timeout_ms;
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity).count();
        if (limit > 0 && idle >= limit) {
            end(kErrorTimeout);
            return kErrorTimeout;
        }
        // Example: with a 5000 ms limit and 4950 ms idle the wait is 50 ms. With no limit it is
        // 1000 ms, or 100 ms when an abort flag is supplied. It is never below 1 ms.
        long wait = limit > 0 ? limit - idle : kIdlePollMs;
        wait = std::min<long>(wait, settings.abort ? kAbortPollMs : kIdlePollMs);
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long>(wait, 1)), nullptr) != CURLM_OK) {
            end(kErrorInternal);
            return kErrorInternal;
        }
    }
}

Request::Request(std::unique_ptr<Impl> impl, const Settings& settings) : Handle(settings), impl_(std::move(impl)) {}

Request::~Request() = default;

// Checks the verb, path, version and referrer before anything is built. An empty path becomes "/".
// An empty version runs as HTTP/1.1. A connection port of 0 becomes 443 or 80 by scheme.
std::unique_ptr<Request> Request::open(const Connection& connection, std::string_view verb, std::string_view path,
                                       std::string_view version, unsigned flags, std::string_view referrer,
                                       int* error) {
    if (path.empty()) path = "/";
    bool valid = is_token(verb) && path.front() == '/' && !has_space_or_control(path) &&
                 (version.empty() || version == "HTTP/1.0" || version == "HTTP/1.1") &&
                 !has_space_or_control(referrer);
    if (!valid) {
        if (error) *error = kErrorInvalidArgument;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->agent = connection.agent_;
    impl->proxy = connection.proxy_;
    impl->host = connection.host_;
    impl->secure = flags & kFlagSecure;
    impl->port = connection.port_ != 0 ? connection.port_ : impl->secure ? 443 : 80;
    impl->verb = verb;
    impl->path = path;
    impl->version = version;
    impl->referrer = referrer;
    impl->flags = flags;
    impl->credentials = {connection.user_, connection.password_};
    impl->security = (impl->secure ? kSecuritySecure : 0u) |
                     ((flags & kFlagIgnoreCertCnInvalid) ? kSecurityIgnoreCertCnInvalid : 0u) |
                     ((flags & kFlagIgnoreCertDateInvalid) ? kSecurityIgnoreCertDateInvalid : 0u);
    if (error) *error = kErrorNone;
    return std::unique_ptr<Request>(new Request(std::move(impl), connection.settings()));
}

// Only connection failures are retried: kErrorCannotConnect, or a time-out before the connection
// was ready. With connect_retries at 2 there are up to three attempts, each on a fresh transfer.
int Request::send(std::string_view extra_headers, std::string_view request_body) {
    Impl& r = *impl_;
    for (int attempt = 0;; ++attempt) {
        int error = r.start(settings_, extra_headers, request_body);
        if (error != kErrorNone) {
            r.end(error);
            return error;
        }
        error = r.drive(settings_, Impl::Until::kHead);
        curl_off_t ready = 0;
        curl_easy_getinfo(r.easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
        bool connect_failed = error == kErrorCannotConnect || (error == kErrorTimeout && ready == 0);
        if (!connect_failed || attempt >= settings_.connect_retries) return error;
    }
}

int Request::query_status(int* status) const {
    if (!status) return kErrorInvalidArgument;
    // A 407 from the proxy's tunnel also counts as a finished head here.
    if (!impl_->head_done) return kErrorIncorrectHandleState;
    *status = impl_->status;
    return kErrorNone;
}

// Returns the value of the first header whose name matches without regard to case, with leading
// spaces and tabs trimmed. Example: "Content-Type: text/html" gives "text/html" for
// "content-type". An absent header and an empty one both give an empty string.
std::string Request::header(std::string_view name) const {
    for (const std::string& line : impl_->headers) {
        std::string_view view = line;
        if (view.size() > name.size() && view[name.size()] == ':' && starts_with_nocase(view, name)) {
            view.remove_prefix(name.size() + 1);
            while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
            return std::string(view);
        }
    }
    return {};
}

// Serves held bytes first. Then it returns a finished transfer's error, where kErrorNone with *got
// of 0 marks the end of the body. Otherwise it resumes a paused transfer or runs it until more
// body arrives.
int Request::read(void* buffer, std::size_t size, std::size_t* got) {
    if (!got || (!buffer && size > 0)) return kErrorInvalidArgument;
    *got = 0;
    Impl& r = *impl_;
    if (!r.head_done) return kErrorIncorrectHandleState;
    for (;;) {
        if (r.held() > 0) {
            std::size_t n = std::min(size, r.held());
            std::memcpy(buffer, r.body.data() + r.body_head, n);
            r.body_head += n;
            *got = n;
            return kErrorNone;
        }
        if (r.finished) return r.failure;
        if (r.paused) {
            r.paused = false;
            if (curl_easy_pause(r.easy, CURLPAUSE_CONT) != CURLE_OK) {
                r.end(kErrorInternal);
                return kErrorInternal;
            }
            continue;  // resuming may hand over the held-back piece at once
        }
        int error = r.drive(settings_, Impl::Until::kBody);
        if (error != kErrorNone) return error;
    }
}

unsigned Request::security_flags() const { return impl_->security; }

void Request::set_security_flags(unsigned flags) {
    // Only the ignore bits come from the caller. The secure bit stays as open() set it.
    impl_->security = (flags & kSecurityIgnoreCertErrors) | (impl_->security & kSecuritySecure);
}

// The check is stored in the TLS state that start installs, so it applies to the next send.
void Request::set_certificate_check(CertificateCheck check) { impl_->tls.caller_check = std::move(check); }

// The credential setters take effect at the next send.
void Request::set_user_name(std::string_view user) { impl_->credentials.user = user; }
void Request::set_password(std::string_view password) { impl_->credentials.password = password; }
void Request::set_proxy_user_name(std::string_view user) { impl_->proxy_credentials.user = user; }
void Request::set_proxy_password(std::string_view password) { impl_->proxy_credentials.password = password; }

// After a send this reports the credentials used, which may be remembered ones instead of those
// the caller set.
std::string Request::user_name() const { return impl_->sent ? impl_->used.user : impl_->credentials.user; }

std::string Request::password() const { return impl_->sent ? impl_->used.password : impl_->credentials.password; }

int Request::query_user_name(char* buffer, std::size_t* size) const {
    return detail::copy_out(user_name(), buffer, size);
}

int Request::query_password(char* buffer, std::size_t* size) const {
    return detail::copy_out(password(), buffer, size);
}

// The peer address is required; the local address is filled in only when libcurl reports it. A
// secure request through a proxy is flagged as a tunnel.
int Request::query_socket_info(SocketInfo* info) const {
    if (!info) return kErrorInvalidArgument;
    const Impl& r = *impl_;
    if (!r.sent || !r.easy) return kErrorIncorrectHandleState;
    *info = SocketInfo{};
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(r.easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK ||
        curl_easy_getinfo(r.easy, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK ||
        !to_sockaddr(ip, port, &info->peer, &info->peer_length))
        return kErrorIncorrectHandleState;
    if (curl_easy_getinfo(r.easy, CURLINFO_LOCAL_IP, &ip) == CURLE_OK &&
        curl_easy_getinfo(r.easy, CURLINFO_LOCAL_PORT, &port) == CURLE_OK)
        to_sockaddr(ip, port, &info->local, &info->local_length);
    if (!r.proxy_used.empty()) info->flags |= kSocketViaProxy;
    if (r.secure) info->flags |= kSocketSecure;
    if (r.secure && !r.proxy_used.empty()) info->flags |= kSocketTunnel;
    return kErrorNone;
}

const std::string& Request::host() const { return impl_->host; }
int Request::port() const { return impl_->port; }
bool Request::secure() const { return impl_->secure; }

}  // namespace cam::http

/*
 * Fetches one address into a FetchResult. fetch() sends file addresses to fetch_file and http or
 * https addresses to fetch_http, which follows redirects itself and runs each hop's GET through
 * send_get with its credentials retries. Both readers add to the body through append_bounded, so
 * at most options.limit bytes are held and the rest is left unread. FetchQueue runs fetch() on one
 * worker thread: push() queues jobs under the mutex, run() takes them one at a time and stores
 * answers for take(). The destructor sets the abort flag, which ends the worker's wait and also
 * reaches the HTTP client through the options.
 */
#include "host/fetch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host/url.h"
#include "platform/http/http.h"

namespace cam::host {
namespace {

FetchResult failure(int error, std::string message) {
    FetchResult r;
    r.error = error;
    r.message = std::move(message);
    return r;
}

// Appends a piece of the body unless the limit is reached; false (with the cut marked) when it was.
bool append_bounded(FetchResult& r, const char* data, std::size_t size, std::size_t limit) {
    // This relies on the body never exceeding limit, which holds because only this function
    // appends to it. Example: with limit 10 and a body of 8, a piece of 5 keeps 2 bytes, marks the
    // cut and stops reading. A piece that fits exactly leaves cut unset until more data arrives.
    std::size_t room = limit - r.body.size();
    if (size > room) {
        r.body.append(data, room);
        r.cut = true;
        return false;
    }
    r.body.append(data, size);
    return true;
}

FetchResult fetch_file(const std::string& url, const FetchOptions& options) {
    std::string path = file_path_of(url);
    FetchResult r;
    r.url = url;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        // errno is saved at once, before building the message can change it.
        int e = errno;
        r.error = e;
        r.message = path + ": " + std::strerror(e);
        return r;
    }
    char buffer[65536];
    while (true) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        // A zero-byte read means either end of file or an error; the ferror check below tells
        // which.
        if (got == 0 || !append_bounded(r, buffer, got, options.limit)) break;
    }
    if (std::ferror(file.get())) {
        int e = errno;
        // A read error that left errno at 0 is reported as EIO, so error stays nonzero.
        r.error = e ? e : EIO;
        r.message = path + ": " + std::strerror(r.error);
        return r;
    }
    // A cut body still counts as read, giving status 200 with cut set.
    r.status = 200;
    return r;
}

bool is_certificate_error(int error) {
    return error == http::kErrorInvalidCa || error == http::kErrorCertCnInvalid || error == http::kErrorCertDateInvalid;
}

std::string error_text(const std::string& url, int error) {
    return url + ": HTTP client error " + std::to_string(error);
}

// One GET of `url` with the credentials and certificate retries; the request is left for the
// caller to read from.
int send_get(const http::Session& session, const Url& url, const FetchOptions& options,
             std::unique_ptr<http::Connection>& connection, std::unique_ptr<http::Request>& request) {
    int error = 0;
    // The connection and request are handed back through the caller's pointers because the caller
    // then reads the status and body from the request.
    connection = http::Connection::connect(session, url.bare_host(), url.port, url.user, url.password, &error);
    if (!connection) return error;
    // Automatic redirects are off so that fetch_http sees each 3xx itself and can record the final
    // address.
    unsigned flags = http::kFlagReload | http::kFlagNoCacheWrite | http::kFlagNoAutoRedirect;
    if (url.secure()) flags |= http::kFlagSecure;
    request = http::Request::open(*connection, "GET", url.path, "HTTP/1.1", flags, {}, &error);
    if (!request) return error;
    if (options.insecure) request->set_security_flags(http::kSecurityIgnoreCertErrors);
    // On 401 or 407 the request asks the HTTP client's error dialog and sends again if told to
    // retry. Attempts run from 0 to kMaxCredentialRetries, so there are at most 4 sends; after the
    // last one a 401 or 407 is returned as an ordinary answer.
    for (int attempt = 0;; ++attempt) {
        error = request->send();
        if (error != 0) return error;
        int status = 0;
        request->query_status(&status);
        if ((status != 401 && status != 407) || attempt >= kMaxCredentialRetries) return 0;
        int answer = http::error_dialog(*request, options.dialog_parent, http::kErrorIncorrectPassword,
                                        http::kDialogFilterForErrors | http::kDialogChangeOptions |
                                            http::kDialogSerialize);
        if (answer != http::kErrorForceRetry) return 0;  // cancelled: the 401 answer stands
    }
}

FetchResult fetch_http(const std::string& start_url, const FetchOptions& options) {
    int error = 0;
    auto session = http::Session::open(kAgent, http::Access::kPreconfigured, {}, {}, &error);
    if (!session) return failure(error, error_text(start_url, error));
    for (auto t : {http::Timeout::kConnect, http::Timeout::kSend, http::Timeout::kReceive}) {
        session->set_timeout(t, options.timeout_ms);
    }
    session->set_abort_flag(options.abort);
    std::string current = start_url;
    // hop counts the redirects taken: hops 0 to 4 may redirect, so 5 redirects (kMaxRedirects) are
    // followed and a sixth fails.
    for (int hop = 0;; ++hop) {
        auto url = parse_url(current);
        // The scheme is checked on every hop because a Location may name another scheme, which is
        // refused rather than read.
        if (!url || (url->scheme != "http" && url->scheme != "https")) {
            return failure(http::kErrorInvalidArgument, current + ": not an http or https address");
        }
        // connection is declared before request, so the request is destroyed first when each hop
        // ends.
        std::unique_ptr<http::Connection> connection;
        std::unique_ptr<http::Request> request;
        error = send_get(*session, *url, options, connection, request);
        if (error != 0) {
            std::string text = error_text(current, error);
            if (is_certificate_error(error)) text += " (the server's certificate is not trusted; --insecure accepts it)";
            return failure(error, text);
        }
        FetchResult r;
        r.url = current;
        request->query_status(&r.status);
        std::string location = request->header("Location");
        // A 3xx without a Location is taken as the final answer, and its body is read.
        if (r.status >= 300 && r.status < 400 && !location.empty()) {
            if (hop >= kMaxRedirects) return failure(http::kErrorTooManyRedirects, current + ": too many redirects");
            // A relative Location is resolved against the current address.
            current = resolve_url(current, location);
            continue;
        }
        char buffer[16384];
        while (true) {
            std::size_t got = 0;
            error = request->read(buffer, sizeof buffer, &got);
            if (error != 0) {
                // An error in the middle of the body returns the status together with the part
                // already read.
                r.error = error;
                r.message = error_text(current, error);
                return r;
            }
            if (got == 0 || !append_bounded(r, buffer, got, options.limit)) break;
        }
        return r;
    }
}

}  // namespace

FetchResult fetch(const std::string& url, const FetchOptions& options) {
    auto parsed = parse_url(url);
    if (parsed && parsed->scheme == "file") return fetch_file(url, options);
    if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) return fetch_http(url, options);
    return failure(http::kErrorInvalidArgument, url + ": not an http, https or file address");
}

FetchQueue::FetchQueue(FetchOptions options, std::function<void()> notify)
    : options_(options), notify_(std::move(notify)) {
    // The options point at this queue's own flag, so the destructor can end a fetch that is in
    // progress.
    options_.abort = &abort_;
    // The thread is started last in the body, after every member it uses is set up.
    thread_ = std::thread([this] { run(); });
}

FetchQueue::~FetchQueue() {
    {
        std::lock_guard lock(mutex_);
        // Pending jobs are dropped and the flag is set under the lock, so run() cannot pick up
        // another job after it wakes.
        jobs_.clear();
        abort_.store(true);
    }
    wake_.notify_all();
    thread_.join();
}

bool FetchQueue::push(Job job) {
    {
        std::lock_guard lock(mutex_);
        // When the queue is full, the job is refused rather than stored.
        if (jobs_.size() >= kMaxPending) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

std::vector<FetchQueue::Answer> FetchQueue::take() {
    std::lock_guard lock(mutex_);
    // This leaves the stored list empty, so each answer is handed out only once.
    return std::exchange(answers_, {});
}

bool FetchQueue::idle() const {
    std::lock_guard lock(mutex_);
    // busy_ covers a job that has been taken off the queue but not yet answered.
    return jobs_.empty() && !busy_;
}

void FetchQueue::run() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return abort_.load() || !jobs_.empty(); });
            // The abort flag is checked before the queue, so jobs left at shutdown are never
            // started.
            if (abort_.load()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // busy_ is set in the same locked step as the pop, so idle() never sees an empty queue
            // with nothing busy while a fetch is running.
            busy_ = true;
        }
        FetchResult result = fetch(job.url, options_);
        // A fetch cut short by the abort flag is dropped rather than stored, and notify is not
        // called.
        if (abort_.load()) return;
        {
            std::lock_guard lock(mutex_);
            answers_.push_back({std::move(job), std::move(result)});
            busy_ = false;
        }
        // notify is called without the lock held, so it may call take() or idle() without
        // deadlocking.
        if (notify_) notify_();
    }
}

}  // namespace cam::host

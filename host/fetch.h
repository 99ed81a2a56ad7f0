#pragma once
// Getting a page: from a file, or over HTTP(S) through the platform HTTP client (which shares its
// cookie store and remembered credentials with the controls, as one browser process does). A 401
// or 407 answer asks the host's credentials prompt and sends again; redirects are followed so the
// page knows its final address. Bodies are read up to a limit and never held beyond it.
//
// FetchQueue fetches frame targets on a thread of its own, one after the other, and hands the
// answers back to the window thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cam::host {

inline constexpr int kMaxRedirects = 5;
inline constexpr int kMaxCredentialRetries = 3;
inline constexpr const char* kAgent = "camhost/1.0";

struct FetchOptions {
    std::size_t limit = 16u << 20;  // body bytes kept; the rest is not read
    bool insecure = false;          // accept certificates the client cannot verify
    std::uintptr_t dialog_parent = 0;  // the window a credentials prompt belongs to
    int timeout_ms = 30000;            // connect, send and receive
    const std::atomic<bool>* abort = nullptr;  // ends a blocking fetch with kErrorAborted
};

struct FetchResult {
    // 0, the HTTP client's error number (cam::http::kError...), or for a file the errno.
    int error = 0;
    int status = 0;         // the HTTP status; 200 for a file that was read
    std::string body;
    bool cut = false;       // the body was longer than the limit
    std::string url;        // the address finally read (after redirects)
    std::string message;    // what went wrong, in words, when error != 0
    bool ok() const { return error == 0 && status >= 200 && status < 300; }
};

// Reads "http://", "https://" or "file://" URLs; other schemes fail with kErrorInvalidArgument.
FetchResult fetch(const std::string& url, const FetchOptions& options);

class FetchQueue {
public:
    struct Job {
        std::string url;
        std::string frame;
        uint64_t generation = 0;  // the page that asked, so that stale answers can be dropped
    };
    struct Answer {
        Job job;
        FetchResult result;
    };
    static constexpr std::size_t kMaxPending = 32;

    // `notify` runs on the queue's thread after each answer is stored (it posts to the window).
    FetchQueue(FetchOptions options, std::function<void()> notify);
    // Aborts the fetch under way, drops the rest and joins the thread.
    ~FetchQueue();
    FetchQueue(const FetchQueue&) = delete;
    FetchQueue& operator=(const FetchQueue&) = delete;

    // False when kMaxPending jobs are waiting already.
    bool push(Job job);
    // The answers that arrived so far, oldest first.
    std::vector<Answer> take();
    // Whether nothing is waiting or under way.
    bool idle() const;

private:
    void run();

    FetchOptions options_;
    std::function<void()> notify_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<Answer> answers_;
    bool busy_ = false;
    std::atomic<bool> abort_{false};
    std::thread thread_;
};

}  // namespace cam::host

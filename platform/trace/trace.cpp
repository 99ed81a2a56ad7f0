/*
 * Carries diagnostic texts through one channel. write, tracef and tracef_line format a text, cut
 * to kMaxText, and pass it to emit. Under one process-wide mutex, emit hands the text to the
 * installed sink and, when the switch is on, writes it to stderr with a line feed. The switch is a
 * tri-state atomic that is filled from CAM_TRACE on first use and that set_enabled overrides.
 * Capture is a sink that stores texts and puts the previous sink back when it goes. FileLog is a
 * separate mutex-guarded appending file writer that puts a time stamp on each message.
 */
#include "platform/trace/trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace cam::trace {
namespace {

// One lock for the channel: stderr output and the sink see whole texts, one at a time.
std::mutex& channel_mutex() {
    // A function-local static is built on first call, so a trace from another static initializer
    // still finds the lock ready.
    static std::mutex m;
    return m;
}

Sink& current_sink() {
    static Sink sink;
    return sink;
}

// -1 not read yet, 0 off, 1 on.
std::atomic<int> g_enabled{-1};

// Any non-empty value other than exactly "0" turns output on, so "00" or "false" enable it.
bool enabled_from_environment() {
    const char* v = std::getenv("CAM_TRACE");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is retried, and any other error drops the rest of the text.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

// enabled() is read before the lock is taken. The sink sees the text unchanged and even while
// stderr is off; only the stderr copy gets a line feed added. A sink that traces would lock this
// non-recursive mutex a second time.
void emit(std::string_view text) {
    bool to_stderr = enabled();
    std::lock_guard lock(channel_mutex());
    if (current_sink()) current_sink()(text);
    if (!to_stderr) return;
    // One write per text so that texts of different processes sharing stderr stay whole; the
    // debugger shows every text on its own line, so a text without a line feed gets one.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    // "abc" goes out as "abc\n", "x\n" goes out unchanged, and an empty text goes out as a lone
    // "\n".
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// The buffer has limit+1 bytes because vsnprintf counts the NUL, and n is the full length it would
// have written. For example, limit 5 with "%d-%d", 12 and 345 gives n=6; the buffer holds "12-34"
// and the result is resized to 5. Working on a va_copy leaves the caller's list untouched.
std::string format_bounded(size_t limit, const char* format, va_list args) {
    if (format == nullptr) return {};
    va_list copy;
    va_copy(copy, args);
    std::string out(limit + 1, '\0');
    int n = std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    if (n < 0) return {};
    out.resize(size_t(n) < limit ? size_t(n) : limit);
    return out;
}

std::string format_bounded(size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = format_bounded(limit, format, args);
    va_end(args);
    return out;
}

// On first use -1 is replaced with the value from the environment, but only by compare-exchange.
// If set_enabled stored a value meanwhile, the exchange fails and the reload returns that stored
// value. Relaxed order is enough because only this one int is involved.
bool enabled() {
    int v = g_enabled.load(std::memory_order_relaxed);
    if (v < 0) {
        int fresh = enabled_from_environment() ? 1 : 0;
        // A concurrent set_enabled wins over the environment.
        g_enabled.compare_exchange_strong(v, fresh, std::memory_order_relaxed);
        v = g_enabled.load(std::memory_order_relaxed);
    }
    return v == 1;
}

void set_enabled(bool on) { g_enabled.store(on ? 1 : 0, std::memory_order_relaxed); }

// Replaces any earlier set_enabled override with the current environment value.
void use_environment() { set_enabled(enabled_from_environment()); }

void write(const char* text) {
    if (text == nullptr) return;
    emit(text);
}

void tracef(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string text = format_bounded(kMaxText, format, args);
    va_end(args);
    emit(text);
}

// Only an empty format is skipped. tracef_line("%s", "") still emits "\t\n". The cut to kMaxText
// happens before the two characters are appended.
void tracef_line(const char* format, ...) {
    if (format == nullptr || format[0] == '\0') return;
    va_list args;
    va_start(args, format);
    std::string text = format_bounded(kMaxText, format, args);
    va_end(args);
    text += "\t\n";
    emit(text);
}

// The swap happens under the channel lock, so emit never sees a half-replaced sink. The caller
// keeps the old sink in order to restore it.
Sink set_sink(Sink sink) {
    std::lock_guard lock(channel_mutex());
    Sink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

// The sink captures this and stores texts under the Capture's own mutex, so texts() can run while
// other threads emit. Locks are always taken channel lock first, then the Capture's.
Capture::Capture() {
    previous_ = set_sink([this](std::string_view text) {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
    });
}

Capture::~Capture() { set_sink(std::move(previous_)); }

std::vector<std::string> Capture::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::string Capture::joined() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& t : texts_) all += t;
    return all;
}

bool Capture::contains(std::string_view part) const {
    std::lock_guard lock(mutex_);
    for (const auto& t : texts_)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
}

FileLog& FileLog::global() {
    static FileLog log;
    return log;
}

FileLog::~FileLog() { close(); }

// "a" appends; "e" is the glibc close-on-exec flag. The fopen runs outside the lock. Any earlier
// file is closed even when the new open fails, which leaves file_ null.
bool FileLog::open(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "ae");
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = f;
    return f != nullptr;
}

void FileLog::close() {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

bool FileLog::is_open() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

// The lock is held through formatting and flushing, so messages from different threads never
// interleave. No line feed is added; the caller supplies it.
void FileLog::write(const char* format, ...) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string message = format_bounded(kMaxText, format, args);
    va_end(args);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // The prefix is 12 characters: "[", eight for hh:mm:ss, "]" and two spaces. The 16-byte stamp
    // leaves room for the NUL.
    std::fprintf(file_, "[%s]  %s", stamp, message.c_str());
    std::fflush(file_);
}

}  // namespace cam::trace

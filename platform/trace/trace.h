#pragma once
// The debugger-output channel. Every diagnostic text of the controls goes through write(): it is
// off by default and goes to stderr when the environment variable CAM_TRACE is set to anything
// other than "" or "0". A test (or the host) can catch the texts with a Capture.
//
// FileLog is the file log routine of the TLS channel: "[hh:mm:ss]  " and the message, flushed,
// under a process-wide lock, but only while a file is open. The channel never opens one
// (kFileName is the name it would have), so in the controls it writes nothing.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__)
#define CAM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define CAM_PRINTF(fmt_index, first_arg)
#endif

namespace cam::trace {

// Longest formatted trace text, in characters (the terminating NUL not counted).
inline constexpr size_t kMaxText = 1024;

// Passes one text to the channel as it stands; a null pointer writes nothing.
void write(const char* text);

// Formats (cut to kMaxText characters) and writes the result as it stands.
void tracef(const char* format, ...) CAM_PRINTF(1, 2);

// The player's trace routine: formats into at most kMaxText characters, appends "\t\n" and writes
// the result. An empty (or null) format writes nothing.
void tracef_line(const char* format, ...) CAM_PRINTF(1, 2);

// printf-style formatting cut to at most `limit` characters; never fails (a bad format gives "").
std::string format_bounded(size_t limit, const char* format, va_list args) CAM_PRINTF(2, 0);
std::string format_bounded(size_t limit, const char* format, ...) CAM_PRINTF(2, 3);

// Whether texts go to stderr. Read from CAM_TRACE at the first trace; set_enabled overrides it.
bool enabled();
void set_enabled(bool on);
// Reads CAM_TRACE again (for a program that changes its environment after the first trace).
void use_environment();

// Receives every text written, whether or not stderr output is on, exactly as it was passed.
// It runs under the channel's lock (one text at a time, in order) and must not write a trace.
using Sink = std::function<void(std::string_view text)>;
// Installs a sink (an empty one removes it) and returns the one it replaces.
Sink set_sink(Sink sink);

// Collects every text written while it lives; restores the previous sink when it goes.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> texts() const;
    // All texts joined, in order.
    std::string joined() const;
    bool contains(std::string_view part) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    Sink previous_;
};

class FileLog {
public:
    static constexpr const char* kFileName = "SSL_LOG.TXT";

    // The process-wide log of the TLS channels.
    static FileLog& global();

    FileLog() = default;
    ~FileLog();
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    // Opens `path` for appending; false when it cannot be opened. Closes any file open before.
    bool open(const std::string& path);
    void close();
    bool is_open() const;

    // "[hh:mm:ss]  " (local time) and the formatted message (cut to kMaxText characters), flushed.
    // Nothing happens while no file is open.
    void write(const char* format, ...) CAM_PRINTF(2, 3);

private:
    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace cam::trace

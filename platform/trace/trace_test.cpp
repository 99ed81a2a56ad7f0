/*
 * Tests the trace channel and FileLog. The checks cover which texts a Capture receives (including
 * null and empty inputs), the cut at kMaxText, how CAM_TRACE values gate stderr, whole lines from
 * concurrent threads, and FileLog writing only while open. StderrToFile points descriptor 2 at a
 * temporary file through dup/dup2, so stderr output can be read back. The tests share the global
 * switch and sink, so each sets the switch it needs and turns it off afterwards.
 */
#include "platform/trace/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace cam::trace {
namespace {

// The process id prefix keeps the files of test processes running at the same time apart.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends fd 2 into a file while it lives.
class StderrToFile {
public:
    // stderr is flushed first so that earlier buffered output reaches the old target. After dup2,
    // closing the FILE still leaves descriptor 2 open on the file.
    explicit StderrToFile(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(f), 2);
        std::fclose(f);
    }
    ~StderrToFile() {
        restore();
        std::remove(path_.c_str());
    }
    // Restores before reading, so the file is complete and later output goes back to the real
    // stderr; nothing after this call is captured.
    std::string text() {
        restore();
        return read_file(path_);
    }

private:
    // Setting saved_ to -1 makes a second restore a no-op, so calling text() and then the
    // destructor restores only once.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// With stderr off the sink still sees every text. The null write, the empty and null formats add
// nothing. tracef keeps its own line feed, while tracef_line appends "\t\n".
TEST(TraceChannel, CaptureSeesEachTextAsWritten) {
    set_enabled(false);
    Capture cap;
    write("OFF->ON(Sound Play):(0:2) Detection is = 1:0:0:0");
    write(nullptr);
    tracef("  recv() error = %d(size:%d)\n", 104, 5);
    tracef_line("Disconnect Called");
    std::string empty;
    tracef_line(empty.c_str());
    tracef_line(nullptr);
    tracef_line("%s", "");  // not an empty format: the tab and line feed still go out
    std::vector<std::string> expected = {"OFF->ON(Sound Play):(0:2) Detection is = 1:0:0:0",
                                         "  recv() error = 104(size:5)\n", "Disconnect Called\t\n", "\t\n"};
    EXPECT_EQ(cap.texts(), expected);
}

// A result of exactly `limit` characters (12345 with limit 5) is not cut. In tracef_line the "!"
// falls past the cut and is lost, leaving 1024 x's plus "\t\n".
TEST(TraceChannel, FormattedTextsAreCutAt1024Characters) {
    std::string long_text(3000, 'x');
    EXPECT_EQ(format_bounded(kMaxText, "%s", long_text.c_str()), std::string(1024, 'x'));
    EXPECT_EQ(format_bounded(5, "%d-%d", 12, 345), "12-34");
    EXPECT_EQ(format_bounded(5, "%d", 12345), "12345");

    Capture cap;
    tracef_line("%s!", long_text.c_str());
    tracef("%s", long_text.c_str());
    auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(1024, 'x') + "\t\n");
    EXPECT_EQ(texts[1], std::string(1024, 'x'));
}

// Unset, "" and "0" must keep stderr quiet, while "1" and "yes" turn it on. use_environment
// re-reads the variable each round because the first read is cached.
TEST(TraceChannel, StderrFollowsTheSwitch) {
    struct Case {
        const char* env;  // nullptr: unset
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        if (c.env) ::setenv("CAM_TRACE", c.env, 1);
        else ::unsetenv("CAM_TRACE");
        use_environment();
        StderrToFile err(temp_path("trace_switch.txt"));
        write("first");
        tracef_line("second %d", 2);
        EXPECT_EQ(err.text(), c.on ? "first\nsecond 2\t\n" : "") << (c.env ? c.env : "(unset)");
    }
    ::unsetenv("CAM_TRACE");
    set_enabled(false);
}

// Four threads write 300 lines each. Both the sink copy and the stderr copy must hold 1200 entries
// that parse with the right suffix and keep each thread's order, which shows no text was split or
// mixed.
TEST(TraceChannel, TextsFromManyThreadsStayWhole) {
    set_enabled(true);
    StderrToFile err(temp_path("trace_threads.txt"));
    Capture cap;
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) tracef_line("thread %d line %04d %s", t, i, std::string(80, char('a' + t)).c_str());
        });
    for (auto& th : threads) th.join();
    set_enabled(false);

    auto check = [&](const std::vector<std::string>& lines) {
        ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
        std::vector<int> next(kThreads, 0);
        for (const auto& l : lines) {
            int t = -1, i = -1, used = 0;
            ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %4d %n", &t, &i, &used), 2) << l;
            ASSERT_TRUE(t >= 0 && t < kThreads) << l;
            EXPECT_EQ(i, next[t]++);  // each thread's texts keep their order
            EXPECT_EQ(l.substr(size_t(used)), std::string(80, char('a' + t)) + "\t") << l;
        }
    };
    std::vector<std::string> from_sink;
    // Sink texts end in "\t\n". Dropping the line feed makes them match the lines getline gives
    // from the stderr file.
    for (auto& t : cap.texts()) from_sink.push_back(t.substr(0, t.size() - 1));  // drop "\n"
    check(from_sink);
    std::vector<std::string> from_stderr;
    std::istringstream in(err.text());
    for (std::string l; std::getline(in, l);) from_stderr.push_back(l);
    check(from_stderr);
}

// Expects the process-wide log to start closed. A write before open must not create the file.
// Reading while the log is open shows each write was flushed. A write after close must leave the
// file unchanged.
TEST(TraceFileLog, WritesOnlyWhileAFileIsOpen) {
    EXPECT_FALSE(FileLog::global().is_open());
    std::string path = temp_path(FileLog::kFileName);
    std::remove(path.c_str());

    FileLog log;
    log.write("%d bytes of handshake data sent\n", 12);
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(log.open(path));
    log.write("%d bytes of handshake data sent\n", 12);
    log.write("Handshake was successful\n");
    // Flushed at once: readable while the log is still open.
    std::string text = read_file(path);
    log.close();
    log.write("after close\n");
    EXPECT_EQ(read_file(path), text);
    // Each line: "[hh:mm:ss]  " and the message.
    auto stamped = [](const std::string& line, const std::string& message) {
        int h = -1, m = -1, s = -1, used = 0;
        // used == 12 checks the exact width of "[hh:mm:ss]  ". A seconds value of 60 is accepted
        // for a leap second.
        return std::sscanf(line.c_str(), "[%2d:%2d:%2d]  %n", &h, &m, &s, &used) == 3 && used == 12 && h < 24 &&
               m < 60 && s < 61 && line.substr(12) == message;
    };
    std::istringstream lines(text);
    std::string first, second, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_TRUE(stamped(first, "12 bytes of handshake data sent")) << text;
    EXPECT_TRUE(stamped(second, "Handshake was successful")) << text;
    std::remove(path.c_str());

    // A path in a directory that does not exist makes open fail and leaves the log closed.
    EXPECT_FALSE(log.open("/nonexistent-dir/" + std::string(FileLog::kFileName)));
    EXPECT_FALSE(log.is_open());
}

}  // namespace
}  // namespace cam::trace

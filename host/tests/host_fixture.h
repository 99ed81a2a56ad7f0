/*
 * Gives each host test a temporary folder, points XDG_CONFIG_HOME at a "config" folder inside it
 * for the test's lifetime, starts the headless window backend and registers the test control
 * library before each test. make_host builds a Host whose output lines and diagnostics land in the
 * fixture's vectors, and get/text read a control's properties by name through IDispatch.
 * run_program runs a separate program through the shell with empty input and collects its exit
 * status and both outputs via files in the same folder.
 */
#pragma once
// The host's tests: a private settings folder with the test control registered, a folder for
// pages, and a host whose output lines and diagnostics are kept.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/com/com.h"
#include "platform/window/window.h"

namespace cam::host::test {

inline constexpr const char* kTestCtl = "CLSID:{F2F52E72-280C-46A7-BFC4-16960C0A316B}";

// Sets an environment variable while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // saved_ stays empty when the variable was unset, so the destructor can tell "unset" from
        // "set to an empty string" and restore exactly what was there.
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/cam_host_XXXXXX";
        // mkdtemp replaces the XXXXXX in the pattern in place and creates the folder, so the path
        // is unique per run.
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = path_ + "/" + name;
        // Binary mode writes the content bytes unchanged, so pages with CRLF or non-ASCII bytes
        // reach the host as written.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string path_;
};

// A program run as a user runs it: arguments quoted for the shell, standard input empty, both
// outputs kept.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

inline std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    // Each single quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s', so no argument can break out into the shell.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// env: "NAME=value ..." put before the program; dir: where the outputs are kept meanwhile.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& env, const TempDir& dir) {
    std::string cmd = "env " + env + " " + shell_quoted(program);
    for (const std::string& a : args) cmd += " " + shell_quoted(a);
    const std::string out = dir.path() + "/out", err = dir.path() + "/err";
    // Outputs go to files in the test folder rather than a pipe; they are read back after the
    // program ends, so the previous run's files are overwritten.
    cmd += " >" + shell_quoted(out) + " 2>" + shell_quoted(err) + " </dev/null";
    ProgramRun r;
    const int raw = std::system(cmd.c_str());
    // A program killed by a signal has no exit code and reports -1, the same as the initial value.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

class HostTest : public ::testing::Test {
protected:
    HostTest() : config_("XDG_CONFIG_HOME", dir_.path() + "/config") {}

    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        ASSERT_EQ(com::Loader::register_library(CAM_TESTCTL_PATH), com::S_OK);
    }
    void TearDown() override {
        host_.reset();
        win::shutdown();
    }

    // The previous host is destroyed first, so at most one host lives at a time. netrc is turned
    // off unless a path is given, so a test never reads a netrc file outside its own folder.
    Host& make_host(HostOptions options = {}) {
        host_.reset();
        options.out = [this](const std::string& line) { lines.push_back(line); };
        options.diagnostics = [this](const std::string& line) { problems.push_back(line); };
        options.use_netrc = options.use_netrc && !options.netrc_path.empty();
        host_ = std::make_unique<Host>(std::move(options));
        return *host_;
    }

    std::string page(const std::string& name, const std::string& body) const { return dir_.write(name, body); }

    com::ComPtr<com::IDispatch> dispatch(const std::string& id) const {
        auto unknown = host_->control(id);
        // nullptr when the host has no control with that id.
        return unknown ? unknown.as<com::IDispatch>() : nullptr;
    }
    // A property of a control, through dispatch by name.
    com::Variant get(const std::string& id, const std::string& property) const {
        com::Variant v;
        auto d = dispatch(id);
        EXPECT_TRUE(d) << id;
        if (d) {
            EXPECT_EQ(com::invoke_by_name(d.get(), com::to_wide(property), com::DISPATCH_PROPERTYGET, {}, &v), com::S_OK)
                << id << "." << property;
        }
        return v;
    }
    std::string text(const std::string& id, const std::string& property) const {
        return get(id, property).to_utf8();
    }
    // True when any collected diagnostic contains the given text anywhere in it.
    bool problem(const std::string& part) const {
        for (const std::string& p : problems) {
            if (p.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // Declared before config_ so it exists when config_ reads its path. Members are destroyed in
    // reverse order, so the environment is restored before the folder is removed.
    TempDir dir_;
    ScopedEnv config_;
    std::unique_ptr<Host> host_;
    std::vector<std::string> lines;
    std::vector<std::string> problems;
};

}  // namespace cam::host::test

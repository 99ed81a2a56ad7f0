// Linked into every test program: the run's settings store starts empty in a folder of its own
// (XDG_CONFIG_HOME), removed at exit, so that what one run remembers (a certificate trusted on
// first use for a loopback port, an alarm record) never meets the next run or the user's own
// settings. Tests that need a particular store still point XDG_CONFIG_HOME elsewhere themselves.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateStore {
    std::string dir;
    pid_t owner = ::getpid();  // a forked child that exits must not take the folder with it
    PrivateStore() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cam-test-config-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~PrivateStore() {
        std::error_code ignored;
        if (!dir.empty() && ::getpid() == owner) std::filesystem::remove_all(dir, ignored);
    }
};

const PrivateStore private_store;

}  // namespace

// camhost: loads a camera page and hosts its controls, on screen or headless.
// Exit status: 0 done, 1 the page could not be loaded (or a library not registered), 2 usage.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

// Only on_signal writes this flag. Its address goes into the run options below, and an atomic flag
// can be written from a signal handler without tearing.
std::atomic<bool> g_interrupted{false};

extern "C" void on_signal(int) { g_interrupted.store(true); }

// Returns 1 if any library fails, else 0. All registrations run before any unregistration, each in
// command-line order. A failure is reported on stderr but does not stop the remaining libraries.
int register_libraries(const cam::host::CommandLine& cl) {
    int status = 0;
    auto run = [&](const std::string& lib, bool add) {
        std::string error;
        cam::com::HRESULT hr = add ? cam::com::Loader::register_library(lib, &error)
                                   : cam::com::Loader::unregister_library(lib, &error);
        if (cam::com::failed(hr)) {
            std::fprintf(stderr, "camhost: %s %s failed: %s%s%s\n", add ? "registering" : "unregistering", lib.c_str(),
                         cam::host::describe_hresult(hr).c_str(), error.empty() ? "" : ": ", error.c_str());
            status = 1;
        } else {
            std::fprintf(stderr, "camhost: %s %s\n", add ? "registered" : "unregistered", lib.c_str());
        }
    };
    for (const std::string& lib : cl.register_libraries) run(lib, true);
    for (const std::string& lib : cl.unregister_libraries) run(lib, false);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cam::host;
    CommandLine cl;
    std::string error;
    // argv[0], the program name, is left out of the parsed arguments.
    if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc), &cl, &error)) {
        std::fprintf(stderr, "camhost: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (cl.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Libraries are handled before any page, and with no page the run ends with their status, so
    // "camhost --register LIB" exits with 0 or 1.
    int status = register_libraries(cl);
    if (cl.page.empty()) return status;

    cam::win::init(cl.headless ? cam::win::BackendKind::Headless : cam::win::BackendKind::Auto);
    // The backend actually chosen is read back, because Auto may itself end up headless; the host
    // options and the default run time follow this value, not the flag alone.
    bool headless = cam::win::backend_kind() == cam::win::BackendKind::Headless;
    // SIGINT and SIGTERM only set the flag; the action has no flags and an empty signal mask.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    {
        // The host lives in this inner scope so that it is destroyed before cam::win::shutdown
        // runs.
        HostOptions options;
        options.headless = headless;
        options.print_navigations = cl.print_navigations;
        options.insecure = cl.insecure;
        options.user = cl.user;
        options.password = cl.password.value_or("");
        options.use_netrc = cl.netrc;
        Host host(std::move(options));
        if (!host.open(cl.page)) {
            // This return skips the shutdown at the end, so shutdown is called here first.
            cam::win::shutdown();
            return 1;
        }
        RunOptions run;
        run.snapshots = cl.snapshots;
        run.stop_at = cl.stop_at;
        run.clicks = cl.clicks;
        run.interrupted = &g_interrupted;
        run.run_for = cl.run_for;
        run.properties = cl.properties;
        // The run time is the latest scheduled action plus 0.1 s: snapshots at 2 and 5 and a stop
        // at 3 give 5.1, and with nothing scheduled it is 0.1 s after settle returns.
        if (!run.run_for && headless) {
            // Headless without a time: until the page settled and the last timed action is done.
            host.settle(std::chrono::seconds(30));
            double last = 0;
            for (const auto& s : cl.snapshots) last = std::max(last, s.first);
            for (double t : cl.stop_at) last = std::max(last, t);
            for (const TimedClick& c : cl.clicks) last = std::max(last, c.seconds);
            run.run_for = last + 0.1;
        }
        host.run(run);
    }
    cam::win::shutdown();
    // The page run does not change the status, which comes only from library registration.
    return status;
}

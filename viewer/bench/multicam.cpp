// bench_multicam: sixteen live views of one camera in one host, headless, as the camera's
// live-view page embeds them. A camera simulator runs in this process; the host loads
// the page and its sixteen controls through the registration records (viewlink.so registered in
// a private configuration folder). Each control's window is watched for paints: the control
// paints once per new picture, so paints per second is the rate at which it shows the stream.
// Prints per-control rates (min, average, max) against the camera's own rate, the process's
// CPU time per wall second (the cores used), its peak memory and the machine's load average.
// --display shows each stream at another size than its own (default: the stream's size).
//
//   bench_multicam [--seconds N] [--warmup N] [--count N] [--fps N] [--resolution WxH] [--display WxH]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/window/window.h"
#include "sim/sim.h"

using namespace cam;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
    double seconds = 20;
    double warmup = 3;
    int count = 16;
    int fps = 15;
    std::string resolution = "320x240";
    std::string display;  // empty: the stream's size
};

// Google Benchmark's own options (scripts/bench.sh may pass them to every bench_* program) are
// ignored.
bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name.rfind("--benchmark_", 0) == 0) continue;
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (name == "--seconds") s.seconds = std::atof(value.c_str());
        else if (name == "--warmup") s.warmup = std::atof(value.c_str());
        else if (name == "--count") s.count = std::atoi(value.c_str());
        else if (name == "--fps") s.fps = std::atoi(value.c_str());
        else if (name == "--resolution") s.resolution = value;
        else if (name == "--display") s.display = value;
        else return false;
    }
    return s.seconds > 0 && s.warmup >= 0 && s.count >= 1 && s.count <= 16 && s.fps >= 1 &&
           s.fps <= 60;
}

double peak_megabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The first three fields of /proc/loadavg.
std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "?";
    double a = 0, b = 0, c = 0;
    const int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
    std::fclose(f);
    if (n != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// Paints per window, counted by a handler put in front of each control window's own.
std::map<win::Handle, uint64_t> g_paints;

void watch(win::Handle window) {
    win::Handler previous = win::set_handler(window, nullptr);
    win::set_handler(window, [window, previous](win::Handle h, uint32_t msg, win::WParam w, win::LParam l) {
        if (msg == win::WM_PAINT) ++g_paints[window];
        return previous ? previous(h, msg, w, l) : win::default_proc(h, msg, w, l);
    });
    g_paints[window] = 0;
}

// The deepest windows under `parent` whose client area has the control's size: the controls' own.
void find_views(win::Handle parent, int width, int height, std::vector<win::Handle>& out) {
    for (win::Handle child : win::get_children(parent)) {
        const gfx::Rect r = win::get_client_rect(child);
        const size_t before = out.size();
        find_views(child, width, height, out);
        if (out.size() == before && r.width() == width && r.height() == height) out.push_back(child);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) {
        std::fprintf(stderr, "usage: bench_multicam [--seconds N] [--warmup N] [--count N] [--fps N] [--resolution WxH]"
                             " [--display WxH]\n");
        return 2;
    }
    if (s.display.empty()) s.display = s.resolution;
    int width = 0, height = 0;
    if (std::sscanf(s.display.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1) return 2;

    // A private configuration folder for the registration records.
    std::string config = (std::filesystem::temp_directory_path() / "bench_multicam.XXXXXX").string();
    if (!mkdtemp(config.data())) {
        std::perror("bench_multicam: mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    int status = 1;
    {
        std::string error;
        if (com::failed(com::Loader::register_library(CAM_VIEWLINK_PATH, &error))) {
            std::fprintf(stderr, "bench_multicam: cannot register %s: %s\n", CAM_VIEWLINK_PATH, error.c_str());
        } else {
            sim::Options options;
            options.fps = s.fps;
            sim::Simulator camera(options);
            win::init(win::BackendKind::Headless);
            if (!camera.start(&error)) {
                std::fprintf(stderr, "bench_multicam: camera simulator: %s\n", error.c_str());
            } else {
                host::HostOptions host_options;
                host_options.headless = true;
                host_options.out = [](const std::string&) {};
                host::Host host(std::move(host_options));
                const std::string page =
                    camera.url("/CgiMultiCameraBody?Resolution=" + s.resolution + "&Count=" + std::to_string(s.count) +
                               "&Display=" + s.display);
                if (host.open(page)) {
                    std::vector<win::Handle> views;
                    find_views(host.window(), width, height, views);
                    for (win::Handle v : views) watch(v);

                    win::run_for(std::chrono::milliseconds(int64_t(s.warmup * 1000)));
                    std::map<win::Handle, uint64_t> start_paints = g_paints;
                    const uint64_t start_pictures = camera.pictures_encoded();
                    const double start_cpu = cpu_seconds();
                    const Clock::time_point start = Clock::now();

                    win::run_for(std::chrono::milliseconds(int64_t(s.seconds * 1000)));

                    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                    const double cpu = cpu_seconds() - start_cpu;
                    const double camera_fps = double(camera.pictures_encoded() - start_pictures) / wall;
                    const size_t streams = camera.active_streams();
                    std::vector<double> rates;
                    for (win::Handle v : views) rates.push_back(double(g_paints[v] - start_paints[v]) / wall);
                    std::sort(rates.begin(), rates.end());
                    double sum = 0;
                    for (double r : rates) sum += r;
                    const double avg = rates.empty() ? 0 : sum / double(rates.size());

                    std::printf("page: %s\n", page.c_str());
                    std::printf("controls: %zu of %d showing, camera streams open: %zu\n", views.size(), s.count,
                                streams);
                    std::printf("measured: %.1f s after %.1f s warm-up\n", wall, s.warmup);
                    std::printf("camera rate: %.2f pictures/s (asked %d)\n", camera_fps, s.fps);
                    if (!rates.empty()) {
                        std::printf("paints per control: min %.2f  avg %.2f  max %.2f /s\n", rates.front(), avg,
                                    rates.back());
                    }
                    std::printf("process CPU: %.2f s in %.2f s wall = %.2f cores\n", cpu, wall, cpu / wall);
                    std::printf("process peak memory: %.1f MB\n", peak_megabytes());
                    std::printf("load average: %s\n", load_average().c_str());
                    // Kept: every control shows at least 95% of the rate asked of the camera.
                    const bool kept = int(views.size()) == s.count && !rates.empty() &&
                                      rates.front() >= 0.95 * double(s.fps);
                    std::printf("every control keeps the camera's rate: %s\n", kept ? "yes" : "no");
                    status = kept ? 0 : 3;
                } else {
                    std::fprintf(stderr, "bench_multicam: cannot load %s\n", page.c_str());
                }
            }
            win::shutdown();
            camera.stop();
        }
    }
    std::filesystem::remove_all(config);
    return status;
}

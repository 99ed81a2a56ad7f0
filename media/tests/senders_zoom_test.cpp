// The player's zoom controller against the camera simulator: the URL parser, the exact requests
// its commands make, the busy camera's retries, and a full set of workers.
#include "media/zoom_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "platform/trace/trace.h"
#include "sim/sim.h"

namespace cam::media {
namespace {

using namespace std::chrono_literals;

void NoProxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        ::unsetenv(name);
}

// Polls check every 2 ms; returns false only once the limit has passed with check still false.
template <class Check>
bool WaitFor(Check check, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Keeps the raw text of each zoom request and skips the simulator's other requests.
std::vector<std::string> ZoomRequests(const sim::Simulator& camera) {
    std::vector<std::string> out;
    for (const auto& r : camera.requests())
        if (r.bytes.find("/nphPtzf") != std::string::npos) out.push_back(r.bytes);
    return out;
}

TEST(ZoomUrl, Parse) {
    struct Case {
        const char* url;
        int result;
        const char* host;
        int port;
        bool secure;
    } cases[] = {
        {"http://cam", 0, "cam", 80, false},
        {"https://cam/", 0, "cam", 443, true},
        {"http://cam:8080/nphPtzf", 0, "cam", 8080, false},
        {"https://10.0.0.7:8443", 0, "10.0.0.7", 8443, true},
        {"http://[fe80::1]/x", 0, "[fe80::1]", 80, false},
        {"https://[fe80::1]:444/", 0, "[fe80::1]", 444, true},
        {"", -1, "", 0, false},
        {"cam:80/nphPtzf", -1, "", 0, false},
        {"rtsp://cam/", -1, "", 0, false},
        {"HTTP://cam/", -1, "", 0, false},
        {"http:///nphPtzf", -3, "", 0, false},
        {"http://cam:70000/", -3, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ParsedAddress a;
        // A value that a failed parse must leave in place.
        a.host = "before";
        ASSERT_EQ(ParseCameraUrl(c.url, a), c.result);
        if (c.result != 0) {
            EXPECT_EQ(a.host, "before");
            EXPECT_FALSE(a.parsed);
            continue;
        }
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.secure, c.secure);
        EXPECT_TRUE(a.parsed);
    }
}

// No command leaves without a camera: before any URL, after one that names none, and after a
// null one; a URL is read only up to its given length.
TEST(ZoomController, RefusesWithoutACamera) {
    NoProxies();
    sim::Simulator camera;
    ASSERT_TRUE(camera.start());
    // Maximum speed 362, minimum 5, tele magnification 4200, wide 100.
    ZoomController zoom(362, 5, 4200, 100);
    EXPECT_EQ(zoom.Zoom(10, 10, 0), -1);
    const std::string base = camera.url("");
    for (const char* bad : {"127.0.0.1/nphPtzf", "ftp://127.0.0.1/"}) {
        // Each bad URL follows a good one, so the refusal shows that a failed SetUrl drops the
        // camera known before.
        EXPECT_EQ(zoom.SetUrl(base.c_str(), base.size()), 0);
        EXPECT_EQ(zoom.SetUrl(bad, std::strlen(bad)), -1);
        EXPECT_EQ(zoom.Zoom(10, 10, 0), -1) << bad;
    }
    EXPECT_EQ(zoom.SetUrl(nullptr, 10), -1);
    EXPECT_EQ(zoom.Zoom(0, 0, 1), -1);

    // "http://127.0.0.1:PORT" followed by a port digit that the length leaves out.
    const std::string longer = base + "9/ignored";
    // The length stops before the extra "9", so the request goes to the simulator's own port; the
    // one request it records shows this.
    ASSERT_EQ(zoom.SetUrl(longer.c_str(), base.size()), 0);
    ASSERT_EQ(zoom.Zoom(10, 10, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return zoom.completed() == 1; }));
    EXPECT_EQ(ZoomRequests(camera).size(), 1u);
}

// What reaches the camera for each command, and how often, with the camera busy for the next
// `busy` commands.
TEST(ZoomController, CommandsAndBusyRetries) {
    NoProxies();
    const std::string stop = "GET /nphPtzf?Func=Set&ZoomMag=32768&ZoomSpeed=0&Sync=0 HTTP/1.0";
    struct Case {
        const char* name;
        bool tls;
        int speed, direction, stop;
        int busy;
        std::string line;
        size_t sent;
    } cases[] = {
        {"tele", false, 120, 120, 0, 0, "GET /nphPtzf?Func=Set&ZoomMag=4200&ZoomSpeed=120&Sync=0 HTTP/1.0", 1},
        {"wide", false, 50, -50, 0, 0, "GET /nphPtzf?Func=Set&ZoomMag=100&ZoomSpeed=50&Sync=0 HTTP/1.0", 1},
        {"above the maximum", false, 1000, 1000, 0, 0,
         "GET /nphPtzf?Func=Set&ZoomMag=4200&ZoomSpeed=362&Sync=0 HTTP/1.0", 1},
        {"below the minimum", false, -7, -1, 0, 0, "GET /nphPtzf?Func=Set&ZoomMag=100&ZoomSpeed=5&Sync=0 HTTP/1.0", 1},
        {"stop", false, 0, 0, 1, 0, stop, 1},
        {"a busy step is not repeated", false, 120, 120, 0, 2,
         "GET /nphPtzf?Func=Set&ZoomMag=4200&ZoomSpeed=120&Sync=0 HTTP/1.0", 1},
        {"a busy stop is repeated", false, 0, 0, 1, 3, stop, 4},
        {"a stop gives up after five", false, 0, 0, 1, 9, stop, 5},
        {"stop over TLS", true, 0, 0, 1, 1, stop, 2},
        {"tele over TLS", true, 362, 1, 0, 0, "GET /nphPtzf?Func=Set&ZoomMag=4200&ZoomSpeed=362&Sync=0 HTTP/1.0", 1},
    };
    // The cases show speeds clamped to 5..362 and a negative direction choosing the wide
    // magnification. A busy step is sent once; a busy stop is sent until answered or five times in
    // all, so 3 busy answers give 4 sends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the client's session so that no case inherits a cookie.
        http::end_browser_session();  // no cookie from an earlier test
        sim::Options options;
        options.tls = c.tls;
        options.ptz_busy = c.busy;
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        // A short poll and pause keep the retry cases fast.
        ZoomController zoom(362, 5, 4200, 100, {.poll_ms = 20, .busy_pause_ms = 10});
        const std::string url = camera.url("/");
        ASSERT_EQ(zoom.SetUrl(url.c_str(), url.size()), 0);
        ASSERT_EQ(zoom.Zoom(c.speed, c.direction, c.stop), 0);
        ASSERT_TRUE(WaitFor([&] { return zoom.completed() == 1; }));
        const auto requests = ZoomRequests(camera);
        ASSERT_EQ(requests.size(), c.sent);
        const std::string host = "127.0.0.1:" + std::to_string(camera.port());
        const std::string expected = c.line + "\r\nHost: " + host + "\r\nUser-Agent: Zoom Control\r\nAccept: */*\r\n" +
                                     (c.tls ? "Pragma: no-cache\r\n" : "") + "\r\n";
        for (const std::string& r : requests) EXPECT_EQ(r, expected);
    }
}

// With all three workers held by a camera that never answers, a fourth command is dropped; the
// controller's end aborts the three requests instead of waiting for them.
TEST(ZoomController, FullWorkersDropAndTeardownAborts) {
    NoProxies();
    sim::Options options;
    // A stall fault on /nphPtzf leaves zoom requests unanswered, holding their workers.
    options.faults.push_back(*sim::parse_fault("kind=stall,after=0,path=/nphPtzf"));
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    trace::Capture traces;
    {
        ZoomController zoom(362, 5, 4200, 100);
        const std::string url = camera.url("/");
        ASSERT_EQ(zoom.SetUrl(url.c_str(), url.size()), 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(zoom.Zoom(100 + i, 1, 0), 0);
        // All three requests have reached the camera, so every worker is held.
        ASSERT_TRUE(WaitFor([&] { return ZoomRequests(camera).size() == 3; }));
        EXPECT_FALSE(traces.contains("dropped"));
        // The fourth command still returns 0 but is dropped, with a trace line.
        EXPECT_EQ(zoom.Zoom(0, 0, 1), 0);
        EXPECT_TRUE(traces.contains("zoom command dropped: every worker is busy"));
        // No command finishes while the camera stalls.
        EXPECT_EQ(zoom.completed(), 0);
    }
    // After the controller's end only the three held requests exist; none carries the stop's
    // magnification, so the dropped stop was never sent.
    const auto requests = ZoomRequests(camera);
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& r : requests) EXPECT_EQ(r.find("ZoomMag=32768"), std::string::npos);
}

}  // namespace
}  // namespace cam::media

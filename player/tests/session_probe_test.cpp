// The connection probe on its own thread against the camera simulator on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/http/http.h"
#include "platform/http/testing/peers.h"
#include "player/session_manager.h"
#include "sim/sim.h"

namespace cam::player {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms for up to 3000 rounds, about 15 seconds, until the probe reports kComplete or
// kFailed. If neither arrives in time, it returns the status held then, so the caller's
// expectation shows the state the probe was stuck in.
SessionInfo::Status finish(SessionInfo& probe) {
    for (int i = 0; i < 3000; ++i) {
        auto s = probe.GetStatus();
        if (s == SessionInfo::kComplete || s == SessionInfo::kFailed) return s;
        std::this_thread::sleep_for(5ms);
    }
    return probe.GetStatus();
}

// Each case starts its own simulator, which requires the operator login only when auth is set. It
// installs a credentials hook that records the parent handle and answers as the case says, then
// runs one probe and checks its status and result.
TEST(SessionProbe, ProbesTheCamera) {
    struct Case {
        const char* name;
        bool auth;
        bool answer;        // the credentials dialog is confirmed
        const char* scheme;
        SessionInfo::Status status;
        const char* user;
    } cases[] = {
        {"open camera", false, false, "http://", SessionInfo::kComplete, ""},
        {"credentials entered", true, true, "http://", SessionInfo::kComplete, "operator"},
        {"dialog cancelled", true, false, "http://", SessionInfo::kFailed, ""},
        {"no scheme", false, false, "", SessionInfo::kFailed, ""},
        {"closed port", false, false, "closed", SessionInfo::kFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http::end_browser_session();  // no credentials remembered from the case before
        sim::Options options;
        if (c.auth) {
            options.user = "operator";
            options.password = "fifteen-letters";
        }
        sim::Simulator camera(options);
        ASSERT_TRUE(camera.start());
        std::vector<uintptr_t> parents;
        // The hook always offers the same user and password, and only c.answer decides whether the
        // dialog counts as confirmed. That is why "dialog cancelled" supplies the right
        // credentials and is still expected to fail.
        http::set_credentials_ui([&](const http::CredentialsPrompt& p) {
            parents.push_back(p.parent);
            return http::CredentialsAnswer{c.answer, "operator", "fifteen-letters"};
        });
        std::string url = c.scheme + std::string("127.0.0.1:") + std::to_string(camera.port());
        // The "closed" case uses the simulator's own URL and then stops the simulator, so the
        // address was valid a moment ago but nothing listens on it any more.
        if (c.scheme == std::string("closed")) {
            url = camera.url("");
            camera.stop();
        }
        // 77 is the parent value the credentials prompt must carry, as the check on parents below
        // requires for the auth cases.
        SessionInfo probe(77, probe_camera, 5);
        ASSERT_TRUE(probe.Reset());
        probe.Start(url);
        EXPECT_EQ(finish(probe), c.status);
        if (c.auth) {
            EXPECT_EQ(parents, std::vector<uintptr_t>{77}) << "the control window owns the dialog";
        }
        if (c.status == SessionInfo::kComplete) {
            ProbeResult r = probe.Result();
            EXPECT_EQ(r.relation, 0) << "loopback is the PC's own subnet";
            EXPECT_EQ(r.proxy.ss_family, 0);
            EXPECT_EQ(r.local.ss_family, AF_INET);
            EXPECT_EQ(r.user, c.user);
            EXPECT_EQ(r.password, c.auth ? "fifteen-letters" : "");
        }
        // After a finished probe, Reset must succeed and bring the status back to kIdle.
        EXPECT_TRUE(probe.Reset());
        EXPECT_EQ(probe.GetStatus(), SessionInfo::kIdle);
        // The hook captures this iteration's parents and c by reference, so it is cleared before
        // those go out of scope.
        http::set_credentials_ui({});
    }
}

// Through a proxy the relation says so and the proxy's socket address comes back for the engine.
TEST(SessionProbe, ThroughAProxy) {
    http::testing::ProxyPeer proxy("127.0.0.2");
    if (http::testing::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    sim::Simulator camera;
    ASSERT_TRUE(camera.start());
    // Env saves and clears the proxy variables and then points http_proxy at the test proxy. Its
    // destructor restores the saved values, so tests that run later see the environment as it was.
    struct Env {
        Env(std::string proxy) {
            // no_proxy and NO_PROXY are cleared too, so a loopback exclusion already set in the
            // environment cannot route the request around the proxy.
            for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy"}) {
                if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
                ::unsetenv(name);
            }
            ::setenv("http_proxy", proxy.c_str(), 1);
        }
        ~Env() {
            ::unsetenv("http_proxy");
            for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::pair<std::string, std::string>> saved;
    } env("http://127.0.0.2:" + std::to_string(proxy.port()));

    SessionInfo probe(1, probe_camera, 5);
    probe.Start("http://127.0.0.1:" + std::to_string(camera.port()) + "/mpeg4");
    ASSERT_EQ(finish(probe), SessionInfo::kComplete);
    const ProbeResult r = probe.Result();
    // The proxied route gives relation 2, where the direct loopback cases above give 0.
    EXPECT_EQ(r.relation, 2);
    ASSERT_EQ(r.proxy.ss_family, AF_INET);
    const auto* address = reinterpret_cast<const sockaddr_in*>(&r.proxy);
    EXPECT_EQ(ntohs(address->sin_port), proxy.port());
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), 0x7F000002u);
}

}  // namespace
}  // namespace cam::player

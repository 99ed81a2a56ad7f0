// The host against the camera simulator on loopback: its live page over HTTP, answers in the
// "Message" frame, and pages behind Basic authentication.
#include "host/tests/host_fixture.h"
#include "platform/http/http.h"
#include "sim/sim.h"

namespace cam::host::test {
namespace {

using namespace std::chrono_literals;

// Searches the raw bytes of every request the simulator received, so a check can match a request
// line or header exactly, including its CRLF.
bool logged(const sim::Simulator& sim, const std::string& part) {
    for (const sim::LoggedRequest& r : sim.requests()) {
        if (r.bytes.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST_F(HostTest, LoadsTheCameraPageOverHttpAndShowsFrameAnswers) {
    sim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    Host& host = make_host();
    const std::string url = sim.url("/ImageViewer?Resolution=320x240");
    ASSERT_TRUE(host.open(url));
    EXPECT_EQ(host.location(), url);
    // The window title shows the page's title, which here carries the resolution asked for in the
    // query.
    EXPECT_EQ(win::get_window_text(host.window()), "camhost - Live view 320x240");
    EXPECT_TRUE(logged(sim, "GET /ImageViewer?Resolution=320x240 HTTP/1.1\r\n"));
    EXPECT_TRUE(logged(sim, "User-Agent: camhost/1.0\r\n"));

    // The viewer control is not registered here: reported, and the page goes on.
    EXPECT_TRUE(problem("OBJECT \"ImageCtrl\" (line 4): class \"viewlink.ImageCtrl.1\" is not registered"));
    // Only two of the page's controls are created: the unregistered viewer is reported and
    // skipped.
    ASSERT_EQ(host.controls().size(), 2u);  // the picture, and the audio strip under it
    EXPECT_EQ(host.controls()[0].rect.width(), 320);
    EXPECT_EQ(host.controls()[1].rect.width(), 150);
    EXPECT_EQ(host.frame_rect("Message").width(), 320);

    // A click-and-center request as the control sends it, relative to the page.
    host.navigate("CgiPanTilt?Direction=Direct&Width=320&Height=240&NewPosition.x=10&NewPosition.y=20", "Message");
    host.navigate("/NoSuchPage", "Message");
    // settle waits up to 20 seconds for the pending navigations to finish. Without it, the checks
    // below could run before the answers arrive.
    ASSERT_TRUE(host.settle(20s));
    EXPECT_TRUE(logged(sim, "GET /CgiPanTilt?Direction=Direct&Width=320&Height=240&NewPosition.x=10&NewPosition.y=20 "
                            "HTTP/1.1\r\n"));
    // Each frame answer is printed with the frame's name as a prefix, in the order the navigations
    // were made. The frame then shows the last answer.
    EXPECT_EQ(lines, (std::vector<std::string>{"[Message] Return:0", "[Message] 404 Not Found"}));
    EXPECT_EQ(host.frame_text("Message"), "404 Not Found");
}

TEST_F(HostTest, ProtectedPagesTakeCredentialsFromTheOptionsOrNetrc) {
    sim::Options options;
    options.user = "admin";
    options.password = "secret";
    sim::Simulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const std::string netrc = dir_.write("netrc", "machine 127.0.0.1 login admin password secret\n");
    const std::string wrong_netrc = dir_.write("wrong", "default login admin password nope\n");
    const struct {
        const char* name;
        std::optional<std::string> user;
        std::string password;
        std::string netrc;
        bool loads;
    } cases[] = {
        {"options", "admin", "secret", "", true},
        {"wrong options", "admin", "guess", netrc, false},  // the options come first
        {"netrc", std::nullopt, "", netrc, true},
        {"wrong netrc", std::nullopt, "", wrong_netrc, false},
        {"nothing", std::nullopt, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::end_browser_session();  // forget credentials accepted before
        // Diagnostics are cleared so that problem() only sees what this case's host reported.
        problems.clear();
        HostOptions o;
        o.user = c.user;
        o.password = c.password;
        o.netrc_path = c.netrc;
        Host& host = make_host(o);
        EXPECT_EQ(host.open(sim.url("/ImageViewer?Resolution=160x120")), c.loads);
        if (c.loads) {
            EXPECT_EQ(host.page().objects.size(), 2u);
        } else {
            EXPECT_TRUE(problem("the server answered 401")) << (problems.empty() ? "" : problems[0]);
        }
    }
    http::end_browser_session();
}

// The simulator serves TLS with a certificate the client does not trust. By default the load fails
// with the invalid-CA error in the diagnostics; with insecure set, the page loads and a frame
// navigation over the same connection works.
TEST_F(HostTest, SecurePagesWithAnUntrustedCertificateNeedInsecure) {
    sim::Options options;
    options.tls = true;
    sim::Simulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const std::string url = sim.url("/ImageViewer?Resolution=160x120");
    ASSERT_EQ(url.rfind("https://", 0), 0u);

    EXPECT_FALSE(make_host().open(url));
    EXPECT_TRUE(problem("error " + std::to_string(http::kErrorInvalidCa) + " (the server's certificate is not trusted"))
        << (problems.empty() ? "" : problems[0]);

    HostOptions insecure;
    insecure.insecure = true;
    Host& host = make_host(insecure);
    ASSERT_TRUE(host.open(url));
    host.navigate("/CgiPanTilt?Direction=Up", "Message");
    ASSERT_TRUE(host.settle(20s));
    EXPECT_EQ(host.frame_text("Message"), "Return:0");
}

}  // namespace
}  // namespace cam::host::test

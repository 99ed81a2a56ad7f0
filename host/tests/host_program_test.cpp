// The camhost program as a user runs it: registration, a page headless and on the SDL2 backend,
// the simulator's live page over HTTP, and its exit status.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "host/tests/host_fixture.h"
#include "host/ui.h"
#include "platform/gfx/png.h"
#include "platform/widgets/widgets.h"
#include "sim/sim.h"

namespace cam::host::test {
namespace {

using Outcome = ProgramRun;

// Each test gets its own temporary folder, with XDG_CONFIG_HOME and HOME set to paths inside it,
// so registrations and per-user files stay within the test.
class HostProgram : public ::testing::Test {
protected:
    // dir_ is declared before config_ and home_, so it is built first and its path is ready for
    // their initializers.
    HostProgram() : config_("XDG_CONFIG_HOME", dir_.path() + "/config"), home_("HOME", dir_.path()) {}

    // Runs the built camhost binary with args and the given environment text in the test's folder;
    // the outcome carries the exit status and both outputs.
    Outcome camhost(const std::vector<std::string>& args, const std::string& env = "CAM_HEADLESS=0") {
        return run_program(CAMHOST_PATH, args, env, dir_);
    }

    TempDir dir_;
    ScopedEnv config_;
    ScopedEnv home_;  // no ~/.netrc of the user's
};

TEST_F(HostProgram, RegistersRunsAPageHeadlessAndUnregisters) {
    // Registration writes into the test's own config folder, so the class is known only to this
    // test's runs.
    Outcome reg = camhost({"--register", CAM_TESTCTL_PATH});
    ASSERT_EQ(reg.status, 0) << reg.err;
    const std::string page = dir_.write(
        "page.html", std::string("<OBJECT id=Ctl classid=camtest.TestCtl width=100 height=50>"
                                 "<PARAM name=Caption value=\"from the page\"><PARAM name=Count value=3></OBJECT>\n"
                                 "<IFRAME name=Message></IFRAME>\n"
                                 "<SCRIPT>Ctl.FireAll(); Ctl.NavigateTo('answer.txt', 'Message');</SCRIPT>\n"));
    dir_.write("answer.txt", "Return:0\n");
    // With --print-navigations, each navigation and each frame's fetched text also go to standard
    // output, after the control's events.
    Outcome run = camhost({"--headless", "--print-navigations", page});
    EXPECT_EQ(run.status, 0) << run.err;
    // The four events come from FireAll with Caption and Count taken from the PARAMs; the navigate
    // line names the file URL and the frame, and the last line is the frame's text.
    EXPECT_EQ(run.out, "Ctl.Changed(\"from the page\")\nCtl.Clicked(3, 6)\nCtl.Zoomed(1)\nCtl.StateChanged(2)\n"
                       "navigate " + url_from_argument(dir_.path() + "/answer.txt") + " target=Message\n"
                       "[Message] Return:0\n");
    EXPECT_EQ(run.err, "");

    Outcome unreg = camhost({"--unregister", CAM_TESTCTL_PATH});
    ASSERT_EQ(unreg.status, 0) << unreg.err;
    // After unregistering, the page still loads with status 0; the OBJECT is reported on standard
    // error with its id and line.
    run = camhost({"--headless", page});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("camhost: OBJECT \"Ctl\" (line 1): class \"camtest.TestCtl\" is not registered\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");  // no control: no events, and the script's statements had nothing to run on
}

TEST_F(HostProgram, ShowsTheSimulatorPageHeadlessAndOnTheSdlBackend) {
    sim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const std::string url = sim.url("/ImageViewer?Resolution=320x240");
    const std::string headless_png = dir_.path() + "/headless.png", screen_png = dir_.path() + "/screen.png";

    // --snapshot takes seconds:path; both runs last 0.5 s and capture at 0.2 s.
    Outcome headless = camhost({"--headless", "--run-for", "0.5", "--snapshot", "0.2:" + headless_png, url});
    EXPECT_EQ(headless.status, 0) << headless.err;
    EXPECT_NE(headless.err.find("class \"viewlink.ImageCtrl.1\" is not registered"), std::string::npos) << headless.err;

    // The SDL dummy drivers let the on-screen backend run with no display or sound device.
    Outcome screen = camhost({"--run-for", "0.5", "--snapshot", "0.2:" + screen_png, url},
                         "CAM_HEADLESS=0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(screen.status, 0) << screen.err;

    auto a = gfx::read_png(headless_png);
    auto b = gfx::read_png(screen_png);
    ASSERT_TRUE(a && b);
    // Headless and on the backend, the page is laid out to images of the same size.
    EXPECT_EQ(a->width(), b->width());
    EXPECT_EQ(a->height(), b->height());
    // (300, 200) lies inside a 320x240 control placed at (8, 8), which spans x 8 to 328 and y 8 to
    // 248.
    EXPECT_EQ(a->pixel(300, 200), kPlaceholder);  // the unregistered viewer's place
    EXPECT_EQ(b->pixel(300, 200), kPlaceholder);
}

TEST_F(HostProgram, OpensAControlsPropertyFrameHeadless) {
    ASSERT_EQ(camhost({"--register", CAM_TESTCTL_PATH}).status, 0);
    const std::string page = dir_.write("page.html", "<OBJECT id=Ctl classid=camtest.TestCtl width=100 height=50>"
                                                     "<PARAM name=Caption value=Lobby></OBJECT>\n");
    const std::string png = dir_.path() + "/frame.png";
    Outcome run = camhost({"--headless", "--properties", "Ctl", "--snapshot", "0.2:" + png, page});
    EXPECT_EQ(run.status, 0) << run.err;
    // --properties prints the control's id and the title of its property frame.
    EXPECT_EQ(run.out, "properties Ctl: Settings\n");
    EXPECT_EQ(run.err, "");
    // The snapshot is of the frame: the page's face fills its middle (the page window is white).
    auto shot = gfx::read_png(png);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(shot->width() / 2, shot->height() / 2), widgets::kFaceColor);

    // Naming a control that is not on the page is reported, but the status stays 0.
    run = camhost({"--headless", "--properties", "Nobody", page});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("camhost: no control \"Nobody\" to show the properties of"), std::string::npos) << run.err;
}

TEST_F(HostProgram, ExitStatus) {
    // Usage errors exit with 2, --help with 0, and a page or library that cannot be loaded with 1.
    EXPECT_EQ(camhost({}).status, 2);
    EXPECT_EQ(camhost({"--bogus", "page.html"}).status, 2);
    Outcome help = camhost({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: camhost"), std::string::npos);
    Outcome missing = camhost({"--headless", dir_.path() + "/missing.html"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot load file://"), std::string::npos) << missing.err;
    EXPECT_EQ(camhost({"--register", dir_.path() + "/missing.so"}).status, 1);
}

}  // namespace
}  // namespace cam::host::test

// The player on a camera page in the headless host: the page's script configures it by name, its
// events reach the host in order and run the page's handlers, and the session manager gets the
// connection list the script gave it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "platform/trace/trace.h"

namespace cam::player {
namespace {

using com::Variant;

class PlayerPageTest : public host::test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The libraries the player's library brings along keep what they allocate when loaded;
        // kept loaded for the process, the leak checker sees it still reachable at the end.
        static void* const kept = dlopen(CAM_FLOWLINK_PATH, RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(kept, nullptr) << dlerror();
        ASSERT_EQ(com::Loader::register_library(CAM_FLOWLINK_PATH), com::S_OK);
    }
};

TEST_F(PlayerPageTest, ScriptDrivesThePlayerAndItsEventsReachTheHandlers) {
    trace::Capture trace;
    host::Host& host = make_host();
    std::string path = page("player.html",
                            "<OBJECT id=Log classid=camtest.TestCtl.1><PARAM name=Count value=7></OBJECT>\n"
                            "<SCRIPT FOR=\"Player\" EVENT=\"DZoomMagChanged(mag)\">Log.Scale = mag;</SCRIPT>\n"
                            "<SCRIPT>function Player_ModeChanged(mode) { Log.Count = mode; }</SCRIPT>\n"
                            "<OBJECT id=Player classid=flowlink.mp4Player.1 width=300 height=250></OBJECT>\n"
                            "<SCRIPT language=JavaScript>\n"
                            "Player.ConnectionMode = \"Auto\";\n"
                            "Player.SetCameraName(\"Gate\");\n"
                            "Player.Language = 1;\n"
                            "Player.SetHttpUrl(\"http://127.0.0.1:9/first\");\n"
                            "Player.SetHttpUrl(\"http://127.0.0.1:9/second\");\n"
                            "Player.SetUrl(\"rtsp://127.0.0.1:9/unused\");\n"
                            "Player.Play();\n"
                            "</SCRIPT>\n");
    ASSERT_TRUE(host.open(path));
    EXPECT_EQ(lines, (std::vector<std::string>{"Player.DZoomMagChanged(1)", "Player.ModeChanged(0)"}));
    EXPECT_EQ(get("Log", "Scale"), Variant(1.0));
    EXPECT_EQ(get("Log", "Count"), Variant(int16_t(0)));
    EXPECT_EQ(get("Player", "Language"), Variant::from_utf8("1"));

    // The list as the script left it.
    for (const char* part : {"0)/URL: http://127.0.0.1:9/first/use\n", "1)/URL: http://127.0.0.1:9/second/use\n",
                             "Call Play()"})
        EXPECT_TRUE(trace.contains(part)) << part;
}

}  // namespace
}  // namespace cam::player

// The pages that embed the MPEG-4 player: the script statements each player gets, in order, the
// controls the all-in-one page carries, and the RTSP side asked for only by these pages.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "sim/sim.h"
#include "sim_client.h"

namespace cam::sim {
namespace {

// The address the rtsp_base hook hands out; the pages build every RTSP player URL from it.
constexpr const char* kRtsp = "rtsp://127.0.0.1:8554";

// Starts a simulator whose rtsp_base hook counts its calls in asked; with_rtsp false leaves the
// hook unset.
struct Camera {
  explicit Camera(bool with_rtsp = true) {
    Options options;
    if (with_rtsp)
      options.rtsp_base = [this] {
        ++asked;
        return std::string(kRtsp);
      };
    sim = std::make_unique<Simulator>(std::move(options));
    std::string error;
    EXPECT_TRUE(sim->start(&error)) << error;
  }
  // Expects a 200 and returns the body after the first blank line, or empty if there is none. The
  // Host header carries the simulator's real port.
  std::string page(const std::string& path) const {
    std::string answer = test::fetch(sim->port(), "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                                      std::to_string(sim->port()) + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK", 0), 0u) << path;
    std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
  }
  std::string http() const { return "http://127.0.0.1:" + std::to_string(sim->port()); }
  std::atomic<int> asked{0};
  std::unique_ptr<Simulator> sim;
};

// The page's lines that address the control `id` ("Player.Play();"), in page order.
std::vector<std::string> statements(const std::string& page, const std::string& id) {
  std::vector<std::string> out;
  std::istringstream in(page);
  // CR is stripped so that CRLF pages compare equal. Only lines starting with id followed by "."
  // are kept, so "Player" leaves out "Player1." lines.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(id + ".", 0) == 0) out.push_back(line);
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Steps by one character, so overlapping matches are counted too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(sim_player_pages, PlayerPageConfiguresThePlayerByScriptInAutoAndStaticMode) {
  Camera camera;
  const std::string settings[] = {
      "Player.DisplayMode = \"Normal\";",  "Player.SetCameraName(\"Gate 2\");",
      "Player.Language = \"3\";",          "Player.Mic = \"Enable\";",
      "Player.DigitalZoom = \"Enable\";",  "Player.ControlZoom = \"Enable\";",
      "Player.maxMag = 10;",               "Player.minMag = 1;",
      "Player.maxSpeed = 10;",             "Player.minSpeed = 1;",
      "Player.ClickAndCenter = \"Real\";", "Player.ControlTarget = \"CgiPanTilt\";",
  };
  // Expected script order: ConnectionMode first, then the fixed settings, then the mode's URL
  // entries, and Play last.
  auto with_settings = [&](std::string mode, std::vector<std::string> entries) {
    std::vector<std::string> all = {"Player.ConnectionMode = \"" + mode + "\";"};
    all.insert(all.end(), std::begin(settings), std::end(settings));
    all.insert(all.end(), entries.begin(), entries.end());
    all.push_back("Player.Play();");
    return all;
  };
  // The HTTP entry uses the simulator's own port, the RTSP entries kRtsp.
  const std::string http_entry = "Player.SetHttpUrl(\"" + camera.http() + "/mpeg4\");";
  const std::string unicast = "Player.SetUrl(\"" + std::string(kRtsp) + "/mpeg4\");";
  const std::string multicast = "Player.SetMulticastUrl(\"" + std::string(kRtsp) + "/mpeg4\");";
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {
      // Auto: the HTTP entry last, so that it puts the other two in use.
      {"?CameraName=Gate%202&Language=3", with_settings("Auto", {unicast, multicast, http_entry})},
      // Static: the unicast entry first, the only one in use.
      {"?Mode=Static&CameraName=Gate%202&Language=3", with_settings("Static", {unicast, http_entry})},
  };
  for (const Case& c : cases) {
    const std::string page = camera.page("/Mpeg4Viewer" + c.query);
    EXPECT_EQ(statements(page, "Player"), c.expected) << c.query;
    EXPECT_NE(page.find("<OBJECT id=\"Player\" classid=\"flowlink.mp4Player.1\" width=320 height=290>"),
              std::string::npos);
    // While playing the name shows again when the picture is clicked.
    EXPECT_NE(page.find("<SCRIPT FOR=\"Player\" EVENT=\"DisplayWndClicked(x, y)\">"
                        "Player.SetCameraName(\"Gate 2\");</SCRIPT>"),
              std::string::npos);
    EXPECT_NE(page.find("<IFRAME name=\"Message\""), std::string::npos);
  }
  // A name that tries to end the string or the script block loses those characters.
  const std::string page =
      camera.page("/Mpeg4Viewer?CameraName=a%22);Player.Stop();(%22%3C/SCRIPT%3E%5C&Language=x");
  // Quote, backslash and angle brackets are dropped from the name, and a Language that isn't a
  // number falls back to "0".
  EXPECT_NE(page.find("Player.SetCameraName(\"a);Player.Stop();(/SCRIPT\");"), std::string::npos);
  EXPECT_NE(page.find("Player.Language = \"0\";"), std::string::npos);
  // Just two closing tags, the main script's and the click handler's, so the name added none.
  EXPECT_EQ(count(page, "</SCRIPT>"), 2u);
}

TEST(sim_player_pages, AllInOnePageCarriesTheThreeControls) {
  Camera camera;
  const std::string page = camera.page("/ImageViewerAllInOne?Resolution=320x240&DigitalZoom=Enable&CameraName=Hall");
  const std::size_t viewer = page.find("<OBJECT id=\"ImageCtrl\" classid=\"viewlink.ImageCtrl.1\" width=320 height=240>");
  const std::size_t player = page.find("<OBJECT id=\"Player\" classid=\"flowlink.mp4Player.1\"");
  const std::size_t audio = page.find("<OBJECT id=\"EarlinkCtrl\" classid=\"earlink.EarlinkUICtrl.1\"");
  const std::size_t frame = page.find("<IFRAME name=\"Message\"");
  // The live view and the player side by side; the strip and the frame each on a line below.
  ASSERT_NE(viewer, std::string::npos);
  ASSERT_NE(player, std::string::npos);
  EXPECT_LT(viewer, player);
  EXPECT_LT(player, audio);
  EXPECT_LT(audio, frame);
  // No break between the viewer and the player keeps them on one line; a break after the player
  // puts the audio strip below.
  EXPECT_EQ(page.substr(viewer, player - viewer).find("<BR>"), std::string::npos);
  EXPECT_NE(page.substr(player, audio - player).find("<BR>"), std::string::npos);
  EXPECT_NE(page.find("<PARAM name=\"DigitalZoom\" value=\"Enable\">"), std::string::npos);
  const auto script = statements(page, "Player");
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.front(), "Player.ConnectionMode = \"Auto\";");
  EXPECT_EQ(script.back(), "Player.Play();");
  EXPECT_NE(page.find("Player.SetCameraName(\"Hall\");"), std::string::npos);
  EXPECT_NE(page.find("Player.SetUrl(\"rtsp://127.0.0.1:8554/mpeg4\");"), std::string::npos);
}

TEST(sim_player_pages, MultiPlayerPageHasOnePlayerPerStream) {
  Camera camera;
  // No Count gives 16; values above that are capped at 16 and 0 is raised to 1.
  for (auto [query, players] : {std::pair{"", 16}, {"?Count=4", 4}, {"?Count=99", 16}, {"?Count=0", 1}}) {
    const std::string page = camera.page(std::string("/CgiMultiPlayer") + query);
    EXPECT_EQ(count(page, "classid=\"flowlink.mp4Player.1\""), std::size_t(players)) << query;
    // Only the first and last players are checked; with a single player both are Player1.
    for (int i : {1, players}) {
      const std::string id = "Player" + std::to_string(i);
      EXPECT_EQ(statements(page, id),
                (std::vector<std::string>{id + ".ConnectionMode = \"Auto\";",
                                          id + ".SetUrl(\"rtsp://127.0.0.1:8554/mpeg4\");",
                                          id + ".SetMulticastUrl(\"rtsp://127.0.0.1:8554/mpeg4\");",
                                          id + ".SetHttpUrl(\"" + camera.http() + "/mpeg4\");",
                                          id + ".Play();"}))
          << query;
    }
  }
}

TEST(sim_player_pages, TheRtspSideIsAskedForOnlyByPlayerPages) {
  Camera camera;
  camera.page("/");
  camera.page("/ImageViewer?Resolution=320x240");
  // The index page and the plain viewer never call the hook; one player page calls it exactly
  // once.
  EXPECT_EQ(camera.asked.load(), 0);
  camera.page("/Mpeg4Viewer");
  EXPECT_EQ(camera.asked.load(), 1);

  // Without it the page says so and lists the HTTP entry alone.
  Camera without(false);
  const std::string page = without.page("/Mpeg4Viewer");
  EXPECT_NE(page.find("The camera's RTSP side is not running."), std::string::npos);
  EXPECT_EQ(page.find("rtsp://"), std::string::npos);
  EXPECT_NE(page.find("Player.SetHttpUrl("), std::string::npos);
}

}  // namespace
}  // namespace cam::sim

// The camera's pages that embed the MPEG-4 player: the player's own page (its connection list
// set by script, in Auto or Static mode), the "all in one" page with the live view and the audio
// strip beside it, and a page of many players. The stream URLs point at the camera's RTSP side
// (Options::rtsp_base); the HTTP entry at this server's web port, which hands the tunnel over to
// the RTSP side and where the player probes the camera and sends its microphone. Each runs on
// its connection's thread.
#include <cctype>
#include <cstdlib>

#include "server.h"

namespace cam::sim {
namespace {

constexpr std::string_view kMount = "/mpeg4";  // MPEG-4 320x240 with G.726
constexpr int kPlayerWidth = 320, kPlayerHeight = 290;
constexpr std::size_t kMaxCameraName = 64;

// Text for a script string literal: printable ASCII without quotes, backslashes or markup, so
// that nothing from the query can end the literal or the script block.
std::string script_text(std::string_view text, std::size_t limit) {
  std::string s;
  for (char c : text) {
    if (s.size() >= limit) break;
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') continue;
    s += c;
  }
  return s;
}

// This server as the client reached it: the request's Host when it is a plain address.
std::string camera_base(const Request& request, std::uint16_t port) {
  if (const std::string* host = request.header("Host"); host && !host->empty() && host->size() < 128) {
    bool plain = true;
    for (char c : *host)
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '[' ||
                        c == ']' || c == '-');
    if (plain) return "http://" + *host;
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

struct PlayerSetup {
  std::string id = "Player";
  bool static_mode = false;
  bool full = true;  // the camera's settings too (name, language, microphone, zooms)
  std::string camera_name = "Network Camera";
  std::string language = "0";
  std::string control_target;
};

// The player's OBJECT and the script that configures and starts it. Entries as a camera lists
// them: unicast, multicast, then the HTTP entry, which puts every entry so far in use (Auto) or
// the first alone (Static).
std::string player_objects(const PlayerSetup& p, const std::string& rtsp, const std::string& camera) {
  const std::string& id = p.id;
  std::string body = "<OBJECT id=\"" + id + "\" classid=\"flowlink.mp4Player.1\" width=" +
                     std::to_string(kPlayerWidth) + " height=" + std::to_string(kPlayerHeight) +
                     "></OBJECT>\r\n";
  if (p.full)  // the name shows while playing only: shown again when the picture is clicked
    body += "<SCRIPT FOR=\"" + id + "\" EVENT=\"DisplayWndClicked(x, y)\">" + id + ".SetCameraName(\"" +
            p.camera_name + "\");</SCRIPT>\r\n";
  body += "<SCRIPT language=\"JavaScript\">\r\n";
  body += id + ".ConnectionMode = \"" + (p.static_mode ? "Static" : "Auto") + "\";\r\n";
  if (p.full) {
    body += id + ".DisplayMode = \"Normal\";\r\n";
    body += id + ".SetCameraName(\"" + p.camera_name + "\");\r\n";
    body += id + ".Language = \"" + p.language + "\";\r\n";
    body += id + ".Mic = \"Enable\";\r\n";
    body += id + ".DigitalZoom = \"Enable\";\r\n";
    body += id + ".ControlZoom = \"Enable\";\r\n";
    body += id + ".maxMag = 10;\r\n" + id + ".minMag = 1;\r\n";
    body += id + ".maxSpeed = 10;\r\n" + id + ".minSpeed = 1;\r\n";
    body += id + ".ClickAndCenter = \"Real\";\r\n";
    body += id + ".ControlTarget = \"" + p.control_target + "\";\r\n";
  }
  if (!rtsp.empty()) {
    body += id + ".SetUrl(\"" + rtsp + std::string(kMount) + "\");\r\n";
    if (!p.static_mode) body += id + ".SetMulticastUrl(\"" + rtsp + std::string(kMount) + "\");\r\n";
  }
  body += id + ".SetHttpUrl(\"" + camera + std::string(kMount) + "\");\r\n";  // tunnelled to the RTSP side
  body += id + ".Play();\r\n</SCRIPT>\r\n";
  return body;
}

}  // namespace

// "/Mpeg4Viewer?Mode=Auto|Static&CameraName=TEXT&Language=N"
bool Simulator::Impl::player_page(ResponseWriter& out, const Request& request) {
  PlayerSetup p;
  p.static_mode = query_value(request.query, "Mode") == "Static";
  if (auto name = query_value(request.query, "CameraName")) p.camera_name = script_text(*name, kMaxCameraName);
  p.language = std::to_string(std::atoi(query_value(request.query, "Language").value_or("0").c_str()) & 0xff);
  p.control_target = script_text(options.pan_tilt_page, 15);
  const std::string rtsp = options.rtsp_base ? script_text(options.rtsp_base(), 256) : std::string();
  std::string body = "<HTML>\r\n<HEAD><TITLE>MPEG-4 view</TITLE></HEAD>\r\n<BODY>\r\n";
  if (rtsp.empty()) body += "<P>The camera's RTSP side is not running.</P>\r\n";
  body += player_objects(p, rtsp, camera_base(request, port));
  body += "<BR>\r\n<IFRAME name=\"Message\" width=320 height=40></IFRAME>\r\n</BODY>\r\n</HTML>\r\n";
  return reply(out, request, 200, "text/html", body, {"Cache-Control: no-cache"});
}

// The live view and the player side by side, the audio strip and the message frame under them.
// Its name begins with the live page's: the live view finds the camera in the page's address by
// the camera's page names.
bool Simulator::Impl::all_in_one(ResponseWriter& out, const Request& request) {
  std::string title;
  std::string live = live_objects(request, &title);
  PlayerSetup p;
  if (auto name = query_value(request.query, "CameraName")) p.camera_name = script_text(*name, kMaxCameraName);
  p.language = std::to_string(std::atoi(query_value(request.query, "Language").value_or("0").c_str()) & 0xff);
  p.control_target = script_text(options.pan_tilt_page, 15);
  const std::string rtsp = options.rtsp_base ? script_text(options.rtsp_base(), 256) : std::string();
  // After the live view's OBJECT, before the line break that puts the strip under it.
  const std::string player = player_objects(p, rtsp, camera_base(request, port));
  const std::size_t end = live.find("</OBJECT>\r\n");
  live.insert(end == std::string::npos ? 0 : end + 11, player);
  std::string body = "<HTML>\r\n<HEAD><TITLE>All in one</TITLE></HEAD>\r\n<BODY>\r\n";
  if (rtsp.empty()) body += "<P>The camera's RTSP side is not running.</P>\r\n";
  body += live + "</BODY>\r\n</HTML>\r\n";
  return reply(out, request, 200, "text/html", body, {"Cache-Control: no-cache"});
}

// "/CgiMultiPlayer?Count=N": N players (1 to 16, default 16), each its own MPEG-4 session.
bool Simulator::Impl::multi_player(ResponseWriter& out, const Request& request) {
  int count = std::atoi(query_value(request.query, "Count").value_or("16").c_str());
  count = count < 1 ? 1 : count > 16 ? 16 : count;
  const std::string rtsp = options.rtsp_base ? script_text(options.rtsp_base(), 256) : std::string();
  const std::string camera = camera_base(request, port);
  std::string body = "<HTML>\r\n<HEAD><TITLE>" + std::to_string(count) + " MPEG-4 views</TITLE></HEAD>\r\n<BODY>\r\n";
  if (rtsp.empty()) body += "<P>The camera's RTSP side is not running.</P>\r\n";
  for (int i = 1; i <= count; ++i) {
    PlayerSetup p;
    p.id = "Player" + std::to_string(i);
    p.full = false;
    body += player_objects(p, rtsp, camera);  // the host wraps the row at its width
  }
  body += "</BODY>\r\n</HTML>\r\n";
  return reply(out, request, 200, "text/html", body, {"Cache-Control: no-cache"});
}

}  // namespace cam::sim

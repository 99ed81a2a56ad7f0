// The camera's pages, in the order a live view meets them: the index page with the session cookie,
// the live page embedding Viewlink and Earlink, the sensor check, the Motion-JPEG push, the zoom
// command and the pan/tilt page of click-and-center (the audio page is in audio.cpp). Each runs
// on its connection's thread.
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "picture.h"
#include "server.h"

namespace cam::sim {
namespace {

// Stream and page size used when Resolution is missing, does not parse, or has either side outside
// 16..kMaxSide.
constexpr std::pair<int, int> kDefaultSize{320, 240};
constexpr int kMaxSide = 2048;
// Size in bytes that the Oversize fault pads a picture to when the fault gives no size of its own.
constexpr std::size_t kOversizeDefault = 700000;

// Viewlink's page parameters in the order the control reads them.
constexpr std::string_view kViewerParams[] = {
    "ImagePath",     "ImageWidth",     "ImageHeight",         "AutoSize",     "Language",
    "ImageHeader",   "TaskId",         "RangeMode",           "DigitalZoom",  "ControlZoom",
    "ClickAndCenter", "ControlTarget", "UseChangeResolution", "MotionDetect", "maxMag",
    "minMag",        "maxSpeed",       "minSpeed",
};

// Accepts only text that is wholly a base-10 int, since from_chars must succeed and stop exactly
// at the end: "12x", "", " 5", "+5" and values beyond int's range all give nullopt.
std::optional<int> to_int(std::string_view text) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// A missing item and a non-numeric value both give nullopt, so callers cannot tell them apart.
std::optional<int> query_int(std::string_view query, std::string_view name) {
  auto v = query_value(query, name);
  return v ? to_int(*v) : std::nullopt;
}

// One chunk of chunked transfer coding; the empty chunk ends the body.
std::string chunk(std::string_view data) {
  // The size line is in hex, as the coding requires: the five bytes "hello" become
  // "5\r\nhello\r\n".
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n" + (data.empty() ? "\r\n" : "");
}

// Both sides must lie in 16..2048, and a failing size falls back to 320x240 as a whole: "8x8" or
// "4000x100" gives 320x240, and a single side is never clamped.
std::pair<int, int> requested_size(std::string_view query) {
  auto size = parse_size(query_value(query, "Resolution").value_or(""));
  if (!size || size->first < 16 || size->second < 16 || size->first > kMaxSide ||
      size->second > kMaxSide)
    return kDefaultSize;
  return *size;
}

}  // namespace

// Returns true only when the connection should stay open for another request, that is when the
// write succeeded, the caller allowed keep-alive and the request asked for it.
bool Simulator::Impl::reply(ResponseWriter& out, const Request& request, int status,
                            std::string_view type, std::string_view body,
                            std::vector<std::string> lines, bool keep) {
  keep = keep && request.keep_alive();
  // Content-Type goes first, ahead of the caller's own header lines.
  lines.insert(lines.begin(), "Content-Type: " + std::string(type));
  std::string text = response_head(request.minor_version, status, lines,
                                   static_cast<long long>(body.size()), keep);
  // For HEAD the head is still built from the body's size, but the body bytes are left off.
  if (request.method != "HEAD") text += body;
  return out.write(text) && keep;
}

// With no configured user every request passes. Otherwise only Basic credentials whose decoded
// text equals "user:password" pass.
bool Simulator::Impl::authorized(const Request& request) const {
  if (options.user.empty()) return true;
  const std::string* auth = request.header("Authorization");
  // A value shorter than "Basic " cannot hold both a scheme and credentials.
  if (!auth || auth->size() < 6) return false;
  std::string scheme = auth->substr(0, 6);
  // Lower-casing the first six characters makes the scheme match case-insensitively, so "BASIC "
  // passes as well as "Basic ".
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "basic ") return false;
  std::string_view encoded = std::string_view(*auth).substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  // Spaces between the scheme and the credentials were skipped above, so they do not reach the
  // decoder.
  auto decoded = base64_decode(encoded);
  return decoded && *decoded == options.user + ":" + options.password;
}

bool Simulator::Impl::dispatch(Transport& transport, const Request& request,
                               std::uint64_t connection, std::string& pending) {
  ResponseWriter out(transport, stop_signal);
  // Only GET and HEAD are served. Anything else gets 501 and closes the connection, because keep
  // is passed as false.
  if (request.method != "GET" && request.method != "HEAD")
    return reply(out, request, 501, "text/plain", "Not Implemented\r\n", {}, false);
  // Control pages under /sim/ are answered before faults and credentials, so a test can change the
  // simulator while it is failing requests or demanding a password.
  if (request.path.rfind("/sim/", 0) == 0) return control_page(out, request);

  // The fault is taken before the credentials are checked, so a 401, 404 or 503 fault answers even
  // a request that has no credentials.
  const Fault fault = take_fault(request);
  static const std::string kDenied = "<HTML><BODY>401 Unauthorized</BODY></HTML>\r\n";
  static const std::string kChallenge = "WWW-Authenticate: Basic realm=\"Network Camera\"";
  switch (fault.kind) {
    case FaultKind::Unauthorized:
      return reply(out, request, 401, "text/html", kDenied, {kChallenge});
    case FaultKind::NotFound:
      return reply(out, request, 404, "text/html", "<HTML><BODY>404 Not Found</BODY></HTML>\r\n");
    case FaultKind::Unavailable:
      return reply(out, request, 503, "text/html",
                   "<HTML><BODY>503 Service Unavailable</BODY></HTML>\r\n");
    // Faults that act on the bytes sent are handed to the writer, and the request carries on to
    // its page.
    case FaultKind::Cut:
    case FaultKind::Stall:
    case FaultKind::Garbage:
    case FaultKind::Drip:
      out.set_fault(fault);
      break;
    default:
      break;
  }
  if (!authorized(request)) return reply(out, request, 401, "text/html", kDenied, {kChallenge});

  const std::string& path = request.path;
  if (path == "/") return index_page(out, request);
  if (path == "/ImageViewer") return image_viewer(out, request);
  // The live views' page under the camera's own page name too: a control finds the camera's
  // address in a page URL only when it names one of the camera's pages.
  if (path == "/CgiMultiCameraBody") return multi_camera(out, request);
  if (path == "/Get") return sensor_check(out, request);
  if (path == "/nphMotionJpeg") return motion_jpeg(out, request, fault);
  if (path == "/nphPtzf") return zoom_command(out, request);
  if (path == "/nphAudio") return audio_page(transport, out, request, connection, pending);
  if (path == "/CgiAudioLost") return audio_lost(out, request);
  if (path == "/Mpeg4Viewer") return player_page(out, request);
  if (path == "/ImageViewerAllInOne") return all_in_one(out, request);
  if (path == "/CgiMultiPlayer") return multi_player(out, request);
  // This page name comes from options and is compared after the fixed names, so a fixed page with
  // the same name wins.
  if (path == "/" + options.pan_tilt_page) return pan_tilt(out, request);
  return reply(out, request, 404, "text/html", "<HTML><BODY>404 Not Found</BODY></HTML>\r\n");
}

bool Simulator::Impl::index_page(ResponseWriter& out, const Request& request) {
  static const std::string kBody =
      "<HTML>\r\n<HEAD><TITLE>Network Camera</TITLE></HEAD>\r\n<BODY>\r\n"
      "<A href=\"ImageViewer?Resolution=320x240\">Live view 320x240</A><BR>\r\n"
      "<A href=\"ImageViewer?Resolution=640x480\">Live view 640x480</A><BR>\r\n"
      "<A href=\"CgiMultiCameraBody?Resolution=320x240&amp;Count=16\">Sixteen live views</A><BR>\r\n"
      "<A href=\"ImageViewerAllInOne?Resolution=320x240\">All in one</A><BR>\r\n"
      "<A href=\"Mpeg4Viewer\">MPEG-4 view</A><BR>\r\n"
      "</BODY>\r\n</HTML>\r\n";
  // The session cookie is set for the whole site, so the browser sends it with every later
  // request.
  return reply(out, request, 200, "text/html", kBody,
               {"Set-Cookie: " + cookie + "; path=/", "Cache-Control: no-cache"});
}

bool Simulator::Impl::image_viewer(ResponseWriter& out, const Request& request) {
  std::string title;
  std::string body = live_objects(request, &title);
  body = "<HTML>\r\n<HEAD><TITLE>" + title + "</TITLE></HEAD>\r\n<BODY>\r\n" + body +
         "</BODY>\r\n</HTML>\r\n";
  return reply(out, request, 200, "text/html", body, {"Cache-Control: no-cache"});
}

std::string Simulator::Impl::live_objects(const Request& request, std::string* title) {
  auto [width, height] = requested_size(request.query);
  std::string resolution = std::to_string(width) + "x" + std::to_string(height);
  // The stream path carries the page's own "Sim..." fault items on to the stream request.
  std::string image_path = "?Resolution=" + resolution;
  // Items are copied undecoded, while the size is the normalised one: "Resolution=8x8&SimX=1"
  // gives ImagePath "?Resolution=320x240&SimX=1".
  std::string_view raw = request.query;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view item = raw.substr(0, amp);
    raw.remove_prefix(amp == std::string_view::npos ? raw.size() : amp + 1);
    if (item.rfind("Sim", 0) == 0) image_path += "&" + std::string(item);
  }
  // Defaults that the query may override.
  std::vector<std::pair<std::string, std::string>> params = {
      {"ImagePath", image_path},
      {"ImageWidth", std::to_string(width)},
      {"ImageHeight", std::to_string(height)},
      {"ControlTarget", options.pan_tilt_page},
  };
  // Only names listed in kViewerParams are taken from the query, and others are dropped. A known
  // name replaces its default, even ImagePath or the size, a later duplicate replaces an earlier
  // one, and any other listed name is appended.
  for (auto& [key, value] : query_items(request.query)) {
    bool known = false;
    for (std::string_view name : kViewerParams) known = known || name == key;
    if (!known) continue;
    bool replaced = false;
    for (auto& p : params)
      if (p.first == key) {
        p.second = value;
        replaced = true;
      }
    if (!replaced) params.emplace_back(key, value);
  }
  // Gives an empty string when the name is absent.
  auto param = [&](std::string_view name) {
    for (auto& p : params)
      if (p.first == name) return p.second;
    return std::string();
  };
  *title = "Live view " + resolution;
  // The OBJECT size uses the possibly overridden ImageWidth and ImageHeight, while the stream
  // resolution stays the one requested_size gave.
  std::string body = "<OBJECT id=\"ImageCtrl\" "
                     "classid=\"viewlink.ImageCtrl.1\" width=" +
                     html_escape(param("ImageWidth")) + " height=" +
                     html_escape(param("ImageHeight")) + ">\r\n";
  // PARAMs come out in kViewerParams order whatever the query's order was, and every value is
  // HTML-escaped.
  for (std::string_view name : kViewerParams)
    for (auto& [key, value] : params)
      if (key == name)
        body += "<PARAM name=\"" + key + "\" value=\"" + html_escape(value) + "\">\r\n";
  // Earlink under the picture; the redirect page carries the page's language.
  std::string language = param("Language").empty() ? "0" : param("Language");
  body += "</OBJECT>\r\n<BR>\r\n"
          "<OBJECT id=\"EarlinkCtrl\" classid=\"earlink.EarlinkUICtrl.1\" width=150 height=24>\r\n"
          "<PARAM name=\"AudioPath\" value=\"/nphAudio\">\r\n"
          "<PARAM name=\"Mic\" value=\"Enable\">\r\n"
          "<PARAM name=\"RedirectPath\" value=\"/CgiAudioLost?Language=" +
          html_escape(language) + "&amp;Interval=0\">\r\n</OBJECT>\r\n<BR>\r\n";
  // The message frame is as wide as the view.
  body += "<IFRAME name=\"Message\" width=" + html_escape(param("ImageWidth")) +
          " height=40></IFRAME>\r\n";
  return body;
}

// A page of many live views (1 to 16, four to a row), each its own control and stream.
bool Simulator::Impl::multi_camera(ResponseWriter& out, const Request& request) {
  auto [width, height] = requested_size(request.query);
  const std::string resolution = std::to_string(width) + "x" + std::to_string(height);
  // The views may be smaller than the streams (a grid of small views of big cameras); without a
  // usable Display each view shows its stream at its own size.
  int view_width = width, view_height = height;
  // Display is accepted only within the same 16..kMaxSide bounds as Resolution.
  if (auto display = parse_size(query_value(request.query, "Display").value_or(""));
      display && display->first >= 16 && display->second >= 16 && display->first <= kMaxSide &&
      display->second <= kMaxSide)
    std::tie(view_width, view_height) = *display;
  // atoi turns a non-numeric Count into 0, which the clamp raises to 1. "40" becomes 16, and a
  // missing Count gives 16.
  int count = std::atoi(query_value(request.query, "Count").value_or("16").c_str());
  count = count < 1 ? 1 : count > 16 ? 16 : count;
  std::string body = "<HTML>\r\n<HEAD><TITLE>" + std::to_string(count) + " live views " + resolution +
                     "</TITLE></HEAD>\r\n<BODY>\r\n";
  for (int i = 1; i <= count; ++i) {
    body += "<OBJECT id=\"ImageCtrl" + std::to_string(i) + "\" classid=\"viewlink.ImageCtrl.1\" width=" +
            std::to_string(view_width) + " height=" + std::to_string(view_height) + ">\r\n";
    // Every view requests the same resolution and, unlike live_objects, carries no "Sim" items on
    // to its stream.
    body += "<PARAM name=\"ImagePath\" value=\"?Resolution=" + resolution + "\">\r\n";
    body += "<PARAM name=\"ImageWidth\" value=\"" + std::to_string(view_width) + "\">\r\n";
    body += "<PARAM name=\"ImageHeight\" value=\"" + std::to_string(view_height) + "\">\r\n";
    body += "</OBJECT>\r\n";
    // A line break follows every fourth view, so 10 views lay out in rows of 4, 4 and 2.
    if (i % 4 == 0) body += "<BR>\r\n";
  }
  body += "</BODY>\r\n</HTML>\r\n";
  return reply(out, request, 200, "text/html", body, {"Cache-Control: no-cache"});
}

// Where Earlink sends the page when its audio connection is lost.
bool Simulator::Impl::audio_lost(ResponseWriter& out, const Request& request) {
  static const std::string kBody =
      "<HTML>\r\n<HEAD><TITLE>Audio</TITLE></HEAD>\r\n<BODY>\r\n"
      "The audio connection to the camera was lost.<BR>\r\n"
      "<A href=\"ImageViewer?Resolution=320x240\">Back to the live view</A>\r\n"
      "</BODY>\r\n</HTML>\r\n";
  return reply(out, request, 200, "text/html", kBody, {"Cache-Control: no-cache"});
}

bool Simulator::Impl::sensor_check(ResponseWriter& out, const Request& request) {
  static const std::string kNotFound = "<HTML><BODY>404 Not Found</BODY></HTML>\r\n";
  // The optional compares equal only when the item is present and exactly "SensorCheck". Anything
  // else gets a 404, and the connection closes.
  if (query_value(request.query, "Func") != "SensorCheck")
    return reply(out, request, 404, "text/html", kNotFound);
  SensorCheckReply r;
  {
    // The reply is copied under the lock, so the body is built and written without holding
    // state_mu.
    std::lock_guard lock(state_mu);
    r = sensor;
  }
  // A camera closes after this answer; with keep-alive (or chunking) it answers as an ordinary
  // HTTP/1.1 server would and keeps the connection open.
  const bool keep = options.keep_alive || options.chunked;
  // A configured 404 answers like a missing page but still follows the keep-alive rule above.
  if (r.status == 404) return reply(out, request, 404, "text/html", kNotFound, {}, keep);
  std::string body;
  // One line for each set flag, so with none set the body is empty.
  if (r.sensor) body += "Sensor=1\r\n";
  if (r.alarm1) body += "Alarm1=1\r\n";
  if (r.alarm2) body += "Alarm2=1\r\n";
  if (r.return_line) body += "Return:-1\r\n";
  // Chunking is used only for HTTP/1.1 or later clients. The connection then stays open exactly
  // when the request asked for it, whatever options.keep_alive says.
  if (options.chunked && request.minor_version >= 1) {
    std::string text = response_head(1, 200, {"Content-Type: text/plain", "Transfer-Encoding: chunked"},
                                     -1, request.keep_alive());
    // The whole body goes in a single chunk, followed by the terminating empty chunk.
    if (request.method != "HEAD") text += chunk(body) + chunk({});
    return out.write(text) && request.keep_alive();
  }
  return reply(out, request, 200, "text/plain", body, {}, keep);
}

bool Simulator::Impl::motion_jpeg(ResponseWriter& out, const Request& request,
                                  const Fault& fault) {
  auto [width, height] = requested_size(request.query);
  std::string asked = std::to_string(width) + "x" + std::to_string(height);
  // The match is on the normalised text: an entry mapping "320x240" to "640x480" sends 640x480
  // pictures to a 320x240 request.
  for (const auto& [from, to] : options.resolution_map)
    if (from == asked) std::tie(width, height) = *parse_size(to);

  const bool chunked = options.chunked && request.minor_version >= 1;
  std::vector<std::string> lines = {"Content-type: multipart/x-mixed-replace;boundary=myboundary",
                                    "Cache-Control: no-cache"};
  if (chunked) lines.push_back("Transfer-Encoding: chunked");
  // The head has no length and no keep-alive, so the stream ends only when the connection does.
  std::string head = response_head(request.minor_version, 200, lines, -1, false);
  // HEAD gets the head alone. Every exit returns false, so the connection is never reused after a
  // stream.
  if (!out.write(head) || request.method == "HEAD") return false;
  auto send = [&](std::string_view bytes) {
    if (!chunked) return out.write(bytes);
    // In chunked mode each part is split into 1000-byte chunks: a 2500-byte part goes out as
    // chunks of 1000, 1000 and 500.
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
      if (!out.write(chunk(bytes.substr(at, 1000)))) return false;
    return true;
  };

  auto watch = hub->watch(width, height);
  std::uint64_t seen = 0;
  for (std::size_t parts = 0;; ++parts) {
    // The number of the last part sent is passed back in on each call.
    std::shared_ptr<const Part> part = watch->next(seen);
    // A null part ends the stream and the connection.
    if (!part) return false;
    seen = part->number;
    // parts counts from 0, so after=0 replaces the first picture sent. Only that one part is
    // replaced.
    if (fault.kind == FaultKind::Oversize && parts == fault.after) {
      FrameStatus now;
      {
        std::lock_guard lock(state_mu);
        now = status;
      }
      // This picture is rendered here with the current status instead of reusing the shared part,
      // then padded to the fault's size.
      std::string jpeg = encode_picture(width, height, part->number, now, options.jpeg_quality,
                                        fault.size ? fault.size : kOversizeDefault);
      part = make_part(options.part_format, part->number, std::move(jpeg));
    }
    if (!send(part->bytes)) return false;
  }
}

bool Simulator::Impl::zoom_command(ResponseWriter& out, const Request& request) {
  std::string answer = "Return:-1";
  // Only Func=Set with an integer ZoomMag counts as a zoom. Every other request answers -1.
  if (query_value(request.query, "Func") == "Set" && query_int(request.query, "ZoomMag")) {
    std::lock_guard lock(state_mu);
    // ptz_busy counts refusals down: busy=2 makes the next two valid zooms answer -2, and the
    // third answers 0.
    if (ptz_busy > 0) {
      --ptz_busy;
      answer = "Return:-2";
    } else {
      answer = "Return:0";
    }
  }
  return reply(out, request, 200, "text/plain", answer + "\r\n");
}

bool Simulator::Impl::pan_tilt(ResponseWriter& out, const Request& request) {
  const std::string_view q = request.query;
  std::string direction = query_value(q, "Direction").value_or("");
  // Any non-empty Direction succeeds. Only Direct and DirectEnd also check their click position.
  bool ok = !direction.empty();
  if (direction == "Direct" || direction == "DirectEnd") {
    auto w = query_int(q, "Width"), h = query_int(q, "Height");
    auto x = query_int(q, "NewPosition.x"), y = query_int(q, "NewPosition.y");
    // The click must lie inside the picture, edges included: Width=320 and Height=240 accept x=320
    // y=0 but not x=321 or y=-1.
    ok = w && h && x && y && *w > 0 && *h > 0 && *x >= 0 && *x <= *w && *y >= 0 && *y <= *h;
  }
  std::string body = std::string("<HTML><BODY>") + (ok ? "Return:0" : "Return:-1") +
                     "</BODY></HTML>\r\n";
  return reply(out, request, 200, "text/html", body);
}

bool Simulator::Impl::control_page(ResponseWriter& out, const Request& request) {
  std::string error;
  const std::string_view q = request.query;
  bool ok = false;
  if (request.path == "/sim/fault") {
    if (auto fault = parse_fault(q, &error)) {
      std::lock_guard lock(state_mu);
      // A fault of kind None clears every queued fault, and any other kind is appended.
      if (fault->kind == FaultKind::None) faults.clear();
      else faults.push_back(*fault);
      ok = true;
    }
  } else if (request.path == "/sim/status") {
    // The query becomes one script line at time 0, so "a=1&b=2" is parsed as "t=0 a=1 b=2", and
    // its events are applied to status at once.
    std::string line = "t=0";
    for (auto& [key, value] : query_items(q)) line += " " + key + "=" + value;
    if (auto events = parse_script(line, &error)) {
      std::lock_guard lock(state_mu);
      for (auto& e : *events) apply_event(e, status);
      ok = true;
    }
  } else if (request.path == "/sim/sensor") {
    // The whole reply text comes from the single "reply" item.
    if (auto r = parse_sensor_check(query_value(q, "reply").value_or(""), &error)) {
      std::lock_guard lock(state_mu);
      sensor = *r;
      ok = true;
    }
  } else if (request.path == "/sim/audio") {
    ok = audio_switches(request, &error);
  } else if (request.path == "/sim/ptz") {
    // busy must be a non-negative integer. A negative value is refused with the same message as a
    // missing one.
    if (auto busy = query_int(q, "busy"); busy && *busy >= 0) {
      std::lock_guard lock(state_mu);
      ptz_busy = *busy;
      ok = true;
    } else {
      error = "busy=N expected";
    }
  } else {
    return reply(out, request, 404, "text/plain", "no such control page\r\n");
  }
  // Answers 200 "OK", or 400 with the parse error's text.
  return reply(out, request, ok ? 200 : 400, "text/plain", ok ? "OK\r\n" : error + "\r\n");
}

// "/sim/audio?permission=..&control=..&once=Stop&tone=HZ&raw=0|1": all checked before any applies.
bool Simulator::Impl::audio_switches(const Request& request, std::string* error) {
  auto items = query_items(request.query);
  // An empty query is refused rather than treated as doing nothing.
  if (items.empty()) {
    *error = "permission=, control=, once=, tone= or raw= expected";
    return false;
  }
  for (auto& [key, value] : items) {
    bool good = key == "permission" || key == "control" || key == "once";
    // tone must be an integer from 0 to 3999.
    if (key == "tone") good = to_int(value) && *to_int(value) >= 0 && *to_int(value) < 4000;
    if (key == "raw") good = value == "0" || value == "1";
    // Any unknown key, bad tone or bad raw value refuses the whole request before anything is
    // applied, so a request is never half applied.
    if (!good) {
      *error = "bad item '" + key + "=" + value + "'";
      return false;
    }
  }
  // Items are applied in query order under one lock, so a repeated key keeps its last value.
  std::lock_guard lock(state_mu);
  for (auto& [key, value] : items) {
    if (key == "permission") audio.permission = value;
    if (key == "control") audio.control = value;
    if (key == "tone") audio.tone_hz = *to_int(value);
    if (key == "raw") audio.raw = value == "1";
    if (key == "once") {
      audio_once = value;
      // The generation advances even when once repeats the same value.
      ++audio_once_generation;
    }
  }
  return true;
}

}  // namespace cam::sim

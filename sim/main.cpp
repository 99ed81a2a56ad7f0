// camsim: the camera simulator on loopback. Serves until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "sim/rtsp_process.h"
#include "sim/sim.h"

namespace {

const char kUsage[] =
    "usage: camsim [--port N] [--bind 127.0.0.1|::1|localhost] [--tls]\n"
    "              [--user U --password P] [--fps N] [--quality N] [--log FILE]\n"
    "              [--script FILE] [--event \"t=5s motion=15 sensor=1\"]...\n"
    "              [--status \"motion=0 threshold=10 sensor=0 alarm1=0 alarm2=0\"]\n"
    "              [--fault kind=cut,after=1000,path=/nphMotionJpeg,count=1]...\n"
    "              [--sensor-check sensor,alarm1,alarm2,return,404,none] [--ptz-busy N]\n"
    "              [--pan-tilt-page NAME] [--crlf] [--part-length] [--part-header LINE]...\n"
    "              [--keep-alive] [--chunked]\n"
    "              [--map 160x120=192x144]... [--max-connections N] [--header-timeout MS]\n"
    "              [--audio-tone HZ] [--audio-wav FILE] [--audio-raw] [--audio-part-bytes N]\n"
    "              [--audio-permission \"Output:enable;Input:enable\"] [--audio-control WORD]\n"
    "              [--audio-record FILE]\n"
    "              [--rtsp-port N (0: any free port)] [--rtsp-tone HZ] [--no-rtsp]\n"
    "fault kinds: none cut stall garbage oversize 401 404 503 drip\n"
    "fault keys:  after size interval path count\n";

// The whole string must be a decimal int. "", "12x" and out-of-range values fail, and a leading
// '-' is accepted.
bool to_int(const std::string& text, int& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Exit status 2 marks a command-line error.
int usage_error(const std::string& message) {
  std::cerr << "camsim: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cam::sim::Options options;
  cam::sim::RtspOptions rtsp;
  bool with_rtsp = false;  // at start; otherwise when a player page is first served
  bool no_rtsp = false;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the following argument as the value, and fails when none is left.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    int n = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--crlf") {
      options.part_format.crlf = true;
    } else if (arg == "--part-length") {
      options.part_format.content_length = true;
    } else if (arg == "--keep-alive") {
      options.keep_alive = true;
    } else if (arg == "--chunked") {
      options.chunked = true;
    } else if (arg == "--audio-raw") {
      options.audio.raw = true;
    } else if (!value(v)) {
      return usage_error("unknown option or missing value: " + arg);
    } else if (arg == "--port") {
      // Port 0 is accepted.
      if (!to_int(v, n) || n < 0 || n > 65535) return usage_error("bad port " + v);
      options.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--bind") {
      options.bind = v;
    } else if (arg == "--user") {
      options.user = v;
    } else if (arg == "--password") {
      options.password = v;
    } else if (arg == "--fps") {
      if (!to_int(v, options.fps)) return usage_error("bad fps " + v);
    } else if (arg == "--quality") {
      if (!to_int(v, options.jpeg_quality)) return usage_error("bad quality " + v);
    } else if (arg == "--log") {
      options.log_path = v;
    } else if (arg == "--script" || arg == "--event") {
      std::string text = v;
      if (arg == "--script") {
        std::ifstream file(v, std::ios::binary);
        if (!file) return usage_error("cannot read " + v);
        std::stringstream ss;
        ss << file.rdbuf();
        text = ss.str();
      }
      auto events = cam::sim::parse_script(text, &error);
      if (!events) return usage_error("bad script: " + error);
      options.script.insert(options.script.end(), events->begin(), events->end());
    } else if (arg == "--status") {
      // The prefix "t=0 " makes the status text parse as one event, which is applied to the
      // starting status at once instead of being scheduled.
      auto events = cam::sim::parse_script("t=0 " + v, &error);
      if (!events) return usage_error("bad status: " + error);
      for (auto& e : *events) cam::sim::apply_event(e, options.status);
    } else if (arg == "--fault") {
      auto fault = cam::sim::parse_fault(v, &error);
      if (!fault) return usage_error("bad fault: " + error);
      options.faults.push_back(*fault);
    } else if (arg == "--sensor-check") {
      auto reply = cam::sim::parse_sensor_check(v, &error);
      if (!reply) return usage_error("bad sensor check: " + error);
      options.sensor_check = *reply;
    } else if (arg == "--ptz-busy") {
      if (!to_int(v, options.ptz_busy) || options.ptz_busy < 0) return usage_error("bad count " + v);
    } else if (arg == "--pan-tilt-page") {
      options.pan_tilt_page = v;
    } else if (arg == "--part-header") {
      options.part_format.extra_headers.push_back(v);
    } else if (arg == "--map") {
      // Splits at the first '='. Neither side is checked here.
      auto eq = v.find('=');
      if (eq == std::string::npos) return usage_error("bad map " + v);
      options.resolution_map.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--audio-tone") {
      if (!to_int(v, options.audio.tone_hz)) return usage_error("bad tone " + v);
    } else if (arg == "--audio-wav") {
      options.audio.wav_path = v;
    } else if (arg == "--audio-part-bytes") {
      if (!to_int(v, options.audio.part_bytes)) return usage_error("bad part size " + v);
    } else if (arg == "--audio-permission") {
      options.audio.permission = v;
    } else if (arg == "--audio-control") {
      options.audio.control = v;
    } else if (arg == "--audio-record") {
      options.audio.record_path = v;
    } else if (arg == "--rtsp-port") {
      if (!to_int(v, n) || n < 0 || n > 65535) return usage_error("bad port " + v);
      rtsp.port = static_cast<std::uint16_t>(n);
      // Giving an RTSP port also starts the RTSP side at launch.
      with_rtsp = true;
    } else if (arg == "--no-rtsp") {
      no_rtsp = true;
    } else if (arg == "--rtsp-tone") {
      if (!to_int(v, rtsp.tone_hz)) return usage_error("bad tone " + v);
    } else if (arg == "--max-connections") {
      if (!to_int(v, options.max_connections)) return usage_error("bad count " + v);
    } else if (arg == "--header-timeout") {
      if (!to_int(v, options.header_timeout_ms)) return usage_error("bad time-out " + v);
    } else {
      return usage_error("unknown option " + arg);
    }
  }
  // Every thread inherits this mask; the main thread alone takes the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // SIGUSR1 is blocked too, so it reaches the process only through sigwait below.
  sigaddset(&signals, SIGUSR1);  // a page asks for the RTSP side
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a closed socket then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // The RTSP side uses IPv6 loopback only for "::1". "localhost" and the default use 127.0.0.1.
  rtsp.bind = options.bind == "::1" ? "::1" : "127.0.0.1";
  rtsp.fps = options.fps;
  rtsp.user = options.user;
  rtsp.password = options.password;
  // The RTSP side (a GStreamer child) starts with --rtsp-port, else when a page embedding the
  // MPEG-4 player is first asked for. The main thread starts it (one try): the child ends with
  // the thread that made it, and a connection's thread ends with its connection.
  cam::sim::RtspProcess rtsp_server;
  std::mutex rtsp_mu;
  std::condition_variable rtsp_cv;
  // rtsp_tried is set once a start has been attempted, rtsp_wanted when a page first asks, and
  // closing at shutdown. All three are guarded by rtsp_mu.
  bool rtsp_tried = false, rtsp_wanted = false, closing = false;
  // Callers hold rtsp_mu. rtsp_tried is set even when start fails, so start is never retried.
  auto rtsp_start = [&] {
    rtsp_tried = true;
    std::string why;
    if (!rtsp_server.start(rtsp, &why)) {
      std::cerr << "camsim: RTSP side: " << why << "\n";
      return false;
    }
    std::cout << "camsim listening on " << rtsp_server.url("/") << std::endl;
    return true;
  };
  if (!no_rtsp)
    options.rtsp_base = [&] {
      std::unique_lock lock(rtsp_mu);
      if (!rtsp_tried && !rtsp_wanted) {
        rtsp_wanted = true;
        kill(getpid(), SIGUSR1);
      }
      rtsp_cv.wait_for(lock, std::chrono::seconds(20), [&] { return rtsp_tried || closing; });
      return rtsp_server.running() ? rtsp_server.url("") : std::string();
    };

  cam::sim::Simulator sim(options);
  if (!sim.start(&error)) {
    std::cerr << "camsim: " << error << "\n";
    return 1;
  }
  for (const std::string& url : sim.listen_urls()) std::cout << "camsim listening on " << url << "\n";
  if (with_rtsp) {
    std::lock_guard lock(rtsp_mu);
    // A failed start at launch ends the program with status 1.
    if (!rtsp_start()) return 1;
  }
  std::cout.flush();
  // The loop goes on only for SIGUSR1. SIGINT, SIGTERM or a failed sigwait leads to shutdown.
  for (int sig = 0; sigwait(&signals, &sig) == 0 && sig == SIGUSR1;) {
    std::lock_guard lock(rtsp_mu);
    // Later SIGUSR1 signals just wake waiting pages again.
    if (rtsp_wanted && !rtsp_tried) rtsp_start();
    rtsp_cv.notify_all();
  }
  {
    std::lock_guard lock(rtsp_mu);
    // Waking the waiters lets a page blocked in rtsp_base return at once, with an empty string if
    // the side never started.
    closing = true;
    rtsp_cv.notify_all();
  }
  sim.stop();  // no page asks for the RTSP side after this
  // The child is stopped only after the simulator, so no page can ask for it in between.
  rtsp_server.stop();
  std::cout << "camsim stopped\n";
  return 0;
}

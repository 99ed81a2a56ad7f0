// camtool play: opens a camera's RTSP stream through the MPEG-4 player's streaming engine, plays it
// for a while and reports what came: the engine's window messages in order, the pictures drawn,
// the sound played, and a snapshot of the video window. The window runs headless; sound goes to
// the desktop's output when there is one (SDL_AUDIODRIVER picks it).
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

#include "media/stream_engine.h"
#include "platform/window/window.h"
#include "tools/camtool.h"

namespace cam::tools {
namespace {

using media::StreamEngine;

constexpr char kUsage[] =
    "usage: camtool play rtsp://HOST:PORT/PATH [--transport udp|http|multicast] [--seconds N]\n"
    "                    [--snapshot FILE.png] [--user U --password P] [--volume DB]\n"
    "\n"
    "Opens the stream through the player's streaming engine, plays it N seconds (default 5) and\n"
    "prints the engine's window messages in order, then the pictures drawn and the sound played.\n"
    "--snapshot writes the video window (the last picture drawn) as PNG.\n";

// Names only the engine messages the tool reports. nullptr means any other message, which the
// handler passes to the default window procedure.
const char* MessageName(uint32_t id) {
  switch (id) {
    case media::EMP_WM_RESIZE: return "EMP_WM_RESIZE";
    case media::EMP_WM_API_ERROR: return "EMP_WM_API_ERROR";
    case media::EMP_WM_API_SUCCESS: return "EMP_WM_API_SUCCESS";
    case media::EMP_WM_NET_ERROR: return "EMP_WM_NET_ERROR";
    case media::EMP_WM_STREAM_STATE: return "EMP_WM_STREAM_STATE";
    case media::EMP_WM_PERMISSION: return "EMP_WM_PERMISSION";
  }
  return nullptr;
}

bool ToInt(const std::string& text, int& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

int UsageError(std::ostream& err, const std::string& message) {
  err << "camtool play: " << message << "\n\n" << kUsage;
  return 2;
}

}  // namespace

int RunPlay(Args args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 2 : 0;
  }
  std::string url = args[0], snapshot, user, password;
  uint32_t mode = EMRS_MODE_UDP;
  int seconds = 5, volume = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option takes a value, so words are consumed in pairs. An option in the last place is
    // wrong usage.
    if (i + 1 >= args.size()) return UsageError(err, "missing value for " + a);
    const std::string& v = args[++i];
    if (a == "--transport") {
      if (v == "udp") mode = EMRS_MODE_UDP;
      else if (v == "http") mode = EMRS_MODE_HTTP;
      else if (v == "multicast") mode = EMRS_MODE_MULTICAST;
      else return UsageError(err, "unknown transport " + v);
    } else if (a == "--seconds") {
      if (!ToInt(v, seconds) || seconds < 0 || seconds > 3600) return UsageError(err, "bad seconds " + v);
    } else if (a == "--volume") {
      if (!ToInt(v, volume) || volume < -100 || volume > 40) return UsageError(err, "bad volume " + v);
    } else if (a == "--snapshot") {
      snapshot = v;
    } else if (a == "--user") {
      user = v;
    } else if (a == "--password") {
      password = v;
    } else {
      return UsageError(err, "unknown option " + a);
    }
  }
  // rfind from position 0 tests only the prefix.
  if (url.rfind("rtsp://", 0) != 0) return UsageError(err, "the stream URL must begin with rtsp://");

  // An existing CAM_HEADLESS is kept. Otherwise it is set to 1 before any window is created.
  if (!std::getenv("CAM_HEADLESS")) ::setenv("CAM_HEADLESS", "1", 1);
  bool failed = false;
  win::Handle video = 0;
  win::WindowSpec spec;
  spec.rect = {0, 0, 64, 64};
  spec.text = "camtool play";
  // Prints each named message with its wParam, and lParam as well for EMP_WM_RESIZE. video is
  // captured by reference, so resizes that arrive once it exists move it to wp by lp, and only
  // when both are positive.
  spec.handler = [&](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) -> win::LResult {
    if (const char* name = MessageName(msg)) {
      out << name << " " << static_cast<intptr_t>(wp);
      if (msg == media::EMP_WM_RESIZE) {
        out << " " << lp;
        if (video && wp > 0 && lp > 0) win::move_window(video, {0, 0, int(wp), int(lp)});
      }
      out << "\n";
      // An API or network error sets failed, which ends the waits below and forces status 1.
      if (msg == media::EMP_WM_API_ERROR || msg == media::EMP_WM_NET_ERROR) failed = true;
      return 0;
    }
    return win::default_proc(h, msg, wp, lp);
  };
  const win::Handle notify = win::create_window(spec);
  win::WindowSpec vspec;
  vspec.rect = {0, 0, 320, 240};
  vspec.text = "video";
  vspec.background = gfx::Color{0};
  // The engine draws into this window, the resize messages size it, and --snapshot reads it.
  video = win::create_window(vspec);
  if (!notify || !video) {
    err << "camtool play: no window\n";
    return 1;
  }

  int status = 0;
  {
    // The engine's scope closes before the last pump and the window destruction, so it is gone
    // before its windows are.
    StreamEngine engine;
    engine.SetCredentials(user.c_str(), password.c_str());
    using namespace std::chrono_literals;
    // Init must precede OpenUrl. notify receives the engine's messages, and video receives its
    // pictures.
    if (!engine.Init(notify) || !engine.OpenUrl(url.c_str(), mode, video)) {
      err << "camtool play: the engine refused the stream (error " << engine.last_error() << ")\n";
      status = 1;
    } else if (!win::run_until([&] { return failed || engine.GetState() == media::kEngineReady; }, 30s) || failed) {
      err << "camtool play: the stream did not open\n";
      status = 1;
    } else {
      engine.SetVolume(volume);
      engine.Play();
      win::run_until([&] { return failed; }, std::chrono::seconds(seconds));
      if (!snapshot.empty() && !win::write_png(video, snapshot)) {
        err << "camtool play: cannot write " << snapshot << "\n";
        status = 1;
      }
      // The counters are read before Stop and Close, while they still reflect the playback.
      const uint32_t frames = engine.GetRenderedFrames();
      const uint32_t played_ms = engine.AudioPlayedMs();
      engine.Stop();
      engine.Close();
      // Waits up to 5 s for the engine to return to initialised. The pump then prints the
      // remaining messages before the totals.
      win::run_until([&] { return engine.GetState() == media::kEngineInitialised; }, 5s);
      win::pump_pending();
      out << "frames drawn " << frames << "\n";
      // Counted as 125 ms blocks, e.g. 5000 ms gives 40 blocks.
      out << "audio blocks played " << played_ms / 125 << " (" << played_ms << " ms)\n";
      // An error after the stream opened still gives status 1.
      if (failed) status = 1;
    }
  }
  win::pump_pending();
  win::destroy_window(video);
  win::destroy_window(notify);
  out.flush();
  return status;
}

}  // namespace cam::tools

// The camera's RTSP side as a child process (camsim-rtsp, built beside camsim): GStreamer and GLib
// stay out of the simulator's own process, so leak checkers see only our code there.
// start() spawns it and waits for its "listening" line; stop() (or the destructor) ends it with
// SIGTERM and reaps it. Owned and called by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cam::sim {

struct RtspOptions {
  std::uint16_t port = 0;          // 0: any free port
  std::string bind = "127.0.0.1";
  int fps = 15;
  int tone_hz = 1000;              // the G.726 sine
  std::string user, password;      // Basic authentication when user is set
  std::string program;             // empty: camsim-rtsp beside the running program, then CAM_BINARY_DIR/bin
};

class RtspProcess {
 public:
  RtspProcess() = default;
  ~RtspProcess();
  RtspProcess(const RtspProcess&) = delete;
  RtspProcess& operator=(const RtspProcess&) = delete;

  bool start(const RtspOptions& options, std::string* error = nullptr);
  void stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // for tests that stop and continue it (SIGSTOP / SIGCONT)
  std::uint16_t port() const { return port_; }
  // "rtsp://127.0.0.1:PORT" + mount, e.g. url("/mpeg4").
  std::string url(const std::string& mount) const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string host_;
};

// Where camsim-rtsp is looked for when RtspOptions::program is empty.
std::string default_rtsp_program();

}  // namespace cam::sim

/*
 * Finds, spawns and ends the camsim-rtsp helper process. start() builds the helper's command line
 * from RtspOptions and spawns it with its stdout going into a pipe and an empty signal mask. It
 * then reads the first line, waiting at most 20 s, to learn the host and port that url() later
 * combines. Every failure after the spawn goes through stop(), so no child is left running. stop()
 * sends SIGTERM, waits about two seconds, then sends SIGKILL and reaps the child.
 */
#include "sim/rtsp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace cam::sim {
namespace {

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

}  // namespace

// Looks first in the running program's own directory (found from /proc/self/exe), then under
// CAM_BINARY_DIR/bin when that is defined at build time. Otherwise it returns the bare name, which
// posix_spawnp then searches for on PATH.
std::string default_rtsp_program() {
  char self[4096];
  // readlink does not terminate the string, hence the size - 1 and the explicit length n below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    // Keeps the trailing slash: /opt/x/camsim gives /opt/x/. With no slash, rfind gives npos, npos
    // + 1 wraps to 0 and dir becomes empty.
    dir = dir.substr(0, dir.rfind('/') + 1);
    if (executable(dir + "camsim-rtsp")) return dir + "camsim-rtsp";
  }
#ifdef CAM_BINARY_DIR
  if (executable(std::string(CAM_BINARY_DIR) + "/bin/camsim-rtsp")) return std::string(CAM_BINARY_DIR) + "/bin/camsim-rtsp";
#endif
  return "camsim-rtsp";
}

RtspProcess::~RtspProcess() { stop(); }

bool RtspProcess::start(const RtspOptions& options, std::string* error) {
  // A second start() ends the running child rather than leaving it behind.
  stop();
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    stop();
    return false;
  };
  // Only these options reach the helper; volume and the multicast group keep the helper's own
  // defaults.
  std::string program = options.program.empty() ? default_rtsp_program() : options.program;
  std::vector<std::string> args = {program, "--port", std::to_string(options.port), "--bind", options.bind,
                                   "--fps", std::to_string(options.fps), "--tone", std::to_string(options.tone_hz)};
  if (!options.user.empty()) {
    args.insert(args.end(), {"--user", options.user, "--password", options.password});
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive the spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both ends out of the child except through the dup2 onto stdout below, which
  // clears the flag on the new descriptor.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // camsim blocks SIGTERM in its threads; the helper must take it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, hence strerror(rc).
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed at once, so the read below sees end-of-file if the child
  // exits without printing.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return fail("cannot start " + program + ": " + std::strerror(rc));
  }
  pid_ = pid;

  // The first line names the port: "camsim-rtsp listening on rtsp://HOST:PORT/".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops at a newline, 512 bytes, end-of-file, a read error or the 20 s deadline. poll is given
  // only the time that remains, so the deadline holds across partial reads.
  while (line.find('\n') == std::string::npos && line.size() < 512) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  const std::string mark = "rtsp://";
  auto at = line.find(mark);
  auto colon = at == std::string::npos ? std::string::npos : line.find(':', at + mark.size());
  if (colon == std::string::npos) return fail(program + " did not start: '" + line + "'");
  host_ = line.substr(at + mark.size(), colon - at - mark.size());
  // atoi stops at the trailing '/'; a missing number gives 0, which is rejected below.
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
  if (port_ == 0) return fail(program + " did not report its port");
  return true;
}

void RtspProcess::stop() {
  // Nothing to do when no child was started or it was already reaped.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Up to 100 polls 20 ms apart, about two seconds, for the child to exit on SIGTERM before it is
  // forced.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
  // SIGKILL cannot be caught, so the blocking waitpid then returns and the child is reaped.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Uses the host and port read in start(); before a successful start they are empty and 0.
std::string RtspProcess::url(const std::string& mount) const {
  return "rtsp://" + host_ + ":" + std::to_string(port_) + mount;
}

}  // namespace cam::sim

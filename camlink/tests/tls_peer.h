// Peers for the TLS channel tests: a throwaway certificate, "openssl s_server" on a free
// loopback port, and a relay between the channel and the server that can hold back or
// regroup what the server sends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camlink/socket.h"
#include "loopback.h"

extern char** environ;

namespace cam::camlink::test {

namespace fs = std::filesystem;

inline bool haveOpenssl() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / "openssl").c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program to its end with output to /dev/null; its exit status, or -1.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "camlink-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A self-signed EC certificate with its key: <dir>/<name>.crt and <dir>/<name>.key.
inline bool makeCertificate(const fs::path& dir, const std::string& name,
                            const std::string& commonName) {
  return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
              "/CN=" + commonName, "-keyout", (dir / (name + ".key")).string(), "-out",
              (dir / (name + ".crt")).string()}) == 0;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (at most 20 s) until check() holds; whether it did.
template <class Check>
bool waitFor(Check check) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// "openssl s_server" for one connection. What the test writes to its input goes to the
// client as one record per write; what the client sends shows in its output.
class SServer {
 public:
  SServer(const fs::path& dir, const std::vector<std::string>& extra) : log_(dir / "server.log") {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     (dir / "server.crt").string(), "-key",
                                     (dir / "server.key").string(), "-naccept", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    const std::string mark = "ACCEPT 127.0.0.1:";
    waitFor([&] {
      std::string out = output();
      std::size_t at = out.find(mark);
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
      port_ = std::atoi(out.c_str() + at + mark.size());
      return true;
    });
  }
  ~SServer() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  bool send(const std::string& text) {
    return input_ >= 0 && ::write(input_, text.data(), text.size()) ==
                              static_cast<ssize_t>(text.size());
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  std::string output() const { return readFile(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// Sits between the channel and the server. Client to server always passes; server to client
// passes, is held until the test releases it, or (Regroup) passes record by record until
// the server's ChangeCipherSpec and then waits for the first application record so that the
// end of the handshake and that record reach the client in one piece.
class Relay {
 public:
  enum class Mode { Pass, Hold, Regroup };

  explicit Relay(int serverPort, Mode mode = Mode::Pass) : mode_(mode) {
    thread_ = std::thread([this, serverPort] { run(serverPort); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }

  void setMode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    forwardLocked();
  }
  // Waits until at least n server bytes are held; a copy of the held bytes.
  std::string waitHeld(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_.size() >= n; });
    return held_;
  }
  // Sends the first n held bytes to the client.
  void release(std::size_t n) {
    std::lock_guard lock(mutex_);
    n = std::min(n, held_.size());
    sendText(client_.fd(), held_.substr(0, n));
    held_.erase(0, n);
  }

 private:
  // Length of the complete record at the front of text, or 0.
  static std::size_t recordAt(const std::string& text, std::size_t at) {
    if (text.size() < at + 5) return 0;
    std::size_t length = static_cast<unsigned char>(text[at + 3]) << 8 |
                         static_cast<unsigned char>(text[at + 4]);
    return text.size() >= at + 5 + length ? 5 + length : 0;
  }

  void forwardLocked() {
    std::size_t upTo = 0;
    if (mode_ == Mode::Pass) {
      upTo = held_.size();
    } else if (mode_ == Mode::Regroup) {
      std::size_t at = 0;
      while (std::size_t length = recordAt(held_, at)) {
        char type = held_[at];
        at += length;
        if (type == 20) sawChangeCipherSpec_ = true;
        if (!sawChangeCipherSpec_) upTo = at;
        if (sawChangeCipherSpec_ && type == 23) {
          upTo = at;
          mode_ = Mode::Pass;
          break;
        }
      }
    }
    if (upTo > 0) sendText(client_.fd(), held_.substr(0, upTo));
    held_.erase(0, upTo);
  }

  void run(int serverPort) {
    Socket client = listener_.accept();
    Socket server;
    LinkError error;
    if (!client.valid() || connectTo("127.0.0.1", serverPort, StoredAddress(), server, error))
      return;
    const int clientFd = client.fd();
    {
      std::lock_guard lock(mutex_);
      client_ = std::move(client);
    }
    char buffer[65536];
    while (!stop_) {
      pollfd p[2] = {{clientFd, POLLIN, 0}, {server.fd(), POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::recv(clientFd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        sendText(server.fd(), std::string(buffer, static_cast<std::size_t>(n)));
      }
      if (p[1].revents) {
        ssize_t n = ::recv(server.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        held_.append(buffer, static_cast<std::size_t>(n));
        forwardLocked();
        changed_.notify_all();
      }
    }
    // Give the held tail time to be released, then hang up on both.
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_;
  bool sawChangeCipherSpec_ = false;
  std::string held_;  // server bytes not yet sent to the client
  Socket client_;
};

}  // namespace cam::camlink::test

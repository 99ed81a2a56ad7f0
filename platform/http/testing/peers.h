#pragma once
// Real peers for tests, started on loopback and stopped by their process id: a TLS server with a
// self-signed certificate (openssl s_server) and a forwarding proxy (tinyproxy). Each is skipped by
// the test when its program is not installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cam::http::testing {

inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// A child process whose standard output and error come back through a pipe. Its standard input
// is a pipe that stays open and silent until the process is stopped (a server that reads its
// input would end at an end of file).
class Process {
public:
    Process() = default;
    explicit Process(const std::vector<std::string>& argv) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        output_fd_ = out[0];
        input_fd_ = in[1];
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running() const { return pid_ > 0; }
    // Every whole line read so far by wait_for_line.
    const std::string& seen() const { return seen_; }

    // Reads output until a line contains the text; the rest of that line is returned (empty when
    // the process ends or 10 s pass first).
    std::string wait_for_line(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (::read(output_fd_, &c, 1) != 1) return {};
            if (c != '\n') {
                line_ += c;
                continue;
            }
            std::string line;
            line.swap(line_);
            seen_ += line + "\n";
            std::size_t at = line.find(text);
            if (at != std::string::npos) return line.substr(at + text.size());
        }
        return {};
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_fd_ >= 0) ::close(output_fd_);
        output_fd_ = -1;
        if (input_fd_ >= 0) ::close(input_fd_);
        input_fd_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    int input_fd_ = -1;
    std::string line_;
    std::string seen_;
};

// A fresh temporary directory, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/cam-http-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A loopback port that was free a moment ago (for programs that cannot report their own).
inline int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool wait_for_port(int port, const char* address = "127.0.0.1") {
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// openssl s_server with a self-signed certificate made out to common_name: -www (a status page
// for every request) unless other options are given, which then replace it.
class TlsPeer {
public:
    explicit TlsPeer(const std::string& common_name, const std::vector<std::string>& options = {"-www"}) {
        std::string openssl = find_program("openssl");
        if (openssl.empty() || dir_.path().empty()) return;
        {
            Process make({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", dir_.file("key.pem"), "-out", dir_.file("cert.pem"), "-days", "2",
                          "-subj", "/CN=" + common_name, "-addext", "subjectAltName=DNS:" + common_name});
            make.wait_for_line("\x01");  // runs to its end
        }
        std::vector<std::string> argv{openssl, "s_server", "-accept", "127.0.0.1:0", "-cert", dir_.file("cert.pem"),
                                      "-key", dir_.file("key.pem")};
        argv.insert(argv.end(), options.begin(), options.end());
        server_ = std::make_unique<Process>(argv);
        std::string address = server_->wait_for_line("ACCEPT ");
        std::size_t colon = address.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(address.c_str() + colon + 1);
    }
    // 0 when openssl is missing or the server did not start.
    int port() const { return port_; }
    Process& server() { return *server_; }

private:
    TempDir dir_;
    std::unique_ptr<Process> server_;
    int port_ = 0;
};

// tinyproxy on a loopback address and port, forwarding anywhere (tunnels too). Another loopback
// address than the servers' (127.0.0.2) makes the proxy's address differ from theirs. With
// basic_auth ("user password") it wants those credentials.
class ProxyPeer {
public:
    explicit ProxyPeer(const char* address = "127.0.0.1", const std::string& basic_auth = {}) {
        std::string program = find_program("tinyproxy");
        if (program.empty() || dir_.path().empty()) return;
        int port = free_loopback_port();
        std::ofstream(dir_.file("tinyproxy.conf")) << "Port " << port << "\nListen " << address
                                                     << "\nTimeout 30\nMaxClients 16\nLogLevel Warning\n"
                                                     << (basic_auth.empty() ? "" : "BasicAuth " + basic_auth + "\n");
        server_ = std::make_unique<Process>(std::vector<std::string>{program, "-d", "-c", dir_.file("tinyproxy.conf")});
        if (wait_for_port(port, address)) port_ = port;
    }
    int port() const { return port_; }

private:
    TempDir dir_;
    std::unique_ptr<Process> server_;
    int port_ = 0;
};

}  // namespace cam::http::testing

/*
 * Listens on a loopback port picked by the kernel and serves each accepted connection on its own
 * thread. The thread reads the head up to the blank line, then the body as far as Content-Length
 * asks. It records a copy of the request under the mutex and then hands the request and a Reply
 * over the socket to the test's handler. The destructor stops accepting, shuts down the sockets
 * still open so that blocked handlers return, and joins every thread before closing the listening
 * socket.
 */
#pragma once
// A small HTTP server on loopback for tests: one request per connection, each connection on its
// own thread, every request kept byte for byte. The test's handler writes the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cam::http::testing {

// head stops after the CR LF of the last header line; serve cuts off the blank line that ends the
// head.
struct Received {
    std::string head;  // request line and header lines as they came, CR LF kept
    std::string method, target;
    std::string body;

    // The value of the first header line of that name; empty when absent.
    std::string header(std::string_view name) const {
        // The search starts past the first CR LF, so the request line is never taken for a header.
        // The name must be followed at once by a colon and is compared without case, so
        // "content-length: 12" matches "Content-Length" and gives "12". Leading spaces are
        // dropped; trailing ones are kept.
        std::size_t pos = head.find("\r\n");
        // The pos + 2 < size test ends the loop at the CR LF that closes the last line.
        while (pos != std::string::npos && pos + 2 < head.size()) {
            std::size_t start = pos + 2;
            std::size_t end = head.find("\r\n", start);
            std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
            if (line.size() > name.size() && line[name.size()] == ':' &&
                strncasecmp(line.data(), name.data(), name.size()) == 0) {
                line.remove_prefix(name.size() + 1);
                while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
                return std::string(line);
            }
            pos = end;
        }
        return {};
    }

    // "user:password" from a Basic credential line; empty when there is none.
    std::string basic_credentials() const {
        std::string value = header("Authorization");
        // The "Basic " prefix is matched exactly, with its case and a single space.
        if (value.rfind("Basic ", 0) != 0) return {};
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned bits = 0;
        int count = 0;
        // Decodes base64 by shifting in 6 bits per character and giving out a byte whenever 8 or
        // more bits wait, so four characters yield three bytes. It stops at the first character
        // outside the alphabet, such as '=' padding, and drops leftover bits short of a byte.
        for (char c : value.substr(6)) {
            std::size_t v = alphabet.find(c);
            if (v == std::string::npos) break;
            bits = (bits << 6) | static_cast<unsigned>(v);
            count += 6;
            if (count >= 8) {
                count -= 8;
                // Shifting by the count still waiting takes the oldest 8 pending bits.
                out.push_back(static_cast<char>((bits >> count) & 0xFF));
            }
        }
        return out;
    }
};

// An answer with a Content-Length, closing the connection.
inline std::string answer(int status, std::string_view body = {}, std::string_view extra_headers = {}) {
    // The reason phrase is always "X". Every extra header must end in its own CR LF, because only
    // the blank line is added after them. For example, answer(404, "no") carries Content-Length:
    // 2.
    std::string text = "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n";
    text.append(extra_headers);
    text += "\r\n";
    text.append(body);
    return text;
}

// Borrows the connection's descriptor; serve closes it after the handler returns.
class Reply {
public:
    explicit Reply(int fd) : fd_(fd) {}
    // False once the peer has gone.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE that
            // would end the test process. The loop covers partial sends.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits until the peer closes the connection (or the server shuts down).
    void wait_closed() {
        char c;
        // Returns on end of file or error. The destructor's shutdown makes recv return 0, which
        // ends this wait.
        while (::recv(fd_, &c, 1, 0) > 0) {
        }
    }

private:
    int fd_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const Received&, Reply&)>;

    // The port stays 0 so the kernel chooses one, and getsockname reads that choice back into
    // address.
    explicit LoopbackServer(Handler handler, int family = AF_INET) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        // Any failed step aborts the process rather than leaving a server without a port.
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // The acceptor must be joined first so that open_ and connections_ stop growing. The shutdown
    // then wakes handlers blocked in recv or send, for example a handler looping on write, so that
    // joining the connection threads can finish.
    ~LoopbackServer() {
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : connections_) t.join();
        ::close(listen_fd_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Returns a copy taken under the lock, in order of arrival, so it can be called while
    // connections are still being served.
    std::vector<Received> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 20 ms poll timeout bounds how long the acceptor takes to notice stop_.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The lock is held while the thread is started; serve takes the same lock only at its
            // end, so the lists stay consistent.
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        Received r;
        std::string data;
        char chunk[4096];
        std::size_t head_end;
        // Stops at the blank line, at 64 KiB, or when the peer stops sending. Without a blank line
        // nothing is recorded, the handler is not called, and the connection is closed.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            data.append(chunk, static_cast<std::size_t>(n));
        }
        if (head_end != std::string::npos) {
            r.head = data.substr(0, head_end + 2);
            std::size_t first_space = r.head.find(' ');
            std::size_t second_space = r.head.find(' ', first_space + 1);
            r.method = r.head.substr(0, first_space);
            // target stays empty unless the head has two spaces.
            if (first_space != std::string::npos && second_space != std::string::npos)
                r.target = r.head.substr(first_space + 1, second_space - first_space - 1);
            // A missing or unreadable Content-Length gives 0. The body then holds whatever arrived
            // with the head, which can exceed the length.
            std::size_t wanted = std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
            r.body = data.substr(head_end + 4);
            // Reads further only for lengths up to 1 MiB; larger ones keep what came with the
            // head.
            while (r.body.size() < wanted && wanted <= (1u << 20)) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                r.body.append(chunk, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                // The request is recorded before the handler runs, so a test polling requests()
                // sees it while the handler still blocks.
                requests_.push_back(r);
            }
            Reply reply(fd);
            handler_(r, reply);
        }
        // Closing and erasing under the lock keeps the destructor from shutting down a descriptor
        // number that was already closed and reused.
        std::lock_guard lock(mutex_);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::erase(open_, fd);
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor's thread writes it while the acceptor thread reads it.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> open_;
    // Threads are never removed here; they are joined only in the destructor.
    std::vector<std::thread> connections_;
    std::vector<Received> requests_;
};

}  // namespace cam::http::testing

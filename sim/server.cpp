/*
 * Runs the simulated camera's HTTP side. start() checks the options, loads audio and TLS, opens
 * loopback listeners and seeds the state kept under state_mu. It then starts an accept thread and,
 * when scripted events exist, a script thread. On every tick the accept thread polls the listeners
 * and a wake pipe, starts one thread per connection, expires slow request heads and joins finished
 * connections. Each connection thread reads heads and bodies into one buffer, logs them, hands
 * RTSP tunnels to splice_rtsp_tunnel and passes other requests to dispatch. stop() wakes and joins
 * the accept thread, shuts down the open sockets and joins every remaining thread.
 */
#include "server.h"
#include "rtsp_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace cam::sim {
namespace {

constexpr int kIdleSeconds = 30;
// Stored in a connection's header_deadline once expire_headers() has shut down its read side; 0
// means no head is being timed.
constexpr std::int64_t kHeaderExpired = -1;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Draws 4 bits from random_device for each digit, so 16 digits carry 64 bits.
std::string random_hex(std::size_t digits) {
  std::random_device rd;
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < digits; ++i) s += kHex[rd() & 15];
  return s;
}

// Returns a listening socket, or -1 with errno in *err. SO_REUSEADDR lets a restart reuse a port
// still in TIME_WAIT. An IPv6 socket is made v6-only and bound to ::1 whatever address is passed.
// Port 0 lets the kernel choose.
int open_listener(int family, std::uint16_t port, const std::string& address, int* err) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port the kernel chose when 0 was asked for.
std::uint16_t bound_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start and stop

bool Simulator::Impl::listen(std::string* error) {
  const std::string& bind = options.bind;
  bool want4 = false, want6 = false;
  std::string address4 = "127.0.0.1";
  in_addr a4{};
  if (bind == "localhost") {
    want4 = want6 = true;
  } else if (bind == "::1") {
    want6 = true;
  } else if (::inet_pton(AF_INET, bind.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127) {
    want4 = true;
    address4 = bind;
  } else {
    return fail(error, "bind address must be a loopback address (127.x.x.x, ::1 or localhost)");
  }
  // With port 0 the v4 socket picks a free port, and the v6 socket must then get that same port.
  // If it is taken on ::1, the pair is tried again, up to 20 times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int err = 0;
    int fd4 = -1, fd6 = -1;
    std::uint16_t p = options.port;
    if (want4) {
      fd4 = open_listener(AF_INET, p, address4, &err);
      if (fd4 < 0) return fail(error, "cannot listen on " + address4 + ": " + std::strerror(err));
      p = bound_port(fd4);
    }
    if (want6) {
      fd6 = open_listener(AF_INET6, p, "::1", &err);
      if (fd6 < 0) {
        if (want4 && err == EADDRINUSE && options.port == 0) {  // the v4 port is taken on v6
          ::close(fd4);
          continue;
        }
        if (!want4) return fail(error, std::string("cannot listen on ::1: ") + std::strerror(err));
        // No IPv6 here: serve IPv4 alone.
      } else {
        // When both sockets are open this equals the v4 port, since v6 was asked for exactly that
        // port.
        p = bound_port(fd6);
      }
    }
    // One port is shared by every listener and reported by port() and listen_urls().
    port = p;
    if (fd4 >= 0) {
      listeners.push_back(fd4);
      families.push_back(AF_INET);
    }
    if (fd6 >= 0) {
      listeners.push_back(fd6);
      families.push_back(AF_INET6);
    }
    return true;
  }
  return fail(error, "no port free on both loopback addresses");
}

// Validates every option first, so an early false leaves nothing open. The fps range 1..60 matches
// the one the RTSP helper enforces.
bool Simulator::Impl::start(std::string* error) {
  if (started.load()) return fail(error, "already started");
  if (options.fps < 1 || options.fps > 60) return fail(error, "fps must be 1 to 60");
  if (options.jpeg_quality < 1 || options.jpeg_quality > 100)
    return fail(error, "JPEG quality must be 1 to 100");
  if (options.max_connections < 1) return fail(error, "max connections must be positive");
  if (options.header_timeout_ms < 0) return fail(error, "header time-out must not be negative");
  if (options.pan_tilt_page.empty() || options.pan_tilt_page.find_first_of("/?# ") != std::string::npos)
    return fail(error, "bad pan/tilt page name");
  for (const auto& [asked, sent] : options.resolution_map)
    if (!parse_size(asked) || !parse_size(sent)) return fail(error, "bad resolution map entry");
  const AudioOptions& a = options.audio;
  if (a.part_bytes < 64 || a.part_bytes > 16384)
    return fail(error, "audio part bytes must be 64 to 16384");
  if (a.tone_hz < 0 || a.tone_hz >= 4000) return fail(error, "audio tone must be 0 to 3999 Hz");
  if (a.tone_level < 0 || a.tone_level > 32767) return fail(error, "audio level must be 0 to 32767");
  if (a.record_limit < 1) return fail(error, "audio record limit must be positive");
  if (!a.wav_path.empty()) {
    auto samples = load_audio_wav(a.wav_path, error);
    if (!samples) return false;
    audio_wav = std::make_shared<const std::vector<std::int16_t>>(std::move(*samples));
  }
  if (!a.record_path.empty()) {
    std::FILE* record = std::fopen(a.record_path.c_str(), "wb");
    if (!record) return fail(error, "cannot open " + a.record_path + ": " + std::strerror(errno));
    uploads.set_file(record);
  }
  if (options.tls) {
    tls = TlsContext::create(error);
    if (!tls) return false;
  }
  // wake lets stop() interrupt the accept thread's poll at once.
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(error, "pipe failed");
  if (!options.log_path.empty()) log_file = std::fopen(options.log_path.c_str(), "wb");
  // The log file is opened before listen(), so a bad log path fails without opening a port.
  if ((!options.log_path.empty() && !log_file) || !listen(error)) {
    // errno still holds fopen's error here, because listen() is not called when the log file fails
    // to open.
    if (!log_file && !options.log_path.empty())
      fail(error, "cannot open " + options.log_path + ": " + std::strerror(errno));
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
    ::close(wake[0]);
    ::close(wake[1]);
    return false;
  }
  {
    std::lock_guard lock(state_mu);
    faults = options.faults;
    status = options.status;
    // Events at t=0 hold from the very first picture.
    script = options.script;
    // stable_sort keeps events with the same time in their given order, so the later one is
    // applied last and wins.
    std::stable_sort(script.begin(), script.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
    for (const ScriptEvent& event : script)
      if (event.at.count() <= 0) apply_event(event, status);
    sensor = options.sensor_check;
    ptz_busy = options.ptz_busy;
    audio = options.audio;
  }
  // 16 random hex digits form the cookie that session_cookie() returns.
  cookie = "SESSIONID=" + random_hex(16);
  FrameHub::Settings settings{options.fps, options.jpeg_quality, options.part_format};
  // The hub reads status through this callback under state_mu, so script events and
  // set_frame_status reach the next pictures.
  hub = std::make_unique<FrameHub>(settings, [this] {
    std::lock_guard lock(state_mu);
    return status;
  });
  // started is set before the threads run; stop() tests it to know whether there is anything to
  // join.
  started = true;
  accept_thread = std::thread([this] { accept_loop(); });
  // The thread walks the sorted copy in script and waits on stop_signal between events.
  if (!options.script.empty()) script_thread = std::thread([this] { run_script(); });
  return true;
}

// Runs once: stopped.exchange makes any later call return at once, including the destructor's call
// after stop(). The accept thread is joined before the listeners close and before connections are
// shut down, so no new connection is added afterwards.
void Simulator::Impl::stop() {
  if (!started.load() || stopped.exchange(true)) return;
  stop_signal.stop();
  char byte = 0;
  // Wakes the accept thread's poll, which would otherwise sleep for up to a full tick.
  [[maybe_unused]] ssize_t w = ::write(wake[1], &byte, 1);
  accept_thread.join();
  for (int fd : listeners) ::close(fd);
  listeners.clear();
  ::close(wake[0]);
  ::close(wake[1]);
  hub->stop();
  {
    std::lock_guard lock(connections_mu);
    for (auto& c : connections) {
      std::lock_guard cl(c->mu);
      // shutdown rather than close, so each connection thread's blocked read returns and that
      // thread closes its own fd.
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  // Joins every connection thread, finished or not.
  reap(true);
  if (script_thread.joinable()) script_thread.join();
  std::lock_guard lock(log_mu);
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
}

// Waits for each event's offset from this thread's start and applies the events one at a time
// under state_mu. A stop during a wait returns at once instead of waiting out the delay.
void Simulator::Impl::run_script() {
  auto begin = std::chrono::steady_clock::now();
  for (const ScriptEvent& event : script) {
    if (event.at.count() <= 0) continue;  // applied at start
    // A late thread gets a zero or negative wait and applies the event at once.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        begin + event.at - std::chrono::steady_clock::now());
    if (wait.count() > 0 && stop_signal.wait_for(wait)) return;
    if (stop_signal.stopped()) return;
    std::lock_guard lock(state_mu);
    apply_event(event, status);
  }
}

// ---------------------------------------------------------------------------------------------
// Connections

void Simulator::Impl::reap(bool all) {
  // Moves finished connections out under connections_mu and joins them after releasing it, so
  // joining never blocks other users of that lock.
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(connections_mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

// For each connection whose head deadline has passed, the compare-exchange claims it, so only one
// of this code and the connection's own reset can win. The read side is then shut down, the
// blocked read ends and serve() answers 408. Deadlines of 0 or -1 are skipped.
void Simulator::Impl::expire_headers() {
  const std::int64_t now = now_ns();
  std::lock_guard lock(connections_mu);
  for (auto& c : connections) {
    std::int64_t due = c->header_deadline.load();
    if (due <= 0 || now < due || !c->header_deadline.compare_exchange_strong(due, kHeaderExpired))
      continue;
    // c->mu keeps the fd from being closed and reused between the check and the shutdown.
    std::lock_guard cl(c->mu);
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RD);  // the connection's blocked read returns
  }
}

void Simulator::Impl::accept_loop() {
  std::vector<pollfd> fds;
  for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake[0], POLLIN, 0});
  // A quarter of the head time-out, kept within 10..1000 ms: 2000 ms gives 500 ms, and 20 ms gives
  // 10 ms. The tick bounds how late a head time-out is noticed.
  const int tick_ms =
      options.header_timeout_ms > 0 ? std::clamp(options.header_timeout_ms / 4, 10, 1000) : 1000;
  while (!stop_signal.stopped()) {
    int n = ::poll(fds.data(), fds.size(), tick_ms);
    // Runs after every poll, timed out or not, so expiry and reaping do not depend on traffic.
    expire_headers();
    reap(false);
    if (n <= 0) continue;
    // The wake pipe is the last entry in fds; any event on it ends the loop.
    if (fds.back().revents) break;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(connections_mu);
      // Every unreaped connection counts toward the limit. Over the limit, a 503 is sent without
      // blocking and the socket is closed.
      if (connections.size() >= static_cast<std::size_t>(options.max_connections)) {
        static const char kBusy[] = "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] ssize_t w = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        continue;
      }
      // The thread gets a raw pointer; the unique_ptr stays in connections until reap joins the
      // thread, so the Connection outlives it.
      auto c = std::make_unique<Connection>();
      c->id = next_connection++;
      c->fd = fd;
      Connection* raw = c.get();
      c->thread = std::thread([this, raw] {
        serve(*raw);
        // Counted as finished before the peer can see the close, so that a client that has read
        // the end of its answer never finds its connection still among the open ones.
        raw->done = true;
        std::lock_guard cl(raw->mu);
        ::close(raw->fd);
        raw->fd = -1;
      });
      connections.push_back(std::move(c));
    }
  }
}

// Serves one connection's requests in order until the peer closes, an error answer is sent,
// dispatch returns false or stop is signalled. buf holds bytes read but not yet used, so a
// pipelined request carries over to the next turn of the loop.
void Simulator::Impl::serve(Connection& connection) {
  // Writes to a closed TLS peer must fail with EPIPE here rather than end the process.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

  const int fd = connection.fd;
  // The first request's header counts from the connection's start (a TLS handshake included),
  // a later one's from its first byte.
  const std::int64_t header_ns = std::int64_t{options.header_timeout_ms} * 1000000;
  // Starts the head timer only when none is running: the compare-exchange from 0 leaves a running
  // or expired deadline as it is.
  auto arm = [&] {
    std::int64_t idle_mark = 0;
    if (header_ns > 0) connection.header_deadline.compare_exchange_strong(idle_mark, now_ns() + header_ns);
  };
  arm();
  // Apart from the head time-out, a socket read waits at most 30 s for data.
  timeval idle{kIdleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  Transport transport(fd);
  if (tls) {
    // Plain HTTP is still answered on a TLS port: a TLS client opens with a handshake record.
    unsigned char first = 0;
    ssize_t n;
    // MSG_PEEK leaves the byte in place for the TLS or HTTP reader.
    do n = ::recv(fd, &first, 1, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    // A peer that closes or fails before its first byte gets no answer.
    if (n <= 0) return;
    if (first == 0x16) {
      if (refuse_handshake()) {
        // A fatal handshake_failure alert in a TLS 1.0 record, then the close.
        static const unsigned char kAlert[] = {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x28};
        ssize_t ignored = ::send(fd, kAlert, sizeof kAlert, MSG_NOSIGNAL);
        (void)ignored;
        return;
      }
      if (!transport.accept_tls(tls->get())) return;
    }
  }

  std::string buf;
  char chunk[16384];
  auto fill = [&]() {
    long n = transport.read(chunk, sizeof chunk);
    if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
    return n > 0;
  };
  auto too_slow = [&] {
    if (!buf.empty()) log_request(connection.id, std::move(buf), false);
    ResponseWriter(transport, stop_signal).write(response_head(0, 408, {}, 0, false));
  };
  while (!stop_signal.stopped()) {
    std::size_t end;
    // A leftover pipelined request starts its head timer now; an empty buffer is armed only after
    // its first read.
    if (!buf.empty()) arm();
    // Reads until the head's end is found or more than kMaxHeaderBytes are buffered.
    while ((end = header_end(buf)) == std::string::npos && buf.size() <= kMaxHeaderBytes) {
      if (!fill()) {
        // The -1 mark tells a read ended by expire_headers apart from a plain close by the peer.
        if (connection.header_deadline.load() == kHeaderExpired) return too_slow();
        if (!buf.empty()) log_request(connection.id, std::move(buf), false);
        return;
      }
      arm();
    }
    // Clearing the deadline stops the timer for the body and the answer; if it expired at the same
    // moment, the 408 still wins.
    if (connection.header_deadline.exchange(0) == kHeaderExpired) return too_slow();
    ResponseWriter out(transport, stop_signal);
    if (end == std::string::npos || end > kMaxHeaderBytes) {
      log_request(connection.id, std::move(buf), false);
      std::string head = response_head(0, 431, {}, 0, false);
      out.write(head);
      return;
    }
    std::optional<Request> request = parse_request(std::string_view(buf).substr(0, end));
    if (!request) {
      log_request(connection.id, buf.substr(0, end), true);
      out.write(response_head(0, 400, {}, 0, false));
      return;
    }
    // Tunnels are handed over only on plain connections and only when an RTSP side is configured;
    // otherwise they are served as ordinary requests.
    if (is_rtsp_tunnel(*request) && !transport.secure() && options.rtsp_base) {
      // Before the body: the tunnel's POST announces a long one and streams it.
      const std::string base = options.rtsp_base();
      log_request(connection.id, buf.substr(0, end), true);
      // The whole buffer goes along. When the RTSP side cannot be reached nothing has been sent
      // yet, so a 503 can still be written.
      if (!base.empty() && splice_rtsp_tunnel(fd, buf, base, stop_signal)) return;
      out.write(response_head(request->minor_version, 503, {}, 0, false));
      return;
    }
    if (request->content_length > kMaxBodyBytes) {
      log_request(connection.id, buf.substr(0, end), false);
      out.write(response_head(request->minor_version, 413, {}, 0, false));
      return;
    }
    // total spans the head and the body: a 200-byte head with Content-Length 50 needs 250 bytes.
    // Bytes past that stay in buf for the next request.
    const std::size_t total = end + request->content_length;
    while (buf.size() < total)
      if (!fill()) {
        log_request(connection.id, std::move(buf), false);
        return;
      }
    log_request(connection.id, buf.substr(0, total), true);
    buf.erase(0, total);
    // dispatch also gets the leftover bytes; a false return ends the connection.
    if (!dispatch(transport, *request, connection.id, buf)) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Request log and camera state

void Simulator::Impl::log_request(std::uint64_t connection, std::string bytes, bool complete) {
  {
    // The file gets each request whole. The in-memory log keeps the head plus at most
    // kLoggedBodyBytes of body and records how many bytes were cut. It holds only the last
    // kLoggedRequests entries, but logged_since_clear keeps counting past that.
    std::lock_guard lock(log_mu);
    ++logged_total;
    if (log_file) {
      std::fprintf(log_file, "### request %llu connection %llu bytes %zu%s\n",
                   static_cast<unsigned long long>(logged_total),
                   static_cast<unsigned long long>(connection), bytes.size(),
                   complete ? "" : " incomplete");
      std::fwrite(bytes.data(), 1, bytes.size(), log_file);
      std::fputc('\n', log_file);
      std::fflush(log_file);
    }
    const std::size_t head = header_end(bytes);
    const std::size_t keep =
        head == std::string::npos ? bytes.size() : std::min(bytes.size(), head + kLoggedBodyBytes);
    const std::size_t dropped = bytes.size() - keep;
    bytes.resize(keep);
    bytes.shrink_to_fit();
    log.push_back({connection, std::move(bytes), complete, dropped});
    if (log.size() > kLoggedRequests) log.pop_front();
    ++logged_since_clear;
  }
  // Notified after log_mu is released, so woken waiters do not block on it at once.
  log_cv.notify_all();
}

Fault Simulator::Impl::take_fault(const Request& request) {
  // A fault named in the request's own query applies to that request alone.
  // The live page hands its "Sim..." items on to the stream path instead of taking them.
  auto kind = request.path == "/ImageViewer" ? std::nullopt : query_value(request.query, "SimFault");
  // SimFault=X&SimAfter=100 gives the text kind=X,after=100. Text that does not parse falls back
  // to the configured faults.
  if (kind) {
    std::string text = "kind=" + *kind;
    for (auto [key, name] : {std::pair{"SimAfter", "after"}, std::pair{"SimSize", "size"},
                             std::pair{"SimInterval", "interval"}})
      if (auto v = query_value(request.query, key)) text += std::string(",") + name + "=" + *v;
    if (auto fault = parse_fault(text)) return *fault;
  }
  // The first configured fault with a count other than 0 and a matching path prefix is used. A
  // negative count never runs out; a positive one is decremented. Handshake faults are left to
  // refuse_handshake.
  std::lock_guard lock(state_mu);
  for (Fault& f : faults) {
    if (f.count == 0 || f.kind == FaultKind::None || f.kind == FaultKind::Handshake) continue;
    if (!f.path.empty() && request.path.compare(0, f.path.size(), f.path) != 0) continue;
    if (f.count > 0) --f.count;
    return f;
  }
  return {};
}

// Counts every connection that opens with a TLS handshake record, refused or not. A handshake
// fault applies from the after-th handshake on, counting from 0: with after=2, the first two pass
// and the third is refused.
bool Simulator::Impl::refuse_handshake() {
  std::lock_guard lock(state_mu);
  const std::size_t number = handshakes++;
  for (Fault& f : faults) {
    if (f.kind != FaultKind::Handshake || f.count == 0 || number < f.after) continue;
    if (f.count > 0) --f.count;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Public face

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Stops and joins all threads before impl_ is destroyed; on a simulator that never started, stop()
// returns at once.
Simulator::~Simulator() { impl_->stop(); }

bool Simulator::start(std::string* error) { return impl_->start(error); }
void Simulator::stop() { impl_->stop(); }
std::uint16_t Simulator::port() const { return impl_->port; }

std::vector<std::string> Simulator::listen_urls() const {
  std::vector<std::string> urls;
  const char* scheme = impl_->tls ? "https://" : "http://";
  for (int family : impl_->families) {
    std::string host = family == AF_INET ? (impl_->options.bind == "localhost" ? "127.0.0.1"
                                                                               : impl_->options.bind)
                                         : "[::1]";
    urls.push_back(scheme + host + ":" + std::to_string(impl_->port) + "/");
  }
  return urls;
}

std::string Simulator::url(std::string_view path) const {
  auto urls = listen_urls();
  if (urls.empty()) return {};
  std::string base = urls.front();
  base.pop_back();  // the trailing '/'
  return base + std::string(path);
}

std::string Simulator::certificate_pem() const {
  return impl_->tls ? impl_->tls->certificate_pem() : std::string();
}
std::string Simulator::session_cookie() const { return impl_->cookie; }

std::vector<LoggedRequest> Simulator::requests() const {
  std::lock_guard lock(impl_->log_mu);
  // Returns a copy, so the caller can read it while new requests are being logged.
  return {impl_->log.begin(), impl_->log.end()};
}

void Simulator::clear_requests() {
  std::lock_guard lock(impl_->log_mu);
  impl_->log.clear();
  impl_->logged_since_clear = 0;
}

bool Simulator::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->log_mu);
  // Counts requests logged since the last clear_requests(), including ones already dropped from
  // the log.
  return impl_->log_cv.wait_for(lock, timeout, [&] { return impl_->logged_since_clear >= n; });
}

void Simulator::set_faults(std::vector<Fault> faults) {
  std::lock_guard lock(impl_->state_mu);
  impl_->faults = std::move(faults);
}

void Simulator::add_fault(Fault fault) {
  std::lock_guard lock(impl_->state_mu);
  impl_->faults.push_back(std::move(fault));
}

FrameStatus Simulator::frame_status() const {
  std::lock_guard lock(impl_->state_mu);
  return impl_->status;
}

void Simulator::set_frame_status(const FrameStatus& status) {
  std::lock_guard lock(impl_->state_mu);
  impl_->status = status;
}

void Simulator::set_sensor_check(const SensorCheckReply& reply) {
  std::lock_guard lock(impl_->state_mu);
  impl_->sensor = reply;
}

void Simulator::set_ptz_busy(int count) {
  std::lock_guard lock(impl_->state_mu);
  impl_->ptz_busy = count;
}

std::size_t Simulator::open_connections() const {
  std::lock_guard lock(impl_->connections_mu);
  std::size_t n = 0;
  // Connections that have finished but are not yet reaped are not counted.
  for (auto& c : impl_->connections) n += c->done.load() ? 0 : 1;
  return n;
}

// 0 before start(), when no hub exists.
std::size_t Simulator::active_streams() const { return impl_->hub ? impl_->hub->watchers() : 0; }
std::uint64_t Simulator::pictures_encoded() const {
  return impl_->hub ? impl_->hub->encoded() : 0;
}

}  // namespace cam::sim

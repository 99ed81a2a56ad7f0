// Connection plumbing of the simulator: the TLS context with its certificate made at start, one
// connection's byte transport (plain or TLS), and the response writer that injects faults.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sim.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace cam::sim {

// Server-wide stop flag that sleeping threads wait on.
class StopSignal {
 public:
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Sleeps up to d; true when stopped.
  bool wait_for(std::chrono::milliseconds d);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// A TLS server context with an RSA key and a self-signed certificate for 127.0.0.1, ::1 and
// localhost. The key is made once per process and shared.
class TlsContext {
 public:
  static std::shared_ptr<TlsContext> create(std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }
  const std::string& certificate_pem() const { return pem_; }

 private:
  TlsContext() = default;
  SSL_CTX* ctx_ = nullptr;
  std::string pem_;
};

// Bytes in and out of one accepted socket. The socket itself is owned by the server's connection
// record; this owns the TLS session on it.
class Transport {
 public:
  explicit Transport(int fd) : fd_(fd) {}
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Runs the server handshake; false when it fails.
  bool accept_tls(SSL_CTX* ctx);
  bool secure() const { return ssl_ != nullptr; }
  // > 0 bytes read, 0 peer closed, -1 error or time-out.
  long read(char* buf, std::size_t n);
  // True when TLS holds decrypted bytes that a poll on the socket would not show.
  bool buffered() const;
  bool write_all(std::string_view data);
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// Writes one response, applying a cut, stall, garbage or drip fault on its way.
class ResponseWriter {
 public:
  ResponseWriter(Transport& transport, StopSignal& stop) : transport_(transport), stop_(stop) {}
  void set_fault(const Fault& fault) { fault_ = fault; }
  // false when the connection must end (write failed, cut, stall over, or server stopping).
  bool write(std::string_view data);
  std::size_t sent() const { return sent_; }

 private:
  bool send(std::string_view data);
  bool stall();

  Transport& transport_;
  StopSignal& stop_;
  Fault fault_;
  std::size_t sent_ = 0;
  bool garbage_done_ = false;
  std::uint32_t rng_ = 0x2545F491u;
};

}  // namespace cam::sim

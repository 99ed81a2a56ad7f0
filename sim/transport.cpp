/*
 * Serves the simulator's connections: a stop flag that sleeping loops wait on, a process-wide RSA
 * key with a self-signed certificate that each TLS server context loads, a per-socket transport
 * that reads and writes either plain or through a TLS session, and a response writer that sends
 * through that transport while injecting faults. The writer counts the bytes it has sent so that
 * cut, stall and garbage faults trigger at a set offset, and every pause it makes waits on the
 * shared stop signal so a stopping server ends drips and stalls at once.
 */
#include "transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace cam::sim {

void StopSignal::stop() {
  {
    // Setting the flag under the mutex means a waiter cannot check the predicate, miss the store
    // and then block past the notify.
    std::lock_guard lock(mu_);
    stopped_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // The predicate is checked before sleeping and on every wake-up, so the result is true once
  // stopped even if the time ran out at the same moment.
  return cv_.wait_for(lock, d, [&] { return stopped(); });
}

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};

// One key and certificate per process: RSA key generation is slow, and tests start many servers.
struct Identity {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> cert;
  std::string pem;
};

std::unique_ptr<X509, CertFree> make_certificate(EVP_PKEY* key) {
  std::unique_ptr<X509, CertFree> x(X509_new());
  if (!x) return nullptr;
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  long serial_value = 1;
  // The random bytes are folded into one number; the mask on the next line keeps the serial
  // positive and within 31 bits.
  for (unsigned char b : serial) serial_value = (serial_value << 7) ^ b;
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial_value & 0x7FFFFFFF);
  // Valid from a day before now until a year after.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 24 * 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Camera simulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, and the extension context below names the certificate as both, making
  // it self-signed.
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x.get(), x.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name,
                                            "IP:127.0.0.1,IP:::1,DNS:localhost");
  if (!san) return nullptr;
  X509_add_ext(x.get(), san, -1);
  X509_EXTENSION_free(san);
  if (X509_sign(x.get(), key, EVP_sha256()) <= 0) return nullptr;
  return x;
}

const Identity* identity(std::string* error) {
  static std::mutex mu;
  // Never freed: OpenSSL's own clean-up at exit may run before a static destructor would.
  static Identity& id = *new Identity;
  std::lock_guard lock(mu);
  // Only a finished identity has a certificate, so a call after a failure starts again from key
  // generation.
  if (id.cert) return &id;
  id.key.reset(EVP_RSA_gen(2048));
  if (!id.key) {
    if (error) *error = "RSA key generation failed";
    return nullptr;
  }
  auto cert = make_certificate(id.key.get());
  if (!cert) {
    if (error) *error = "certificate creation failed";
    return nullptr;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || PEM_write_bio_X509(bio, cert.get()) != 1) {
    BIO_free(bio);
    if (error) *error = "certificate encoding failed";
    return nullptr;
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  id.pem.assign(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  id.cert = std::move(cert);
  return &id;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::create(std::string* error) {
  const Identity* id = identity(error);
  if (!id) return nullptr;
  // The constructor is private, so the shared pointer is built with new rather than make_shared.
  std::shared_ptr<TlsContext> tls(new TlsContext());
  tls->ctx_ = SSL_CTX_new(TLS_server_method());
  if (!tls->ctx_ || SSL_CTX_set_min_proto_version(tls->ctx_, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(tls->ctx_, id->cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls->ctx_, id->key.get()) != 1) {
    if (error) *error = "TLS context setup failed";
    // Returning drops tls, and its destructor frees the partly set-up context.
    return nullptr;
  }
  // On a blocking socket, SSL_read retries internally after non-application records instead of
  // failing with a want-read error.
  SSL_CTX_set_mode(tls->ctx_, SSL_MODE_AUTO_RETRY);
  tls->pem_ = id->pem;
  return tls;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Transport::~Transport() { SSL_free(ssl_); }

bool Transport::accept_tls(SSL_CTX* ctx) {
  ssl_ = SSL_new(ctx);
  // SSL_free in the destructor releases the session but not the socket, which stays with its
  // owner.
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  bool ok = SSL_accept(ssl_) == 1;
  // OpenSSL's error queue is per thread; clearing it keeps a failed handshake's errors out of
  // later TLS calls on this thread.
  ERR_clear_error();
  return ok;
}

long Transport::read(char* buf, std::size_t n) {
  if (ssl_) {
    // SSL_read takes an int length, so a huge request is capped at 1 GiB per call.
    int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return r;
    int e = SSL_get_error(ssl_, r);
    ERR_clear_error();
    // A clean close_notify, or an EOF with no errno, counts as the peer closing rather than as an
    // error.
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) return 0;
    return -1;
  }
  for (;;) {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

// A poll on the socket cannot see bytes already decrypted and held inside the TLS session.
bool Transport::buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }

bool Transport::write_all(std::string_view data) {
  while (!data.empty()) {
    if (ssl_) {
      int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
      int r = SSL_write(ssl_, data.data(), chunk);
      if (r <= 0) {
        ERR_clear_error();
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(r));
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
      ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(r));
    }
  }
  return true;
}

bool ResponseWriter::send(std::string_view data) {
  if (fault_.kind != FaultKind::Drip) return transport_.write_all(data);
  // Defaults: one byte every 20 ms; a stop during a pause ends the send with false.
  std::size_t step = fault_.size ? fault_.size : 1;
  auto pause = std::chrono::milliseconds(fault_.interval_ms ? fault_.interval_ms : 20);
  while (!data.empty()) {
    std::size_t n = std::min(step, data.size());
    if (!transport_.write_all(data.substr(0, n))) return false;
    data.remove_prefix(n);
    if (stop_.wait_for(pause)) return false;
  }
  return true;
}

bool ResponseWriter::stall() {
  // Nothing more is sent; the connection stays open until the peer leaves or the server stops.
  for (;;) {
    // Checks for stop every 50 ms, then drains whatever the peer sent without blocking; a zero or
    // negative recv means it closed or failed.
    if (stop_.wait_for(std::chrono::milliseconds(50))) return false;
    pollfd p{transport_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      if (p.revents & (POLLHUP | POLLERR)) return false;
      char scratch[4096];
      if (::recv(transport_.fd(), scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return false;
    }
  }
}

bool ResponseWriter::write(std::string_view data) {
  const std::size_t after = fault_.after;
  switch (fault_.kind) {
    case FaultKind::Cut:
    case FaultKind::Stall: {
      // For after=100, sent_=80 and 50 bytes of data, room is 20: those 20 go out, sent_ becomes
      // 100, and the write ends; data of 20 bytes or fewer falls through and is sent whole.
      std::size_t room = sent_ < after ? after - sent_ : 0;
      if (data.size() <= room) break;
      if (room > 0 && send(data.substr(0, room))) sent_ += room;
      if (fault_.kind == FaultKind::Stall) stall();
      return false;
    }
    case FaultKind::Garbage: {
      // Junk is injected once per writer, as soon as the fault offset lies within or before this
      // piece of data.
      if (garbage_done_ || after > sent_ + data.size()) break;
      // For after=100, sent_=80 and 50 bytes, head is 20, then the junk, then the remaining 30;
      // once sent_ has passed after, head is 0 and the junk goes first.
      std::size_t head = after - std::min(after, sent_);
      if (!send(data.substr(0, head))) return false;
      sent_ += head;
      std::string junk(fault_.size ? fault_.size : 4096, '\0');
      for (char& c : junk) {
        // A xorshift step; rng_ starts from the same seed in every writer, so each writer produces
        // the same junk bytes.
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 17;
        rng_ ^= rng_ << 5;
        c = static_cast<char>(rng_ & 0xFF);
      }
      garbage_done_ = true;
      if (!send(junk)) return false;
      data.remove_prefix(head);
      break;
    }
    default:
      break;
  }
  if (!send(data)) return false;
  // sent_ counts response bytes only, never the injected junk.
  sent_ += data.size();
  return true;
}

}  // namespace cam::sim

#include "camlink/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "camlink/socket.h"
#include "camlink/trust.h"
#include "platform/settings/settings.h"
#include "platform/trace/trace.h"

namespace cam::camlink {
namespace {

constexpr std::size_t kHandshakeBuffer = 65536;
constexpr std::size_t kRecordHeader = 5;

// Every line of the channel goes to the file log, which no path opens: nothing is written
// unless a file was opened on purpose.
#define TLS_LOG(...) cam::trace::FileLog::global().write(__VA_ARGS__)

unsigned long lastSslError() {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return e;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Whether the certificate may be offered: its issuer is one the server accepts (any, when the
// server names none) and its extended key usage, if it has one, allows client authentication.
bool certificateFits(SSL* ssl, X509* certificate) {
  if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) &&
      !(X509_get_extended_key_usage(certificate) & XKU_SSL_CLIENT))
    return false;
  const STACK_OF(X509_NAME)* issuers = SSL_get0_peer_CA_list(ssl);
  if (issuers == nullptr || sk_X509_NAME_num(issuers) == 0) return true;
  X509_NAME* issuer = X509_get_issuer_name(certificate);
  for (int i = 0; i < sk_X509_NAME_num(issuers); ++i)
    if (X509_NAME_cmp(sk_X509_NAME_value(issuers, i), issuer) == 0) return true;
  return false;
}

// Called during the handshake when the server asks for a client certificate.
int selectClientCertificate(SSL* ssl, X509** certificateOut, EVP_PKEY** keyOut) {
  const std::string path = clientCertificatePath();
  std::unique_ptr<std::FILE, FileCloser> file(path.empty() ? nullptr
                                                           : std::fopen(path.c_str(), "r"));
  X509* certificate = file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = nullptr;
  if (certificate != nullptr) {
    std::rewind(file.get());
    key = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
  }
  if (certificate != nullptr && key != nullptr && X509_check_private_key(certificate, key) == 1 &&
      certificateFits(ssl, certificate)) {
    TLS_LOG("\ncertificate chain found\n");
    TLS_LOG("\nnew schannel credential created\n");
    *certificateOut = certificate;
    *keyOut = key;
    ERR_clear_error();
    return 1;
  }
  TLS_LOG("Error 0x%x finding cert chain\n", static_cast<unsigned>(lastSslError()));
  X509_free(certificate);
  EVP_PKEY_free(key);
  return 0;
}

}  // namespace

std::string clientCertificatePath() {
  return (cam::settings::default_root() / "client.pem").string();
}

struct TlsChannel::State {
  SSL_CTX* context = nullptr;
  SSL* session = nullptr;
  BIO* in = nullptr;   // owned by session once attached
  BIO* out = nullptr;

  ~State() { reset(); }
  void endSession() {
    SSL_free(session);  // frees both BIOs
    session = nullptr;
    in = out = nullptr;
  }
  void reset() {
    endSession();
    SSL_CTX_free(context);
    context = nullptr;
  }
};

TlsChannel::TlsChannel(const TlsVariant& variant)
    : variant_(variant),
      state_(std::make_unique<State>()),
      plain_(variant.plaintextBuffer),
      record_(kMaxTlsRecord) {}

TlsChannel::~TlsChannel() { shutdown(); }

int TlsChannel::open() {
  if (state_->context != nullptr) return 0;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    TLS_LOG("**** Error 0x%x returned by AcquireCredentialsHandle\n",
            static_cast<unsigned>(lastSslError()));
    SSL_CTX_free(context);
    return -1;
  }
  // Cameras carry self-signed certificates: the handshake goes on whatever the verdict of the
  // system's store, and a certificate it does not vouch for is trusted on first use afterwards.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_default_verify_paths(context);
  SSL_CTX_set_client_cert_cb(context, selectClientCertificate);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  state_->context = context;
  active_ = true;
  return 0;
}

void TlsChannel::shutdown() {
  if (variant_.logShutdown) TLS_LOG("SSL_Close() by webClient\n");
  state_->reset();
  active_ = false;
  fd_ = -1;
  plainCount_ = 0;
  carry_.clear();
  carryStart_ = 0;
  recordHave_ = recordLength_ = 0;
}

// Receives up to want bytes: first what the handshake left over, then from the socket.
// While handshaking, a socket that has nothing yet is waited for.
int TlsChannel::receive(char* into, std::size_t want, bool handshaking) {
  if (carryStart_ < carry_.size()) {
    std::size_t n = std::min(want, carry_.size() - carryStart_);
    std::memcpy(into, carry_.data() + carryStart_, n);
    carryStart_ += n;
    if (carryStart_ == carry_.size()) {
      carry_.clear();
      carryStart_ = 0;
    }
    return static_cast<int>(n);
  }
  for (;;) {
    // Never blocks in the receive itself: a blocking socket waits in poll, with a limit.
    ssize_t n = ::recv(fd_, into, want, MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (!isWouldBlock(errno)) return kTlsReceiveError;
    if (!handshaking && isNonBlocking(fd_)) return kTlsWouldBlock;
    const int w = waitForInput(fd_, readWaitLimit(fd_, readTimeoutMs_));
    if (w == 0) return kTlsTimeout;
    if (w < 0) return kTlsReceiveError;
  }
}

// Sends everything the TLS engine has written; a full socket is retried every millisecond.
int TlsChannel::flushOutput() {
  char chunk[16384];
  int sent = 0;
  while (BIO_ctrl_pending(state_->out) > 0) {
    int n = BIO_read(state_->out, chunk, sizeof chunk);
    if (n <= 0) break;
    for (int off = 0; off < n;) {
      ssize_t k = ::send(fd_, chunk + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
      if (k > 0) {
        off += static_cast<int>(k);
      } else if (k < 0 && errno == EINTR) {
      } else if (k < 0 && isWouldBlock(errno)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        return -(k < 0 ? errno : EPIPE);
      }
    }
    sent += n;
  }
  return sent;
}

namespace {

// Handshake failures a user can act on, in words. A camera that speaks only TLS 1.0 or 1.1
// is refused on purpose; saying so beats a bare error number.
std::string handshakeFailure(unsigned long error, bool* versionRefused) {
  const int reason = ERR_GET_REASON(error);
  *versionRefused = reason == SSL_R_UNSUPPORTED_PROTOCOL ||
                    reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
                    reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_WRONG_SSL_VERSION ||
                    reason == SSL_R_VERSION_TOO_LOW;
  if (*versionRefused)
    return "the camera offers only TLS 1.1 or older; TLS 1.2 or later is required";
  const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return std::string("TLS handshake failed") + (text ? std::string(": ") + text : std::string());
}

}  // namespace

int TlsChannel::waitReadable(int timeoutMs) {
  if (plainCount_ > 0 || carryStart_ < carry_.size() ||
      (state_->session != nullptr && SSL_pending(state_->session) > 0))
    return 1;
  if (fd_ < 0) return -1;
  return waitForInput(fd_, timeoutMs);
}

int TlsChannel::handshake(int fd, std::string_view host, int port) {
  failure_.clear();
  versionRefused_ = false;
  certificateRefused_ = false;
  if (state_->context == nullptr) return kTlsNotOpen;
  state_->endSession();
  fd_ = fd;
  plainCount_ = 0;
  carry_.clear();
  carryStart_ = 0;
  recordHave_ = recordLength_ = 0;

  SSL* session = SSL_new(state_->context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (session == nullptr || in == nullptr || out == nullptr) {
    TLS_LOG("**** Out of memory (1)\n");
    SSL_free(session);
    BIO_free(in);
    BIO_free(out);
    return kTlsHandshakeError;
  }
  SSL_set_bio(session, in, out);
  SSL_set_connect_state(session);
  state_->session = session;
  state_->in = in;
  state_->out = out;
  const std::string name = resolverHost(host);
  if (!name.empty() && !isIpLiteral(name)) SSL_set_tlsext_host_name(session, name.c_str());
  // The store's verdict covers the name too: a valid certificate for another host is no proof.
  if (isIpLiteral(name))
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), name.c_str());
  else
    SSL_set1_host(session, name.c_str());

  std::vector<char> input(kHandshakeBuffer);
  for (;;) {
    int rc = SSL_do_handshake(session);
    int pending = static_cast<int>(BIO_ctrl_pending(out));
    int sent = flushOutput();
    if (sent < 0) {
      TLS_LOG("**** Error %d sending data to server (2)\n", -sent);
      failure_ = "the camera closed the connection during the TLS handshake";
      state_->endSession();
      return kTlsHandshakeError;
    }
    if (pending > 0) TLS_LOG("%d bytes of handshake data sent\n", sent);
    if (rc == 1) break;
    int error = SSL_get_error(session, rc);
    if (error != SSL_ERROR_WANT_READ) {
      const unsigned long e = ERR_peek_last_error();
      failure_ = handshakeFailure(e, &versionRefused_);
      TLS_LOG("**** Error 0x%x returned by InitializeSecurityContext (2)\n",
              static_cast<unsigned>(lastSslError()));
      trace::tracef("camlink: TLS handshake with %.*s refused: %s\n",
                    static_cast<int>(host.size()), host.data(), failure_.c_str());
      state_->endSession();
      return kTlsHandshakeError;
    }
    int n = receive(input.data(), input.size(), true);
    if (n == 0) {
      TLS_LOG("**** Server unexpectedly disconnected\n");
      failure_ = "the camera closed the connection during the TLS handshake";
      state_->endSession();
      return kTlsHandshakeError;
    }
    if (n < 0) {
      TLS_LOG("**** Error %d reading data from server\n", errno);
      failure_ = n == kTlsTimeout ? "the camera did not answer the TLS handshake in time"
                                  : "the TLS handshake could not be read";
      trace::tracef("camlink: TLS handshake with %.*s failed: %s\n",
                    static_cast<int>(host.size()), host.data(), failure_.c_str());
      state_->endSession();
      return kTlsHandshakeError;
    }
    TLS_LOG("%d bytes of handshake data received\n", n);
    BIO_write(in, input.data(), n);
  }
  TLS_LOG("Handshake was successful\n");
  if (SSL_get_verify_result(session) != X509_V_OK) {
    // No request has gone out yet: a refused certificate never sees credentials.
    X509* certificate = SSL_get0_peer_certificate(session);
    unsigned char* der = nullptr;
    const int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
    TrustVerdict verdict;
    if (length > 0)
      verdict = trustCertificate(host, port, std::string_view(reinterpret_cast<char*>(der), length));
    OPENSSL_free(der);
    if (length <= 0 || !verdict.accepted()) {
      certificateRefused_ = true;
      failure_ = length > 0 ? changedCertificateText(host, port, verdict)
                            : "the camera sent no certificate";
      trace::tracef("camlink: TLS handshake with %.*s refused: %s\n", static_cast<int>(host.size()),
                    host.data(), failure_.c_str());
      state_->endSession();
      return kTlsHandshakeError;
    }
  }
  // Records that came with the last handshake bytes are application data: keep them.
  if (std::size_t extra = BIO_ctrl_pending(in); extra > 0) {
    carry_.resize(extra);
    BIO_read(in, carry_.data(), static_cast<int>(extra));
    TLS_LOG("%d bytes of app data was bundled with handshake data\n", static_cast<int>(extra));
  }
  return 0;
}

int TlsChannel::handOut(void* buffer, int size) {
  int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), plainCount_));
  std::memcpy(buffer, plain_.data(), static_cast<std::size_t>(n));
  std::memmove(plain_.data(), plain_.data() + n, plainCount_ - static_cast<std::size_t>(n));
  plainCount_ -= static_cast<std::size_t>(n);
  return n;
}

int TlsChannel::read(void* buffer, int size) {
  SSL* session = state_->session;
  if (session == nullptr) return kTlsReceiveError;
  if (size <= 0) return 0;
  if (plainCount_ > 0) return handOut(buffer, size);
  // Decrypted bytes of the last record that did not fit the carry-over buffer.
  if (SSL_pending(session) > 0) {
    int n = SSL_read(session, plain_.data(), static_cast<int>(plain_.size()));
    if (n > 0) {
      plainCount_ = static_cast<std::size_t>(n);
      return handOut(buffer, size);
    }
  }
  for (;;) {
    // The 5-byte header, possibly in pieces, then the body up to the header's length.
    while (recordLength_ == 0 && recordHave_ < kRecordHeader) {
      int n = receive(record_.data() + recordHave_, kRecordHeader - recordHave_, false);
      if (n <= 0) return n;
      recordHave_ += static_cast<std::size_t>(n);
      if (recordHave_ == kRecordHeader) {
        recordLength_ = static_cast<unsigned char>(record_[3]) << 8 |
                        static_cast<unsigned char>(record_[4]);
        if (kRecordHeader + recordLength_ > record_.size()) {
          TLS_LOG("  SSL_Recv error(0x%x:size = %d)\n", 0u, static_cast<int>(recordLength_));
          recordHave_ = recordLength_ = 0;
          return kTlsDecryptError;
        }
        if (recordLength_ == 0) break;
      }
    }
    const std::size_t total = kRecordHeader + recordLength_;
    while (recordHave_ < total) {
      int n = receive(record_.data() + recordHave_, total - recordHave_, false);
      if (n == 0) return 0;
      if (n < 0) {
        TLS_LOG("  recv() error = %d(size:%d)\n", errno, static_cast<int>(total - recordHave_));
        return n;
      }
      recordHave_ += static_cast<std::size_t>(n);
    }
    BIO_write(state_->in, record_.data(), static_cast<int>(total));
    recordHave_ = recordLength_ = 0;

    int n = SSL_read(session, plain_.data(), static_cast<int>(plain_.size()));
    int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(session, n);
    // Answers the record may call for (renegotiation, key update) go out now.
    if (int sent = flushOutput(); sent < 0) return kTlsReceiveError;
    if (n > 0) {
      plainCount_ = static_cast<std::size_t>(n);
      return handOut(buffer, size);
    }
    if (error == SSL_ERROR_WANT_READ) continue;  // a record without application data
    if (error == SSL_ERROR_ZERO_RETURN) return 0;  // the server ended the secure session
    TLS_LOG("  SSL_Recv error(0x%x:size = %d)\n", static_cast<unsigned>(lastSslError()),
            static_cast<int>(total));
    return kTlsDecryptError;
  }
}

int TlsChannel::write(const void* data, int length) {
  SSL* session = state_->session;
  if (session == nullptr) return kTlsSendError;
  if (length <= 0) return 0;
  int n = SSL_write(session, data, length);
  if (n != length) {
    TLS_LOG("**** Error 0x%x returned by EncryptMessage\n",
            static_cast<unsigned>(lastSslError()));
    return kTlsEncryptError;
  }
  int sent = flushOutput();
  if (sent < 0) return kTlsSendError;
  TLS_LOG("%d bytes of application data sent\n", sent);
  return length;
}

}  // namespace cam::camlink

// The TLS channel: a client-only secure channel over the camera socket (plain or
// non-blocking), record by record, with a carry-over buffer for decrypted bytes the reader
// has not taken yet. A server certificate that does not verify against the system's store
// (cameras carry self-signed ones) is trusted on first use per host and port (trust.h); a
// client certificate is offered from the user's PEM file when the server asks. TLS 1.2 or later.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camlink/channel.h"
#include "camlink/errors.h"

namespace cam::camlink {

// Buffer sizes of the controls: Viewlink keeps up to 32,768 decrypted bytes, Earlink and
// Flowlink 8,000; Flowlink also logs its shutdown.
struct TlsVariant {
  std::size_t plaintextBuffer;
  bool logShutdown;
};
inline constexpr TlsVariant kViewlinkTls{32768, false};
inline constexpr TlsVariant kEarlinkTls{8000, false};
inline constexpr TlsVariant kFlowlinkTls{8000, true};

// Largest record a peer may send: 5-byte header and up to 2^14 + 2,048 bytes of body.
inline constexpr std::size_t kMaxTlsRecord = 5 + 16384 + 2048;

// The user's client certificate and key (one PEM file): "client.pem" in the settings folder.
std::string clientCertificatePath();

class TlsChannel : public ByteChannel {
 public:
  explicit TlsChannel(const TlsVariant& variant = kViewlinkTls);
  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Acquires the client credentials and marks the channel active. 0, or -1.
  int open();
  // Runs the handshake over the socket (blocking or non-blocking) for the camera's host name (an
  // IPv6 literal may keep its brackets) and port. 0, or kTlsHandshakeError (or kTlsNotOpen);
  // failureReason() then says why. A server that stays silent for the read timeout fails it, and
  // so does one whose unverified certificate is not the one remembered for host and port.
  int handshake(int fd, std::string_view host, int port);
  // Bytes delivered (>= 1), 0 when the connection closed (also when the server ended the
  // secure session), kTlsWouldBlock, kTlsReceiveError, kTlsDecryptError, or kTlsTimeout when
  // a blocking socket brought nothing for the read timeout.
  int read(void* buffer, int size) override;
  int waitReadable(int timeoutMs) override;
  void setReadTimeout(int milliseconds) { readTimeoutMs_ = milliseconds; }
  // Why the last handshake failed, in words for the trace and the user; empty after success.
  const std::string& failureReason() const { return failure_; }
  // The last handshake failed because the server offers no protocol version we accept.
  bool versionRefused() const { return versionRefused_; }
  // The last handshake failed because the camera's certificate changed.
  bool certificateRefused() const { return certificateRefused_; }
  // The length written, or kTlsEncryptError / kTlsSendError.
  int write(const void* data, int length) override;
  // Frees the session and the credentials; sends no closing alert. The channel may be
  // opened again afterwards.
  void shutdown();

  bool active() const { return active_; }
  // Decrypted bytes waiting for the reader.
  std::size_t bufferedPlaintext() const { return plainCount_; }

 private:
  struct State;
  int receive(char* into, std::size_t want, bool handshaking);
  int flushOutput();
  int handOut(void* buffer, int size);

  TlsVariant variant_;
  std::unique_ptr<State> state_;
  int fd_ = -1;
  bool active_ = false;
  int readTimeoutMs_ = kReadTimeoutMs;
  std::string failure_;
  bool versionRefused_ = false;
  bool certificateRefused_ = false;

  std::vector<char> plain_;       // decrypted bytes not yet handed out
  std::size_t plainCount_ = 0;
  std::vector<char> carry_;       // received bytes not yet framed (bundled with the handshake)
  std::size_t carryStart_ = 0;
  std::vector<char> record_;      // one incoming record: header and body
  std::size_t recordHave_ = 0;
  std::size_t recordLength_ = 0;  // body length, once the header is complete
};

}  // namespace cam::camlink

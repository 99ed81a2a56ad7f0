// Session error bits (shown to the user as " Error Code(%lx / %d)") and the platform error
// numbers the camera link branches on. Error numbers stay numbers: errno values for sockets,
// resolver (EAI_*) codes for name lookups.
#pragma once

#include <cerrno>
#include <cstdint>

namespace cam::camlink {

namespace errbit {
inline constexpr std::uint32_t kNoBasePrefix = 0x1;         // base prefix empty at probe time
inline constexpr std::uint32_t kHttpSession = 0x2;          // HTTP client session not opened
inline constexpr std::uint32_t kHttpRequest = 0x4;          // connection or request handle
inline constexpr std::uint32_t kProbeSend = 0x8;            // probe send failed
inline constexpr std::uint32_t kProbeStatus = 0x10;         // probe status unreadable
inline constexpr std::uint32_t kAuthDialog = 0x20;          // dialog ended without retry
inline constexpr std::uint32_t kProxyAuth = 0x40;           // probe answered 407
inline constexpr std::uint32_t kSocketInfo = 0x80;          // probe socket diagnostics
inline constexpr std::uint32_t kProxyPeer = 0x100;          // proxy peer address unreadable
inline constexpr std::uint32_t kUserReadBack = 0x200;       // user name not read back
inline constexpr std::uint32_t kConnectStored = 0x800;      // connect to stored address failed
inline constexpr std::uint32_t kResolve = 0x1000;           // name resolution failed
inline constexpr std::uint32_t kConnectResolved = 0x2000;   // no resolved address connected
inline constexpr std::uint32_t kRequest = 0x4000;           // request not answered 200 / not sent
inline constexpr std::uint32_t kProbeNot200 = 0x8000;       // probe status other than 200
inline constexpr std::uint32_t kNonBlocking = 0x10000;      // socket not made non-blocking
inline constexpr std::uint32_t kTlsCredentials = 0x20000;   // TLS credentials not acquired
inline constexpr std::uint32_t kTlsHandshake = 0x40000;     // TLS handshake failed
inline constexpr std::uint32_t kStreamLost = 0x80000;       // stream cut or failed after it started
}  // namespace errbit

// Error bits with the platform error number that goes with them.
struct LinkError {
  std::uint32_t bits = 0;
  std::int32_t code = 0;
  void set(std::uint32_t bit, std::int32_t errorCode) {
    bits |= bit;
    code = errorCode;
  }
};

// A receive or send on a non-blocking socket that has nothing to do yet.
inline constexpr int kErrorWouldBlock = EWOULDBLOCK;
inline bool isWouldBlock(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

// Results of the TLS channel's read and write besides byte counts.
inline constexpr int kTlsWouldBlock = -102;     // no data yet on a non-blocking socket
inline constexpr int kTlsReceiveError = -103;   // receive failed
inline constexpr int kTlsDecryptError = -104;   // record could not be decrypted
inline constexpr int kTlsSendError = -105;      // send failed (internal error)
inline constexpr int kTlsEncryptError = -106;   // record could not be encrypted
inline constexpr int kTlsHandshakeError = -107; // handshake failed
inline constexpr int kTlsNotOpen = -108;        // channel not opened
inline constexpr int kTlsTimeout = -109;        // a blocking read waited its whole time-out

}  // namespace cam::camlink

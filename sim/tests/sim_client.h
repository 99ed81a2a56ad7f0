// A small blocking loopback client for the simulator's tests: plain or TLS (OpenSSL), raw bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace cam::sim::test {

class Client {
 public:
  // Connects to 127.0.0.1 (or ::1) at port; ok() tells whether it worked.
  explicit Client(std::uint16_t port, bool ipv6 = false);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return fd_ >= 0; }
  // TLS handshake; when ca_pem is given the server certificate must verify against it.
  bool start_tls(const std::string& ca_pem = {});
  bool send(std::string_view bytes);
  // Reads until the peer closes, max bytes are held, or nothing came for `quiet`.
  std::string read_all(std::size_t max = 64 << 20,
                       std::chrono::milliseconds quiet = std::chrono::seconds(20));
  // Reads until `text` occurs `times` times in the bytes read so far (or close / quiet / max).
  std::string read_until(std::string_view text, int times = 1, std::size_t max = 64 << 20,
                         std::chrono::milliseconds quiet = std::chrono::seconds(20));
  // Reads exactly n bytes more (fewer at close).
  std::string read_exactly(std::size_t n);
  // True when the peer closed and nothing more is to be read within `wait`.
  bool closed(std::chrono::milliseconds wait = std::chrono::seconds(20));

  std::string buffer;  // bytes read so far

 private:
  long read_some(std::chrono::milliseconds quiet);
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// One request, the whole answer (the connection is closed by the server or after `quiet`).
std::string fetch(std::uint16_t port, std::string_view request,
                  std::chrono::milliseconds quiet = std::chrono::seconds(20));

// Splits a server-push body (after the response head) at the "--myboundary" markers; the last,
// possibly incomplete piece is dropped.
std::vector<std::string> split_parts(std::string_view body);

struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
};
Decoded decode_jpeg(std::string_view jpeg);

// The comment segment at the first FF FE of a JPEG: the whole segment from FF on (empty if none).
std::string first_comment(std::string_view jpeg);

}  // namespace cam::sim::test

/*
 * A blocking test client that connects over loopback TCP and can layer OpenSSL TLS on the same
 * socket, plus helpers that split multipart pushes and inspect JPEGs. The constructor connects,
 * start_tls wraps the descriptor, and from then on send and the reads use SSL calls instead of raw
 * socket calls, chosen by whether ssl_ is set. Every read goes through read_some, which appends to
 * the public buffer, so callers can scan and erase it between calls; read_all, read_until,
 * read_exactly and closed differ only in when they stop looping. decode_jpeg drives libjpeg with a
 * longjmp error handler, so bad data returns false instead of ending the process.
 */
#include "sim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace cam::sim::test {

// fd_ is set only after connect succeeds, so a failed socket or connect leaves ok() false.
Client::Client(std::uint16_t port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

// SSL_free and SSL_CTX_free accept null, so a plain client frees nothing here; the SSL goes before
// the context it was made from.
Client::~Client() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

// Call this after a successful connect and before any send or read, because those switch to SSL
// calls once ssl_ is set. With an empty ca_pem nothing is verified and any server certificate is
// accepted.
bool Client::start_tls(const std::string& ca_pem) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return false;
  if (!ca_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!ca) return false;
    // The store takes its own reference, so freeing ca right after leaves the certificate in
    // place.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  // The hostname check is made only when verifying, so the server certificate must name 127.0.0.1.
  if (!ca_pem.empty()) SSL_set1_host(ssl_, "127.0.0.1");
  bool ok = SSL_connect(ssl_) == 1;
  // Emptying the thread's OpenSSL error queue keeps a failed handshake from showing up in later
  // SSL calls.
  ERR_clear_error();
  return ok;
}

// The loop is needed because both SSL_write and send may take fewer bytes than offered. With
// MSG_NOSIGNAL, a write to a closed peer returns false instead of raising SIGPIPE.
bool Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                  : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns -1 when nothing arrived within quiet, 0 at close or on a read error, and otherwise the
// number of bytes appended.
long Client::read_some(std::chrono::milliseconds quiet) {
  // TLS may already hold decrypted bytes taken off the socket; poll would then see nothing and
  // wait out the whole quiet period.
  if (!(ssl_ && SSL_pending(ssl_) > 0)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return -1;
  }
  char chunk[65536];
  long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
  ERR_clear_error();
  // A read error is folded into 0, so callers treat it the same as a close.
  return n < 0 ? 0 : n;
}

// Stops at close, at quiet or once the buffer reaches max; it can overshoot max by up to one 64
// KiB chunk and returns the whole buffer, earlier bytes included.
std::string Client::read_all(std::size_t max, std::chrono::milliseconds quiet) {
  while (buffer.size() < max && read_some(quiet) > 0) {
  }
  return buffer;
}

std::string Client::read_until(std::string_view text, int times, std::size_t max,
                               std::chrono::milliseconds quiet) {
  // Counts non-overlapping matches over the whole buffer, including bytes read before this call:
  // for "ab" in "ababab" the count is 3.
  auto count = [&] {
    int n = 0;
    for (std::size_t at = buffer.find(text); at != std::string::npos;
         at = buffer.find(text, at + text.size()))
      ++n;
    return n;
  };
  while (count() < times && buffer.size() < max && read_some(quiet) > 0) {
  }
  return buffer;
}

std::string Client::read_exactly(std::size_t n) {
  // The target is relative to what is already held, but reads come in chunks of up to 64 KiB, so
  // the buffer can pass it.
  std::size_t target = buffer.size() + n;
  while (buffer.size() < target && read_some(std::chrono::seconds(20)) > 0) {
  }
  return buffer;
}

bool Client::closed(std::chrono::milliseconds wait) {
  std::size_t before = buffer.size();
  // A timeout gives -1 and arriving bytes grow the buffer; both make this false.
  return read_some(wait) == 0 && buffer.size() == before;
}

// Opens a fresh connection for each call and returns empty when connect or send fails.
std::string fetch(std::uint16_t port, std::string_view request, std::chrono::milliseconds quiet) {
  Client c(port);
  if (!c.ok() || !c.send(request)) return {};
  return c.read_all(64 << 20, quiet);
}

// Text before the first marker is dropped. For "H--myboundaryA--myboundaryB" the result is just
// "--myboundaryA".
std::vector<std::string> split_parts(std::string_view body) {
  std::vector<std::string> parts;
  const std::string_view marker = "--myboundary";
  std::size_t at = body.find(marker);
  while (at != std::string_view::npos) {
    std::size_t next = body.find(marker, at + marker.size());
    if (next == std::string_view::npos) break;
    parts.emplace_back(body.substr(at, next - at));
    at = next;
  }
  return parts;
}

namespace {
// pub must come first, so that the jpeg_error_mgr pointer libjpeg holds can be cast back to
// ErrorJump in error_exit.
struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
void error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
void quiet_message(j_common_ptr) {}

bool decompress(jpeg_decompress_struct* cinfo, ErrorJump* err, const unsigned char* data,
                unsigned long size, int* width, int* height) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = error_exit;
  err->pub.output_message = quiet_message;
  // The jump target is set before create, so a fatal error from any later libjpeg call lands here
  // and the struct is destroyed.
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  jpeg_start_decompress(cinfo);
  *width = static_cast<int>(cinfo->output_width);
  *height = static_cast<int>(cinfo->output_height);
  // A one-row scratch buffer from the image pool, released by destroy; each scanline is decoded
  // and thrown away, so the whole image gets checked.
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * cinfo->output_components, 1);
  while (cinfo->output_scanline < cinfo->output_height) jpeg_read_scanlines(cinfo, row, 1);
  jpeg_finish_decompress(cinfo);
  // Recoverable warnings, such as corrupt data, count as failure even though decoding finished.
  bool clean = err->pub.num_warnings == 0;
  jpeg_destroy_decompress(cinfo);
  return clean;
}
}  // namespace

Decoded decode_jpeg(std::string_view jpeg) {
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  Decoded d;
  // width and height may already be filled in when ok is false, if the error came after
  // start_decompress.
  d.ok = decompress(&cinfo, &err, reinterpret_cast<const unsigned char*>(jpeg.data()),
                    jpeg.size(), &d.width, &d.height);
  return d;
}

std::string first_comment(std::string_view jpeg) {
  // Matches the first FF FE pair anywhere in the data. The big-endian length after it counts its
  // own two bytes: FF FE 00 05 'a' 'b' 'c' gives 5 + 2 = 7 bytes, clipped at the end of the data.
  std::size_t at = jpeg.find("\xFF\xFE");
  if (at == std::string_view::npos || at + 4 > jpeg.size()) return {};
  std::size_t len = (static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                    static_cast<unsigned char>(jpeg[at + 3]);
  return std::string(jpeg.substr(at, std::min(jpeg.size() - at, len + 2)));
}

}  // namespace cam::sim::test

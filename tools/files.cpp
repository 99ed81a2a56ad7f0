/*
 * Implements the bounded whole-file reader and the temporary-file writer. ReadWholeFile checks the
 * size with fstat before reading and again on each chunk, so a file that grows while it is read
 * cannot pass the bound. AtomicFile is used as Open, then any number of Write calls, then Commit.
 * Its destructor closes the descriptor and unlinks the temporary file whenever Commit did not
 * succeed.
 */
#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cam::tools {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string SystemError(const char* what, const std::string& path) {
  return std::string("cannot ") + what + " " + Quoted(path) + ": " + std::strerror(errno);
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes, std::string* error) {
  // The local guard closes the descriptor on every return, the early error returns included.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    *error = SystemError("open", path);
    return false;
  }
  const std::string too_large = Quoted(path) + " is larger than " + std::to_string(max_bytes) + " bytes";
  struct stat info {};
  // A failed fstat and a file that is not regular, such as a directory or a pipe, get the same
  // message, with no errno text.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = Quoted(path) + " is not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
    *error = too_large;
    return false;
  }
  bytes->clear();
  // Reserving the stat size avoids regrowth in the usual case, but the loop still reads until read
  // returns 0.
  bytes->reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("read", path);
      return false;
    }
    if (n == 0) return true;
    if (bytes->size() + static_cast<size_t>(n) > max_bytes) {  // it grew while we read it
      *error = too_large;
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  // Without a successful Commit the temporary file is removed, so the target keeps its old
  // contents or stays absent.
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

bool AtomicFile::Open(std::string* error) {
  // The temporary file sits in the target's directory so that rename can replace the target.
  // mkstemp fills in the six X's and creates the file.
  std::string name = path_ + ".XXXXXX";
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    *error = SystemError("create a file beside", path_);
    return false;
  }
  temp_ = name;
  return true;
}

bool AtomicFile::Write(std::span<const uint8_t> bytes, std::string* error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = SystemError("write", temp_);
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool AtomicFile::Commit(std::string* error) {
  // umask can only be read by setting it, so it is set to 0 and restored at once. fchmod then
  // gives the new file the usual mode, e.g. 0644 under umask 022.
  mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd_, 0666 & ~mask) == 0;
  // close runs even when fchmod failed, and fd_ is reset so the destructor does not close the
  // descriptor again.
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (!ok || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    *error = SystemError("write", path_);
    return false;
  }
  committed_ = true;
  return true;
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  AtomicFile file(path);
  return file.Open(error) && file.Write(bytes, error) && file.Commit(error);
}

}  // namespace cam::tools

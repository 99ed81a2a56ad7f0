// Whole-file reading with a size bound, and writing that leaves the old file (or no file) in
// place unless everything was written: the bytes go to a temporary file beside the target,
// which is renamed over it at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cam::tools {

// Reads a regular file of at most max_bytes. On failure: false, and *error names the path and the
// reason.
bool ReadWholeFile(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes, std::string* error);

class AtomicFile {
 public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool Open(std::string* error);
  bool Write(std::span<const uint8_t> bytes, std::string* error);
  // Closes the temporary file and renames it to the path (mode 0666 less the umask).
  bool Commit(std::string* error);

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Open, Write, Commit.
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

}  // namespace cam::tools

// The temporary file that the slices write into, each at its own offset. Writes go straight to
// the file with positioned writes, so there is no stream buffer to flush after each write.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"

namespace kavro {

// Makes the missing parent folders, then creates or resizes the file to exactly `size` bytes
// (sparse where the file system allows). False on failure; platform::LastError() tells why.
bool CreateFileAtSize(const std::string& path, int64_t size);

class TargetFile {
 public:
  explicit TargetFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  std::recursive_mutex& lock() { return lock_; }

  // Opens for reading and writing an existing file ("rb+").
  bool Open();
  bool IsOpen();
  // Writes `count` bytes at `offset`; the number of bytes written (0 when nothing could be).
  int64_t Write(int64_t offset, const char* bytes, int64_t count);
  // Reads up to `size` bytes at `offset` through the open file; nothing on failure.
  std::optional<size_t> ReadAt(int64_t offset, char* buffer, size_t size);
  // The file's size, through the open file or the path; -1 when it cannot be measured.
  int64_t Size();
  void Close();
  // Closes the file and moves it to `target`, replacing what is there.
  bool RenameTo(const std::string& target);

 private:
  std::string path_;
  std::recursive_mutex lock_;
  platform::File file_;
};

}  // namespace kavro

// File and folder operations on Windows paths of the current machine. Failures set LastError()
// to a Windows error number and are reported by the result; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;

bool PathExists(std::string_view path);
bool IsDirectory(std::string_view path);
// GetFileAttributesW: nothing when the path does not exist.
std::optional<uint32_t> GetFileAttributes(std::string_view path);
bool SetReadOnly(std::string_view path, bool read_only);

// Creates the folder and its missing parents; true when the folder exists afterwards.
bool CreateDirectories(std::string_view path);
// Deletes a file; a read-only file is refused with access denied, as on Windows.
bool DeleteFile(std::string_view path);
// Removes a file or a folder with everything in it; true when nothing is left.
bool RemoveTree(std::string_view path);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED.
bool MoveFileReplace(std::string_view from, std::string_view to);
bool CopyFile(std::string_view from, std::string_view to, bool overwrite);

std::optional<uint64_t> FileSize(std::string_view path);
// Creation time as a FILETIME value (100-nanosecond intervals since 1601-01-01 UTC).
std::optional<uint64_t> CreationTime(std::string_view path);
// GetDiskFreeSpaceExW's bytes available to the caller, for the drive that holds the path.
std::optional<uint64_t> FreeBytesAvailable(std::string_view path);

struct FolderEntry {
  std::string name;
  bool is_directory = false;
  uint64_t size = 0;
  // A symbolic link or junction (a reparse point); is_directory and size describe its target.
  bool is_link = false;
};
// The folder's entries without "." and "..", sorted by name; nothing when it is not a folder.
std::optional<std::vector<FolderEntry>> ListFolder(std::string_view path);

std::optional<std::string> ReadWholeFile(std::string_view path);
bool WriteWholeFile(std::string_view path, std::string_view data);

// A file handle as CreateFileW gives it, closed by its destructor.
class File {
 public:
  // kAppend writes every Write at the end of the file as it is at that moment (FILE_APPEND_DATA),
  // so several processes appending to one file never overwrite each other's data.
  enum class Access { kRead, kWrite, kReadWrite, kAppend };
  enum class Disposition {
    kCreateNew,
    kCreateAlways,
    kOpenExisting,
    kOpenAlways,
    kTruncateExisting
  };

  static File Open(std::string_view path, Access access, Disposition disposition);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  uint32_t error() const { return error_; }  // why Open failed

  // Reads at the current position; 0 at the end of the file.
  std::optional<size_t> Read(void* buffer, size_t size);
  bool Write(const void* data, size_t size);
  std::optional<size_t> ReadAt(uint64_t offset, void* buffer, size_t size);
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  bool Seek(uint64_t offset);
  std::optional<uint64_t> Size() const;
  // Sets the end of file, growing or shrinking.
  bool SetSize(uint64_t size);
  bool Flush();
  void Close();

 private:
  int fd_ = -1;
  uint32_t error_ = 0;
};

}  // namespace platform

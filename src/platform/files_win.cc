// Files on the Win32 file APIs. Paths go to Windows as given (made absolute by GetFullPathNameW
// inside the APIs); errors are GetLastError's own numbers.
#include "platform/files.h"

#include "platform/win32_util_win.h"

#include <algorithm>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace platform {
namespace {

using win32::Wide;

// Must receive the result directly from the API call, because the thread's error is read here.
// Temporaries such as the Wide string in the caller's expression live until this returns, so
// freeing them can't disturb the error first.
bool Result(BOOL ok) {
  SetLastError(ok ? kErrorSuccess : ::GetLastError());
  return ok != FALSE;
}

// One query yields attributes, size and times without opening the file. For a link it describes
// the link itself, which is what lets RemoveTree recognise one.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> Attributes(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  SetLastError(kErrorSuccess);
  return data;
}

// The cast must come before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and
// low 5 give 4294967301.
uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// Reverses the HandleToLong in Open; the sign extension restores the full handle value.
HANDLE Native(int fd) { return LongToHandle(fd); }

}  // namespace

bool PathExists(std::string_view path) { return GetFileAttributes(path).has_value(); }

bool IsDirectory(std::string_view path) {
  auto attributes = GetFileAttributes(path);
  return attributes && (*attributes & kFileAttributeDirectory);
}

// The bits are passed on as Windows gives them, so callers in this file can also test flags such
// as FILE_ATTRIBUTE_REPARSE_POINT.
std::optional<uint32_t> GetFileAttributes(std::string_view path) {
  auto data = Attributes(path);
  if (!data) return std::nullopt;
  return static_cast<uint32_t>(data->dwFileAttributes);
}

bool SetReadOnly(std::string_view path, bool read_only) {
  auto attributes = GetFileAttributes(path);
  if (!attributes) return false;
  // Starts from the present attributes, because SetFileAttributesW replaces the whole set: hidden
  // or system flags would be lost if only the read-only bit were passed.
  DWORD changed = read_only ? (*attributes | FILE_ATTRIBUTE_READONLY)
                            : (*attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // FILE_ATTRIBUTE_NORMAL is how Windows writes "no other attribute". A file that had read-only
  // alone goes from 0x1 to 0 and then to 0x80.
  if (changed == 0) changed = FILE_ATTRIBUTE_NORMAL;
  return Result(::SetFileAttributesW(Wide(path).c_str(), changed));
}

bool CreateDirectories(std::string_view path) {
  std::string full = ToHostPath(path).value_or(std::string(path));
  if (IsDirectory(full)) return Result(TRUE);
  std::string parent = ParentPath(full);
  // CreateDirectoryW makes a single level, so missing parents are made first by recursion. For
  // C:\a\b\c with only C:\a present, the call for c makes b before c. The tests for an empty or
  // unchanged parent end the climb at the top of the path.
  if (!parent.empty() && parent != full && !IsDirectory(parent) && !CreateDirectories(parent)) {
    return false;
  }
  if (::CreateDirectoryW(Wide(full).c_str(), nullptr)) return Result(TRUE);
  // Saved at once, since the IsDirectory call below overwrites LastError with its own outcome.
  DWORD error = ::GetLastError();
  if (IsDirectory(full)) return Result(TRUE);  // made by someone else meanwhile
  SetLastError(error);
  return false;
}

// DeleteFileW itself refuses folders and read-only files, so no checks are needed ahead of it.
bool DeleteFile(std::string_view path) { return Result(::DeleteFileW(Wide(path).c_str())); }

// Links and junctions are removed themselves, never followed; read-only files lose the attribute
// first, as the emulated machine's removal ignores it too.
bool RemoveTree(std::string_view path) {
  auto attributes = GetFileAttributes(path);
  if (!attributes) {
    // What is already gone counts as removed. This also covers an entry that disappears between
    // the listing of its parent and its own turn in the recursion.
    bool gone = LastError() == kErrorFileNotFound || LastError() == kErrorPathNotFound;
    return gone ? Result(TRUE) : false;
  }
  bool folder = *attributes & kFileAttributeDirectory;
  // A folder that is a reparse point is not listed, so the contents of its target stay untouched;
  // RemoveDirectoryW below takes away just the link.
  if (folder && !(*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto entries = ListFolder(path);
    if (!entries) return false;
    for (const FolderEntry& e : *entries) {
      // Children go first because RemoveDirectoryW accepts only an empty folder. The first failure
      // stops the walk with its error in LastError, and whatever was removed before stays removed.
      if (!RemoveTree(std::string(path) + "\\" + e.name)) return false;
    }
  }
  // The result is not looked at: if the attribute can't be cleared, the removal that follows gives
  // the error.
  if (*attributes & kFileAttributeReadOnly) SetReadOnly(path, false);
  if (folder) return Result(::RemoveDirectoryW(Wide(path).c_str()));
  return DeleteFile(path);
}

bool MoveFileReplace(std::string_view from, std::string_view to) {
  // MOVEFILE_COPY_ALLOWED lets a file move to another volume by copying and then deleting it.
  // Without the flag such a move fails.
  return Result(::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
}

bool CopyFile(std::string_view from, std::string_view to, bool overwrite) {
  // The last argument of CopyFileW means "fail if the target exists", the opposite of overwrite.
  return Result(::CopyFileW(Wide(from).c_str(), Wide(to).c_str(), overwrite ? FALSE : TRUE));
}

std::optional<uint64_t> FileSize(std::string_view path) {
  auto data = Attributes(path);
  if (!data) return std::nullopt;
  // Windows defines no size for a folder, so this is reported as an error instead of returning a
  // meaningless number.
  if (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(kErrorAccessDenied);
    return std::nullopt;
  }
  return Join(data->nFileSizeHigh, data->nFileSizeLow);
}

std::optional<uint64_t> CreationTime(std::string_view path) {
  auto data = Attributes(path);
  if (!data) return std::nullopt;
  // The two halves form a FILETIME: 100-nanosecond steps since 1601, the same scale as in the
  // Linux backend.
  return Join(data->ftCreationTime.dwHighDateTime, data->ftCreationTime.dwLowDateTime);
}

std::optional<uint64_t> FreeBytesAvailable(std::string_view path) {
  // The folder must exist for GetDiskFreeSpaceExW: climb to the nearest one that does.
  std::string folder = ToHostPath(path).value_or(std::string(path));
  // With only C:\a present, C:\a\b\c climbs to C:\a. If even the top is missing, the loop stops
  // there and the query below reports the error.
  while (!IsDirectory(folder)) {
    std::string up = ParentPath(folder);
    if (up.empty() || up == folder) break;
    folder = up;
  }
  ULARGE_INTEGER available;
  // The first output is the space open to the calling user, which a disk quota can make smaller
  // than the free space of the volume.
  if (!::GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr)) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  SetLastError(kErrorSuccess);
  return available.QuadPart;
}

std::optional<std::vector<FolderEntry>> ListFolder(std::string_view path) {
  WIN32_FIND_DATAW data;
  // FindFirstFileW matches a pattern, so "\*" is needed to get the contents; the bare path would
  // return the folder's own entry.
  HANDLE find = ::FindFirstFileW(Wide(std::string(path) + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  do {
    std::wstring_view name = data.cFileName;
    // Inside a do-while loop, continue goes on to the condition, so FindNextFileW still runs and
    // the loop advances.
    if (name == L"." || name == L"..") continue;
    FolderEntry e;
    e.name = win32::Narrow(name);
    e.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Symbolic links and junctions alike: both are reparse points that lead elsewhere.
    e.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!e.is_directory) e.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
    entries.push_back(std::move(e));
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  // The order in which Windows returns names depends on the file system. Sorting the narrow names
  // by bytes gives the same rule as the Linux backend.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  SetLastError(kErrorSuccess);
  return entries;
}

File File::Open(std::string_view path, Access access, Disposition disposition) {
  File f;
  DWORD desired = 0;
  switch (access) {
    case Access::kRead:
      desired = GENERIC_READ;
      break;
    case Access::kWrite:
      desired = GENERIC_WRITE;
      break;
    case Access::kReadWrite:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
    case Access::kAppend:
      // Append access without the right to write data elsewhere makes Windows put each write at
      // the end of the file. GENERIC_WRITE would include that right and lose the effect.
      // SYNCHRONIZE is what synchronous calls on the handle need.
      desired = FILE_APPEND_DATA | SYNCHRONIZE;
      break;
  }
  DWORD creation = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::kCreateNew:
      creation = CREATE_NEW;
      break;
    case Disposition::kCreateAlways:
      creation = CREATE_ALWAYS;
      break;
    case Disposition::kOpenExisting:
      creation = OPEN_EXISTING;
      break;
    case Disposition::kOpenAlways:
      creation = OPEN_ALWAYS;
      break;
    case Disposition::kTruncateExisting:
      creation = TRUNCATE_EXISTING;
      break;
  }
  // Other processes may read, write and delete while we hold the file, as the host allows.
  HANDLE h = ::CreateFileW(Wide(path).c_str(), desired,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null. The error is kept in the
  // File as well, where later calls that change LastError can't reach it.
  if (h == INVALID_HANDLE_VALUE) {
    f.error_ = ::GetLastError();
    SetLastError(f.error_);
    return f;
  }
  // Kernel handles fit in 32 bits on 64-bit Windows (HandleToLong), so the handle is kept in fd_.
  f.fd_ = HandleToLong(h);
  // Set explicitly because CreateFileW leaves ERROR_ALREADY_EXISTS behind when CREATE_ALWAYS or
  // OPEN_ALWAYS succeeds on an existing file.
  SetLastError(kErrorSuccess);
  return f;
}

// Ownership of the handle moves; the source is left with -1 so that its destructor closes nothing.
File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is overwritten, or it would leak.
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

std::optional<size_t> File::Read(void* buffer, size_t size) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count. Uncapped, a request for 4 GiB would be cut to 0 and look like
  // the end of the file. One call therefore returns at most 1 GiB, and callers must accept short
  // reads.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(Native(fd_), buffer, want, &got, nullptr)) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  return got;
}

bool File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    // Large data goes out in pieces: 2.5 GiB takes passes of 1, 1 and 0.5 GiB when each is written
    // in full. The loop advances by what was really written, not by what was asked.
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(Native(fd_), p, want, &put, nullptr)) return Result(FALSE);
    p += put;
    size -= put;
  }
  return true;
}

std::optional<size_t> File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  // On a handle opened for synchronous use, OVERLAPPED only supplies the offset and the call still
  // waits for completion. Offset 4294967301 is split into OffsetHigh 1 and Offset 5.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(Native(fd_), buffer, want, &got, &at)) {
    // With an explicit offset ReadFile fails at the end of the file, whereas without one it
    // succeeds with 0 bytes. Returning 0 gives ReadAt the same end signal as Read.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  return got;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Built anew for each pass, since the offset moves on with the data and the structure also
    // receives the status of the finished call.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(Native(fd_), p, want, &put, &at)) return Result(FALSE);
    p += put;
    offset += put;
    size -= put;
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  // The offset counts from the start of the file. A position past the end is allowed and doesn't
  // enlarge the file by itself.
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return Result(::SetFilePointerEx(Native(fd_), to, nullptr, FILE_BEGIN));
}

std::optional<uint64_t> File::Size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Native(fd_), &size)) {
    SetLastError(::GetLastError());
    return std::nullopt;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

bool File::SetSize(uint64_t size) {
  // Sets the length through the handle without moving the file position, which SetEndOfFile would
  // need to have moved to the new end first.
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return Result(::SetFileInformationByHandle(Native(fd_), FileEndOfFileInfo, &end, sizeof end));
}

// Waits until Windows has written the buffered data to the device. The handle needs write access
// for this.
bool File::Flush() { return Result(::FlushFileBuffers(Native(fd_))); }

void File::Close() {
  // -1 marks a File without a handle, so Close may run again after an explicit call or a move.
  if (fd_ >= 0) ::CloseHandle(Native(fd_));
  fd_ = -1;
}

}  // namespace platform

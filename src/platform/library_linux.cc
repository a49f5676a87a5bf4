#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "platform/library.h"
#include "platform/machine.h"

namespace platform {

namespace {

// Windows refuses to overwrite a loaded DLL; here an installer rewriting the file in place would
// change the pages the process has mapped (and crash it). So a library is loaded from a private
// in-memory copy of the file. The copy stays open for the process, keyed by the file's identity
// and time stamp, so that loading the same file again gives the same module, as on Windows.
std::optional<std::string> PrivateCopy(const std::string& host_path) {
  static std::mutex lock;
  static std::map<std::tuple<std::string, dev_t, ino_t, int64_t, int64_t>, int> copies;
  int in = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::nullopt;
  }
  auto key =
      std::make_tuple(host_path, st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  std::lock_guard guard(lock);
  auto it = copies.find(key);
  if (it == copies.end()) {
    int copy = ::memfd_create("library", MFD_CLOEXEC);
    bool ok = copy >= 0;
    char buffer[1 << 16];
    for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
      ok = n > 0 && ::write(copy, buffer, static_cast<size_t>(n)) == n;
    }
    if (!ok) {
      if (copy >= 0) ::close(copy);
      ::close(in);
      return std::nullopt;
    }
    it = copies.emplace(key, copy).first;
  }
  ::close(in);
  return "/proc/self/fd/" + std::to_string(it->second);
}

}  // namespace

std::optional<LoadedLibrary> LoadedLibrary::Load(std::string_view windows_path) {
  std::optional<std::string> host = ToHostPath(windows_path);
  if (!host) return std::nullopt;
  std::optional<std::string> copy = PrivateCopy(*host);
  if (!copy) return std::nullopt;
  // RTLD_LOCAL: a library's exports must not answer another library's lookups.
  void* handle = ::dlopen(copy->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  return LoadedLibrary(handle);
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace platform

#include "ui_kit/ui_kit.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/win_path.h"

namespace ui_kit {
namespace {

std::string NormalName(std::string_view name) {
  std::string normal = platform::AsciiLower(name);
  // Slashes are turned before the loop, so ".\Img\A.png" loses its prefix too and becomes
  // "img/a.png", the same key as "IMG/a.png".
  std::replace(normal.begin(), normal.end(), '\\', '/');
  while (normal.starts_with("./")) normal.erase(0, 2);
  return normal;
}

struct Resources {
  std::mutex mutex;
  std::span<const uint8_t> zip;
  bool unpacked = false;
  std::map<std::string, std::vector<uint8_t>> files;  // by NormalName
  std::string folder;
};

Resources& State() {
  static Resources resources;
  return resources;
}

// The zip is small (layouts and pictures): its files are unpacked once, on first use.
void Unpack(Resources& r) {
  // Set before any work, so an empty or unreadable zip is not tried again until SetResourceZip
  // clears the flag.
  r.unpacked = true;
  if (r.zip.empty()) return;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, r.zip.data(), r.zip.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      const char* name = archive_entry_pathname(entry);
      if (!name) continue;
      std::vector<uint8_t> bytes;
      uint8_t block[16384];
      la_ssize_t n = 0;
      while ((n = archive_read_data(a, block, sizeof block)) > 0)
        bytes.insert(bytes.end(), block, block + n);
      // A negative count is a read error: the partial bytes are dropped instead of being stored as
      // a shortened file.
      if (n < 0) continue;
      r.files[NormalName(name)] = std::move(bytes);
    }
  }
  archive_read_free(a);
}

std::unique_ptr<platform::ui::UiBackend>& BackendSlot() {
  static std::unique_ptr<platform::ui::UiBackend> backend;
  return backend;
}

// Windows' threads read the backend while the UI thread may set it: the pointer they read is
// atomic, the ownership stays with the UI thread.
std::atomic<platform::ui::UiBackend*>& CurrentBackend() {
  static std::atomic<platform::ui::UiBackend*> backend{nullptr};
  return backend;
}

std::atomic<bool>& BackendTried() {
  static std::atomic<bool> tried{false};
  return tried;
}

}  // namespace

void SetResourceZip(std::span<const uint8_t> zip) {
  Resources& r = State();
  std::lock_guard lock(r.mutex);
  r.zip = zip;
  r.unpacked = false;
  // Without this, files of the previous zip would still be found beside the new ones.
  r.files.clear();
}

void SetResourcePath(std::string folder) {
  Resources& r = State();
  std::lock_guard lock(r.mutex);
  r.folder = std::move(folder);
}

std::optional<std::vector<uint8_t>> LoadResource(std::string_view name) {
  Resources& r = State();
  std::lock_guard lock(r.mutex);
  if (!r.unpacked) Unpack(r);
  auto it = r.files.find(NormalName(name));
  if (it != r.files.end()) return it->second;
  std::string relative(name);
  std::replace(relative.begin(), relative.end(), '/', '\\');
  // A picture downloaded at run time is named by its own Windows path.
  const bool absolute = relative.size() > 2 && relative[1] == ':' && relative[2] == '\\';
  // An absolute name such as "C:\pics\a.png" works without a folder; a relative one needs it.
  if (!absolute && r.folder.empty()) return std::nullopt;
  auto text = platform::ReadWholeFile(absolute ? relative : platform::JoinPath(r.folder, relative));
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

platform::ui::UiBackend* Backend() {
  if (platform::ui::UiBackend* backend = CurrentBackend().load(std::memory_order_acquire))
    return backend;
  if (!BackendTried().exchange(true)) {
    BackendSlot() = platform::ui::CreateDisplayBackend();
    CurrentBackend().store(BackendSlot().get(), std::memory_order_release);
  }
  return CurrentBackend().load(std::memory_order_acquire);
}

void SetBackend(std::unique_ptr<platform::ui::UiBackend> backend) {
  BackendTried() = true;
  // The new pointer is published before the assignment below destroys the old backend, so later
  // loads get the new one.
  CurrentBackend().store(backend.get(), std::memory_order_release);
  BackendSlot() = std::move(backend);
}

}  // namespace ui_kit

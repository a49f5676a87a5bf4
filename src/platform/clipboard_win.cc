// The system clipboard through user32: OpenClipboard without an owner window, CF_TEXT data in
// movable global memory that the clipboard owns once placed. OpenClipboard succeeds again on the
// thread that has the clipboard open, so one open clipboard per process is kept here, as the Linux
// backend keeps it.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/clipboard.h"
#include "platform/win32_util_win.h"

namespace platform {
namespace {

std::atomic<bool> g_open{false};

// The CF_TEXT bytes of an open clipboard.
std::optional<std::string> ReadText() {
  HANDLE data = ::GetClipboardData(CF_TEXT);
  if (data == nullptr) return std::nullopt;
  const char* bytes = static_cast<const char*>(::GlobalLock(data));
  if (bytes == nullptr) return std::nullopt;
  std::string text(bytes, strnlen(bytes, ::GlobalSize(data)));
  ::GlobalUnlock(data);
  return text;
}

}  // namespace

std::optional<Clipboard> Clipboard::Open(uint32_t* error) {
  if (g_open.exchange(true)) {
    if (error != nullptr) *error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  if (!::OpenClipboard(nullptr)) {
    if (error != nullptr) *error = ::GetLastError();
    g_open.store(false);
    return std::nullopt;
  }
  Clipboard clipboard;
  clipboard.open_ = true;
  return clipboard;
}

Clipboard::Clipboard(Clipboard&& other) noexcept : open_(other.open_) { other.open_ = false; }

Clipboard::~Clipboard() {
  if (!open_) return;
  ::CloseClipboard();
  g_open.store(false);
}

bool Clipboard::Empty() { return open_ && ::EmptyClipboard(); }

bool Clipboard::SetText(std::string_view text) {
  if (!open_) return false;
  text = text.substr(0, text.find('\0'));
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
  if (memory == nullptr) return false;
  if (void* bytes = ::GlobalLock(memory)) {
    std::memcpy(bytes, text.data(), text.size());
    ::GlobalUnlock(memory);
    if (::SetClipboardData(CF_TEXT, memory) != nullptr) return true;  // the clipboard owns it now
  }
  ::GlobalFree(memory);
  return false;
}

std::optional<std::string> ClipboardText(std::chrono::milliseconds timeout) {
  // This process has it open: read through that opening.
  if (g_open.load()) return ReadText();
  // Another program may hold the clipboard open for a moment.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!::OpenClipboard(nullptr)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::optional<std::string> text = ReadText();
  ::CloseClipboard();
  return text;
}

}  // namespace platform

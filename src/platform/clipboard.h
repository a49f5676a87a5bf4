// The system clipboard's plain-text format (CF_TEXT): the bytes as given, UTF-8 here.
//
// With an X display the text becomes the display's CLIPBOARD selection, served by a thread of this
// process until another program takes the selection (as on any X desktop without a clipboard
// manager, the text goes when this process ends). Without a display the machine keeps the text in
// "clipboard.txt" of its root, where tests and tools read it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// OpenClipboard ... CloseClipboard: one open clipboard; closed by the destructor.
class Clipboard {
 public:
  // Nothing when the clipboard cannot be opened (LastError-style `error` then holds why).
  static std::optional<Clipboard> Open(uint32_t* error = nullptr);
  ~Clipboard();
  Clipboard(Clipboard&& other) noexcept;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;
  Clipboard& operator=(Clipboard&&) = delete;

  // EmptyClipboard.
  bool Empty();
  // SetClipboardData(CF_TEXT): the text up to its first zero byte.
  bool SetText(std::string_view text);

 private:
  Clipboard() = default;
  bool open_ = false;
};

// The clipboard's current text (GetClipboardData(CF_TEXT)); nothing when it holds none or the
// owner does not answer within `timeout`.
std::optional<std::string> ClipboardText(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace platform

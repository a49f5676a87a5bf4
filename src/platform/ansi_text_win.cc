// Code pages through MultiByteToWideChar, which replaces what does not decode with U+FFFD.
#include "platform/ansi_text.h"

#include "platform/win32_util_win.h"

namespace platform {

std::optional<std::string> CodePageToUtf8(uint32_t code_page, std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  int size = static_cast<int>(bytes.size());
  int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(n, L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return win32::Narrow(wide);
}

}  // namespace platform

// Archive libraries on Windows take and give names through their wide-character entry points,
// so no per-thread locale is needed here.
#include "platform/utf8_names.h"

#include "platform/win32_util_win.h"

namespace platform {

std::wstring WideName(std::string_view utf8) { return win32::Wide(utf8); }

std::string Utf8Name(std::wstring_view wide) { return win32::Narrow(wide); }

Utf8NamesScope::Utf8NamesScope() = default;
Utf8NamesScope::~Utf8NamesScope() = default;

}  // namespace platform

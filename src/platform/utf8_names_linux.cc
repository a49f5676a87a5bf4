// A per-thread locale (uselocale), never the process's: other threads keep theirs.
#include <locale.h>

#include "platform/utf8_names.h"

#include "platform/text.h"

namespace platform {

// UTF-32: the UTF-16 form with its surrogate pairs joined.
std::wstring WideName(std::string_view utf8) {
  std::u16string utf16 = Utf8ToUtf16(utf8);
  std::wstring wide;
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    }
    wide += static_cast<wchar_t>(c);
  }
  return wide;
}

// From UTF-32 through UTF-16, surrogates split.
std::string Utf8Name(std::wstring_view wide) {
  std::u16string utf16;
  for (wchar_t w : wide) {
    char32_t c = static_cast<char32_t>(w);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      utf16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      utf16 += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return Utf16ToUtf8(utf16);
}

Utf8NamesScope::Utf8NamesScope() {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return;  // names that need it then fail as refused
  utf8_ = utf8;
  previous_ = uselocale(utf8);
}

Utf8NamesScope::~Utf8NamesScope() {
  if (utf8_ == nullptr) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace platform

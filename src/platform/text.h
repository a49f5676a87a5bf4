// Text conversions at the edges where Windows holds UTF-16, and ASCII case rules of Windows names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Invalid sequences become U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// Registry keys, value names and file names compare without regard to ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

}  // namespace platform

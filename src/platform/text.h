// Text conversions at the edges where Windows holds UTF-16, and the case rules of Windows names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Invalid sequences become U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// Without regard to ASCII case: option words, type names, header names.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// Windows names (registry keys and values, file names) compare by Windows' upper-case table: each
// UTF-16 code unit maps to at most one other (simple mappings only, so "ß" stays "ß"); characters
// outside the Basic Multilingual Plane and bytes that are not UTF-8 stay as they are.
std::string UpcaseName(std::string_view utf8);
bool NamesEqual(std::string_view a, std::string_view b);
// Orders names as Windows sorts them: by the UTF-16 code units of their upper-case forms. The key
// is for sorting many names (compare keys with <).
std::u16string NameSortKey(std::string_view name);
bool NameLess(std::string_view a, std::string_view b);

// Two hexadecimal digits a byte, in upper or lower case (digests, identifiers).
enum class HexCase { kUpper, kLower };
std::string HexText(const uint8_t* bytes, size_t size, HexCase letters);

}  // namespace platform

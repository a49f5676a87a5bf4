// Decoding of answer bodies in a Windows code page into UTF-8, as MultiByteToWideChar followed by
// a conversion to UTF-8 gives it: bytes that do not decode become U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kCodePageUtf8 = 65001;

// `bytes` in code page `code_page` as UTF-8; nothing when the code page is unknown here or the
// input is empty (MultiByteToWideChar fails on an empty input).
std::optional<std::string> CodePageToUtf8(uint32_t code_page, std::string_view bytes);

}  // namespace platform

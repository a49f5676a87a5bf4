// Code pages through glibc's iconv, which knows them as "CP<number>" (CP936 is GBK).
#include <errno.h>
#include <iconv.h>

#include <string>

#include "platform/ansi_text.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Single bytes that glibc's tables leave out but Windows' own tables map (what MultiByteToWideChar
// gives): 0xFF of code page 936, and the five holes of 1252, which stand for the C1 controls.
std::optional<std::string_view> WindowsOnlyByte(uint32_t code_page, unsigned char byte) {
  if (code_page == 936 && byte == 0xFF) return "\xEF\xA3\xB5";  // U+F8F5
  if (code_page == 1252) {
    switch (byte) {
      case 0x81:
        return "\xC2\x81";
      case 0x8D:
        return "\xC2\x8D";
      case 0x8F:
        return "\xC2\x8F";
      case 0x90:
        return "\xC2\x90";
      case 0x9D:
        return "\xC2\x9D";
    }
  }
  return std::nullopt;
}

class Converter {
 public:
  explicit Converter(uint32_t code_page)
      : code_page_(code_page),
        cd_(iconv_open("UTF-8", ("CP" + std::to_string(code_page)).c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(std::string_view bytes) {
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
      char* dst = buffer;
      size_t dst_left = sizeof(buffer);
      size_t result = iconv(cd_, &in, &in_left, &dst, &dst_left);
      out.append(buffer, dst - buffer);
      if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
      // An invalid or cut-off sequence: one replacement character, then go on after its first byte.
      out.append(
          WindowsOnlyByte(code_page_, static_cast<unsigned char>(*in)).value_or(kReplacement));
      ++in;
      --in_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  uint32_t code_page_;
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> CodePageToUtf8(uint32_t code_page, std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  if (code_page == kCodePageUtf8) {
    return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
  }
  Converter converter(code_page);
  if (!converter.ok()) return std::nullopt;
  return converter.Convert(bytes);
}

}  // namespace platform

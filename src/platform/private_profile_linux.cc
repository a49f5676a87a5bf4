// Private-profile files read and written through the machine's files with the shared text rules.
#include <charconv>

#include "platform/files.h"
#include "platform/private_profile.h"

namespace platform {
namespace {

// The default value without its trailing blanks, as Windows' reader gives it back.
std::string_view DefaultText(std::string_view text) {
  // Leading blanks stay, unlike in values read from a file, which lose both; a default of nothing
  // but blanks becomes empty.
  size_t end = text.find_last_not_of(" \t");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, std::string_view path,
                                    size_t max_chars) {
  std::optional<std::string> value;
  if (auto text = ReadWholeFile(path)) value = ProfileLookup(*text, section, key);
  // A key that is present with an empty value gives an empty string; the default serves only when
  // the file, section or key is missing.
  std::string result = value ? *value : std::string(DefaultText(default_value));
  // The limit applies to the default as well.
  if (result.size() > max_chars) result.resize(max_chars);
  return result;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         std::string_view path) {
  auto text = ReadWholeFile(path);
  std::optional<std::string> value = text ? ProfileLookup(*text, section, key) : std::nullopt;
  if (!value) return default_value;
  int number = 0;
  // from_chars stops at the first character that is no digit, so "12px" gives 12. With no leading
  // number, or one too large for int, it leaves number at 0.
  std::from_chars(value->data(), value->data() + value->size(), number);
  return number;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view path) {
  File file = File::Open(path, File::Access::kReadWrite, File::Disposition::kOpenAlways);
  // The open test comes first, so the handle form, which does the reading and rewriting, runs only
  // on an open file.
  return file.IsOpen() && WritePrivateProfileString(section, key, value, file);
}

}  // namespace platform

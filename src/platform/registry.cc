// The parts of the registry interface that do not depend on where the keys are stored: root and
// type names, and the byte encodings Windows uses for value data. Shared by every backend.
#include <array>
#include <utility>

#include "platform/registry.h"
#include "platform/text.h"

namespace platform {
namespace {

struct RootName {
  RegRoot root;
  const char* short_name;
  const char* full_name;
};

constexpr std::array<RootName, 3> kRootNames = {{
    {RegRoot::kLocalMachine, "HKLM", "HKEY_LOCAL_MACHINE"},
    {RegRoot::kCurrentUser, "HKCU", "HKEY_CURRENT_USER"},
    {RegRoot::kClassesRoot, "HKCR", "HKEY_CLASSES_ROOT"},
}};

constexpr std::array<std::pair<RegType, const char*>, 7> kTypeNames = {{
    {RegType::kNone, "REG_NONE"},
    {RegType::kSz, "REG_SZ"},
    {RegType::kExpandSz, "REG_EXPAND_SZ"},
    {RegType::kBinary, "REG_BINARY"},
    {RegType::kDword, "REG_DWORD"},
    {RegType::kMultiSz, "REG_MULTI_SZ"},
    {RegType::kQword, "REG_QWORD"},
}};

void AppendUtf16(std::vector<uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

std::vector<uint8_t> LittleEndian(uint64_t value, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

// UTF-16 code units of the data; a last odd byte (data written by a careless program) is dropped.
std::u16string Units(std::span<const uint8_t> data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

}  // namespace

std::optional<RegRoot> ParseRegRoot(std::string_view name) {
  for (const RootName& r : kRootNames) {
    if (EqualsNoCase(name, r.short_name) || EqualsNoCase(name, r.full_name)) return r.root;
  }
  return std::nullopt;
}

std::string RegRootName(RegRoot root) {
  for (const RootName& r : kRootNames) {
    if (r.root == root) return r.full_name;
  }
  return "";
}

std::optional<RegType> ParseRegType(std::string_view name) {
  for (const auto& [type, type_name] : kTypeNames) {
    if (EqualsNoCase(name, type_name)) return type;
  }
  return std::nullopt;
}

std::string RegTypeName(RegType type) {
  for (const auto& [known, type_name] : kTypeNames) {
    if (known == type) return type_name;
  }
  // A type number this system does not name: shown as Windows tools show it, by number.
  return "0x" + std::to_string(static_cast<uint32_t>(type));
}

std::vector<uint8_t> RegSzData(std::string_view utf8) {
  std::vector<uint8_t> out;
  AppendUtf16(out, Utf8ToUtf16(utf8));
  return out;
}

std::string RegSzText(std::span<const uint8_t> data) {
  std::u16string units = Units(data);
  size_t zero = units.find(u'\0');
  if (zero != std::u16string::npos) units.resize(zero);
  return Utf16ToUtf8(units);
}

std::vector<uint8_t> RegDwordData(uint32_t value) { return LittleEndian(value, 4); }
std::vector<uint8_t> RegQwordData(uint64_t value) { return LittleEndian(value, 8); }

std::vector<uint8_t> RegMultiSzData(const std::vector<std::string>& texts) {
  std::vector<uint8_t> out;
  for (const std::string& text : texts) {
    // An empty text would end the list early; Windows refuses it, we leave it out.
    if (!text.empty()) AppendUtf16(out, Utf8ToUtf16(text));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::string> RegMultiSzTexts(std::span<const uint8_t> data) {
  std::vector<std::string> texts;
  std::u16string units = Units(data);
  size_t start = 0;
  while (start < units.size()) {
    size_t zero = units.find(u'\0', start);
    if (zero == start) break;                               // the empty text that ends the list
    if (zero == std::u16string::npos) zero = units.size();  // unterminated last text
    texts.push_back(Utf16ToUtf8(std::u16string_view(units).substr(start, zero - start)));
    start = zero + 1;
  }
  return texts;
}

}  // namespace platform

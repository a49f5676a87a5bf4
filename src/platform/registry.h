// The machine's registry: keys under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT
// (which, as on Windows, shows HKEY_LOCAL_MACHINE\SOFTWARE\Classes). Key and value names compare
// as Windows compares them (by its upper-case table, see UpcaseName) and keep the case they were
// written with; values keep their Windows
// type and data bytes exactly (REG_SZ is UTF-16LE with its terminating zero). The default value of
// a key has the empty name. Several processes may use the same machine at once.
// Results are Windows error numbers (0 = success); nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { kLocalMachine, kCurrentUser, kClassesRoot };

enum class RegType : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};

struct RegValue {
  RegType type = RegType::kNone;
  std::vector<uint8_t> data;
};

// "HKLM" / "HKEY_LOCAL_MACHINE", "HKCU" / "HKEY_CURRENT_USER", "HKCR" / "HKEY_CLASSES_ROOT".
std::optional<RegRoot> ParseRegRoot(std::string_view name);
std::string RegRootName(RegRoot root);                       // the full name, "HKEY_LOCAL_MACHINE"
std::optional<RegType> ParseRegType(std::string_view name);  // "REG_SZ", "REG_QWORD", ...
std::string RegTypeName(RegType type);

bool RegKeyExists(RegRoot root, std::string_view key);
// RegCreateKeyExW: creates the key and its missing parents; success when it exists afterwards.
uint32_t RegCreateKey(RegRoot root, std::string_view key);
// RegSetValueExW on an existing key: 2 (file not found) when the key does not exist.
uint32_t RegSetValue(RegRoot root, std::string_view key, std::string_view name, RegType type,
                     std::span<const uint8_t> data);
std::optional<RegValue> RegGetValue(RegRoot root, std::string_view key, std::string_view name);
uint32_t RegDeleteValue(RegRoot root, std::string_view key, std::string_view name);
// RegDeleteKeyW: deletes a key with its values; refused (5, access denied) while it has subkeys.
uint32_t RegDeleteKey(RegRoot root, std::string_view key);
// RegDeleteTreeW + RegDeleteKeyW: deletes the key with all its subkeys and values, all or nothing.
uint32_t RegDeleteTree(RegRoot root, std::string_view key);
// Names of the direct subkeys, sorted as Windows sorts them (by their upper-case forms), and the
// values in the order they were created.
std::optional<std::vector<std::string>> RegEnumSubkeys(RegRoot root, std::string_view key);
std::optional<std::vector<std::pair<std::string, RegValue>>> RegEnumValues(RegRoot root,
                                                                           std::string_view key);

// Data encodings as Windows stores them.
std::vector<uint8_t> RegSzData(std::string_view utf8);  // UTF-16LE with the terminating zero
// The text of REG_SZ / REG_EXPAND_SZ data, up to the first zero character.
std::string RegSzText(std::span<const uint8_t> data);
std::vector<uint8_t> RegDwordData(uint32_t value);
std::vector<uint8_t> RegQwordData(uint64_t value);
// REG_MULTI_SZ: each text UTF-16LE with its zero, then one more zero ending the list.
std::vector<uint8_t> RegMultiSzData(const std::vector<std::string>& texts);
// The texts of REG_MULTI_SZ data, up to the empty text that ends the list.
std::vector<std::string> RegMultiSzTexts(std::span<const uint8_t> data);

}  // namespace platform

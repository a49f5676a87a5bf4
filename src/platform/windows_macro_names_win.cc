// <windows.h> renames DeleteFile, CopyFile, RegSetValue and the like to their W functions by
// macro. A file above the platform that sees it (curl's and OpenSSL's headers include it on
// Windows) calls these platform functions under the W names, so the Win32 build answers to those
// names too. This file includes no Windows header: here the names are plain.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/private_profile.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace platform {

std::optional<uint32_t> GetFileAttributesW(std::string_view path) {
  return GetFileAttributes(path);
}

bool DeleteFileW(std::string_view path) { return DeleteFile(path); }

bool CopyFileW(std::string_view from, std::string_view to, bool overwrite) {
  return CopyFile(from, to, overwrite);
}

std::optional<std::span<const uint8_t>> FindResourceW(std::string_view type, int id) {
  return FindResource(type, id);
}

uint32_t RegCreateKeyW(RegRoot root, std::string_view key) { return RegCreateKey(root, key); }

uint32_t RegSetValueW(RegRoot root, std::string_view key, std::string_view name, RegType type,
                      std::span<const uint8_t> data) {
  return RegSetValue(root, key, name, type, data);
}

std::optional<RegValue> RegGetValueW(RegRoot root, std::string_view key, std::string_view name) {
  return RegGetValue(root, key, name);
}

uint32_t RegDeleteValueW(RegRoot root, std::string_view key, std::string_view name) {
  return RegDeleteValue(root, key, name);
}

uint32_t RegDeleteKeyW(RegRoot root, std::string_view key) { return RegDeleteKey(root, key); }

uint32_t RegDeleteTreeW(RegRoot root, std::string_view key) { return RegDeleteTree(root, key); }

std::string GetPrivateProfileStringW(std::string_view section, std::string_view key,
                                     std::string_view default_value, std::string_view path,
                                     size_t max_chars) {
  return GetPrivateProfileString(section, key, default_value, path, max_chars);
}

int GetPrivateProfileIntW(std::string_view section, std::string_view key, int default_value,
                          std::string_view path) {
  return GetPrivateProfileInt(section, key, default_value, path);
}

bool WritePrivateProfileStringW(std::string_view section, std::string_view key,
                                std::string_view value, std::string_view path) {
  return WritePrivateProfileString(section, key, value, path);
}

bool WritePrivateProfileStringW(std::string_view section, std::string_view key,
                                std::string_view value, File& file) {
  return WritePrivateProfileString(section, key, value, file);
}

}  // namespace platform

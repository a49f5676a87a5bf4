#include "impl/shell_link_format.h"

#include <array>
#include <string_view>

#include "platform/text.h"

namespace impl {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored.
constexpr std::array<uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum LinkFlags : uint32_t {
  kHasLinkInfo = 1u << 1,
  kHasName = 1u << 2,
  kHasRelativePath = 1u << 3,
  kHasWorkingDir = 1u << 4,
  kHasArguments = 1u << 5,
  kHasIconLocation = 1u << 6,
  kIsUnicode = 1u << 7,
};

constexpr uint32_t kVolumeIdAndLocalBasePath = 1;
// With the two Unicode offsets; the LinkInfo then also carries the path in UTF-16.
constexpr uint32_t kLinkInfoHeaderSize = 0x24;
constexpr uint32_t kVolumeIdHeaderSize = 0x10;

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The ANSI form that readers without Unicode support see: characters outside ASCII become '?',
// as the system's conversion does for characters it cannot map. The exact path is in UTF-16.
std::string AnsiText(std::string_view utf8) {
  std::string out;
  for (char16_t c : platform::Utf8ToUtf16(utf8)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void PutUtf16(std::string& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, static_cast<uint16_t>(c));
}

std::string LinkInfo(const ShellLinkData& link) {
  std::string volume;
  Put32(volume, 0);  // size, set below
  Put32(volume, link.drive_type);
  Put32(volume, link.drive_serial);
  Put32(volume, kVolumeIdHeaderSize);
  volume += AnsiText(link.volume_label) + '\0';
  Set32(volume, 0, static_cast<uint32_t>(volume.size()));

  std::string body = volume;
  uint32_t local_base = kLinkInfoHeaderSize + static_cast<uint32_t>(body.size());
  body += AnsiText(link.target_path) + '\0';
  uint32_t suffix = kLinkInfoHeaderSize + static_cast<uint32_t>(body.size());
  body += '\0';
  uint32_t local_base_unicode = kLinkInfoHeaderSize + static_cast<uint32_t>(body.size());
  PutUtf16(body, platform::Utf8ToUtf16(link.target_path));
  Put16(body, 0);
  uint32_t suffix_unicode = kLinkInfoHeaderSize + static_cast<uint32_t>(body.size());
  Put16(body, 0);

  std::string info;
  Put32(info, kLinkInfoHeaderSize + static_cast<uint32_t>(body.size()));
  Put32(info, kLinkInfoHeaderSize);
  Put32(info, kVolumeIdAndLocalBasePath);
  Put32(info, kLinkInfoHeaderSize);  // the VolumeID follows the header
  Put32(info, local_base);
  Put32(info, 0);  // no network location
  Put32(info, suffix);
  Put32(info, local_base_unicode);
  Put32(info, suffix_unicode);
  return info + body;
}

bool PutStringData(std::string& out, std::string_view utf8) {
  std::u16string text = platform::Utf8ToUtf16(utf8);
  if (text.size() > 0xFFFF) return false;
  Put16(out, static_cast<uint16_t>(text.size()));
  PutUtf16(out, text);
  return true;
}

// The property store data block (signature 0xA0000009) with one serialized property storage of
// the AppUserModel format {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}: property 5, a VT_LPWSTR.
std::string AppUserModelIdBlock(const std::string& app_id) {
  static constexpr std::array<uint8_t, 16> kFormatId = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F,
                                                        0x39, 0x4B, 0xA8, 0xD0, 0xE1, 0xD4,
                                                        0x2D, 0xE1, 0xD5, 0xF3};
  std::u16string text = platform::Utf8ToUtf16(app_id);
  std::string characters;
  for (char16_t c : text) Put16(characters, static_cast<uint16_t>(c));
  Put16(characters, 0);
  while (characters.size() % 4 != 0) characters += '\0';

  std::string value;
  Put32(value, 0);       // value size, set below
  Put32(value, 5);       // property id: System.AppUserModel.ID
  value += '\0';         // reserved
  Put16(value, 0x001F);  // VT_LPWSTR
  Put16(value, 0);
  Put32(value, static_cast<uint32_t>(text.size() + 1));
  value += characters;
  uint32_t value_size = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) value[i] = static_cast<char>((value_size >> (8 * i)) & 0xFF);

  std::string storage;
  Put32(storage, static_cast<uint32_t>(4 + 4 + 16 + value.size() + 4));
  Put32(storage, 0x53505331);  // "1SPS"
  storage.append(reinterpret_cast<const char*>(kFormatId.data()), kFormatId.size());
  storage += value;
  Put32(storage, 0);  // end of the storage's values

  std::string block;
  Put32(block, static_cast<uint32_t>(8 + storage.size() + 4));
  Put32(block, 0xA0000009);
  block += storage;
  Put32(block, 0);  // end of the property store
  return block;
}

}  // namespace

std::optional<std::string> SerializeShellLink(const ShellLinkData& link) {
  // StringData in the format's order, each present when its text is not empty.
  const std::pair<uint32_t, const std::string*> strings[] = {
      {kHasName, &link.description},           {kHasRelativePath, &link.relative_path},
      {kHasWorkingDir, &link.working_dir},     {kHasArguments, &link.arguments},
      {kHasIconLocation, &link.icon_location},
  };
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  for (const auto& [flag, text] : strings) {
    if (!text->empty()) flags |= flag;
  }

  std::string out;
  Put32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size());
  Put32(out, flags);
  Put32(out, link.file_attributes);
  Put64(out, link.creation_time);
  Put64(out, link.access_time);
  Put64(out, link.write_time);
  Put32(out, link.file_size);
  Put32(out, static_cast<uint32_t>(link.icon_index));
  Put32(out, link.show_command);
  Put16(out, 0);  // no hot key
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);

  out += LinkInfo(link);
  for (const auto& [flag, text] : strings) {
    if (!text->empty() && !PutStringData(out, *text)) return std::nullopt;
  }
  if (!link.app_user_model_id.empty()) out += AppUserModelIdBlock(link.app_user_model_id);
  Put32(out, 0);  // the terminal block ends the extra data
  return out;
}

}  // namespace impl

// The binary shell link (.lnk) format of Windows shortcuts, as the shell's link object saves it:
// the 76-byte header, the LinkInfo with the target's volume and local base path, the StringData
// texts in UTF-16 and the terminal block of the extra data. No item ID list is written: the
// LinkInfo alone names the target, which every reader of the format accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace impl {

struct ShellLinkData {
  std::string target_path;  // absolute Windows path of the target
  std::string description;  // the texts below are left out when empty
  std::string relative_path;
  std::string working_dir;
  std::string arguments;
  std::string icon_location;
  int32_t icon_index = 0;
  uint32_t file_attributes = 0;  // of the target, FILE_ATTRIBUTE_*
  uint64_t creation_time = 0;    // FILETIME values of the target; 0 when unknown
  uint64_t access_time = 0;
  uint64_t write_time = 0;
  uint32_t file_size = 0;     // low 32 bits of the target's size
  uint32_t show_command = 1;  // SW_SHOWNORMAL
  uint32_t drive_type = 3;    // DRIVE_FIXED
  uint32_t drive_serial = 0;
  std::string volume_label;
  // The application user model id (System.AppUserModel.ID) in a property store block, by which
  // the shell ties the shortcut to the program's toasts and taskbar group; left out when empty.
  std::string app_user_model_id;
};

// The file's bytes; nothing when a text does not fit the format (over 65535 UTF-16 units).
std::optional<std::string> SerializeShellLink(const ShellLinkData& link);

}  // namespace impl

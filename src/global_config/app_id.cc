/*
 * Decides whether an app id can serve as a plain file name on Windows. AppIdRefusal runs its tests
 * in a fixed order and returns the first reason that applies, a string literal that outlives the
 * call; the device name test comes last.
 */
#include "global_config/app_id.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace param {
namespace {

// Names that open a device wherever they appear as a file name, whatever the extension.
bool IsDeviceName(std::string_view id) {
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  static constexpr std::array<std::string_view, 13> kDigits = {
      "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  // The part before the first dot, without the blanks Windows drops at its end.
  std::string_view stem = id.substr(0, id.find('.'));
  // "con .txt" is cut to "con" here. A stem of blanks only becomes empty, since npos + 1 is 0.
  stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
  auto same = [stem](std::string_view name) { return platform::EqualsNoCase(stem, name); };
  if (std::any_of(kFixed.begin(), kFixed.end(), same)) return true;
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  if (!platform::EqualsNoCase(prefix, "COM") && !platform::EqualsNoCase(prefix, "LPT"))
    return false;
  // All that follows the prefix must equal one entry, so "COM1" is reserved and "COM10" is not.
  return std::find(kDigits.begin(), kDigits.end(), stem.substr(3)) != kDigits.end();
}

}  // namespace

std::optional<std::string_view> AppIdRefusal(std::string_view id) {
  if (std::any_of(id.begin(), id.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
        // control characters without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
      }))
    return "contains a control character";
  if (id.find_first_of("/\\") != std::string_view::npos) return "contains a path separator";
  if (id == "." || id.find("..") != std::string_view::npos) return "is \".\" or contains \"..\"";
  if (id.find(':') != std::string_view::npos) return "contains a colon (a drive or a file stream)";
  if (id.find_first_of("<>\"|?*") != std::string_view::npos)
    return "contains a character that a file name cannot hold";
  if (IsDeviceName(id)) return "is a reserved device name";
  return std::nullopt;
}

}  // namespace param

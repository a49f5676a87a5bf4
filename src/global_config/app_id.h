// The app id names files and folders of its own (the carousel pictures' folder, which is removed
// with its contents, and the app's icon), yet it comes from text nothing vouches for: an option,
// or the install JSON block, which the signature does not cover, in a process that runs elevated.
// The configuration takes an id only when it is a plain name.
#pragma once

#include <optional>
#include <string_view>

namespace param {

// Why `app_id` is not a plain file name on Windows ("contains a path separator", ...), or nothing
// when it is one. The empty id means no app and is not refused.
std::optional<std::string_view> AppIdRefusal(std::string_view app_id);

}  // namespace param

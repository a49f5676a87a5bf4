// What each backend gives the machine's shared part (machine.cc): how a machine is loaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace platform::internal {

// The machine described by `root` (the default root when the backend has one and `root` is empty).
std::shared_ptr<const MachineInfo> LoadMachine(const std::string& root);
// 16 hexadecimal digits of a stable hash (FNV-1a) of the text: a machine's id.
std::string HashHex(std::string_view text);

}  // namespace platform::internal

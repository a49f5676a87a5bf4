/*
 * Resolves a host folder with realpath, which follows every symbolic link; any failure gives
 * nothing.
 */
#include <climits>
#include <cstdlib>

#include "platform/real_folder.h"

namespace platform {

std::optional<std::string> RealHostFolder(const std::string& host_folder) {
  char resolved[PATH_MAX];
  if (::realpath(host_folder.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace platform

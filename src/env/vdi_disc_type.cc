/*
 * Finds out whether the image folder lies on a solid-state drive and passes the answer through the
 * registry. StoredVdiImageDiscType starts the computation once as a tracked task, then reads the
 * registry without waiting for it, so it may return 0 or a value stored earlier. The first value
 * it finds is cached for the rest of the process.
 */
#include "env/vdi_disc_type.h"

#include <mutex>
#include <optional>
#include <thread>

#include "env/disk_facts.h"
#include "platform/text.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "tasks/background_tasks.h"

namespace env {

uint32_t VdiImageDiscTypeOf(const std::vector<char>& letters, std::string_view image_folder) {
  // The check for an empty folder must come first, since the next line takes the first character.
  if (letters.empty() || image_folder.empty()) return 0;
  char drive = platform::AsciiUpper(image_folder.substr(0, 1))[0];
  for (char letter : letters) {
    // Both sides are put in upper case, so 'd' matches "D:\Images".
    if (platform::AsciiUpper(std::string(1, letter))[0] == drive) return 1;
  }
  return 0;
}

void ComputeVdiImageDiscType() {
  DiskMap map = BuildDiskMap();
  FindRecommendedSsd(map, false);
  uint32_t type = 0;
  // Without solid-state letters the type stays 0, and that 0 is still written over an older value.
  if (!map.solid_state_letters.empty()) {
    type = VdiImageDiscTypeOf(map.solid_state_letters,
                              state::ProductPaths::Get().InstallSubfolder(state::kComponentImage));
  }
  state::WriteRegQword(state::RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                       "VDIImageDiscType", type);
}

uint32_t StoredVdiImageDiscType() {
  static std::mutex lock;
  static std::optional<uint32_t> cached;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (cached) return *cached;
  }
  static std::once_flag once;
  std::call_once(once, [] { tool::RunTracked(ComputeVdiImageDiscType); });
  auto stored = state::ReadRegQword(state::RegRoot::kLocalMachine,
                                    state::ProductPaths::Get().ProductKey(), "VDIImageDiscType");
  if (!stored) return 0;
  std::lock_guard<std::mutex> guard(lock);
  cached = static_cast<uint32_t>(*stored);
  return *cached;
}

}  // namespace env

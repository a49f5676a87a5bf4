/*
 * Turns the names of installed antivirus products into one number, stores it in the registry and
 * reads it back. ComputeSecuritySoftwareType chains the listing, the coding and the write, while
 * StoredSecuritySoftwareType reads the result and caches it for the process. Only an executable
 * whose name contains "zenvorastore" starts the computation, once and as a tracked task; other
 * programs just read what is there.
 */
#include "env/security_software.h"

#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/host_facts.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "tasks/background_tasks.h"

namespace env {

std::vector<std::string> ListAntivirusNames() {
  std::vector<std::string> names;
  for (std::string& name : platform::SecurityCenterProducts()) {
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

uint32_t SecuritySoftwareTypeOf(const std::vector<std::string>& display_names) {
  uint32_t sum = 0;
  std::set<uint32_t> seen;
  for (const std::string& name : display_names) {
    for (const SecurityProduct& product : kSecurityProducts) {
      if (name.find(product.name) == std::string::npos) continue;
      // Two names containing "360" and one containing "火绒" give 10 + 10000 = 10010, because the
      // set keeps the second 10 out.
      if (seen.insert(product.code).second) sum += product.code;
      break;
    }
  }
  return sum;
}

void ComputeSecuritySoftwareType() {
  state::WriteRegQword(state::RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                       "SecuritySoftwareType", SecuritySoftwareTypeOf(ListAntivirusNames()));
}

uint32_t StoredSecuritySoftwareType() {
  static std::mutex lock;
  static std::optional<uint32_t> cached;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (cached) return *cached;
  }
  std::string exe = platform::FileName(platform::ModuleFileName());
  if (platform::AsciiLower(exe).find("zenvorastore") != std::string::npos) {
    static std::once_flag once;
    std::call_once(once, [] { tool::RunTracked(ComputeSecuritySoftwareType); });
  }
  auto stored =
      state::ReadRegQword(state::RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                          "SecuritySoftwareType");
  // An absent value is not cached, so a later call can still pick it up once it is written.
  if (!stored) return 0;
  std::lock_guard<std::mutex> guard(lock);
  cached = static_cast<uint32_t>(*stored);
  return *cached;
}

}  // namespace env

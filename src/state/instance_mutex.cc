#include "state/instance_mutex.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/win_error.h"

namespace state {
namespace {

// Handles of the mutexes this process created; never closed, so the names stay taken until the
// process ends.
void Keep(platform::NamedMutex handle) {
  static std::mutex lock;
  static auto* kept = new std::vector<platform::NamedMutex>();
  std::lock_guard guard(lock);
  kept->push_back(std::move(handle));
}

}  // namespace

bool AcquireInstanceMutex(std::string_view name) {
  std::string object_name = "Global\\" + std::string(name);
  platform::NamedMutexResult opened = platform::NamedMutex::Open(object_name);
  if (opened.handle.IsValid() || opened.error != platform::kErrorFileNotFound) return true;

  platform::NamedMutexResult created = platform::NamedMutex::Create(object_name);
  bool existed = created.error == 0 && created.already_existed;
  if (created.handle.IsValid()) Keep(std::move(created.handle));
  return existed;
}

}  // namespace state

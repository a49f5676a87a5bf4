// The handle's moves; each backend acquires and closes.
#include "platform/shared_memory.h"

#include <utility>

namespace platform {

SharedMemoryResult SharedMemory::Create(std::string_view name, size_t size) {
  return Acquire(name, size, true);
}

SharedMemoryResult SharedMemory::Open(std::string_view name) { return Acquire(name, 0, false); }

// The assignment closes its target first; that does nothing here, because the member initialisers
// have already made this object empty.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    // Must come before the copies below: Close needs the old address, size and lock to release the
    // block held so far.
    Close();
    data_ = other.data_;
    size_ = other.size_;
    user_lock_ = other.user_lock_;
    folder_ = std::move(other.folder_);
    object_name_ = std::move(other.object_name_);
    // Copying a pointer or an int leaves the source unchanged; without this reset both objects
    // would release the same mapping.
    other.Reset();
  }
  return *this;
}

SharedMemory::~SharedMemory() { Close(); }

void SharedMemory::Reset() {
  data_ = nullptr;
  size_ = 0;
  user_lock_ = -1;
  folder_.clear();
  object_name_.clear();
}

}  // namespace platform

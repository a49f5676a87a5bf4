// Named shared memory as CreateFileMappingW / OpenFileMappingW with MapViewOfFile give it: a block
// of bytes that every process of the machine opening the same name sees, mapped for the life of
// the object and gone when its last user closes it. Names follow the named-mutex rules ("Global\",
// "Local\" or bare = Local) and belong to the current machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct SharedMemoryResult;

class SharedMemory {
 public:
  // Opens the block, creating it zero-filled with `size` bytes when nobody uses the name; an
  // existing block keeps its own size (see size()). Error 87 for an empty name or a zero size.
  static SharedMemoryResult Create(std::string_view name, size_t size);
  // Only an existing block; error 2 when nobody uses the name.
  static SharedMemoryResult Open(std::string_view name);

  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  bool IsValid() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }
  void Close();

 private:
  static SharedMemoryResult Acquire(std::string_view name, size_t size, bool create);
  void Reset();

  void* data_ = nullptr;
  size_t size_ = 0;
  int user_lock_ = -1;       // held shared while we use the block
  std::string folder_;       // of the lock file and its guard
  std::string object_name_;  // the host's name of the block
};

struct SharedMemoryResult {
  SharedMemory block;
  bool already_existed = false;
  uint32_t error = 0;  // 0 when `block` is valid
};

// The block shared by every process of the machine started from the same executable image (a
// data section marked shared): its name comes from `section_name` and the identity of the running
// executable file. Created zero-filled with `size` bytes by the first user.
SharedMemoryResult ImageSharedSection(std::string_view section_name, size_t size);

}  // namespace platform

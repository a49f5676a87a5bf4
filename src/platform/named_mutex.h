// Named mutexes as CreateMutexW and OpenMutexW give them, used to tell whether an instance of a
// program already runs. Names live in the "Global\" namespace or in the user's "Local\" one (a
// bare name is Local), and belong to the current machine. A handle keeps the name alive until it
// is closed or its process ends, however the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct NamedMutexResult;

class NamedMutex {
 public:
  // CreateMutexW: opens the mutex, making it when nobody holds the name. `already_existed` tells
  // which (GetLastError() == ERROR_ALREADY_EXISTS). Error 87 for an empty name.
  static NamedMutexResult Create(std::string_view name);
  // OpenMutexW: only an existing mutex; error 2 (file not found) when nobody holds the name.
  static NamedMutexResult Open(std::string_view name);

  NamedMutex() = default;
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  bool IsValid() const { return handle_ >= 0; }
  void Close();

 private:
  explicit NamedMutex(int handle) : handle_(handle) {}
  static NamedMutexResult Acquire(std::string_view name, bool create);
  int handle_ = -1;
};

struct NamedMutexResult {
  NamedMutex handle;
  bool already_existed = false;
  uint32_t error = 0;  // 0 when `handle` is valid
};

// Where a named object lives on this host. `name_space` is "global" or "local-<user>";
// `file_name` is the name part made safe as one file name (see SafeObjectFileName).
// Nothing for a name whose name part is empty.
struct NamedObjectPlace {
  std::string name_space;
  std::string file_name;
};
std::optional<NamedObjectPlace> PlaceNamedObject(std::string_view name, std::string_view user_name);

// Letters, digits, '-' and '_' stay; every other byte becomes "%XX", so "..", "/" and "\" cannot
// leave a folder and distinct names stay distinct (names are case-sensitive, as kernel object
// names are). Very long results are cut and completed with a hash of the whole name.
std::string SafeObjectFileName(std::string_view name);

}  // namespace platform

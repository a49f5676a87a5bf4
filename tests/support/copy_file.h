// Copying a file over another one in tests. libstdc++ 12's copy_file with overwrite_existing fails
// on Windows ("File exists") whenever the target exists: its check for the same file compares the
// inode numbers of the C runtime's stat, which are 0 there.
#pragma once

#include <filesystem>

namespace testing_support {

inline void CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::remove(to);
  std::filesystem::copy_file(from, to);
}

}  // namespace testing_support

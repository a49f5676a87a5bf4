// Test support: the fixture child program installed into a test's machine under a Windows name,
// and the JSON report it writes (see fixtures/fixture_child.cc).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

// Copies the fixture child to the host file of `windows_path` (folders made), executable.
void InstallChild(const std::string& windows_path);
// The same for another built file, named by its host path.
void InstallBuiltFile(const std::string& built_file, const std::string& windows_path);

// A report file in a fresh place; the child finds it through FIXTURE_REPORT, which a test sets
// with Use() before starting the child.
class ChildReport {
 public:
  explicit ChildReport(const std::string& folder);
  void Use() const;
  const std::string& path() const { return path_; }
  // Waits (up to ten seconds) for the child to write the report.
  std::optional<nlohmann::json> Wait() const;

 private:
  std::string path_;
};

// Waits (up to ten seconds) until the process is gone (reaped, or never our child and ended).
bool WaitUntilGone(pid_t pid);

}  // namespace testing_support

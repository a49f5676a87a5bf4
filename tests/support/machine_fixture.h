// A fresh machine root per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testing_support {

// Makes an empty temporary folder and removes it with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every test gets its own machine root; ZENVORA_MACHINE_ROOT points at it so child processes
// share the machine. `machine_json` (when not empty) is written as machine.json before first use.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes machine.json and switches to the machine again.
  void UseMachineJson(const std::string& machine_json);
  const std::string& root() const { return dir_->path(); }
  // Host path of a Windows path, failing the test when it does not map.
  std::string Host(const std::string& windows_path) const;

 private:
  std::unique_ptr<TempDir> dir_;
};

// The directory of built programs, for child processes of tests.
std::string BuildDir();

}  // namespace testing_support

// A machine root, a loopback server and an engine whose messages are collected, for every
// download test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "download/kavro.h"
#include "download/test_server.h"
#include "support/machine_fixture.h"

namespace download_test {

inline constexpr char kTarget[] = "C:\\dl\\file.bin";

class DownloadTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  kavro::Result Download(const std::string& url, const std::string& target = kTarget);
  // The host file behind a Windows path; empty when it does not exist.
  std::string ReadFile(const std::string& windows_path);
  bool Exists(const std::string& windows_path);
  void WriteFile(const std::string& windows_path, const std::string& data);
  // Removes the target, its temporary file and its index.
  void RemoveDownloadFiles(const std::string& target = kTarget);
  static std::string Md5Of(const std::string& data);
  std::string Log();
  bool Logged(const std::string& text);
  void ClearLog();

  TestServer server_;
  std::unique_ptr<kavro::Kavro> engine_;

 private:
  std::mutex log_mutex_;
  std::string log_;
};

}  // namespace download_test

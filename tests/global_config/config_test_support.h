// Helpers shared by the configuration tests: the malformed-input corpus that the fuzz target also
// uses, and a log opened around a test.
#pragma once

#include <string>

#include "log/logger.h"
#include "platform/files.h"
#include "support/machine_fixture.h"

namespace param::testing {

inline std::string CorpusPath(const std::string& name) {
  return std::string(ZENVORA_SOURCE_DIR) + "/fuzz/corpus/install_config/" + name;
}

// A fresh machine with the installer log open; LogText() closes it and returns what was written.
class LoggedTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    logging::Logger::Instance().Open("zenvora_install");
  }
  void TearDown() override {
    logging::Logger::Instance().Close();
    MachineTest::TearDown();
  }
  std::string LogText() {
    logging::Logger::Instance().Close();
    return platform::ReadWholeFile(logging::Logger::Instance().path()).value_or("");
  }
};

}  // namespace param::testing

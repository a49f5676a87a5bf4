// The toast tests' machine: the product's paths, no session bus unless a test makes one, and the
// toast lines of the installer log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.h"
#include "platform/files.h"
#include "state/product_paths.h"
#include "support/machine_fixture.h"

namespace toast_test {

using testing_support::MachineTest;

inline const char kFirst[] = "LumacorCorvane开始下载";
inline const char kSecond[] = "LumacorCorvane将为您在电脑上启动手机软件，请稍候";

class ToastTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr) saved_bus_ = bus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (saved_bus_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    MachineTest::TearDown();
  }

  std::vector<std::string> ToastLogLines() {
    std::string log =
        platform::ReadWholeFile(logging::ProductTempFolder() + "\\zenvora_install.log")
            .value_or("");
    std::vector<std::string> lines;
    for (size_t at = log.find("[ShowToast]: "); at != std::string::npos;
         at = log.find("[ShowToast]: ", at + 1)) {
      lines.push_back(log.substr(at + 13, log.find('\n', at) - at - 13));
    }
    return lines;
  }

  std::optional<std::string> saved_bus_;
};

}  // namespace toast_test

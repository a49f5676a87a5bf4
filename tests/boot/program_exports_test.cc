// The installer exports the analytics client's facade by name, for the product's other programs:
// every member of VelmarkClient and, on Windows, nothing else.
#include <gtest/gtest.h>

#include "platform/test_backend.h"
#include "program_exports.h"

namespace boot_test {

std::string MemberName(const std::string& demangled) {
  return demangled.substr(0, demangled.find_first_of("(["));
}

namespace {

TEST(ProgramExports, TheInstallerExportsTheAnalyticsFacade) {
  const std::set<std::string> facade = {"VelmarkClient::InitSDK",
                                        "VelmarkClient::UninitSDK",
                                        "VelmarkClient::Report",
                                        "VelmarkClient::set_common_params",
                                        "VelmarkClient::common_params",
                                        "VelmarkClient::set_common_param_getters",
                                        "VelmarkClient::common_param_getters",
                                        "VelmarkClient::config",
                                        "VelmarkClient::VelmarkDeviceId",
                                        "VelmarkClient::PrepareParams"};
  std::set<std::string> names = ExportedNames(INSTALLER_PROGRAM);
  std::set<std::string> of_the_class;
  for (const std::string& name : names) {
    if (name.rfind("VelmarkClient::", 0) == 0) of_the_class.insert(name);
  }
  EXPECT_EQ(of_the_class, facade);
  // The Linux program's dynamic symbols also hold what the C runtime defines there.
  if (testing_support::kWin32Backend) {
    EXPECT_EQ(names, facade);
  }
}

}  // namespace
}  // namespace boot_test

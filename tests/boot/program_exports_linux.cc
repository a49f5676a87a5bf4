#include <gtest/gtest.h>

#include <sstream>

#include "program_exports.h"
#include "support/child.h"

namespace boot_test {

std::set<std::string> ExportedNames(const std::string& program) {
  std::string out;
  EXPECT_EQ(
      testing_support::RunProgram({"/usr/bin/nm", "-D", "--defined-only", "-C", program}, &out), 0)
      << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "0000000000123456 T VelmarkClient::InitSDK(VelmarkConfig const&)"
    size_t type = line.find(' ');
    if (type == std::string::npos || type + 3 > line.size()) continue;
    names.insert(MemberName(line.substr(type + 3)));
  }
  return names;
}

}  // namespace boot_test

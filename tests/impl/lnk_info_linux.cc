#include <gtest/gtest.h>

#include <sstream>

#include "impl_test_support.h"
#include "support/child.h"

namespace impl::testing {

// lnkinfo's "\tName\t\t: value" lines.
std::map<std::string, std::string> LnkInfo(const std::string& host_path) {
  std::string output;
  EXPECT_EQ(testing_support::RunProgram({"/usr/bin/lnkinfo", host_path}, &output), 0) << output;
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(": ");
    if (line.empty() || line[0] != '\t' || colon == std::string::npos) continue;
    std::string name = line.substr(1, line.find('\t', 1) - 1);
    fields[name] = line.substr(colon + 2);
  }
  return fields;
}

}  // namespace impl::testing

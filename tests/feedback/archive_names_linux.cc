/*
 * Runs 7zz to list an archive and gathers the Path lines into a set; a failing exit code marks the
 * test failed but still returns.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "archive_names.h"
#include "support/child.h"

namespace feedback_test {

std::set<std::string> ArchiveNames(const std::string& host_archive) {
  std::string out;
  int code = testing_support::RunProgram({"/usr/bin/7zz", "l", "-slt", "-ba", host_archive}, &out);
  EXPECT_EQ(code, 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The -ba switch leaves out the listing's header, whose own Path line would add the archive
    // itself.
    if (line.rfind("Path = ", 0) == 0) names.insert(line.substr(7));
  }
  return names;
}

}  // namespace feedback_test

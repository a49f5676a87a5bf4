// The names at the top level of a 7z archive: read by the independent 7-Zip program on Linux
// (archive_names_linux.cc); on Windows, which has no 7-Zip here, by libarchive's reader through
// its wide-character names (archive_names_win.cc).
#pragma once

#include <set>
#include <string>

namespace feedback_test {

std::set<std::string> ArchiveNames(const std::string& host_archive);

}  // namespace feedback_test

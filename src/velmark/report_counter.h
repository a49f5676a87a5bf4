// The per-executable report counter ("A100"): key "logid" in a section named after the executable
// in the counter ini file of the application key. Every process of the key counts in that one file.
#pragma once

#include <string>

namespace velmark {

// Adds one to the counter and returns the new value in decimal. `lock_name` names the lock that
// the processes counting in `ini_path` share.
std::string NextReportCount(const std::string& ini_path, const std::string& section,
                            const std::string& lock_name);

}  // namespace velmark

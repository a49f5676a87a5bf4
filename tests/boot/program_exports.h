// The names a built program exports, demangled and without their parameter lists and ABI tags
// ("VelmarkClient::InitSDK"): the dynamic symbols it defines on Linux (nm -D,
// program_exports_linux.cc), its export table on Windows (program_exports_win.cc).
#pragma once

#include <set>
#include <string>

namespace boot_test {

std::set<std::string> ExportedNames(const std::string& program);

// "VelmarkClient::InitSDK(VelmarkConfig const&)" gives "VelmarkClient::InitSDK", and
// "VelmarkClient::config[abi:cxx11]()" "VelmarkClient::config".
std::string MemberName(const std::string& demangled);

}  // namespace boot_test

// Process entry of the installer. The arguments reach the configuration before anything else
// runs, as the configuration's static construction does on Windows.
#include <string>
#include <vector>

#include "boot/win_main.h"
#include "global_config/global_config.h"
#include "platform/ui/toolkit_leaks.h"

extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }
extern "C" const char* __tsan_default_suppressions() { return platform::ui::kToolkitRaces; }

int main(int argc, char** argv) {
  param::GlobalConfig::Instance().ParseArguments(std::vector<std::string>(argv, argv + argc));
  return boot::WinMain();
}

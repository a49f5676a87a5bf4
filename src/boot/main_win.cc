// Process entry of the installer on Windows. The arguments are taken from the wide command line,
// as the C runtime's narrow argv would lose what the ANSI code page cannot spell.
#include <string>
#include <vector>

#include "boot/win_main.h"
#include "global_config/global_config.h"
#include "platform/command_line.h"
#include "platform/process.h"

int main() {
  param::GlobalConfig::Instance().ParseArguments(
      platform::SplitCrtCommandLine(platform::CommandLine()));
  return boot::WinMain();
}

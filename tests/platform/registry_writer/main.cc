// A child process for the registry's multi-process test: waits until a start file appears (so that
// several writers begin at the same moment), then writes COUNT REG_DWORD values named PREFIX<i>
// into HKEY_LOCAL_MACHINE\KEY of the machine named by ZENVORA_MACHINE_ROOT, one write per call.
//   registry_writer KEY PREFIX COUNT START_FILE
// Exit code 0 when every write succeeded, 1 otherwise, 2 on bad arguments.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string key = argv[1];
  const std::string prefix = argv[2];
  const int count = std::stoi(argv[3]);
  const char* start_file = argv[4];

  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat st {};
  while (stat(start_file, &st) != 0) {
    if (std::chrono::steady_clock::now() > give_up) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int failures = 0;
  if (platform::RegCreateKey(platform::RegRoot::kLocalMachine, key) != 0) ++failures;
  for (int i = 0; i < count; ++i) {
    uint32_t error =
        platform::RegSetValue(platform::RegRoot::kLocalMachine, key, prefix + std::to_string(i),
                              platform::RegType::kDword, platform::RegDwordData(i));
    if (error != 0) {
      std::fprintf(stderr, "write %d failed with %u\n", i, error);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

// A program that installs the installer's exception handler in a machine and then, by its
// argument: "throw" throws and catches (and carries on), "null" writes through a null pointer,
// "abort" aborts, "illegal" runs an illegal instruction.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "crash/exception_handler.h"
#include "log/logger.h"
#include "state/product_paths.h"

namespace {

// A real fault, not one that the undefined-behaviour checker of a sanitizer build stops first.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  state::ProductPaths::Get().Init("Zenvora");
  logging::Logger::Instance().Open("zenvora_install");
  tool::InstallExceptionHandler();
  if (mode == "throw") {
    try {
      throw std::runtime_error("thrown on purpose");
    } catch (const std::runtime_error&) {
      std::puts("caught");
    }
    std::puts("carried on");
    logging::Logger::Instance().Close();
    return 0;
  }
  // A fault must end the process even with the log still open and lines queued.
  ZLOG("about to fail: {}", mode);
  if (mode == "null") {
    WriteThroughNull();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "illegal") {
    __builtin_trap();
  }
  return 3;
}

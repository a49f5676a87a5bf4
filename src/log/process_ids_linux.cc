/*
 * Takes both ids from the Linux kernel: the thread's on each call, the process's once.
 */
#include "log/process_ids.h"

#include <sys/types.h>
#include <unistd.h>

namespace logging {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

uint32_t CurrentProcessId() {
  static const uint32_t pid = static_cast<uint32_t>(::getpid());
  return pid;
}

}  // namespace logging

// Processor usage and private memory of processes, for the diagnosis package.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace env {

// The usage of one process in percent of the whole machine (all processors together), from two
// readings more than 250 ms apart. Concurrent samplers do not wait: the loser gets the last value.
class CpuSampler {
 public:
  using Clock = std::function<uint64_t()>;  // milliseconds, steadily rising

  explicit CpuSampler(uint32_t pid, Clock clock = {});
  // The last usage after taking a new reading when the last one is old enough; -1 until two
  // readings were taken.
  int32_t Sample();

 private:
  uint32_t pid_;
  Clock clock_;
  uint64_t system_kernel_ = 0, system_user_ = 0;
  uint64_t process_kernel_ = 0, process_user_ = 0;
  std::atomic<int32_t> last_usage_{-1};
  uint64_t last_tick_ = 0;
  bool has_reading_ = false;
  std::atomic<int32_t> busy_{0};
};

// The first call for a process id samples every 100 ms until a usage is known (about 300 ms), but
// for at most `first_wait`: a process that cannot be measured (ended, or not ours) gives -1
// instead of an endless wait. Later calls take one sample. Id 0 gives 0.
int32_t ProcessCpuUsage(uint32_t pid,
                        std::chrono::milliseconds first_wait = std::chrono::milliseconds(2000));

// The process's private memory in KiB; 0 when it cannot be inspected.
uint64_t ProcessPrivateKiB(uint32_t pid);

}  // namespace env

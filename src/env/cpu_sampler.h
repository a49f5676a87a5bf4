// Processor usage and private memory of processes, for the diagnosis package.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace env {

// One reading of a process id's times, in 100-ns units.
struct CpuReading {
  uint64_t system_total = 0;      // kernel plus user time of the whole machine
  uint64_t process_total = 0;     // kernel plus user time of the process
  uint64_t process_creation = 0;  // when the process was created
};

// Whether `after` reads the process that `before` read. An id that Windows gave to a new process
// names one created later, whose times start again near zero.
bool SameProcess(const CpuReading& before, const CpuReading& after);
// The process's usage in percent of the machine between two readings; nothing when they read
// different processes or the machine's time did not advance.
std::optional<int32_t> CpuUsageBetween(const CpuReading& before, const CpuReading& after);

// The usage of one process in percent of the whole machine (all processors together), from two
// readings more than 250 ms apart. Concurrent samplers do not wait: the loser gets the last value.
class CpuSampler {
 public:
  using Clock = std::function<uint64_t()>;  // milliseconds, steadily rising

  explicit CpuSampler(uint32_t pid, Clock clock = {});
  // The last usage after taking a new reading when the last one is old enough; -1 until two
  // readings of the same process were taken (a new process under the id starts again).
  int32_t Sample();

 private:
  uint32_t pid_;
  Clock clock_;
  CpuReading reading_;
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

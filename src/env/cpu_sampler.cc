/*
 * Measures a process's processor usage as its share of the machine's time between two readings. A
 * CpuSampler keeps the previous reading and the last result, and ProcessCpuUsage keeps one sampler
 * per process id, so that later calls have a reading to compare with. Threads may share a sampler:
 * busy_ admits one at a time to its plain fields.
 */
#include "env/cpu_sampler.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process_metrics.h"

namespace env {
namespace {

uint64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool SameProcess(const CpuReading& before, const CpuReading& after) {
  return after.process_creation == before.process_creation &&
         after.process_total >= before.process_total;
}

std::optional<int32_t> CpuUsageBetween(const CpuReading& before, const CpuReading& after) {
  // These checks keep the unsigned subtractions from wrapping and the divisor above zero.
  if (!SameProcess(before, after) || after.system_total <= before.system_total) return std::nullopt;
  // 50 process units in 400 machine units give 5000 / 400 = 12, rounded down.
  return static_cast<int32_t>((after.process_total - before.process_total) * 100 /
                              (after.system_total - before.system_total));
}

CpuSampler::CpuSampler(uint32_t pid, Clock clock)
    : pid_(pid), clock_(clock ? std::move(clock) : Clock(SteadyMs)) {}

int32_t CpuSampler::Sample() {
  // Only the caller that finds 0 goes on. Both ways out undo the increment, or the sampler would
  // stay busy forever.
  if (busy_.fetch_add(1) != 0) {
    busy_.fetch_sub(1);
    return last_usage_.load();
  }
  uint64_t now = clock_();
  if (!has_reading_ || now - last_tick_ > 250) {
    std::optional<platform::SystemTimes> system = platform::GetSystemTimes();
    std::optional<platform::ProcessTimes> process = platform::GetProcessTimes(pid_);
    // If either query fails, the old reading and its tick stay, so the next call tries again at
    // once.
    if (system && process) {
      CpuReading reading{system->kernel + system->user, process->kernel + process->user,
                         process->creation};
      if (has_reading_ && !SameProcess(reading_, reading)) {
        last_usage_ = -1;  // the id's earlier process ended: this is a first reading again
      } else if (has_reading_) {
        if (auto usage = CpuUsageBetween(reading_, reading)) last_usage_ = *usage;
      }
      reading_ = reading;
      last_tick_ = now;
      has_reading_ = true;
    }
  }
  int32_t usage = last_usage_.load();
  busy_.fetch_sub(1);
  return usage;
}

int32_t ProcessCpuUsage(uint32_t pid, std::chrono::milliseconds first_wait) {
  if (pid == 0) return 0;
  // One caller in practice (the diagnosis thread); the lock keeps a second one safe all the same.
  static std::mutex lock;
  static std::map<uint32_t, std::shared_ptr<CpuSampler>> samplers;
  std::shared_ptr<CpuSampler> sampler;
  bool created = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = samplers[pid];
    if (!slot) {
      slot = std::make_shared<CpuSampler>(pid);
      created = true;
    }
    sampler = slot;
  }
  if (!created) return sampler->Sample();
  // The wait runs outside the map's lock, so calls for other ids are not held up.
  auto deadline = std::chrono::steady_clock::now() + first_wait;
  for (;;) {
    int32_t usage = sampler->Sample();
    if (usage != -1 || std::chrono::steady_clock::now() >= deadline) return usage;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

uint64_t ProcessPrivateKiB(uint32_t pid) {
  // Shifting by 10 divides by 1024 and rounds down: 1535 bytes give 1.
  return platform::ProcessPrivateBytes(pid).value_or(0) >> 10;
}

}  // namespace env

// Processor usage and memory of processes, and the diagnosis summary's machine description.
#include "env/cpu_sampler.h"

#include <gtest/gtest.h>

#include "env/environment_description.h"
#include "platform/process.h"
#include "platform/test_backend.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/child.h"
#include "support/machine_fixture.h"

namespace env {
namespace {

// A real reading of the test's own process, gated by a clock the test moves by hand, comes first;
// the arithmetic between two readings is then checked on a table, where the machine's load has no
// say. A child that has already ended supplies an id for the failure results. The last test feeds
// facts and a registry setting to a simulated machine and reads them back as formatted text, so it
// skips on Windows with the message below.
constexpr char kFacts[] =
    "the machine's facts are the system's (and its own wmic, dxdiag and drivers answer): "
    "machine.json does not set them";

// Busy-waits instead of sleeping: the process has to use up processor time, or the usage measured
// afterwards could be 0.
void Spin(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  volatile uint64_t x = 0;
  while (std::chrono::steady_clock::now() < end) x = x + 1;
}

TEST(CpuSampler, UsageOfABusyProcessFromTwoReadings) {
  uint64_t now = 1000;
  // The lambda captures now by reference, so adding to the variable moves the sampler's clock
  // without any waiting.
  CpuSampler sampler(platform::CurrentProcessId(), [&] { return now; });
  EXPECT_EQ(sampler.Sample(), -1);  // one reading: no usage yet
  Spin(std::chrono::milliseconds(300));
  // The clock reads 1200 here and 1300 below, so a gap of 200 is refused and one of 300 is enough.
  // The refused call must not restart the gap, or the next one would be only 100.
  now += 200;
  EXPECT_EQ(sampler.Sample(), -1);  // too soon for a second reading
  now += 100;
  int32_t usage = sampler.Sample();
  EXPECT_GT(usage, 0);  // one busy thread of the machine's processors
  EXPECT_LE(usage, 100);
}

TEST(CpuSampler, UsageOnlyBetweenReadingsOfOneProcess) {
  struct Case {
    const char* what;
    // Usage is the process's growth as a percentage of the system's: 250 of 1000 gives 25, and
    // 1000 of 3000 gives 33, the fraction dropped.
    CpuReading before, after;  // system total, process total, process creation
    std::optional<int32_t> usage;
  } cases[] = {
      {"a quarter of the machine", {1000, 100, 7}, {2000, 350, 7}, 25},
      {"idle", {1000, 100, 7}, {2000, 100, 7}, 0},
      {"truncated", {1000, 0, 7}, {4000, 1000, 7}, 33},
      {"no system time passed", {1000, 100, 7}, {1000, 100, 7}, std::nullopt},
      // The id was given to a new process: its smaller times are a first reading, not a usage.
      {"reused id", {1000, 500, 7}, {2000, 100, 9}, std::nullopt},
      {"reused id, more time", {1000, 100, 7}, {2000, 900, 9}, std::nullopt},
      {"times went back", {1000, 500, 7}, {2000, 100, 7}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CpuUsageBetween(c.before, c.after), c.usage) << c.what;
}

TEST(CpuSampler, UnmeasurableProcessEndsTheFirstWait) {
  uint32_t child = 0;
  {
    // A program that ends at once (the wmic stand-in without a query); once waited for, its id
    // names no process.
    testing_support::Child quick({testing_support::Executable(
        testing_support::BuildDir() + "/tools/system_programs/zenvora-wmic")});
    quick.Wait();
    child = static_cast<uint32_t>(quick.pid());
  }
  auto started = std::chrono::steady_clock::now();
  // The five seconds only guard against a hang. An id that names no process gives -1, while id 0
  // below gives 0.
  EXPECT_EQ(ProcessCpuUsage(child, std::chrono::milliseconds(300)), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(ProcessCpuUsage(0), 0);
  EXPECT_EQ(ProcessPrivateKiB(child), 0u);
  EXPECT_GT(ProcessPrivateKiB(platform::CurrentProcessId()), 0u);
}

TEST(EnvironmentDescription, MemoryText) {
  constexpr uint64_t kGib = uint64_t{1} << 30;
  // The extra byte shows the rounding: available memory stays at 5, while the total goes up from
  // 15 to 16.
  EXPECT_EQ(MemoryText(5 * kGib + 1, 15 * kGib + 1), "5GB（可用）/ 16GB（总内存）");
  EXPECT_EQ(MemoryText(0, 0), "");
}

class Description : public testing_support::MachineTest {};

TEST_F(Description, EntriesInOrderFromTheMachine) {
  SKIP_ON_WIN32(kFacts);
  UseMachineJson(R"({"facts": {"processor_brand": "  Test CPU", "board_product": "B550M",
    "total_memory_bytes": 17179869184, "available_memory_bytes": 8589934592,
    "display_adapters": [{"name": "NVIDIA GeForce GTX 1650", "driver_date": "10-25-2021"},
                         {"name": "Intel(R) UHD Graphics", "driver_date": "9-1-2020"}]}})");
  state::ProductPaths::Get().Init("Zenvora");
  // With 3 stored here, the last entry reads 自定义.
  state::WriteRegQword(state::RegRoot::kCurrentUser, "SOFTWARE\\Lumacor\\Zenvora\\Settings\\Common",
                       "PerformanceMode", 3);
  DescriptionEntries entries = EnvironmentDescription();
  std::vector<std::string> names;
  for (const auto& [name, value] : entries) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"操作系统", "CPU型号", "主板", "内存", "显卡型号",
                                      "OpenGL版本", "Corvane版本", "Corvane路径", "性能配置"}));
  // Searching backwards from position 0 makes this a prefix test, so whatever follows the system's
  // name is left open.
  EXPECT_EQ(entries[0].second.rfind("Microsoft Windows 10", 0), 0u);
  // The two leading blanks in the machine's processor_brand are gone.
  EXPECT_EQ(entries[1].second, "Test CPU");
  EXPECT_EQ(entries[2].second, "B550M");
  EXPECT_EQ(entries[3].second, "8GB（可用）/ 16GB（总内存）");
  EXPECT_EQ(entries[4].second,
            "NVIDIA GeForce GTX 1650(10-25-2021)\nIntel(R) UHD Graphics(9-1-2020)");
  EXPECT_EQ(entries[6].second, "1.0.0.0");
  EXPECT_EQ(entries[8].second, "自定义");
}

}  // namespace
}  // namespace env

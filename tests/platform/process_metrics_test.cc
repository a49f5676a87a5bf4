/*
 * Checks processor times and committed memory as read for a process id. Two tests sample the test
 * program itself, do a known amount of work, sample again and compare; about the work they assert
 * growth and lower bounds, since exact figures depend on the host. A process id that does not
 * exist gives an empty result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/process.h"
#include "platform/process_metrics.h"

namespace {

// Keeps the processor busy for a while, in a way the compiler cannot drop.
uint64_t Spin(std::chrono::milliseconds how_long) {
  volatile uint64_t sum = 0;
  auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end)
    for (int i = 0; i < 10000; ++i) sum = sum + i;
  return sum;
}

TEST(ProcessMetrics, OwnTimesGrowWithWork) {
  uint32_t self = platform::CurrentProcessId();
  auto before = platform::GetProcessTimes(self);
  auto system_before = platform::GetSystemTimes();
  ASSERT_TRUE(before);
  ASSERT_TRUE(system_before);
  Spin(std::chrono::milliseconds(300));
  auto after = platform::GetProcessTimes(self);
  auto system_after = platform::GetSystemTimes();
  ASSERT_TRUE(after);
  ASSERT_TRUE(system_after);
  // 100-nanosecond ticks: 300 ms of work is 3,000,000; allow for a coarse clock and a busy host.
  EXPECT_GE(after->user + after->kernel - before->user - before->kernel, 1000000u);
  EXPECT_EQ(after->creation, before->creation);
  EXPECT_GT(after->creation, 0u);
  EXPECT_GE(system_after->user, system_before->user);
  EXPECT_GT(system_after->user + system_after->kernel, system_before->user + system_before->kernel);
  EXPECT_GE(system_after->kernel, system_after->idle);  // the kernel time includes the idle time
}

TEST(ProcessMetrics, PrivateBytesCountCommittedMemory) {
  uint32_t self = platform::CurrentProcessId();
  auto before = platform::ProcessPrivateBytes(self);
  ASSERT_TRUE(before);
  // 64 MiB, large against the drift between two samples; the check asks for three quarters of it,
  // 48 MiB.
  constexpr size_t kBlock = 64 << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  // Writing to every page makes the system back it with memory: on Linux, pages that were never
  // touched take none yet.
  std::memset(block.get(), 1, kBlock);
  auto after = platform::ProcessPrivateBytes(self);
  ASSERT_TRUE(after);
  EXPECT_GE(*after, *before + kBlock * 3 / 4);
  // Reads the block after the second sample, so that the block and its contents are still needed
  // there.
  EXPECT_EQ(block[kBlock - 1], 1);
}

TEST(ProcessMetrics, MissingProcessGivesNothing) {
  constexpr uint32_t kNoSuchPid = 0x7FFFFFF0;
  EXPECT_FALSE(platform::GetProcessTimes(kNoSuchPid));
  EXPECT_FALSE(platform::ProcessPrivateBytes(kNoSuchPid));
}

}  // namespace

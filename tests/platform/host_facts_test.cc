// Host facts on the machine the test runs on: what the queries must agree on whatever the host.
#include <gtest/gtest.h>

#include <cctype>

#include "platform/files.h"
#include "platform/host_facts.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace {

class HostFactsTest : public testing_support::MachineTest {};

// The loop variable is unsigned char because the ctype functions are undefined for negative values
// other than EOF. Empty text passes, so a locale without a country is accepted.
bool AllOf(const std::string& text, int (*test)(int)) {
  for (unsigned char c : text)
    if (!test(c)) return false;
  return true;
}

TEST_F(HostFactsTest, ProcessorAndMemoryAgree) {
#if defined(__x86_64__)
  // 9 is PROCESSOR_ARCHITECTURE_AMD64.
  EXPECT_EQ(platform::NativeProcessorArchitecture(), 9);
  platform::CpuidRegisters leaf0 = platform::Cpuid(0);
  EXPECT_GE(leaf0.eax, 1u);
  EXPECT_NE(leaf0.ebx, 0u);  // the vendor's first four letters
  EXPECT_EQ(platform::Cpuid(0x7FFFFFFF), platform::CpuidRegisters{});  // beyond the last leaf
#endif
  auto memory = platform::GlobalMemoryStatus();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_physical, 64u << 20);
  EXPECT_LE(memory->available_physical, memory->total_physical);
  if (auto installed = platform::PhysicallyInstalledMemoryKiB()) {
    // The installed size is in KiB and the total in bytes. Half the total is a loose bound: with 8
    // GiB reported, 4194304 KiB installed is enough.
    EXPECT_GE(*installed * 1024, memory->total_physical / 2);
  }
}

TEST_F(HostFactsTest, LocaleAndPowerHaveWindowsShapes) {
  // Only the emulated machine takes its locale from this JSON; the shape checks below hold for the
  // host's own locale too.
  if (!testing_support::kWin32Backend) {
    UseMachineJson(R"({"locale": "zh-CN"})");
    EXPECT_EQ(platform::UserDefaultLocale().language, "zh");
    EXPECT_EQ(platform::UserDefaultLocale().country, "CN");
  }
  platform::LocaleNames locale = platform::UserDefaultLocale();
  EXPECT_TRUE(AllOf(locale.language, islower)) << locale.language;
  EXPECT_TRUE(AllOf(locale.country, isupper)) << locale.country;
  if (auto power = platform::SystemPowerStatus()) {
    // Windows reports 0 for offline, 1 for online and 255 for unknown.
    EXPECT_TRUE(power->ac_line_status <= 1 || power->ac_line_status == 255);
  }
  for (const platform::DisplayAdapter& adapter : platform::DisplayAdapters())
    EXPECT_FALSE(adapter.name.empty());
  for (const std::string& product : platform::SecurityCenterProducts())
    EXPECT_FALSE(product.empty());
}

TEST_F(HostFactsTest, VirtualizationDriverNeedsItsFile) {
  // Three paths that must not start a driver: an empty one, a file that does not exist, and, once
  // the folder has been created, a path that exists but is a directory.
  EXPECT_FALSE(platform::AskVirtualizationDriver("").started);
  EXPECT_FALSE(
      platform::AskVirtualizationDriver("C:\\Program Files\\Zenvora\\cpuinfo_signed.sys").started);
  ASSERT_TRUE(platform::CreateDirectories("C:\\Program Files\\Zenvora"));
  EXPECT_FALSE(platform::AskVirtualizationDriver("C:\\Program Files\\Zenvora").started);
}

}  // namespace

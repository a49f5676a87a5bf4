// The hardware facts: on Windows against what the system shows elsewhere, on the emulated machine
// through the facts its machine.json fixes.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "platform/hardware_ids.h"
#include "support/machine_fixture.h"

namespace {

#ifdef _WIN32
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The processor name as the system shows it to people: the processor key of the hardware
// description. Read before any test makes its machine, since a test scope replaces
// HKEY_LOCAL_MACHINE.
std::string SystemProcessorName() {
  wchar_t name[256] = {};
  DWORD size = sizeof name;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS)
    return "";
  std::string text;
  for (const wchar_t* c = name; *c; ++c) text += static_cast<char>(*c);
  return Trim(text);
}
const std::string kShownProcessorName = SystemProcessorName();
#endif

class HardwareIds : public testing_support::MachineTest {};

#ifdef _WIN32
TEST_F(HardwareIds, BrandStringIsTheProcessorNameTheSystemShows) {
  std::string brand = platform::ProcessorBrandString();
  if (kShownProcessorName.empty()) GTEST_SKIP() << "the system shows no processor name";
  EXPECT_EQ(Trim(brand), kShownProcessorName);
  EXPECT_EQ(brand.find('\0'), std::string::npos);
}
#else
// The emulated machine answers with the host's CPUID unless machine.json fixes the facts. (The
// host's /proc/cpuinfo is no reference: a virtual machine's kernel may name the processor
// differently from its brand string.)
TEST_F(HardwareIds, FactsOfTheMachineReplaceTheHostsAnswers) {
  std::string host_brand = platform::ProcessorBrandString();
  UseMachineJson(R"({"facts": {"processor_brand": "Test Brand CPU @ 1.00GHz",
                               "mac_address": "02:00:5e:10:20:30", "disk_identity": null}})");
  EXPECT_EQ(platform::ProcessorBrandString(), "Test Brand CPU @ 1.00GHz");
  std::vector<platform::NetworkAdapter> adapters = platform::NetworkAdapters();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].mac, (std::array<uint8_t, 6>{0x02, 0x00, 0x5e, 0x10, 0x20, 0x30}));
  EXPECT_FALSE(platform::FirstDiskIdentity());
  EXPECT_EQ(host_brand.find('\0'), std::string::npos);
}

TEST_F(HardwareIds, ProcessorFeaturesFollowTheMachinesFlags) {
  struct Case {
    const char* flags;
    bool avx, avx2, aes, movbe;
  } cases[] = {
      {R"({"avx": true, "avx2": true, "aes": true, "movbe": true})", true, true, true, true},
      {R"({"avx": false, "avx2": false, "aes": false, "movbe": false})", false, false, false,
       false},
      {R"({"avx": true, "avx2": false, "aes": true, "movbe": false})", true, false, true, false},
  };
  for (const Case& c : cases) {
    UseMachineJson(std::string(R"({"facts": {"processor_flags": )") + c.flags + "}}");
    platform::ProcessorFeatures f = platform::ReadProcessorFeatures();
    EXPECT_EQ(f.avx, c.avx) << c.flags;
    EXPECT_EQ(f.avx2, c.avx2) << c.flags;
    EXPECT_EQ(f.aes, c.aes) << c.flags;
    EXPECT_EQ(f.movbe, c.movbe) << c.flags;
  }
}
#endif

TEST_F(HardwareIds, AdaptersLeaveOutLoopbackAndAreRated) {
  std::set<std::string> names;
  for (const platform::NetworkAdapter& adapter : platform::NetworkAdapters()) {
    EXPECT_TRUE(names.insert(adapter.name).second) << adapter.name;
    EXPECT_NE(adapter.name, "lo");
    EXPECT_NE(adapter.type, 24u) << adapter.name;  // the loopback type
    EXPECT_GE(adapter.rating, 0) << adapter.name;
    EXPECT_LE(adapter.rating, 3) << adapter.name;
  }
  if (auto disk = platform::FirstDiskIdentity()) {
    EXPECT_TRUE(!disk->serial.empty() || !disk->model.empty());
  }
}

}  // namespace

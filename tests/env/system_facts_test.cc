// The decisions of the system facts on tables of raw facts, then the machine's facts through the
// wmic stand-in and machine.json.
#include "env/system_facts.h"

#include <gtest/gtest.h>

#include "env/command_runner.h"
#include "platform/machine.h"
#include "platform/test_backend.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/comma_locale.h"
#include "support/machine_fixture.h"

namespace env {
namespace {

constexpr char kFacts[] =
    "the machine's facts are the system's (and its own wmic, dxdiag and drivers answer): "
    "machine.json does not set them";
constexpr char kHostPrograms[] =
    "runs the host's /bin/sh and the wmic stand-in; the system has its own wmic";
constexpr char kDrives[] = "the drives are the system's: machine.json does not set them";

using platform::CpuidRegisters;

// Packs four characters as a little-endian register holds them: "Genu" gives 0x756e6547. The casts
// to unsigned char stop a byte of 0x80 or more from being sign-extended over the higher bytes.
uint32_t Word(const char* four) {
  return static_cast<uint32_t>(static_cast<unsigned char>(four[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(four[3])) << 24;
}

// CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, while the struct lists
// EAX, EBX, ECX, EDX. That is why offset 8 comes before offset 4.
CpuidRegisters Leaf0(uint32_t max, const char* id) {
  return {max, Word(id), Word(id + 8), Word(id + 4)};
}

// The first register carries the highest basic leaf. When it is 0 the vendor is reported as
// unknown even though the text says Intel, so the text alone does not decide the class.
TEST(SystemFacts, VendorClasses) {
  struct Case {
    CpuidRegisters leaf0;
    int vendor;
    const char* name;
  } cases[] = {
      {Leaf0(0x16, "GenuineIntel"), kCpuIntel, "Intel"},
      {Leaf0(0x10, "AuthenticAMD"), kCpuAmd, "AMD"},
      {Leaf0(0x0d, "HygonGenuine"), kCpuOther, "Other"},
      {Leaf0(0, "GenuineIntel"), kCpuUnknown, "Unknown"},  // no basic leaf beyond 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpuVendorOf(c.leaf0), c.vendor) << c.name;
    EXPECT_EQ(CpuVendorName(c.vendor), c.name);
  }
}

TEST(SystemFacts, BrandKeepsLeadingBlanksAndStopsAtZero) {
  auto leaves = [](std::string text) {
    // The brand fills three leaves of 16 bytes, 48 in all. Padding with zeros lets shorter texts
    // end at a zero byte, as the function expects.
    text.resize(48, '\0');
    std::array<CpuidRegisters, 3> r;
    for (int i = 0; i < 3; ++i) {
      const char* p = text.data() + 16 * i;
      r[i] = {Word(p), Word(p + 4), Word(p + 8), Word(p + 12)};
    }
    return r;
  };
  EXPECT_EQ(CpuBrandOf(leaves("      Intel(R) Core(TM) i7")), "      Intel(R) Core(TM) i7");
  // The explicit length 5 keeps the leading zero byte and the text after it; a plain literal would
  // end at once and test only an empty string.
  EXPECT_EQ(CpuBrandOf(leaves(std::string("\0junk", 5))), "");
  // A brand of exactly 48 characters has no terminating zero, so the length must be bounded by the
  // registers and not by a search for the end.
  EXPECT_EQ(CpuBrandOf(leaves(std::string(48, 'x'))), std::string(48, 'x'));
}

// The numbers are the processor architecture codes of the Windows system information call, where
// 0xFFFF means unknown.
TEST(SystemFacts, ArchitectureAndWindowsNames) {
  EXPECT_EQ(ArchitectureNameOf(0), "x86");
  EXPECT_EQ(ArchitectureNameOf(5), "ARM");
  EXPECT_EQ(ArchitectureNameOf(6), "IA64");
  EXPECT_EQ(ArchitectureNameOf(9), "x64");
  EXPECT_EQ(ArchitectureNameOf(12), "ARM64");
  EXPECT_EQ(ArchitectureNameOf(0xFFFF), "Unknown");

  // Windows 11 still reports major version 10, so the build decides: 21999 is named 10 and 22000
  // is named 11. The display version wins over the release ("22H2" over "2009"), which is used
  // when the first is empty. With neither, the trailing blank stays, and versions without a name
  // leave two blanks after "Windows".
  struct Case {
    uint32_t major, minor, build;
    uint16_t arch;
    const char *display, *release, *expected;
  } cases[] = {
      {10, 0, 19045, 9, "22H2", "2009", "Microsoft Windows 10 64位 22H2"},
      {10, 0, 21999, 0, "", "2009", "Microsoft Windows 10 32位 2009"},
      {10, 0, 22000, 9, "21H2", "", "Microsoft Windows 11 64位 21H2"},
      {10, 0, 22631, 12, "23H2", "", "Microsoft Windows 11 23H2"},  // ARM64: no bit size
      {6, 3, 9600, 9, "", "", "Microsoft Windows 8.1 64位 "},
      {6, 2, 9200, 9, "", "", "Microsoft Windows 8 64位 "},
      {6, 1, 7601, 0, "", "", "Microsoft Windows 7 32位 "},
      {6, 0, 6002, 0, "", "", "Microsoft Windows  32位 "},
      {5, 1, 2600, 0, "", "", "Microsoft Windows  32位 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsDescriptionOf(c.major, c.minor, c.build, c.arch, c.display, c.release),
              c.expected);
  }
}

TEST(SystemFacts, SmallTexts) {
  // Each empty part is replaced on its own, so a language without a region keeps its language.
  EXPECT_EQ(LocaleNameOf({"zh", "CN"}), "zh-CN");
  EXPECT_EQ(LocaleNameOf({"en", ""}), "en-DEFAULT_VALUE");
  EXPECT_EQ(LocaleNameOf({"", ""}), "DEFAULT_VALUE-DEFAULT_VALUE");

  // The diagonal of 344 by 194 mm is about 394.9 mm, and divided by 25.4 that is 15.55 inches,
  // shown as "15.5". A known size of zero gives "0.0", which stays distinct from "-1" for no
  // screen at all.
  EXPECT_EQ(ScreenInchTextOf(std::make_pair(344, 194)), "15.5");
  EXPECT_EQ(ScreenInchTextOf(std::make_pair(0, 0)), "0.0");
  EXPECT_EQ(ScreenInchTextOf(std::nullopt), "-1");

  EXPECT_EQ(DpiTextOf("1.25", 96), "1.25");  // the product's stored value wins
  // The scale is the DPI over 96, so 144 gives 1.50. A missing DPI gives "0.00" and not the usual
  // scale of 1.
  EXPECT_EQ(DpiTextOf("", 144), "1.50");
  EXPECT_EQ(DpiTextOf("", std::nullopt), "0.00");

  EXPECT_EQ(PerformanceModeTextOf(0), "高");
  EXPECT_EQ(PerformanceModeTextOf(1), "中");
  EXPECT_EQ(PerformanceModeTextOf(2), "低");
  EXPECT_EQ(PerformanceModeTextOf(3), "自定义");
  EXPECT_EQ(PerformanceModeTextOf(7), "");
  EXPECT_EQ(PerformanceModeTextOf(0x100000001ull), "中");  // the low 32 bits count
  EXPECT_EQ(PerformanceModeTextOf(std::nullopt), "");

  // The first argument is in KiB and wins when present: 16 << 20 KiB is 16 GiB, and the 1 byte
  // beside it is ignored. A 0 there falls back to the byte count, where one byte over 15 GiB
  // counts as 16.
  EXPECT_EQ(PhysicalMemoryGibOf(16ull << 20, 1), 16);
  EXPECT_EQ(PhysicalMemoryGibOf(0, (15ull << 30) + 1), 16);  // rounded up
  EXPECT_EQ(PhysicalMemoryGibOf(std::nullopt, std::nullopt), 0);
}

// The reports' screen texts are read with '.', whatever locale the toolkit set for the process.
TEST(SystemFacts, ScreenTextsKeepThePointUnderACommaLocale) {
  // Under this locale a printf-style conversion would write "15,5", so the texts must be formatted
  // without the process locale.
  testing_support::CommaDecimalLocale locale;
  ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; scripts/setup-deps generates it";
  EXPECT_EQ(ScreenInchTextOf(std::make_pair(344, 194)), "15.5");
  EXPECT_EQ(DpiTextOf("", 144), "1.50");
  EXPECT_EQ(DpiTextOf("", 120), "1.25");
}

// In each record the first number tells whether there is a battery and the second repeats the AC
// line status. Flag 128 means no battery and 255 unknown; both give 0. A missing status is treated
// like the unknown one.
TEST(SystemFacts, PowerFacts) {
  using platform::PowerStatus;
  EXPECT_EQ(PowerFactsOf(PowerStatus{1, 128}), (PowerFactsRecord{0, 1, 0}));  // desktop
  EXPECT_EQ(PowerFactsOf(PowerStatus{0, 8}), (PowerFactsRecord{1, 0, 0}));    // laptop, on battery
  EXPECT_EQ(PowerFactsOf(PowerStatus{255, 255}), (PowerFactsRecord{0, 255, 0}));  // unknown
  EXPECT_EQ(PowerFactsOf(std::nullopt), (PowerFactsRecord{0, 255, 0}));
}

// wmic ends its lines with "\r\r\n" and pads its columns, so all blanks and line ends go as well
// as the header word. In the last row, removing the inner word joins "Manu" and "facturer" into
// the header word again, and that result stays because the scan does not go back.
TEST(SystemFacts, BoardManufacturerFromWmicOutputs) {
  struct Case {
    const char *output, *expected;
  } cases[] = {
      {"Manufacturer  \r\r\nASUSTeK COMPUTER INC.  \r\r\n\r\r\n", "ASUSTeKCOMPUTERINC."},
      {"", ""},
      {"Manufacturer\r\r\n", ""},                                // header only
      {"Manufact", "Manufact"},                                  // cut short
      {"Hersteller  \r\r\nLENOVO  \r\r\n", "HerstellerLENOVO"},  // another language's header
      {"ManuManufacturerfacturer", "Manufacturer"},  // the scan goes on after each removal
  };
  for (const Case& c : cases) EXPECT_EQ(BoardManufacturerOf(c.output), c.expected) << c.output;
}

class MachineFacts : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
  }
};

TEST_F(MachineFacts, MachineDescriptionFixesTheFacts) {
  SKIP_ON_WIN32(kFacts);
  // One description feeds all the expectations below. Blanks are doubled or leading on purpose, to
  // show which readers keep them.
  UseMachineJson(R"({"locale": "en_US.UTF-8", "windows_version": {"major": 10, "minor": 0,
    "build": 22631}, "facts": {"board_manufacturer": "Micro  Star Intl", "processor_brand":
    "  Test CPU @ 3.0GHz", "processor_vendor": "GenuineIntel", "processor_architecture": 12,
    "screen": {"width_mm": 344, "height_mm": 194, "dpi": 120}, "installed_memory_kib": 33554432,
    "power_status": {"ac_line_status": 0, "battery_flag": 1}}})");
  EXPECT_EQ(BoardManufacturer(), "MicroStarIntl");  // through the wmic stand-in
  CpuIdentity cpu = CpuVendorAndBrand();
  EXPECT_EQ(cpu.vendor, kCpuIntel);
  EXPECT_EQ(cpu.brand, "  Test CPU @ 3.0GHz");
  // The same processor name loses its leading blanks through the WMI query, while
  // CpuVendorAndBrand keeps them.
  EXPECT_EQ(WmiQueryString("SELECT * FROM Win32_Processor", "Name"), "Test CPU @ 3.0GHz");
  EXPECT_EQ(WmiQueryString("SELECT * FROM Win32_VideoController", "Name"), std::nullopt);
  EXPECT_EQ(ArchitectureName(), "ARM64");
  EXPECT_EQ(LocaleName(), "en-US");
  EXPECT_EQ(RegionName(), "US");
  EXPECT_EQ(SystemVersionText(), "10.0.22631");
  EXPECT_EQ(ScreenInchText(), "15.5");
  EXPECT_EQ(DpiText(), "1.25");
  // 33554432 KiB divided by 1048576 is 32 GiB.
  EXPECT_EQ(PhysicalMemoryGib(), 32);
  EXPECT_EQ(PowerFacts(), (PowerFactsRecord{1, 0, 0}));

  // The display version is not part of the JSON here; it is read from the registry and so is
  // written before the description is asked for. Architecture 12 leaves out the bit size.
  state::WriteRegString(state::RegRoot::kLocalMachine,
                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "DisplayVersion",
                        "23H2");
  EXPECT_EQ(WindowsDescription(), "Microsoft Windows 11 23H2");
  state::WriteRegQword(state::RegRoot::kCurrentUser, "SOFTWARE\\Lumacor\\Zenvora\\Settings\\Common",
                       "PerformanceMode", 2);
  EXPECT_EQ(PerformanceModeText(), "低");
}

// A program that cannot be found, an empty command and a program stopped at its time limit give
// the same empty text, so callers cannot tell them apart.
TEST_F(MachineFacts, CommandRunsAreBounded) {
  SKIP_ON_WIN32(kHostPrograms);
  EXPECT_EQ(RunCommandCaptured("no_such_program get x"), "");
  EXPECT_EQ(RunCommandCaptured(""), "");
  EXPECT_EQ(RunCommandCaptured("wmic nosuchalias get Name"),
            "nosuchalias - Alias not found.\r\r\n");
  // A program that does not end is ended at the bound; its partial output is not an answer.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      RunCommandCaptured("Z:\\bin\\sh -c \"echo TRUE; sleep 30\"", std::chrono::milliseconds(300)),
      "");
  // The program would sleep for 30 seconds. The limit of 10 is far above the 300 ms bound to allow
  // for a slow host, yet still proves that the run was cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The error stream is captured along with the output. The pause makes "c" arrive in a later
  // read: the "b" after the zero byte is lost, but what comes later is still appended.
  EXPECT_EQ(RunCommandCaptured("Z:\\bin\\sh -c \"printf 'a\\0b'; sleep 0.3; echo c >&2\""), "ac\n");
}

TEST_F(MachineFacts, DriveSolidStateFromTheHostDisk) {
  SKIP_ON_WIN32(kDrives);
  // The host is asked first because the answer depends on the disk under the test's root. When it
  // cannot be told, the drive counts as solid state.
  std::optional<bool> host = platform::HostFolderOnSolidState(root());
  UseMachineJson(R"({"drives": [{"letter": "C", "solid_state": "host"},
                                {"letter": "D", "solid_state": false}]})");
  EXPECT_EQ(platform::Machine().FindDrive('C')->solid_state, host.value_or(true));
  EXPECT_FALSE(platform::Machine().FindDrive('D')->solid_state);
  EXPECT_EQ(platform::HostFolderOnSolidState("/proc/self"), std::nullopt);  // no block device
}

TEST_F(MachineFacts, SessionIdIsOnePerProcess) {
  // 36 characters is the length of a UUID written with dashes.
  EXPECT_EQ(SessionId().size(), 36u);
  EXPECT_EQ(SessionId(), SessionId());
}

}  // namespace
}  // namespace env

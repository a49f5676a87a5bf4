// Graphics decisions on tables, the dxdiag stand-in's report, the seven-day refresh with a fixed
// clock, and the OpenGL checker (the probe on an X display: opengl_probe_test_linux.cc).
#include "env/graphics_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/opengl_probe.h"
#include "platform/test_backend.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace env {
namespace {

constexpr char kFacts[] =
    "the machine's facts are the system's (and its own wmic, dxdiag and drivers answer): "
    "machine.json does not set them";

using state::RegRoot;

TEST(Graphics, VendorClassesAndHardwareIds) {
  // Either string can decide the class: with an empty vendor, "Radeon" in the renderer is enough
  // for AMD.
  struct Case {
    const char *vendor, *renderer, *expected;
  } cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce GTX 1050/PCIe/SSE2", "NVIDIA"},
      {"ATI Technologies Inc.", "AMD Radeon(TM) Graphics", "AMD"},
      {"", "Radeon RX 580", "AMD"},
      {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"nvidia", "geforce", "UNKNOWN"},  // case-sensitive
      {"Intel NVIDIA", "", "NVIDIA"},    // tests run in table order
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyVendor(c.vendor, c.renderer), c.expected);

  // The VEN_ part decides the code, whatever bus stands before it, as the ACPI id shows. An
  // unlisted vendor and an empty id both give 0.
  EXPECT_EQ(ClassifyHardwareId("PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_00"), 1);
  EXPECT_EQ(ClassifyHardwareId("PCI\\VEN_1002&DEV_67DF"), 2);
  EXPECT_EQ(ClassifyHardwareId("PCI\\VEN_10DE&DEV_1C81"), 3);
  EXPECT_EQ(ClassifyHardwareId("ACPI\\VEN_5143&DEV_0636"), 4);
  EXPECT_EQ(ClassifyHardwareId("PCI\\VEN_1AF4&DEV_1050"), 0);
  EXPECT_EQ(ClassifyHardwareId(""), 0);
}

// Holds a card name before the display section and another after it, neither of which may be taken
// as an adapter. Lines end in CRLF, and the date lines carry a size after a comma.
constexpr char kTwoCards[] =
    "------------------\r\nSystem Information\r\n------------------\r\n"
    "           Card name: Not a display\r\n"
    "---------------\r\nDisplay Devices\r\n---------------\r\n"
    "           Card name: Intel(R) UHD Graphics 630\r\n"
    "        Manufacturer: Intel Corporation\r\n"
    "      Driver Version: 27.20.100.8681\r\n"
    "    Driver Date/Size: 9/1/2020 12:00:00 AM, 45056 bytes\r\n"
    "\r\n"
    "           Card name: NVIDIA GeForce GTX 1650\r\n"
    "        Manufacturer: NVIDIA\r\n"
    "      Driver Version: 30.0.14.9649\r\n"
    "    Driver Date/Size: 10/25/2021 8:00:00 AM, 1103528 bytes\r\n"
    "-------------\r\nSound Devices\r\n-------------\r\n"
    "           Card name: After the section\r\n";

TEST(Graphics, DxdiagReports) {
  std::vector<DxdiagAdapter> two = ParseDxdiagAdapters(kTwoCards);
  ASSERT_EQ(two.size(), 2u);
  // The date stops at the comma, so ", 45056 bytes" is dropped, and no carriage return is left on
  // the values.
  EXPECT_EQ(two[0], (DxdiagAdapter{"Intel(R) UHD Graphics 630", "Intel Corporation",
                                   "27.20.100.8681", "9/1/2020 12:00:00 AM"}));
  EXPECT_EQ(two[1].driver_date, "10/25/2021 8:00:00 AM");

  // A "Card name" line opens an adapter even when its value is empty, hence the 2 for the row with
  // a bare "Card name:". Facts that come before the first card belong to no adapter and are
  // dropped.
  struct Case {
    const char* report;
    size_t adapters;
  } cases[] = {
      {"", 0},
      {"Card name: X\n", 0},                                         // no display section
      {"Display Devices\nManufacturer: A\nDriver Version: 1\n", 0},  // facts before any card
      {"Display Devices\nCard name: A\nDriver Date/Size: 1/2/2020",
       1},  // no sound section, no newline
      {"Display Devices\nCard name:\nCard name: B: with colon\n", 2},
      {"Anzeigegeräte\nKartenname: A\n", 0},  // another language's report
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDxdiagAdapters(c.report).size(), c.adapters) << c.report;
  }
  // Only the first colon separates the name from the value; later ones stay in the value.
  EXPECT_EQ(ParseDxdiagAdapters("Display Devices\nCard name: B: with colon\n")[0].card_name,
            "B: with colon");
  // Without a comma the whole value is the date, and the last line counts even with no newline
  // after it.
  EXPECT_EQ(ParseDxdiagAdapters("Display Devices\nCard name: A\nDriver Date/Size: 1/2/2020")[0]
                .driver_date,
            "1/2/2020");
}

TEST(Graphics, AdapterMatching) {
  std::vector<DxdiagAdapter> two = ParseDxdiagAdapters(kTwoCards);
  // NVIDIA named by OpenGL, listed second: its drivers, and the Intel card as the second adapter.
  AdapterMatch m = MatchAdapters("NVIDIA Corporation", "GeForce GTX 1650/PCIe/SSE2", two);
  ASSERT_TRUE(m.main && m.second);
  EXPECT_EQ(m.main->driver_version, "30.0.14.9649");
  EXPECT_EQ(m.second->card_name, "Intel(R) UHD Graphics 630");

  // The same report with the roles swapped: the main adapter follows the OpenGL strings and not
  // the order of the cards.
  m = MatchAdapters("Intel", "Intel(R) UHD Graphics 630", two);
  ASSERT_TRUE(m.main && m.second);
  EXPECT_EQ(m.second->manufacturer, "NVIDIA");

  m = MatchAdapters("Intel", "UHD", {two[0]});  // one adapter: no second
  EXPECT_TRUE(m.main);
  EXPECT_FALSE(m.second);

  // Mesa belongs to no known vendor class, and the report lists no AMD card, so neither finds a
  // main adapter.
  EXPECT_FALSE(MatchAdapters("Mesa", "llvmpipe", two).main);
  EXPECT_FALSE(MatchAdapters("AMD", "Radeon", two).main);
}

class GraphicsMachine : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Has to come before Key() or a detector is used, since the registry key is derived from the
    // product paths.
    state::ProductPaths::Get().Init("Zenvora");
  }
  // Fills the hooks by position: clock, OpenGL probe, dxdiag scan, whether the store can be used.
  // The probe and scan hooks count their calls through this, so a detector must not outlive the
  // fixture; now and report are held as copies.
  GraphicInfoDetector::Hooks Hooks(int64_t now, const std::string& report, bool store = true) {
    return {[now] { return now; },
            [this] {
              ++probes;
              platform::OpenGlProbeResult r;
              r.core_version = {4, 5};
              // The probe names the NVIDIA card, which kTwoCards lists second, so the main driver
              // facts must come from the second entry and the Intel card becomes the second
              // adapter.
              r.vendor = "NVIDIA Corporation";
              r.renderer = "NVIDIA GeForce GTX 1650/PCIe/SSE2";
              r.version = "4.5.0 NVIDIA 496.49";
              return r;
            },
            [this, report] {
              ++scans;
              return report;
            },
            [store] { return store; }};
  }
  static std::string Key() {
    return platform::JoinPath(state::ProductPaths::Get().EnvKey(), "GraphicInfo", "dxdiag.exe");
  }
  // The counters add up over all the detectors of one test. They are plain ints, so a test reads
  // them only after WaitForScan.
  int probes = 0;
  int scans = 0;
};

TEST_F(GraphicsMachine, ProbesAtMostEverySevenDays) {
  // One day in milliseconds, the unit of the clock hook.
  constexpr int64_t kDay = 86400000;
  const int64_t t0 = 1760000000000;
  {
    // Nothing is stored yet, so this detector both probes and scans. Its scope ends before the
    // next one starts, leaving the registry as the only link between them.
    GraphicInfoDetector d(Hooks(t0, kTwoCards));
    d.Start();
    d.WaitForScan();
    // A timeout of 0 asks whether the facts are there already, without waiting.
    EXPECT_TRUE(d.WaitUntilReady(std::chrono::milliseconds(0)));
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(d.OpenglMajorVersion(), 4);
    EXPECT_EQ(d.Vendor(), "NVIDIA");
    EXPECT_EQ(d.DriverVersion(), "30.0.14.9649");
    EXPECT_EQ(d.SecondRenderer(), "Intel(R) UHD Graphics 630");
    EXPECT_EQ(d.GraphicCardCount(), 2);
  }
  {
    // Six days later: the stored facts, no probe and no scan.
    GraphicInfoDetector d(Hooks(t0 + 6 * kDay, kTwoCards));
    d.Start();
    d.WaitForScan();
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(d.OpenglRenderer(), "NVIDIA GeForce GTX 1650/PCIe/SSE2");
    EXPECT_EQ(d.SecondDriverPublishDate(), "9/1/2020 12:00:00 AM");
  }
  {
    // Within seven days but with the count missing (and no second adapter stored): one scan.
    state::DeleteRegTree(RegRoot::kLocalMachine, Key());
    // Only the renderer is put back, which leaves a known card without a count. That calls for a
    // new scan, taking scans to 2, but not for a new probe.
    state::WriteRegString(RegRoot::kLocalMachine, Key(), "OpenglRenderer", "NVIDIA GeForce");
    GraphicInfoDetector d(Hooks(t0 + 6 * kDay, kTwoCards));
    d.Start();
    d.WaitForScan();
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(scans, 2);
  }
  {
    // Eight days after the first probe its facts are too old, so the probe count goes to 2.
    GraphicInfoDetector d(Hooks(t0 + 8 * kDay, ""));
    d.Start();
    d.WaitForScan();
    EXPECT_EQ(probes, 2);
  }
}

TEST_F(GraphicsMachine, OneAdapterKeepsTheSecondValuesEmpty) {
  GraphicInfoDetector d(Hooks(1760000000000, "Display Devices\nCard name: NVIDIA T400\n"));
  d.Start();
  d.WaitForScan();
  EXPECT_EQ(d.SecondRenderer(), "");
  // A single adapter reads as a count of 0, not 1, and no count is written to the registry, as the
  // next check shows.
  EXPECT_EQ(d.GraphicCardCount(), 0);
  EXPECT_FALSE(state::ReadRegQword(RegRoot::kLocalMachine, Key(), "GraphicCardCount"));
}

TEST_F(GraphicsMachine, WithoutTheStoreNoScan) {
  // The last argument makes the store unavailable: the OpenGL probe still runs, but the dxdiag
  // scan is left out.
  GraphicInfoDetector d(Hooks(1760000000000, kTwoCards, false));
  d.Start();
  d.WaitForScan();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(scans, 0);
}

TEST_F(GraphicsMachine, DxdiagStandInWritesTheMachinesAdapters) {
  SKIP_ON_WIN32(kFacts);
  UseMachineJson(R"({"facts": {"display_adapters": [
    {"name": "Intel(R) UHD Graphics 630", "manufacturer": "Intel Corporation",
     "hardware_id": "PCI\\VEN_8086&DEV_3E92", "driver_version": "27.20.100.8681",
     "driver_date": "9-1-2020"},
    {"name": "NVIDIA GeForce GTX 1650", "manufacturer": "NVIDIA",
     "hardware_id": "PCI\\VEN_10DE&DEV_1F82", "driver_version": "30.0.14.9649",
     "driver_date": "10-25-2021"}]}})");
  std::vector<DxdiagAdapter> adapters = ParseDxdiagAdapters(RunDxdiagReport());
  ASSERT_EQ(adapters.size(), 2u);
  // The machine's "10-25-2021" turns into the report's form with slashes and a midnight time,
  // while DisplayAdapterList below keeps the dashes.
  EXPECT_EQ(adapters[1], (DxdiagAdapter{"NVIDIA GeForce GTX 1650", "NVIDIA", "30.0.14.9649",
                                        "10/25/2021 12:00:00 AM"}));

  std::vector<DisplayAdapterEntry> list = DisplayAdapterList();
  ASSERT_EQ(list.size(), 2u);
  // The codes are those of ClassifyHardwareId: VEN_8086 gives 1 and VEN_10DE gives 3.
  EXPECT_EQ(list[0].vendor, 1);
  EXPECT_EQ(list[1].vendor, 3);
  EXPECT_EQ(list[1].driver_date, "10-25-2021");
}

TEST_F(GraphicsMachine, OpenglDemoResultIsTheCheckersExitCode) {
  std::string folder = state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora);
  ASSERT_TRUE(platform::CreateDirectories(folder));
  // The checker has to be in the component folder before the first call. Host() turns the product
  // path into one that std::filesystem can use on the machine running the test.
  std::filesystem::copy_file(OPENGL_CHECKER_FIXTURE,
                             Host(platform::JoinPath(folder, "opengl_checker.exe")));
  // No result is stored yet, so the call returns -10240 at once instead of waiting for the
  // checker.
  EXPECT_EQ(OpenglDemoResult(), -10240);  // the checker runs on its own thread meanwhile
  const std::string key = state::ProductPaths::Get().EnvKey();
  std::optional<uint64_t> stored;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms until the value appears or 30 seconds pass; the assertion after the loop
  // tells the two apart.
  while (!(stored = state::ReadRegQword(RegRoot::kLocalMachine, key, "OpenglDemoResult")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stored);
  EXPECT_LE(*stored, 2u);  // 0 core profile, 1 OpenGL without one, 2 none
  // With a result stored, the same call now returns that value in place of -10240.
  EXPECT_EQ(OpenglDemoResult(), static_cast<int64_t>(*stored));
}

}  // namespace
}  // namespace env

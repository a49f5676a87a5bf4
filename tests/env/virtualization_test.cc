// Virtualization decisions on tables, the wmic answer through the stand-in, and the values the
// start-up task stores.
#include "env/virtualization.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/test_backend.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace env {
namespace {

constexpr char kFacts[] =
    "the machine's facts are the system's (and its own wmic, dxdiag and drivers answer): "
    "machine.json does not set them";

using platform::CpuidRegisters;
using state::RegRoot;

// The state has three values: 1 for TRUE, 0 for FALSE, and -1 when neither word is in the output.
// Empty, cut or translated output must not be taken for a "no".
TEST(Virtualization, HyperVStateFromWmicOutputs) {
  struct Case {
    const char* output;
    int32_t state;
  } cases[] = {
      {"HypervisorPresent  \r\r\nTRUE               \r\r\n\r\r\n", 1},
      {"HypervisorPresent  \r\r\nFALSE              \r\r\n\r\r\n", 0},
      {"TRUE FALSE", 0},  // "FALSE" is looked for first
      {"", -1},
      {"HypervisorPresent  \r\r\n", -1},            // no row
      {"HypervisorPresent  \r\r\nTRU", -1},         // cut short
      {"HypervisorPresent  \r\r\nWAHR\r\r\n", -1},  // another language
      {"ERROR:\r\r\nDescription = Invalid query\r\r\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HyperVStateOf(c.output), c.state) << c.output;
}

TEST(Virtualization, SupportAndUsable) {
  // The vendor text is spread over the registers in little-endian order, with the middle four
  // letters in the last one: "Genu", "ntel", "ineI".
  const CpuidRegisters intel{1, 0x756e6547, 0x6c65746e, 0x49656e69};  // GenuineIntel
  const CpuidRegisters amd{1, 0x68747541, 0x444d4163, 0x69746e65};    // AuthenticAMD
  const CpuidRegisters other{1, 1, 2, 3};
  // Bit 5 of ECX in leaf 1 is Intel's VMX flag, and bit 2 of ECX in leaf 0x80000001 is AMD's SVM
  // flag. Each vendor is judged by its own flag only, so an Intel processor with just the SVM bit
  // has no support.
  const CpuidRegisters vmx{0, 0, 1u << 5, 0}, svm{0, 0, 1u << 2, 0}, none{};
  EXPECT_EQ(VtSupportOf(intel, vmx, none), 1);
  EXPECT_EQ(VtSupportOf(intel, none, svm), 0);
  EXPECT_EQ(VtSupportOf(amd, none, svm), 1);
  EXPECT_EQ(VtSupportOf(amd, vmx, none), 0);
  EXPECT_EQ(VtSupportOf(other, vmx, svm), -1);

  // The rules apply in order. A running hypervisor gives 1; otherwise unknown support gives -1 and
  // missing support gives 0, whatever the firmware says. Only with support present does the
  // firmware switch decide, as in {0, 1, false} giving 0.
  struct Case {
    int32_t hyperv, support;
    bool firmware;
    int32_t usable;
  } cases[] = {
      {1, 0, false, 1},  // a running hypervisor makes it usable whatever the firmware says
      {1, -1, false, 1}, {0, -1, true, -1}, {-1, -1, true, -1},
      {0, 1, true, 1},   {0, 1, false, 0},  {-1, 0, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VtUsableOf(c.hyperv, c.support, c.firmware), c.usable)
        << c.hyperv << " " << c.support << " " << c.firmware;
  }
}

class VirtualizationValues : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
  }
  // Registry numbers are unsigned; the cast makes a stored -1 read as -1. An absent value stays
  // empty and so differs from a stored 0.
  static std::optional<int64_t> Value(const char* name) {
    auto v =
        state::ReadRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(), name);
    return v ? std::optional<int64_t>(static_cast<int64_t>(*v)) : std::nullopt;
  }
};

TEST_F(VirtualizationValues, StoredAsTheStartUpTaskDecides) {
  // The processor reports no support and the firmware switch is off, yet "VtState" becomes 1
  // because Hyper-V is running.
  WriteVirtualizationValues(1, 0, false);
  EXPECT_EQ(Value("HyperVState"), 1);
  EXPECT_EQ(Value("VtState"), 1);

  // An unknown vendor leaves "VtState" as it was; an undetermined Hyper-V state is not written.
  state::WriteRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(), "VtState",
                       7);
  // 7 is no result that the decision can give, so finding it afterwards proves that nothing was
  // written.
  WriteVirtualizationValues(-1, -1, true);
  EXPECT_EQ(Value("HyperVState"), 1);
  EXPECT_EQ(Value("VtState"), 7);

  // Support without the firmware switch is a definite 0, which is stored and replaces the 7.
  WriteVirtualizationValues(0, 1, false);
  EXPECT_EQ(Value("HyperVState"), 0);
  EXPECT_EQ(Value("VtState"), 0);
}

TEST_F(VirtualizationValues, WmicStandInAnswersFromTheMachine) {
  SKIP_ON_WIN32(kFacts);
  UseMachineJson(R"({"facts": {"hypervisor_present": true}})");
  EXPECT_EQ(AskHyperVState(), 1);
  // The second answer differs within the same process, so the state is asked for on each call and
  // not remembered.
  UseMachineJson(R"({"facts": {"hypervisor_present": false}})");
  EXPECT_EQ(AskHyperVState(), 0);
}

TEST_F(VirtualizationValues, DriverAnswersOnlyWithItsFile) {
  SKIP_ON_WIN32(kFacts);
  const std::string driver = "C:\\Program Files\\ZenvoraBox\\cpuinfo_signed.sys";
  EXPECT_FALSE(platform::AskVirtualizationDriver(driver).started);
  EXPECT_FALSE(platform::AskVirtualizationDriver("").started);
  ASSERT_TRUE(platform::CreateDirectories("C:\\Program Files\\ZenvoraBox"));
  ASSERT_TRUE(platform::WriteWholeFile(driver, "driver"));
  UseMachineJson(R"({"facts": {"virtualization_firmware_enabled": true}})");
  EXPECT_TRUE(platform::AskVirtualizationDriver(driver).started);
  // The reply is a code and not a truth value: 0x2000 when the firmware has virtualization
  // enabled, 0x1000 when it is disabled. Both are nonzero, so a plain test for zero would not tell
  // them apart.
  EXPECT_EQ(platform::AskVirtualizationDriver(driver).reply, 0x2000u);
  UseMachineJson(R"({"facts": {"virtualization_firmware_enabled": false}})");
  EXPECT_EQ(platform::AskVirtualizationDriver(driver).reply, 0x1000u);
}

TEST_F(VirtualizationValues, DriverFileMissingLeavesVtStateAsItWas) {
  // Without its file the driver's service cannot start: nothing was asked, nothing is stored.
  state::WriteRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(), "VtState",
                       1);
  EXPECT_EQ(VtByDriver(), -1);
  EXPECT_EQ(Value("VtState"), 1);
}

TEST_F(VirtualizationValues, EnvStatusParameters) {
  SKIP_ON_WIN32(kFacts);
  // Windows processor feature 20 is second-level address translation and feature 21 is
  // virtualization enabled in firmware. They are set to opposite values so that a swap of the two
  // parameters would show.
  UseMachineJson(R"({"facts": {"processor_features": {"20": true, "21": false},
    "board_manufacturer": "Gigabyte Technology"}})");
  auto params = EnvStatusParams("ZenvoraInstaller.exe");
  EXPECT_EQ(params["source"], "ZenvoraInstaller.exe");
  EXPECT_EQ(params["ept_state"], "1");
  EXPECT_EQ(params["vt_state"], "0");
  EXPECT_EQ(params.size(), 6u);
  // The description sets neither of these, so any of the three states is accepted, but an empty
  // text is not.
  for (const char* key : {"hyperv_state", "vt_support"}) {
    EXPECT_TRUE(params[key] == "1" || params[key] == "0" || params[key] == "-1") << key;
  }
}

}  // namespace
}  // namespace env

// The start-up decisions on their own: the front end, the instance name, the firewall rule steps.
#include <gtest/gtest.h>

#include "boot/firewall_rule.h"
#include "boot/front_end.h"
#include "boot/initialize.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "platform/test_backend.h"
#include "support/machine_fixture.h"

namespace boot {
namespace {

TEST(FrontEnd, ChosenFromModeThenUi) {
  struct Case {
    int32_t mode;
    int32_t ui;
    FrontEndKind kind;
  };
  const Case cases[] = {
      {2, 0, FrontEndKind::kSilent},         {2, 1, FrontEndKind::kSilent},
      {0, 1, FrontEndKind::kSdkWindow},      {1, 1, FrontEndKind::kSdkWindow},
      {0, 0, FrontEndKind::kInstallWindow},  {1, 2, FrontEndKind::kInstallWindow},
      {-2, 0, FrontEndKind::kInstallWindow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseFrontEnd(c.mode, c.ui), c.kind) << c.mode << " " << c.ui;
  }
}

TEST(InstanceName, PerChannelOnlyForDownloadOnlyRuns) {
  EXPECT_EQ(InstanceMutexName(0, 2000), "ZenvoraInstaller.exe");
  EXPECT_EQ(InstanceMutexName(2, 2000), "ZenvoraInstaller.exe");
  EXPECT_EQ(InstanceMutexName(1, 2000), "ZenvoraInstaller.exe-2000");
  EXPECT_EQ(InstanceMutexName(1, 4294967296u), "ZenvoraInstaller.exe-4294967296");
}

class FirewallRuleSteps : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (testing_support::RunningOnWine()) {
      GTEST_SKIP() << "Wine's firewall policy keeps no rules (INetFwRules::Item answers E_NOTIMPL)";
    }
  }
  // The rules the machine stores; on Windows they live in the firewall service, not as values the
  // test can read in its scope, so the count is checked on the emulated machine only.
  static constexpr bool kRulesCountable = !testing_support::kWin32Backend;
  static constexpr char kPath[] = "C:\\Downloads\\ZenvoraInstaller.exe";
  static size_t StoredRules() {
    auto values =
        platform::RegEnumValues(platform::RegRoot::kLocalMachine, platform::kFirewallRulesKey);
    return values ? values->size() : 0;
  }
};

TEST_F(FirewallRuleSteps, NewRuleAllowsTheProgramOnAllProfiles) {
  EnsureFirewallRule(kFirewallRuleName, kPath);
  auto rule = platform::FirewallFindRule(kFirewallRuleName);
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, (platform::FirewallRule{kFirewallRuleName, kPath}));
  EXPECT_EQ(rule->profiles, platform::kFirewallProfileAll);
  EnsureFirewallRule(kFirewallRuleName, kPath);
  if (kRulesCountable) {
    EXPECT_EQ(StoredRules(), 1u);  // an existing good rule is kept, not duplicated
  }
  RemoveFirewallRule(kFirewallRuleName);
  EXPECT_FALSE(platform::FirewallFindRule(kFirewallRuleName));
  RemoveFirewallRule(kFirewallRuleName);  // nothing to remove is fine
}

TEST_F(FirewallRuleSteps, ExistingRuleIsRepairedInPlace) {
  platform::FirewallRule old{kFirewallRuleName, "C:\\Old\\ZenvoraInstaller.exe"};
  old.enabled = false;
  old.profiles = platform::kFirewallProfilePrivate;
  ASSERT_EQ(platform::FirewallAddRule(old), 0u);
  ASSERT_EQ(platform::FirewallAddRule({"Unrelated", "C:\\x.exe"}), 0u);
  EnsureFirewallRule(kFirewallRuleName, kPath);
  auto rule = platform::FirewallFindRule(kFirewallRuleName);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->application_name, kPath);
  EXPECT_TRUE(rule->enabled);
  EXPECT_EQ(rule->profiles, platform::kFirewallProfilePrivate);  // repaired, not replaced
  if (kRulesCountable) {
    EXPECT_EQ(StoredRules(), 2u);
  }
}

TEST_F(FirewallRuleSteps, RuleThatCannotTakeThePathIsReplacedAndThenRefused) {
  ASSERT_EQ(platform::FirewallAddRule({kFirewallRuleName, "C:\\Old.exe"}), 0u);
  // A path the rule text cannot carry fails the repair; the replacement fails too, and the old
  // rule is gone: the installer goes on without a rule.
  EnsureFirewallRule(kFirewallRuleName, "C:\\bad|path.exe");
  EXPECT_FALSE(platform::FirewallFindRule(kFirewallRuleName));
}

}  // namespace
}  // namespace boot

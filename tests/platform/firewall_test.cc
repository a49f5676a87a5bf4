// Firewall rules in the machine's registry: the stored rule text and the rule collection on it.
#include "platform/firewall.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace platform {
namespace {

TEST(FirewallRuleText, WindowsFormAndBack) {
  // Only the name and application are given, so the text below also pins the defaults: allow,
  // active, inbound. No Profile field is written for the default profiles.
  FirewallRule rule{"Zenvora Installer", "C:\\Downloads\\ZenvoraInstaller.exe"};
  std::string text = FirewallRuleText(rule);
  EXPECT_EQ(text,
            "v2.30|Action=Allow|Active=TRUE|Dir=In|App=C:\\Downloads\\ZenvoraInstaller.exe|"
            "Name=Zenvora Installer|");
  EXPECT_EQ(ParseFirewallRuleText(text), rule);

  // The opposite choices: an empty application leaves out the App field, and two profile bits
  // become two Profile fields, which parsing must combine again.
  FirewallRule partial{"Other",
                       "",
                       FirewallAction::kBlock,
                       FirewallDirection::kOut,
                       kFirewallProfileDomain | kFirewallProfilePublic,
                       false};
  text = FirewallRuleText(partial);
  EXPECT_EQ(text,
            "v2.30|Action=Block|Active=FALSE|Dir=Out|Profile=Domain|Profile=Public|Name=Other|");
  EXPECT_EQ(ParseFirewallRuleText(text), partial);
}

TEST(FirewallRuleText, TextsThatAreNotRules) {
  // In turn: empty text, a v1.0 text that does have a name, a missing name, an empty name, and no
  // version field. The v2.31 text further down still parses.
  for (const char* text : {"", "v1.0|Name=x|", "v2.30|Action=Allow|", "v2.30|Name=|", "garbage"}) {
    EXPECT_EQ(ParseFirewallRuleText(text), std::nullopt) << text;
  }
  // Fields this layer does not model are skipped.
  auto rule = ParseFirewallRuleText("v2.31|Action=Allow|Protocol=6|LPort=80|Name=Web|EmbedCtxt=x|");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->name, "Web");
}

class FirewallTest : public testing_support::MachineTest {};

TEST_F(FirewallTest, RulesLiveAsValuesOfTheRulesKey) {
  SKIP_ON_WIN32("Windows keeps the rules in its firewall service (Wine's policy keeps none)");
  FirewallRule rule{"Zenvora Installer", "C:\\a.exe"};
  ASSERT_EQ(FirewallAddRule(rule), 0u);
  ASSERT_EQ(FirewallAddRule({"Other", "C:\\b.exe"}), 0u);
  auto values = RegEnumValues(RegRoot::kLocalMachine, kFirewallRulesKey);
  ASSERT_TRUE(values);
  // The setters must rewrite the stored value in place: the count is still 2 after both changes.
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].second.type, RegType::kSz);
  EXPECT_EQ(RegSzText((*values)[0].second.data), FirewallRuleText(rule));

  EXPECT_EQ(FirewallFindRule("zenvora installer"), rule);  // names compare without case
  ASSERT_EQ(FirewallSetApplicationName("Zenvora Installer", "C:\\c.exe"), 0u);
  ASSERT_EQ(FirewallSetEnabled("Zenvora Installer", false), 0u);
  auto changed = FirewallFindRule("Zenvora Installer");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->application_name, "C:\\c.exe");
  EXPECT_FALSE(changed->enabled);
  EXPECT_EQ(RegEnumValues(RegRoot::kLocalMachine, kFirewallRulesKey)->size(), 2u);

  // The stored rule now has c.exe and is disabled, while this one has a.exe and is enabled. One
  // removal must leave neither, and must spare "Other".
  ASSERT_EQ(FirewallAddRule(rule), 0u);  // a second rule of the same name
  EXPECT_EQ(FirewallRemoveRule("Zenvora Installer"), 0u);
  EXPECT_EQ(FirewallFindRule("Zenvora Installer"), std::nullopt);
  EXPECT_TRUE(FirewallFindRule("Other"));
  // Removing a name that is no longer there succeeds, whereas the setters report an error for a
  // missing rule.
  EXPECT_EQ(FirewallRemoveRule("Zenvora Installer"), 0u);
}

TEST_F(FirewallTest, RefusesWhatTheRuleTextCannotCarry) {
  // 87 is ERROR_INVALID_PARAMETER. A bar separates fields in the rule text, so "a|Name=b" would
  // read back as two Name fields, and the application below would smuggle in a second Action.
  EXPECT_EQ(FirewallAddRule({"", "C:\\a.exe"}), 87u);
  EXPECT_EQ(FirewallAddRule({"a|Name=b", "C:\\a.exe"}), 87u);
  EXPECT_EQ(FirewallAddRule({"a", "C:\\a.exe|Action=Block"}), 87u);
  if (testing_support::RunningOnWine()) {
    // Wine's policy answers E_NOTIMPL where Windows looks the rule up: the calls fail all the same.
    EXPECT_NE(FirewallSetEnabled("missing", true), 0u);
    EXPECT_NE(FirewallSetApplicationName("missing", "C:\\a.exe"), 0u);
    return;
  }
  // 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(FirewallSetEnabled("missing", true), 2u);
  EXPECT_EQ(FirewallSetApplicationName("missing", "C:\\a.exe"), 2u);
}

}  // namespace
}  // namespace platform

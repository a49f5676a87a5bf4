// The machine's firewall rules, as the firewall policy's rule collection (INetFwPolicy2::Rules)
// shows them. Rules live where Windows keeps them: one REG_SZ value per rule under
// HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\FirewallRules, in
// Windows' rule-text form ("v2.30|Action=Allow|Active=TRUE|Dir=In|App=<path>|Name=<name>|").
// Results are Windows error numbers (0 = success); nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kFirewallRulesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

inline constexpr int32_t kFirewallProfileDomain = 0x1;
inline constexpr int32_t kFirewallProfilePrivate = 0x2;
inline constexpr int32_t kFirewallProfilePublic = 0x4;
inline constexpr int32_t kFirewallProfileAll = 0x7FFFFFFF;

enum class FirewallAction { kBlock = 0, kAllow = 1 };
enum class FirewallDirection { kIn = 1, kOut = 2 };

struct FirewallRule {
  std::string name;
  std::string application_name;  // the program's path; empty for a rule of any program
  FirewallAction action = FirewallAction::kAllow;
  FirewallDirection direction = FirewallDirection::kIn;
  int32_t profiles = kFirewallProfileAll;
  bool enabled = true;
  friend bool operator==(const FirewallRule&, const FirewallRule&) = default;
};

// The rule text Windows stores. Profiles are listed only when the rule is not for all of them.
std::string FirewallRuleText(const FirewallRule& rule);
// Reads a stored rule text; fields this layer does not model are ignored. Nothing when the text is
// not a version-2 rule or has no name.
std::optional<FirewallRule> ParseFirewallRuleText(std::string_view text);

// INetFwRules::Item: the first rule of that name (names compare without regard to case).
std::optional<FirewallRule> FirewallFindRule(std::string_view name);
// INetFwRules::Add. Error 87 for an empty name or a name or path holding '|', which the rule
// text cannot carry.
uint32_t FirewallAddRule(const FirewallRule& rule);
// INetFwRules::Remove: every rule of that name; 0 also when there was none.
uint32_t FirewallRemoveRule(std::string_view name);
// INetFwRule::put_ApplicationName / put_Enabled on the first rule of that name; 2 when none.
uint32_t FirewallSetApplicationName(std::string_view name, std::string_view path);
uint32_t FirewallSetEnabled(std::string_view name, bool enabled);

}  // namespace platform

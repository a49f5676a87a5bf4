#include "boot/firewall_rule.h"

#include <string>

#include "platform/firewall.h"

namespace boot {
namespace {

// A rule that exists is kept and set right where it can be: its program path, then its enabled
// flag. False when it is missing or could not be set right.
bool RepairRule(std::string_view name, std::string_view path) {
  std::optional<platform::FirewallRule> rule = platform::FirewallFindRule(name);
  if (!rule) return false;
  if (rule->application_name != path && platform::FirewallSetApplicationName(name, path) != 0) {
    return false;
  }
  return rule->enabled || platform::FirewallSetEnabled(name, true) == 0;
}

}  // namespace

// The policy interfaces need COM on Windows; the firewall facility of the platform prepares what
// it needs itself.
void EnsureFirewallRule(std::string_view name, std::string_view path) {
  if (RepairRule(name, path)) return;
  platform::FirewallRemoveRule(name);
  platform::FirewallRule rule;
  rule.name = std::string(name);
  rule.application_name = std::string(path);
  rule.action = platform::FirewallAction::kAllow;
  rule.profiles = platform::kFirewallProfileAll;
  rule.enabled = true;
  platform::FirewallAddRule(rule);
}

void RemoveFirewallRule(std::string_view name) {
  if (platform::FirewallFindRule(name)) platform::FirewallRemoveRule(name);
}

}  // namespace boot

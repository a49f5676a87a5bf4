// Firewall rules kept in the machine's registry, where Windows keeps them; each rule is one value
// named by a GUID, as Windows names rules created through the policy interfaces. Nothing filters
// traffic on this host: the rules are what the machine says, for its programs and tests to read.
#include <string>
#include <vector>

#include "platform/firewall.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace platform {
namespace {

struct StoredRule {
  std::string value_name;
  FirewallRule rule;
};

// The stored rules in the order they were added; values that are not rules are left alone.
std::vector<StoredRule> StoredRules() {
  std::vector<StoredRule> rules;
  auto values = RegEnumValues(RegRoot::kLocalMachine, kFirewallRulesKey);
  if (!values) return rules;
  for (const auto& [name, value] : *values) {
    if (value.type != RegType::kSz) continue;
    if (auto rule = ParseFirewallRuleText(RegSzText(value.data))) rules.push_back({name, *rule});
  }
  return rules;
}

std::optional<StoredRule> FindStored(std::string_view name) {
  for (StoredRule& stored : StoredRules()) {
    if (EqualsNoCase(stored.rule.name, name)) return stored;
  }
  return std::nullopt;
}

uint32_t Store(const std::string& value_name, const FirewallRule& rule) {
  if (uint32_t error = RegCreateKey(RegRoot::kLocalMachine, kFirewallRulesKey)) return error;
  return RegSetValue(RegRoot::kLocalMachine, kFirewallRulesKey, value_name, RegType::kSz,
                     RegSzData(FirewallRuleText(rule)));
}

bool Storable(std::string_view text) { return text.find('|') == std::string_view::npos; }

}  // namespace

std::optional<FirewallRule> FirewallFindRule(std::string_view name) {
  auto stored = FindStored(name);
  if (!stored) return std::nullopt;
  return stored->rule;
}

uint32_t FirewallAddRule(const FirewallRule& rule) {
  if (rule.name.empty() || !Storable(rule.name) || !Storable(rule.application_name)) {
    return kErrorInvalidParameter;
  }
  return Store(GuidText(NewGuid()), rule);
}

uint32_t FirewallRemoveRule(std::string_view name) {
  for (const StoredRule& stored : StoredRules()) {
    if (!EqualsNoCase(stored.rule.name, name)) continue;
    uint32_t error = RegDeleteValue(RegRoot::kLocalMachine, kFirewallRulesKey, stored.value_name);
    if (error != 0 && error != kErrorFileNotFound) return error;
  }
  return 0;
}

uint32_t FirewallSetApplicationName(std::string_view name, std::string_view path) {
  if (!Storable(path)) return kErrorInvalidParameter;
  auto stored = FindStored(name);
  if (!stored) return kErrorFileNotFound;
  stored->rule.application_name = std::string(path);
  return Store(stored->value_name, stored->rule);
}

uint32_t FirewallSetEnabled(std::string_view name, bool enabled) {
  auto stored = FindStored(name);
  if (!stored) return kErrorFileNotFound;
  stored->rule.enabled = enabled;
  return Store(stored->value_name, stored->rule);
}

}  // namespace platform

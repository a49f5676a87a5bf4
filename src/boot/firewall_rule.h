// The installer's firewall rule: added at start-up for the running executable so its transfers
// are not blocked, removed at shutdown. Failures are ignored: the install goes on without it.
#pragma once

#include <string_view>

namespace boot {

inline constexpr char kFirewallRuleName[] = "Zenvora Installer";

// Repairs a rule of that name (program path, enabled flag) when one exists; otherwise, or when the
// repair fails, replaces every rule of that name with a new enabled allow rule for `path` on all
// profiles.
void EnsureFirewallRule(std::string_view name, std::string_view path);
// Removes the rules of that name, if any.
void RemoveFirewallRule(std::string_view name);

}  // namespace boot

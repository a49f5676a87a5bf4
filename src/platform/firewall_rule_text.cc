// The rule-text form of firewall rules, the same on every backend that stores rules as text.
#include <vector>

#include "platform/firewall.h"

namespace platform {
namespace {

// Used for writing only; the parser accepts any version that starts with "v2".
constexpr std::string_view kVersion = "v2.30";

struct ProfileName {
  int32_t bit;
  const char* name;
};
// Shared by writer and parser so that names and bits can't drift apart. Its order is the order in
// which profiles appear in the text.
constexpr ProfileName kProfiles[] = {{kFirewallProfileDomain, "Domain"},
                                     {kFirewallProfilePrivate, "Private"},
                                     {kFirewallProfilePublic, "Public"}};

// The pieces are views into text, which must outlive them. "a|b|" gives "a" and "b" without an
// empty field after the last bar, while "a||b" keeps the empty one in the middle.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t bar; (bar = text.find('|', start)) != std::string_view::npos; start = bar + 1) {
    fields.push_back(text.substr(start, bar - start));
  }
  if (start < text.size()) fields.push_back(text.substr(start));
  return fields;
}

}  // namespace

// Nothing is escaped, so a name or path holding '|' must be refused before it gets here.
std::string FirewallRuleText(const FirewallRule& rule) {
  std::string text(kVersion);
  text += "|Action=";
  text += rule.action == FirewallAction::kAllow ? "Allow" : "Block";
  text += "|Active=";
  text += rule.enabled ? "TRUE" : "FALSE";
  text += "|Dir=";
  text += rule.direction == FirewallDirection::kIn ? "In" : "Out";
  if (rule.profiles != kFirewallProfileAll) {
    for (const ProfileName& p : kProfiles) {
      // Each profile becomes a field of its own: profiles 3 gives
      // "|Profile=Domain|Profile=Private".
      if (rule.profiles & p.bit) text += std::string("|Profile=") + p.name;
    }
  }
  if (!rule.application_name.empty()) text += "|App=" + rule.application_name;
  text += "|Name=" + rule.name + "|";
  return text;
}

std::optional<FirewallRule> ParseFirewallRuleText(std::string_view text) {
  std::vector<std::string_view> fields = SplitFields(text);
  // substr shortens its count to what is there, so a first field of one character is rejected
  // without an exception.
  if (fields.empty() || fields[0].substr(0, 2) != "v2") return std::nullopt;
  FirewallRule rule;
  int32_t profiles = 0;
  bool named = false;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string_view field = fields[i];
    // Only the first '=' separates key and value, so a path such as C:\a=b.exe comes through
    // whole.
    size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = field.substr(0, equals);
    std::string_view value = field.substr(equals + 1);
    if (key == "Action") {
      // Any action other than "Allow" is read as a block, so an unknown word never opens anything.
      rule.action = value == "Allow" ? FirewallAction::kAllow : FirewallAction::kBlock;
    } else if (key == "Active") {
      rule.enabled = value == "TRUE";
    } else if (key == "Dir") {
      rule.direction = value == "Out" ? FirewallDirection::kOut : FirewallDirection::kIn;
    } else if (key == "Profile") {
      // Repeated Profile fields add up: Domain and Public give 1 | 4 = 5. Unknown profile names
      // add nothing.
      for (const ProfileName& p : kProfiles) {
        if (value == p.name) profiles |= p.bit;
      }
    } else if (key == "App") {
      rule.application_name = std::string(value);
    } else if (key == "Name") {
      rule.name = std::string(value);
      named = true;
    }
  }
  if (!named || rule.name.empty()) return std::nullopt;
  // A text without a known profile applies to all of them, matching the writer, which leaves the
  // field out in that case.
  rule.profiles = profiles == 0 ? kFirewallProfileAll : profiles;
  return rule;
}

}  // namespace platform

#include "global_config/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace param {
namespace {

template <typename Int>
struct IntOption {
  const char* name;
  std::optional<Int> CommandLineOptions::*member;
};

struct TextOption {
  const char* name;
  std::optional<std::string> CommandLineOptions::*member;
};

constexpr IntOption<uint64_t> kUnsignedOptions[] = {
    {"force-channel", &CommandLineOptions::force_channel},
};

constexpr IntOption<int32_t> kIntOptions[] = {
    {"mode", &CommandLineOptions::mode},
    {"pullup-type", &CommandLineOptions::pullup_type},
    {"show-install-tips", &CommandLineOptions::show_install_tips},
    {"disable-self-update", &CommandLineOptions::disable_self_update},
    {"full-install", &CommandLineOptions::full_install},
    {"auto-start-market", &CommandLineOptions::auto_start_market},
    {"client-type", &CommandLineOptions::client_type},
    {"create-desktop-link", &CommandLineOptions::create_desktop_link},
    {"create-start-menu-link", &CommandLineOptions::create_start_menu_link},
    {"show-tray-icon", &CommandLineOptions::show_tray_icon},
    {"engine-type", &CommandLineOptions::engine_type},
    {"install-action", &CommandLineOptions::install_action},
    {"install-ui", &CommandLineOptions::install_ui},
    {"app-install-mode", &CommandLineOptions::app_install_mode},
};

constexpr TextOption kTextOptions[] = {
    {"app-id", &CommandLineOptions::app_id},
    {"from-source", &CommandLineOptions::from_source},
    {"download-directory", &CommandLineOptions::download_directory},
    {"pseudo-protocol", &CommandLineOptions::pseudo_protocol},
    {"sdk-product", &CommandLineOptions::sdk_product},
};

bool IsOptionName(std::string_view name) {
  auto match = [name](const auto& option) { return name == option.name; };
  return std::any_of(std::begin(kUnsignedOptions), std::end(kUnsignedOptions), match) ||
         std::any_of(std::begin(kIntOptions), std::end(kIntOptions), match) ||
         std::any_of(std::begin(kTextOptions), std::end(kTextOptions), match);
}

// "--name value" takes the next argument as the value whatever it looks like ("-1", "--x"), and a
// known option with no value at the very end is not given at all. Rewriting both forms into
// "--name=value" before the parser sees them gives exactly those rules.
std::vector<std::string> JoinSeparateValues(const std::vector<std::string>& args) {
  std::vector<std::string> joined;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool bare_option = i > 0 && arg.size() > 2 && arg.compare(0, 2, "--") == 0 &&
                       arg.find('=') == std::string::npos && IsOptionName(arg.substr(2));
    if (!bare_option) {
      joined.push_back(arg);
    } else if (i + 1 < args.size()) {
      joined.push_back(arg + "=" + args[++i]);
    }
  }
  return joined;
}

template <typename Int>
std::optional<Int> Convert(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Int value{};
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
  CLI::App app;
  app.allow_extras();
  app.set_help_flag();  // "--help" is an unknown option like any other, not a request to exit
  std::vector<std::pair<std::string, std::optional<std::string>>> raw;
  raw.reserve(std::size(kUnsignedOptions) + std::size(kIntOptions) + std::size(kTextOptions));
  auto add = [&](const char* name) {
    raw.emplace_back(name, std::nullopt);
    app.add_option(std::string("--") + name, raw.back().second)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  for (const auto& o : kUnsignedOptions) add(o.name);
  for (const auto& o : kIntOptions) add(o.name);
  for (const auto& o : kTextOptions) add(o.name);

  std::vector<std::string> joined = JoinSeparateValues(args);
  if (joined.empty()) joined.push_back("");  // the parser reads a program name first
  std::vector<const char*> argv;
  for (const std::string& a : joined) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::Error&) {
    // Nothing is required and extras are allowed, so this is not expected; the options read
    // before the error keep their values and the rest stay absent.
  }

  CommandLineOptions options;
  size_t i = 0;
  for (const auto& o : kUnsignedOptions) options.*o.member = Convert<uint64_t>(raw[i++].second);
  for (const auto& o : kIntOptions) options.*o.member = Convert<int32_t>(raw[i++].second);
  for (const auto& o : kTextOptions) options.*o.member = raw[i++].second;
  return options;
}

}  // namespace param

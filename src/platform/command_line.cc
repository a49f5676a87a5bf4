#include "platform/command_line.h"

#include <algorithm>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The two rules differ only in the program name and in "" inside quotes.
enum class Rule { kCrt, kShell32 };

// Reads the program name by CommandLineToArgvW's rule; leaves `pos` after it.
std::string ReadShell32ProgramName(std::string_view line, size_t& pos) {
  if (!line.empty() && line[0] == '"') {
    size_t end = line.find('"', 1);
    if (end == std::string_view::npos) end = line.size();
    pos = std::min(end + 1, line.size());
    return std::string(line.substr(1, end - 1));
  }
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  return std::string(line.substr(0, pos));
}

// Reads the program name by the C runtime's rule from `pos`; leaves `pos` after the name (not
// after the blanks).
std::string ReadProgramName(std::string_view line, size_t& pos) {
  std::string name;
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      quoted = !quoted;
    } else if (IsBlank(c) && !quoted) {
      break;
    } else {
      name += c;
    }
  }
  return name;
}

size_t SkipBlanks(std::string_view line, size_t pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return pos;
}

// Reads one argument starting at a non-blank `pos`; leaves `pos` after it.
std::string ReadArgument(std::string_view line, size_t& pos, Rule rule) {
  std::string arg;
  bool quoted = false;
  while (pos < line.size()) {
    char c = line[pos];
    if (IsBlank(c) && !quoted) break;
    if (c == '\\') {
      size_t backslashes = 0;
      while (pos < line.size() && line[pos] == '\\') {
        ++backslashes;
        ++pos;
      }
      if (pos < line.size() && line[pos] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
          ++pos;
        }
        // An even count leaves the quote to the next round, where it toggles.
      } else {
        arg.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
        arg += '"';  // "" inside quotes: a literal quote; shell32 ends quoting there
        pos += 2;
        if (rule == Rule::kShell32) quoted = false;
      } else {
        quoted = !quoted;
        ++pos;
      }
      continue;
    }
    arg += c;
    ++pos;
  }
  return arg;
}

std::vector<std::string> Split(std::string_view command_line, Rule rule) {
  std::vector<std::string> args;
  if (SkipBlanks(command_line, 0) == command_line.size()) return args;
  size_t pos = 0;
  args.push_back(rule == Rule::kCrt ? ReadProgramName(command_line, pos)
                                    : ReadShell32ProgramName(command_line, pos));
  for (pos = SkipBlanks(command_line, pos); pos < command_line.size();
       pos = SkipBlanks(command_line, pos)) {
    args.push_back(ReadArgument(command_line, pos, rule));
  }
  return args;
}

}  // namespace

std::vector<std::string> SplitCrtCommandLine(std::string_view command_line) {
  return Split(command_line, Rule::kCrt);
}

std::vector<std::string> CommandLineToArgvW(std::string_view command_line) {
  return Split(command_line, Rule::kShell32);
}

ProgramAndParameters SplitProgramName(std::string_view command_line) {
  size_t pos = 0;
  ProgramAndParameters out;
  out.program = ReadProgramName(command_line, pos);
  out.parameters = std::string(command_line.substr(SkipBlanks(command_line, pos)));
  return out;
}

std::string QuoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // they come before the closing quote
  out += '"';
  return out;
}

std::string BuildCommandLine(std::string_view program, std::string_view parameters) {
  std::string line = "\"" + std::string(program) + "\"";
  if (!parameters.empty()) line += " " + std::string(parameters);
  return line;
}

}  // namespace platform

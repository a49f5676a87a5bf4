#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Args args;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"prog", {"prog"}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"prog a ", {"prog", "a"}},
      // Program name: quotes toggle, backslashes are plain, even before a quote.
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(C:\"Program Files"\x.exe a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"("C:\dir\\" a)", {R"(C:\dir\\)", "a"}},
      {R"("" a)", {"", "a"}},
      {" a b", {"", "a", "b"}},
      // Arguments: backslashes before a quote.
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
      {R"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}},
      // Backslashes elsewhere are literal.
      {R"(p C:\a\\b\ c)", {"p", R"(C:\a\\b\)", "c"}},
      // Quotes group blanks, may start mid-argument, and "" inside quotes is a literal quote.
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p x"a b"y z)", {"p", "xa by", "z"}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p "a "" b")", {"p", R"(a " b)"}},
      {R"(p """a b""")", {"p", R"("a b")"}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}},
      {"p \"tab\tinside\"\tafter", {"p", "tab\tinside", "after"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
  }
}

TEST(SplitCommandLine, QuotedArgumentsComeBackUnchanged) {
  const char* arguments[] = {"plain",       "",           "a b",        "tab\there",
                             R"(say "hi")", R"(C:\dir\)", R"(C:\a b\)", R"(\\server\share)",
                             R"(a\\"b)",    R"(\")",      "\"\"",       R"(end\\)"};
  std::string line = "prog";
  Args expected{"prog"};
  for (const char* arg : arguments) {
    line += " " + QuoteArgument(arg);
    expected.push_back(arg);
  }
  EXPECT_EQ(SplitCommandLine(line), expected) << line;
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument(R"(C:\a b\)"), R"("C:\a b\\")");
}

TEST(SplitCommandLine, ProgramNameAndParameterText) {
  auto parts = SplitProgramName(R"("C:\Program Files\L.exe"   "%1" --x)");
  EXPECT_EQ(parts.program, R"(C:\Program Files\L.exe)");
  EXPECT_EQ(parts.parameters, R"("%1" --x)");
  EXPECT_EQ(SplitProgramName("prog").parameters, "");
  EXPECT_EQ(BuildCommandLine(R"(C:\T\a.exe)", ""), R"("C:\T\a.exe")");
  EXPECT_EQ(BuildCommandLine(R"(C:\T\a.exe)", "-x y"), R"("C:\T\a.exe" -x y)");
}

}  // namespace
}  // namespace platform

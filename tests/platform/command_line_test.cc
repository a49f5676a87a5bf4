#include "platform/command_line.h"

#include <gtest/gtest.h>

#ifdef _WIN32
// clang-format off: the Windows headers first, shellapi.h needs them
#include "platform/win32_util_win.h"
#include <shellapi.h>
// clang-format on
#endif

#include <string>
#include <vector>

namespace platform {
namespace {

using Args = std::vector<std::string>;

#ifdef _WIN32
Args SystemCommandLineToArgv(const std::string& line) {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(win32::Wide(line).c_str(), &count);
  Args args;
  for (int i = 0; argv && i < count; ++i) args.push_back(win32::Narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}
#endif

struct SplitCase {
  const char* line;
  Args crt;      // what the C runtime gives a program's main
  Args shell32;  // what CommandLineToArgvW gives
};

TEST(SplitCommandLine, CrtAndShell32Rules) {
  const SplitCase cases[] = {
      {"", {}, {}},
      {"  \t ", {}, {}},
      {"prog", {"prog"}, {"prog"}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}, {"prog", "a", "b", "c"}},
      {"prog a ", {"prog", "a"}, {"prog", "a"}},
      {" a b", {"", "a", "b"}, {"", "a", "b"}},
      // Program name: the C runtime toggles quotes; shell32 ends a quoted name at the next quote
      // and takes an unquoted one up to the first blank as written.
      {R"("C:\Program Files\x.exe" a)",
       {R"(C:\Program Files\x.exe)", "a"},
       {R"(C:\Program Files\x.exe)", "a"}},
      {R"("C:\Program Files\x.exe"abc d)",
       {R"(C:\Program Files\x.exeabc)", "d"},
       {R"(C:\Program Files\x.exe)", "abc", "d"}},
      {R"(C:\"Program Files"\x.exe a)",
       {R"(C:\Program Files\x.exe)", "a"},
       {R"(C:\"Program)", R"(Files\x.exe a)"}},
      {R"("C:\dir\\" a)", {R"(C:\dir\\)", "a"}, {R"(C:\dir\\)", "a"}},
      {R"("" a)", {"", "a"}, {"", "a"}},
      {R"("a b)", {"a b"}, {"a b"}},
      // Backslashes before a quote: the same in both.
      {R"(p a\"b)", {"p", R"(a"b)"}, {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}, {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}, {"p", R"(a\"b)"}},
      {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}, {"p", R"(a\\b c)"}},
      {R"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}, {"p", R"(C:\dir\)", "next"}},
      {R"(p C:\a\\b\ c)", {"p", R"(C:\a\\b\)", "c"}, {"p", R"(C:\a\\b\)", "c"}},
      // Quotes group blanks and may start mid-argument.
      {R"(p "a b" c)", {"p", "a b", "c"}, {"p", "a b", "c"}},
      {R"(p x"a b"y z)", {"p", "xa by", "z"}, {"p", "xa by", "z"}},
      {R"(p "" "")", {"p", "", ""}, {"p", "", ""}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}, {"p", "unterminated arg"}},
      {"p \"tab\tinside\"\tafter", {"p", "tab\tinside", "after"}, {"p", "tab\tinside", "after"}},
      // "" inside quotes: a literal quote; the C runtime stays quoted, shell32 ends quoting.
      {R"(p "a""b")", {"p", R"(a"b)"}, {"p", R"(a"b)"}},
      {R"(p "a "" b")", {"p", R"(a " b)"}, {"p", R"(a ")", "b"}},
      {R"(p """a b""")", {"p", R"("a b")"}, {"p", R"("a)", R"(b")"}},
      {R"(p "a""" b)", {"p", R"(a")", "b"}, {"p", R"(a" b)"}},
      {R"(p "a"" b)", {"p", R"(a" b)"}, {"p", R"(a")", "b"}},
      {R"(p """")", {"p", R"(")"}, {"p", R"(")"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCrtCommandLine(c.line), c.crt) << c.line;
    EXPECT_EQ(CommandLineToArgvW(c.line), c.shell32) << c.line;
#ifdef _WIN32
    // The same table holds for shell32's own CommandLineToArgvW, except for the empty line,
    // for which it answers with the caller's path.
    if (!c.shell32.empty()) {
      EXPECT_EQ(SystemCommandLineToArgv(c.line), c.shell32) << c.line;
    }
#endif
  }
}

TEST(SplitCommandLine, QuotedArgumentsComeBackUnchangedByBothRules) {
  const char* arguments[] = {"plain",       "",
                             "a b",         "tab\there",
                             R"(say "hi")", R"(C:\dir\)",
                             R"(C:\a b\)",  R"(\\server\share)",
                             R"(a\\"b)",    R"(\")",
                             "\"\"",        R"(end\\)",
                             R"("")",       R"(a ""b"" c)"};
  std::string line = "prog";
  Args expected{"prog"};
  for (const char* arg : arguments) {
    line += " " + QuoteArgument(arg);
    expected.push_back(arg);
  }
  EXPECT_EQ(SplitCrtCommandLine(line), expected) << line;
  EXPECT_EQ(CommandLineToArgvW(line), expected) << line;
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

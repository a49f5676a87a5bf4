// Windows command-line texts: the two ways Windows splits a command line into arguments, and
// quoting an argument so that a split gives it back. Pure text functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a whole command line (program name first) as the C runtime does for a program's `main`:
// what a program started with this line receives as argv.
// The program name: double quotes toggle quoting and are dropped; backslashes are plain characters;
// it ends at the first blank or tab outside quotes (a line starting with a blank has an empty
// program name). The arguments after it:
//   - blanks and tabs outside quotes separate arguments;
//   - 2n backslashes before a double quote give n backslashes, and the quote toggles quoting;
//   - 2n+1 backslashes before a double quote give n backslashes and a literal quote;
//   - backslashes not before a double quote are literal;
//   - "" inside a quoted argument gives a literal quote and quoting goes on.
// An empty or blank-only line gives no arguments at all.
std::vector<std::string> SplitCrtCommandLine(std::string_view command_line);

// Splits a whole command line as shell32's CommandLineToArgvW does. It differs from the C runtime:
//   - a program name that starts with a double quote ends at the next double quote, whatever
//     follows it (`"C:\a b"c d` gives `C:\a b`, `c`, `d`); an unquoted one is taken as written up
//     to the first blank or tab, quotes and all;
//   - "" inside a quoted argument gives a literal quote and ends quoting.
// Backslashes and the other quotes follow the C runtime's rules above. An empty or blank-only line
// gives no arguments (CommandLineToArgvW would answer with the caller's own program path, which a
// pure function cannot know).
std::vector<std::string> CommandLineToArgvW(std::string_view command_line);

// The program-name part of a command line and the rest of it after the blanks that follow, so that
// a program and its parameter text can be taken apart without re-quoting the parameters.
struct ProgramAndParameters {
  std::string program;
  std::string parameters;
};
ProgramAndParameters SplitProgramName(std::string_view command_line);

// An argument quoted so that both argument rules above give it back unchanged: left as it is when
// it has no blank, tab or double quote and is not empty, else in double quotes with backslashes
// doubled where they come before a quote.
std::string QuoteArgument(std::string_view argument);

// The Windows command line that starts `program` with `parameters`: the program in double quotes,
// a blank, the parameter text (no blank when there are no parameters).
std::string BuildCommandLine(std::string_view program, std::string_view parameters);

}  // namespace platform

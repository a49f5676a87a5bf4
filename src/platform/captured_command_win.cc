// Captured command runs with CreateProcessW: standard output and error on one inheritable pipe,
// standard input from NUL, no window, and the same bounded 50 ms poll loop as on Linux. The real
// system has its own wmic and dxdiag, so no stand-ins are looked for.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/captured_command.h"
#include "platform/command_line.h"
#include "platform/text.h"
#include "platform/win32_util_win.h"
#include "platform/win_path.h"

namespace platform {
namespace {

bool IsFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(win32::Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string SystemFolder() {
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  return n > 0 && n < MAX_PATH ? win32::Narrow(std::wstring_view(folder, n))
                               : std::string("C:\\Windows\\System32");
}

// Appends what the pipe holds now, in reads of at most 1023 bytes, each up to its first zero.
void Drain(HANDLE pipe, std::string& text) {
  std::array<char, 1023> buffer;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer.data(), std::min<DWORD>(buffer.size(), available), &n, nullptr) ||
        n == 0)
      return;
    text.append(buffer.data(), strnlen(buffer.data(), n));
  }
}

}  // namespace

std::optional<std::string> FindProgramForCommand(std::string_view program) {
  if (program.empty()) return std::nullopt;
  std::string name(program);
  bool bare = program.find_first_of("\\/:") == std::string_view::npos;
  if (!bare) {
    if (IsFile(name)) return name;
    if (!EndsWithNoCase(name, ".exe") && IsFile(name + ".exe")) return name + ".exe";
    return std::nullopt;
  }
  if (!EndsWithNoCase(name, ".exe")) name += ".exe";
  std::string system = SystemFolder();
  for (const std::string& folder : {system, JoinPath(system, "wbem")}) {
    std::string candidate = JoinPath(folder, name);
    if (IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<CapturedOutput> RunCapturedCommand(std::string_view command_line,
                                                 std::chrono::milliseconds timeout) {
  std::vector<std::string> args = SplitCrtCommandLine(command_line);
  if (args.empty()) return std::nullopt;
  std::optional<std::string> program = FindProgramForCommand(args[0]);
  if (!program) return std::nullopt;

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::nullopt;
  win32::Handle reader(read_end), writer(write_end);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  win32::Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input.get();
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION info{};
  std::wstring line = win32::Wide(command_line);
  if (!::CreateProcessW(win32::Wide(*program).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
    return std::nullopt;
  win32::Handle process(info.hProcess), thread(info.hThread);
  // Only the child holds the write end now, so its end shows as the pipe's end.
  writer.reset();

  CapturedOutput out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool ended = ::WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0;
    Drain(reader.get(), out.text);
    if (ended) {
      DWORD code = 0;
      ::GetExitCodeProcess(process.get(), &code);
      out.exit_code = code;
      out.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      break;
    }
  }
  return out;
}

}  // namespace platform

// Child processes for tests on Windows: CreateProcessW with inheritable pipe ends for the outputs
// and NUL as standard input. Handles are inherited by every child started while they are open, so
// pipes are made and handed over under one lock: a pipe's write end must live only in its child,
// or its end of output would wait for an unrelated child.
#include "support/child.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/stop_request.h"
#include "platform/win32_util_win.h"

namespace testing_support {
namespace {

using platform::win32::Handle;
using platform::win32::Wide;

std::mutex g_inheritance;

SECURITY_ATTRIBUTES Inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

bool MakePipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inheritable = Inheritable();
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &inheritable, 0)) return false;
  read_end.reset(r);
  write_end.reset(w);
  return ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
}

Handle NulInput() {
  SECURITY_ATTRIBUTES inheritable = Inheritable();
  return Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
}

// An inheritable copy of one of this process's own standard handles.
Handle InheritableStd(DWORD which) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(which), ::GetCurrentProcess(), &copy, 0,
                    TRUE, DUPLICATE_SAME_ACCESS);
  return Handle(copy);
}

// Starts the program with the given standard handles; the process handle, or an empty one.
Handle Start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, DWORD* pid) {
  if (argv.empty()) return Handle();
  std::string line;
  for (const std::string& arg : argv)
    line += (line.empty() ? "" : " ") + platform::QuoteArgument(arg);
  std::wstring wide_line = Wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(Wide(argv[0]).c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info))
    return Handle();
  ::CloseHandle(info.hThread);
  if (pid) *pid = info.dwProcessId;
  return Handle(info.hProcess);
}

int WaitForExit(HANDLE process) {
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

// Reads the pipe to its end.
void ReadAll(HANDLE pipe, std::string* text) {
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
    if (text) text->append(chunk, n);
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, ChildOptions options) {
  std::lock_guard<std::mutex> lock(g_inheritance);
  Handle reader, writer;
  if (!MakePipe(reader, writer)) return;
  Handle input = NulInput(), error;
  HANDLE err = nullptr;
  if (!options.stderr_path.empty()) {
    SECURITY_ATTRIBUTES inheritable = Inheritable();
    error.reset(::CreateFileW(Wide(options.stderr_path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    err = error.get();
  } else if (options.stderr_to_stdout) {
    err = writer.get();
  } else {
    error = InheritableStd(STD_ERROR_HANDLE);
    err = error.get();
  }
  DWORD pid = 0;
  Handle process = Start(argv, input.get(), writer.get(), err, &pid);
  if (!process.valid()) return;
  pid_ = static_cast<pid_t>(pid);
  process_ = reinterpret_cast<intptr_t>(process.release());
  out_ = reinterpret_cast<intptr_t>(reader.release());
}

Child::~Child() {
  Kill();
  if (process_) ::CloseHandle(reinterpret_cast<HANDLE>(process_));
  if (out_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(out_));
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  HANDLE pipe = reinterpret_cast<HANDLE>(out_);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (out_ == -1 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Anonymous pipes have no waitable read: look, and sleep briefly while nothing is there.
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char chunk[4096];
    DWORD n = 0;
    if (!::ReadFile(pipe, chunk, std::min<DWORD>(sizeof chunk, available), &n, nullptr) || n == 0)
      return std::nullopt;
    buffer_.append(chunk, n);
  }
}

int Child::Wait() {
  if (!process_ || reaped_) return -1;
  reaped_ = true;
  return WaitForExit(reinterpret_cast<HANDLE>(process_));
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (!process_ || reaped_) return -1;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  if (::WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  reaped_ = true;
  return WaitForExit(process);
}

bool Child::RequestStop() {
  if (!process_ || reaped_) return false;
  Handle stop(::OpenEventW(EVENT_MODIFY_STATE, FALSE,
                           Wide(platform::StopEventName(static_cast<uint32_t>(pid_))).c_str()));
  return stop.valid() && ::SetEvent(stop.get());
}

void Child::Kill() {
  if (!process_ || reaped_) return;
  ::TerminateProcess(reinterpret_cast<HANDLE>(process_), 128 + 9);  // as a Linux SIGKILL reads
  Wait();
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  Handle out_reader, err_reader, process;
  {
    std::lock_guard<std::mutex> lock(g_inheritance);
    Handle out_writer, err_writer;
    if (!MakePipe(out_reader, out_writer) || !MakePipe(err_reader, err_writer)) return -1;
    Handle input = NulInput();
    process = Start(argv, input.get(), out_writer.get(), err_writer.get(), nullptr);
  }
  if (!process.valid()) return -1;
  // One reader per pipe: a child that fills one output while the other is read cannot block.
  std::thread err_thread(ReadAll, err_reader.get(), err);
  ReadAll(out_reader.get(), out);
  err_thread.join();
  return WaitForExit(process.get());
}

std::string Executable(const std::string& built_program) {
  std::string path = built_program;
  for (char& c : path) c = c == '/' ? '\\' : c;
  if (path.rfind("\\", 0) == 0) path = "Z:" + path;  // a host path: Wine's drive of "/"
  return path + ".exe";
}

std::string Shell(const std::string& command) {
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  std::string cmd = platform::win32::Narrow(std::wstring_view(folder, n)) + "\\cmd.exe";
  return RunProgram({cmd, "/c", command}) == 0 ? "" : "failed: " + command;
}

}  // namespace testing_support

// Processes on Windows: CreateProcessW with the exact command-line text, the Tool Help snapshot for
// the process list, TerminateProcess, and ShellExecuteExW for the shell's "open" verb. A started
// child gets the same two variables as on the emulated machine (ZENVORA_MACHINE_ROOT,
// ZENVORA_COMMAND_LINE), so a child in a test scope joins that scope.
//
// On the real machine every process is the machine's. In a test scope the machine's processes are
// those started in the scope: each is put into the scope's named job object before it runs (its
// own children follow it into the job), and only members of that job are listed or ended, so a
// test never sees or ends the system's processes or its own.
#include "platform/process.h"

#include "platform/win32_util_win.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/shell_url.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace platform {
namespace {

using win32::Handle;
using win32::Narrow;
using win32::Wide;

// The scope's job, opened by every process of the scope; none on the real machine.
HANDLE ScopeJob() {
  static std::mutex mutex;
  static std::map<std::string, HANDLE> jobs;  // kept open for the life of the process
  std::string id = win32::ScopeId();
  if (id.empty()) return nullptr;
  std::lock_guard lock(mutex);
  HANDLE& job = jobs[id];
  if (!job) job = ::CreateJobObjectW(nullptr, win32::KernelObjectName("Local\\job").c_str());
  return job;
}

// IsProcessInJob asks for a handle with query rights; Wine wants the full
// PROCESS_QUERY_INFORMATION.
constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

bool OfThisMachine(HANDLE process) {
  HANDLE job = ScopeJob();
  if (!job) return true;
  BOOL member = FALSE;
  return ::IsProcessInJob(process, job, &member) && member;
}

// Our environment with the given variables replaced, as CreateProcessW's Unicode block.
std::wstring ChildEnvironment(const std::map<std::wstring, std::wstring>& overrides) {
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* p = strings; p && *p; p += wcslen(p) + 1) {
    std::wstring_view entry = p;
    size_t equals = entry.find(L'=', 1);  // entries such as "=C:=C:\x" start with '='
    std::wstring name(entry.substr(0, equals));
    bool replaced = false;
    for (const auto& [key, value] : overrides) {
      replaced =
          replaced || ::CompareStringOrdinal(key.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (strings) ::FreeEnvironmentStringsW(strings);
  for (const auto& [key, value] : overrides) {
    if (!value.empty()) block.append(key + L"=" + value).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

std::string ImagePath(HANDLE process) {
  wchar_t buffer[32768];
  DWORD size = static_cast<DWORD>(std::size(buffer));
  if (!::QueryFullProcessImageNameW(process, 0, buffer, &size)) return {};
  return Narrow(std::wstring_view(buffer, size));
}

uint32_t ShellExecuteOpen(const std::string& file, std::string_view parameters) {
  std::wstring wide_file = Wide(file);
  std::wstring wide_parameters = Wide(parameters);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = wide_file.c_str();
  info.lpParameters = wide_parameters.empty() ? nullptr : wide_parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return ::GetLastError();
  Handle process(info.hProcess);  // none when the shell handed the file to a running program
  // The shell starts the program itself: it joins the scope's job just after its start.
  if (HANDLE job = ScopeJob(); job && process.valid())
    ::AssignProcessToJobObject(job, process.get());
  return kErrorSuccess;
}

// Web URLs are recorded in a test scope, and go to the browser on the real machine or where the
// scope's facts allow it.
uint32_t OpenWebUrl(const std::string& url) {
  const MachineInfo& machine = Machine();
  if (!machine.root.empty()) {
    File log = File::Open(JoinPath(machine.root, "opened-urls.log"), File::Access::kAppend,
                          File::Disposition::kOpenAlways);
    std::string line = url + "\n";
    if (!log.IsOpen()) return log.error();
    if (!log.Write(line.data(), line.size())) return LastError();
    const auto& facts = machine.facts;
    bool on_host = facts.contains("open_urls_on_host") && facts["open_urls_on_host"].is_boolean() &&
                   facts["open_urls_on_host"].get<bool>();
    if (!on_host) return kErrorSuccess;
  }
  ShellExecuteOpen(url, {});
  return kErrorSuccess;
}

}  // namespace

uint32_t RunProcess(std::string_view program_path, std::string_view parameters, bool wait,
                    std::string_view working_folder, int show_mode) {
  if (program_path.empty()) return kErrorFileNotFound;
  std::string command_line = BuildCommandLine(program_path, parameters);
  std::wstring wide_line = Wide(command_line);
  std::wstring wide_program = Wide(program_path);
  std::wstring wide_folder = Wide(working_folder);
  std::wstring environment = ChildEnvironment(
      {{L"ZENVORA_MACHINE_ROOT", Wide(Machine().root)}, {L"ZENVORA_COMMAND_LINE", wide_line}});
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show_mode);
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(wide_program.c_str(), wide_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                        wide_folder.empty() ? nullptr : wide_folder.c_str(), &startup, &info)) {
    return ::GetLastError();
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (HANDLE job = ScopeJob()) ::AssignProcessToJobObject(job, process.get());
  ::ResumeThread(thread.get());
  if (!wait) return kErrorSuccess;
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = kExitTerminated;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

std::string CommandLine() { return Narrow(::GetCommandLineW()); }

std::string ModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }
uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return list;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    DWORD rights = ScopeJob() ? kQueryRights : PROCESS_QUERY_LIMITED_INFORMATION;
    Handle process(::OpenProcess(rights, FALSE, entry.th32ProcessID));
    if (!process.valid()) continue;  // gone, or not ours to inspect
    if (!OfThisMachine(process.get())) continue;
    DWORD code = 0;
    if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) continue;
    ProcessEntry e;
    e.pid = entry.th32ProcessID;
    e.exe_path = ImagePath(process.get());
    e.exe_file = e.exe_path.empty() ? Narrow(entry.szExeFile) : FileName(e.exe_path);
    list.push_back(std::move(e));
  }
  return list;
}

std::vector<ProcessEntry> FindProcessesByName(std::string_view exe_name) {
  std::vector<ProcessEntry> found;
  for (ProcessEntry& e : ListProcesses()) {
    if (NamesEqual(e.exe_file, exe_name)) found.push_back(std::move(e));
  }
  return found;
}

bool TerminateProcess(uint32_t pid, uint32_t exit_code) {
  if (pid == ::GetCurrentProcessId() && ScopeJob()) return false;
  Handle process(::OpenProcess(PROCESS_TERMINATE | kQueryRights, FALSE, pid));
  return process.valid() && OfThisMachine(process.get()) &&
         ::TerminateProcess(process.get(), exit_code);
}

uint32_t ShellOpen(std::string_view target, std::string_view parameters) {
  using namespace internal;
  std::string scheme = UrlScheme(target);
  if (scheme.empty()) return RunProcess(target, parameters, false);
  std::string url = SafeUrl(target);
  std::string lower = AsciiLower(scheme);
  if (lower == "http" || lower == "https") return OpenWebUrl(url);
  auto command = ProtocolCommand(scheme);
  if (!command) return kErrorNoAssociation;
  if (Machine().root.empty()) return ShellExecuteOpen(url, parameters);
  // The shell reads the real HKEY_CLASSES_ROOT, which a scope cannot redirect under Wine: the
  // scope's protocol command is run here, as the shell would run it.
  ProgramAndParameters parts = SplitProgramName(SubstituteUrl(*command, url));
  if (parts.program.empty()) return kErrorFileNotFound;
  return RunProcess(parts.program, parts.parameters, false);
}

bool ProcessElevated() {
  if (const char* env = std::getenv("ZENVORA_ELEVATED"); env && *env)
    return std::string(env) != "0";
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

}  // namespace platform

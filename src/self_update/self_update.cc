/*
 * Asks a policy service whether a newer installer exists, downloads it, checks its signature
 * against the running installer's signer, and starts it. These steps are separate calls joined by
 * one mutex-guarded state: IsNeedSelfUpdate stores the URL, Update reads it and stores the file
 * path and check result, and RunNewInstaller reads the path. They have to run in that order, and
 * Update's return value decides whether the file may be started, because the path is stored before
 * the download begins. The lock is held only while fields are copied, not during network transfers
 * or signature checks.
 */
#include "self_update/self_update.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "http/curl_http.h"
#include "http/win_http.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win_path.h"
#include "requests/client_update_fetcher.h"
#include "settings/settings.h"

namespace tool {
namespace {

using nlohmann::json;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFiletimeOf1970 = 116444736000000000ull;

// Every field is read and written under `lock`. The URL outlives an Update call, while `path` and
// `last_check` are reset at the start of each one.
struct UpdateState {
  std::mutex lock;
  std::string download_url;
  std::string path;
  std::string running_installer;  // empty: the running executable
  SignatureCheck last_check = SignatureCheck::kOk;
};

// A function-local static is built on first use, and the language makes that thread-safe, so the
// mutex exists before anyone locks it.
UpdateState& State() {
  static UpdateState state;
  return state;
}

// A successful response with an empty body counts as no answer, so it also triggers the fallback
// transport.
bool Answered(const HttpResponse& response) { return !response.Failed() && !response.body.empty(); }

// A 32-bit integer that may arrive as any JSON number or a boolean; a float is truncated. A value
// outside the 32-bit range is refused instead of wrapping into, say, need_update 1.
int32_t ReadInteger(const json& data, const char* key) {
  // A missing key throws here, and ParsePolicyAnswer turns the exception into its error text.
  const json& value = data.at(key);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (!value.is_number()) return value.get<int32_t>();  // throws the library's type error
  // A double holds every 32-bit integer exactly, so one range check serves all number kinds: 1.9
  // becomes 1, and 4294967297 stays too large and is refused, where a 32-bit wrap would give 1.
  double number = value.is_number_float()      ? std::trunc(value.get<double>())
                  : value.is_number_unsigned() ? static_cast<double>(value.get<uint64_t>())
                                               : static_cast<double>(value.get<int64_t>());
  // The negated form also refuses a NaN, for which both comparisons are false.
  if (!(number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max())) {
    throw std::out_of_range(std::string("number out of range for key '") + key + "'");
  }
  return static_cast<int32_t>(number);
}

// Counts in 100-nanosecond ticks, 10,000,000 to the second, then moves the origin from 1970 to
// 1601.
uint64_t FiletimeNow() {
  auto since_1970 =
      std::chrono::duration_cast<std::chrono::duration<uint64_t, std::ratio<1, 10000000>>>(
          std::chrono::system_clock::now().time_since_epoch());
  return since_1970.count() + kFiletimeOf1970;
}

// A new folder only this run knows the name of; nothing when it cannot be made.
std::optional<std::string> NewPrivateFolder() {
  platform::Guid random = platform::NewGuid();
  if (random.IsZero()) return std::nullopt;  // no random source: the name would be guessable
  std::string guid = platform::GuidText(random);
  std::string folder = platform::TempPath() + "zenvora_update_" + guid.substr(1, guid.size() - 2);
  // An existing path is refused rather than reused, since something other than this run may have
  // made or filled it.
  if (platform::PathExists(folder) || !platform::CreateDirectories(folder)) return std::nullopt;
  return folder;
}

// No configured path, an unreadable file and an empty file all give an empty string, which the
// caller reports as kNoTrustedRoot.
std::string TrustedRoots() {
  std::string host = CurrentSettings().signing_root_file;
  if (host.empty()) return {};
  return platform::ReadWholeFile(platform::ToWindowsPath(host)).value_or("");
}

// Both things to compare with, the roots and the running installer's own signer, must be available
// before the download is examined; lacking either one refuses it.
SignatureCheck CheckDownloadedInstaller(const std::string& path, const std::string& running) {
  std::string roots = TrustedRoots();
  if (roots.empty()) return SignatureCheck::kNoTrustedRoot;
  auto own = InstallerFileSigner(running);
  if (!own) return SignatureCheck::kNoOwnSigner;
  return VerifyInstallerFile(path, roots, own->der);
}

}  // namespace

std::string PolicyRequestBody(const EnvInfo& env, std::string_view report_data,
                              std::string_view version) {
  json request = {{"env_info", env}, {"report_data", report_data}, {"version", version}};
  // The replace handler substitutes invalid UTF-8 in the inputs; with the default handler dump
  // would throw.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

// All four data keys are required even when need_update is 0. The catch covers the library's
// exceptions as well as ReadInteger's range error, so bad content ends as an empty result.
std::optional<DownloaderPolicy> ParsePolicyAnswer(std::string_view body, std::string& error) {
  error.clear();
  try {
    json answer = json::parse(body);
    if (answer.at("msg").get<std::string>() != "SUCCESS") return std::nullopt;
    const json& data = answer.at("data");
    DownloaderPolicy policy;
    policy.need_update = ReadInteger(data, "need_update");
    policy.policy_id = ReadInteger(data, "policy_id");
    policy.supply_id = ReadInteger(data, "supply_id");
    policy.download_url = data.at("download_url").get<std::string>();
    return policy;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

// 10000 ticks are one millisecond, so the number repeats every millisecond and is not padded: a
// value ending in 0042 gives "zenvora_installer_42.exe". Uniqueness comes from the private folder,
// not from this name.
std::string NewInstallerFileName(uint64_t filetime) {
  return fmt::format("zenvora_installer_{}.exe", filetime % 10000);
}

bool IsNeedSelfUpdate() {
  param::GlobalConfig& config = param::GlobalConfig::Instance();
  std::string body =
      PolicyRequestBody(CollectEnvInfo(), config.source_text, config.version.value_or(""));
  std::string url = ServiceBase(CurrentSettings().downloader_policy, ApiDebugMode()) +
                    std::string(kDownloaderPolicyPath);
  HttpResponse response = CurlPost(url, body);
  // The second transport gets the same URL and body, and only its failure is logged, with its own
  // codes.
  if (!Answered(response)) {
    response = WinHttpPost(url, body, "");
    if (!Answered(response)) {
      ZLOG("http request fail, error_code: {}, http_code: {}", response.error_code,
           response.http_code);
      return false;
    }
  }
  std::string error;
  auto policy = ParsePolicyAnswer(response.body, error);
  if (!policy) {
    if (!error.empty()) ZLOG("json parse fail, message: {}", error);
    return false;
  }
  UpdateState& state = State();
  std::lock_guard<std::mutex> lock(state.lock);
  // Stored whatever need_update says; a failed request or an unusable answer leaves the earlier
  // URL in place.
  state.download_url = policy->download_url;
  // Only exactly 1 asks for an update; 0, 2 or a negative number does not.
  return policy->need_update == 1;
}

bool Update() {
  UpdateState& state = State();
  std::string url, running;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    url = state.download_url;
    running =
        state.running_installer.empty() ? platform::ModuleFileName() : state.running_installer;
    // Clearing both first keeps an earlier run's path and verdict from being taken for this run's
    // if the folder cannot be made.
    state.last_check = SignatureCheck::kOk;
    state.path.clear();
  }
  auto folder = NewPrivateFolder();
  if (!folder) {
    ZLOG("cannot create a folder for the new installer under {}", platform::TempPath());
    return false;
  }
  std::string path = platform::JoinPath(*folder, NewInstallerFileName(FiletimeNow()));
  {
    std::lock_guard<std::mutex> lock(state.lock);
    // Published before the transfer, so DownloadedInstallerPath already names the file while it is
    // being written.
    state.path = path;
  }

  HttpResponse response = DownloadWithFallback(url, path);
  if (response.Failed()) {
    ZLOG("http download fail, error_code: {}, http_code: {}", response.error_code,
         response.http_code);
    // Removes the folder made for this run together with whatever part of the file arrived.
    platform::RemoveTree(*folder);
    return false;
  }
  SignatureCheck check = CheckDownloadedInstaller(path, running);
  {
    std::lock_guard<std::mutex> lock(state.lock);
    state.last_check = check;
  }
  if (check != SignatureCheck::kOk) {
    ZLOG("signature check fail: {}, {} deleted", SignatureCheckName(check), path);
    platform::RemoveTree(*folder);
    return false;
  }
  return true;
}

bool RunNewInstaller() {
  std::string path = DownloadedInstallerPath();
  if (path.empty()) return false;
  // The parameters switch self-update off in the started installer, so it does not go through this
  // update cycle again. A result of 0 means it was started.
  uint32_t error = platform::ShellOpen(path, kNewInstallerParameters);
  if (error != 0) ZLOG("cannot start {}, error: {}", path, error);
  return error == 0;
}

std::string DownloadedInstallerPath() {
  UpdateState& state = State();
  std::lock_guard<std::mutex> lock(state.lock);
  return state.path;
}

SignatureCheck LastSignatureCheck() {
  UpdateState& state = State();
  std::lock_guard<std::mutex> lock(state.lock);
  return state.last_check;
}

// Takes effect at the next Update, which copies the value under the lock when it begins.
void SetRunningInstallerForTesting(std::string windows_path) {
  UpdateState& state = State();
  std::lock_guard<std::mutex> lock(state.lock);
  state.running_installer = std::move(windows_path);
}

}  // namespace tool

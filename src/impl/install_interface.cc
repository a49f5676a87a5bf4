// The store messages of an install.
//
// Design note on InitIpc: the IPC context keeps the first handler registered for a message id, and
// every front end calls InitIpc from its constructor. So that a later InitIpc in the same process
// (a second front end, a test) is not silently bound to the first front end, the handlers do not
// capture the front end: they look it up in one process-wide slot that every InitIpc overwrites.
// The slot holds a weak reference; a message that arrives after the front end is gone is skipped.
#include "impl/install_interface.h"

#include <mutex>
#include <utility>

#include "ipc/client_type.h"
#include "ipc/ipc_context.h"
#include "log/logger.h"
#include "platform/process.h"
#include "state/install_state_table.h"

namespace impl {
namespace {

using nlohmann::json;

// The front end the store's messages go to, and whether InitIpc ran in the downloader role.
struct NotifySlot {
  std::mutex mutex;
  std::weak_ptr<IInstallNotify> notify;
  bool downloader_role = false;
};

// The handlers are lambdas; their lines name the function as the product's log readers know it.
void LogReadError(fmt::format_string<const std::string&> format, const std::string& error) {
  logging::Logger::Instance().LogLine(format, "operator ()", platform::CurrentThreadId(), error);
}

NotifySlot& Slot() {
  static NotifySlot* slot = new NotifySlot();  // never destroyed: detached handler threads use it
  return *slot;
}

std::shared_ptr<IInstallNotify> CurrentNotify() {
  std::lock_guard lock(Slot().mutex);
  return Slot().notify.lock();
}

bool DownloaderRole() {
  std::lock_guard lock(Slot().mutex);
  return Slot().downloader_role;
}

// The stop-download request's channel id: nothing when absent, an error when not an unsigned
// 64-bit number (a malformed request must not stop anything).
bool RequestChannelId(const json& request, std::optional<uint64_t>& channel_id) {
  if (!request.is_object()) return false;
  auto it = request.find("channel_id");
  if (it == request.end()) return true;
  if (!it->is_number_unsigned()) return false;
  channel_id = it->get<uint64_t>();
  return true;
}

json AnswerStopDownload(const json& request) {
  auto notify = CurrentNotify();
  if (!notify || !DownloaderRole()) return nullptr;
  std::optional<uint64_t> asked;
  if (!RequestChannelId(request, asked)) return nullptr;
  const param::GlobalConfig& config = param::GlobalConfig::Instance();
  // Both absent, or both present and equal.
  if (asked == config.channel_id) {
    InstallCtrl stop;
    stop.code = InstallCtrl::kStop;
    stop.app_id = config.app_id;
    stop.source = config.sdk_product;
    notify->OnUserInstallCtrl(stop);
  }
  return nullptr;
}

void RegisterHandlers() {
  ipc::IpcContext& context = ipc::IpcContext::Get();
  // The log lines carry the lambda's own function name, "operator()".
  context.RegisterHandler(ipc::kMsgAppInstallState, [](std::shared_ptr<const ipc::IpcPacket> p) {
    std::string error;
    auto state = ReadAppInstallState(p->data, error);
    if (!state) {
      LogReadError("Json parse error, please check InstallerAppInstallState, {}", error);
      return;
    }
    if (auto notify = CurrentNotify()) notify->NotifyAppInstallState(*state);
  });
  context.RegisterHandler(ipc::kMsgInstallCtrl, [](std::shared_ptr<const ipc::IpcPacket> p) {
    std::string error;
    auto ctrl = ReadInstallCtrl(p->data, error);
    if (!ctrl) {
      LogReadError("Json parse error, please check InstallCtrl, {}", error);
      return;
    }
    if (auto notify = CurrentNotify()) notify->OnUserInstallCtrl(*ctrl);
  });
}

}  // namespace

void SendDownloadNotification(const param::GlobalConfig& config, std::string_view status,
                              double percent, std::string_view completed_length,
                              std::string_view total_length) {
  json record = DownloadNotification(config, status, percent, completed_length, total_length);
  state::InstallStateTable().Save(record["pkgname"].get<std::string>(), record);
  ipc::IpcContext& context = ipc::IpcContext::Get();
  auto packet =
      context.NewPacket(ipc::kPccrvSdk, ipc::kMsgDownloadNotify, std::move(record), false);
  context.Send(*packet, ipc::Namespace::kGlobal);
  context.Send(*packet, ipc::Namespace::kLocal);
}

void InitIpc(std::weak_ptr<IInstallNotify> notify) {
  bool downloader = param::GlobalConfig::Instance().install_action == 1;
  {
    std::lock_guard lock(Slot().mutex);
    Slot().notify = std::move(notify);
    Slot().downloader_role = downloader;
  }
  RegisterHandlers();  // no-ops when already registered: the handlers read the slot
  if (downloader) {
    ipc::IpcContext::Get().RegisterResponder(ipc::kQueryStopDownload, AnswerStopDownload);
  }
}

}  // namespace impl

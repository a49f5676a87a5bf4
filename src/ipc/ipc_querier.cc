/*
 * Asks another process a question and delivers its JSON answer through a future. Query returns at
 * once, while RunQuery on a worker thread opens a private response channel, sends the packet in
 * each given namespace and then receives in slices. An answer, a stop of the context, a failed
 * send or the time-out settles the promise, and an exception is passed on to the future.
 */
#include "ipc/ipc_querier.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "ipc/worker_threads.h"
#include "platform/process.h"
#include "platform/win_path.h"
#include "state/utilities.h"

nlohmann::json QueryStopDownload::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  // An unset id is left out, so the request becomes {} and not a null member.
  if (channel_id) j["channel_id"] = *channel_id;
  return j;
}

namespace ipc {
namespace {

constexpr uint32_t kReceiveSliceMs = 2000;

// The steady clock keeps time-outs independent of changes to the system time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using Answer = std::promise<std::optional<nlohmann::json>>;

// The answer is handed over before the channels are closed: closing the response channel removes
// its segment (an unmapping that interrupts every processor), which the asker need not wait for.
void RunQuery(int32_t target, int32_t query_id, nlohmann::json request, uint32_t timeout_ms,
              std::vector<Namespace> namespaces, Answer& answer) {
  IpcContext& context = IpcContext::Get();
  auto packet = context.NewPacket(target, kMsgQuery,
                                  {{"query_id", query_id}, {"data", std::move(request)}}, false);
  static const std::string program = platform::FileName(platform::ModuleFileName());
  // The fresh GUID keeps concurrent queries of the same program from reading each other's answers.
  packet->response_channel = program + "-" + state::NewGuidString();
  // Connected before the request is sent, so the channel already exists when the responder tries
  // to reach it.
  auto responses = platform::IpcChannel::Connect(
      *packet->response_channel, platform::IpcChannel::Mode::kReceiver,
      context.elevated() ? Namespace::kGlobal : Namespace::kLocal);
  if (!responses) return answer.set_value(std::nullopt);
  // The request's channels stay connected until the answer is in: closing one takes the
  // namespace's guard lock, which the responder needs at that moment to connect to `responses`.
  std::vector<std::unique_ptr<platform::IpcChannel>> sent;
  for (Namespace ns : namespaces) {
    if (auto channel = context.SendAndHold(*packet, ns)) sent.push_back(std::move(channel));
  }
  // An empty namespace list ends here too, with no answer.
  if (sent.empty()) return answer.set_value(std::nullopt);
  int64_t start = NowMs();
  for (;;) {
    auto message = responses->Receive(kReceiveSliceMs);
    if (context.stopped()) return answer.set_value(std::nullopt);
    if (!message) {
      // The time-out is tested only after an empty slice: with 3000 ms and full slices, the test
      // at 2000 continues and the one at 4000 gives up.
      if (NowMs() - start > timeout_ms) return answer.set_value(std::nullopt);
      continue;
    }
    std::string_view text(reinterpret_cast<const char*>(message->data()), message->size());
    nlohmann::json parsed = nlohmann::json::parse(WireText(text), nullptr, false);
    // An unparsable answer ends the query with nothing; the loop does not wait for a second one.
    if (parsed.is_discarded()) return answer.set_value(std::nullopt);
    return answer.set_value(std::move(parsed));
  }
}

}  // namespace

std::future<std::optional<nlohmann::json>> IpcQuerier::Query(int32_t target, int32_t query_id,
                                                             nlohmann::json request,
                                                             uint32_t timeout_ms, Namespace ns) {
  return Query(target, query_id, std::move(request), timeout_ms, std::vector<Namespace>{ns});
}

std::future<std::optional<nlohmann::json>> IpcQuerier::Query(int32_t target, int32_t query_id,
                                                             nlohmann::json request,
                                                             uint32_t timeout_ms,
                                                             std::vector<Namespace> namespaces) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  WorkerThreads::Get().Run([=, request = std::move(request), namespaces = std::move(namespaces)] {
    try {
      RunQuery(target, query_id, request, timeout_ms, namespaces, *answer);
    } catch (...) {
      answer->set_exception(std::current_exception());  // where an asynchronous task puts it
    }
  });
  return future;
}

}  // namespace ipc

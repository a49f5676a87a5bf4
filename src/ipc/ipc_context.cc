/*
 * Receives packets on one thread, runs their handlers and responders on worker threads, and builds
 * and sends this process's own packets. An incoming message passes from ReceiveLoop through
 * DecodePacket to Dispatch, which filters it and picks a handler or, for a query, Respond. The
 * registries have a mutex each, held for the lookup and hand-over but not while the callback runs,
 * so a callback may itself register. The stopped flag ends the loop and also blocks sending; an
 * orderly shutdown calls Stop and then ReleaseReceiver.
 */
#include "ipc/ipc_context.h"

#include <cstdlib>
#include <string>

#include "ipc/worker_threads.h"
#include "platform/crash_hooks.h"
#include "platform/process.h"
#include "state/utilities.h"

namespace ipc {
namespace {

constexpr uint32_t kReceiveSliceMs = 2000;

std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

PacketFilter FilterPacket(const IpcPacket& packet, int32_t own_type, uint64_t own_pid) {
  if (packet.to != own_type) return PacketFilter::kTargetClientNotMatched;
  // The target pid must be present, and 0 means any process of the type: with own pid 500, the
  // values 0 and 500 pass, while 501 or a missing member is rejected.
  if (!packet.to_process_id || (*packet.to_process_id != 0 && *packet.to_process_id != own_pid)) {
    return PacketFilter::kTargetPidNotMatched;
  }
  bool handle_self = packet.handle_self_ipc.value_or(false);
  // A packet that carries no sender pid cannot be recognised as our own and is accepted.
  if (!handle_self && packet.from_process_id && *packet.from_process_id == own_pid) {
    return PacketFilter::kSkipSelf;
  }
  return PacketFilter::kAccept;
}

IpcContext& IpcContext::Get() {
  static IpcContext* context = new IpcContext();  // never destroyed: detached threads use it
  return *context;
}

IpcContext::IpcContext() : elevated_(platform::ProcessElevated()) {}

void IpcContext::Initialize(int32_t own_type) {
  {
    std::lock_guard lock(receiver_mutex_);
    if (receiver_.joinable()) {  // initialised twice: the old receiver goes first
      // The flag goes up before the interrupt so that the woken loop sees it and leaves. Joining
      // under receiver_mutex_ cannot deadlock, because the loop does not take that mutex.
      stopped_.exchange(1);
      if (receiver_channel_) receiver_channel_->Interrupt();
      receiver_.join();
      receiver_channel_.reset();
    }
  }
  own_type_ = own_type;
  // Cleared only after the old thread has been joined; earlier, that loop could miss the stop and
  // keep running. It also comes before the name check, so a process without a channel can still
  // send.
  stopped_.exchange(0);
  if (ClientTypeName(own_type) == "UNKNOWN") return;
  auto channel = std::shared_ptr<platform::IpcChannel>(
      platform::IpcChannel::Connect(ClientTypeName(own_type), platform::IpcChannel::Mode::kReceiver,
                                    elevated_ ? Namespace::kGlobal : Namespace::kLocal));
  if (!channel) return;
  std::lock_guard lock(receiver_mutex_);
  // Each receiver gets its own end marker, so a thread detached earlier cannot report the new one
  // as ended.
  receiver_done_ = std::make_shared<Ended>();
  receiver_channel_ = channel;
  receiver_ = std::thread(&IpcContext::ReceiveLoop, this, channel, receiver_done_);
}

void IpcContext::Stop() {
  stopped_.exchange(1);
  // Shutdown need not sit out the rest of a receive slice.
  std::lock_guard lock(receiver_mutex_);
  if (receiver_channel_) receiver_channel_->Interrupt();
}

void IpcContext::ReleaseReceiver(std::chrono::milliseconds timeout) {
  std::lock_guard lock(receiver_mutex_);
  if (!receiver_.joinable()) return;
  bool ended;
  {
    std::unique_lock done_lock(receiver_done_->mutex);
    // std::thread has no timed join, so the wait is on the marker. The predicate covers a thread
    // that ended before the wait began.
    ended = receiver_done_->changed.wait_for(done_lock, timeout,
                                             [this] { return receiver_done_->value; });
  }
  if (ended) {
    receiver_.join();
  } else {
    receiver_.detach();  // it owns its channel and ends at its next slice
  }
  receiver_channel_.reset();
}

void IpcContext::ReceiveLoop(std::shared_ptr<platform::IpcChannel> channel,
                             std::shared_ptr<Ended> done) {
  platform::PrepareThreadForFaults();
  while (!stopped()) {
    auto message = channel->Receive(kReceiveSliceMs);
    // A message that arrives together with the stop is discarded, not dispatched.
    if (stopped()) break;
    if (!message) continue;
    auto packet = DecodePacket(AsText(*message));
    if (!packet) continue;  // malformed: dropped without a word
    Dispatch(std::make_shared<IpcPacket>(std::move(*packet)));
  }
  // The thread gives up its share of the channel before it signals, so after a successful wait the
  // reset in ReleaseReceiver drops the context's remaining one.
  channel.reset();
  std::lock_guard lock(done->mutex);
  done->value = true;
  done->changed.notify_all();
}

bool IpcContext::RegisterHandler(int32_t msg_id, MsgHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  return handlers_.emplace(msg_id, std::move(handler)).second;
}

bool IpcContext::RegisterResponder(int32_t query_id, QueryResponder responder) {
  std::lock_guard lock(responders_mutex_);
  return responders_.emplace(query_id, std::move(responder)).second;
}

void IpcContext::ClearRegistrations() {
  {
    std::lock_guard lock(handlers_mutex_);
    handlers_.clear();
  }
  std::lock_guard lock(responders_mutex_);
  responders_.clear();
}

std::shared_ptr<IpcPacket> IpcContext::NewPacket(int32_t to, int32_t msg_id, nlohmann::json data,
                                                 bool handle_self_ipc) const {
  auto p = std::make_shared<IpcPacket>();
  p->from = own_type();
  p->to = to;
  p->msg_id = msg_id;
  p->data = std::move(data);
  p->uac = elevated_;
  p->handle_self_ipc = handle_self_ipc;
  p->unique_id = state::NewGuidString();
  p->from_process_id = platform::CurrentProcessId();
  p->to_process_id = 0;
  return p;
}

bool IpcContext::Send(const IpcPacket& packet, Namespace ns) const {
  return SendAndHold(packet, ns) != nullptr;
}

std::unique_ptr<platform::IpcChannel> IpcContext::SendAndHold(const IpcPacket& packet,
                                                              Namespace ns) const {
  auto channel = platform::IpcChannel::Connect(ClientTypeName(packet.to),
                                               platform::IpcChannel::Mode::kSender, ns);
  // The flag is read after connecting, so a stop during the connect still prevents the write.
  if (!channel || stopped() || !channel->Send(EncodePacket(packet), 0)) return nullptr;
  return channel;
}

void IpcContext::Dispatch(std::shared_ptr<IpcPacket> packet) {
  if (FilterPacket(*packet, own_type(), platform::CurrentProcessId()) != PacketFilter::kAccept)
    return;
  // A non-empty response channel makes the packet a query whatever its msg_id is; message handlers
  // do not see it.
  if (packet->response_channel && !packet->response_channel->empty()) {
    Respond(std::move(packet));
    return;
  }
  std::lock_guard lock(handlers_mutex_);
  auto it = handlers_.find(packet->msg_id);
  if (it == handlers_.end()) return;
  // The task holds copies of the handler and the packet pointer, so ClearRegistrations does not
  // disturb a task already queued.
  WorkerThreads::Get().Run([handler = it->second, packet = std::shared_ptr<const IpcPacket>(
                                                      packet)] { handler(packet); });
}

void IpcContext::Respond(std::shared_ptr<IpcPacket> packet) {
  const nlohmann::json& data = packet->data;
  if (!data.is_object() || !data.contains("query_id") || !data["query_id"].is_number_integer() ||
      !data.contains("data")) {
    return;
  }
  std::lock_guard lock(responders_mutex_);
  auto it = responders_.find(data["query_id"].get<int32_t>());
  if (it == responders_.end()) return;
  WorkerThreads::Get().Run([this, responder = it->second, packet] {
    // The asker opens its response channel in the global namespace when elevated and reports that
    // in uac, so both sides must choose by the same rule. A missing uac counts as elevated.
    Namespace ns = packet->uac.value_or(true) ? Namespace::kGlobal : Namespace::kLocal;
    auto channel = platform::IpcChannel::Connect(*packet->response_channel,
                                                 platform::IpcChannel::Mode::kSender, ns);
    if (!channel || stopped()) return;
    // With the replace handler, invalid UTF-8 in the answer becomes a replacement character; the
    // default handler would throw on the worker thread.
    std::string answer = responder(packet->data["data"])
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::vector<uint8_t> wire(answer.begin(), answer.end());
    wire.push_back(0);
    channel->Send(wire, 0);
  });
}

}  // namespace ipc

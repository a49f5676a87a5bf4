// The process's IPC endpoint: its own client type, the receiving thread on its channel, the
// registries of message handlers and query responders, and sending. One per process, created on
// first use and kept until exit (detached handler threads may still run while the process ends).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ipc/client_type.h"
#include "ipc/ipc_packet.h"
#include "platform/ipc_channel.h"

namespace ipc {

using Namespace = platform::IpcNamespace;
using MsgHandler = std::function<void(std::shared_ptr<const IpcPacket>)>;
using QueryResponder = std::function<nlohmann::json(const nlohmann::json& request)>;

// Why a received packet is dropped before dispatch, in the order the filters run.
enum class PacketFilter { kAccept, kTargetClientNotMatched, kTargetPidNotMatched, kSkipSelf };
PacketFilter FilterPacket(const IpcPacket& packet, int32_t own_type, uint64_t own_pid);

class IpcContext {
 public:
  static IpcContext& Get();

  // Clears the stopped flag and, unless the type's name is "UNKNOWN", starts receiving.
  void Initialize(int32_t own_type);
  // The type packets of this process are sent from, without receiving (senders-only tools).
  void SetOwnType(int32_t own_type) { own_type_ = own_type; }
  // Sets the stopped flag; the receiving thread ends within one receive slice.
  void Stop();
  // Waits at most `timeout` for the receiving thread to end, then releases the receiver.
  void ReleaseReceiver(std::chrono::milliseconds timeout);

  // First registration of an id wins; false when the id was registered already.
  bool RegisterHandler(int32_t msg_id, MsgHandler handler);
  bool RegisterResponder(int32_t query_id, QueryResponder responder);
  void ClearRegistrations();

  // A packet from this process: own type, elevation, a new unique id, own pid, to any process.
  std::shared_ptr<IpcPacket> NewPacket(int32_t to, int32_t msg_id, nlohmann::json data,
                                       bool handle_self_ipc) const;
  // Connects to the target type's channel, writes the packet, disconnects.
  bool Send(const IpcPacket& packet, Namespace ns) const;
  // The same, but the connection is handed back for the caller to close; nothing when the packet
  // was not written.
  std::unique_ptr<platform::IpcChannel> SendAndHold(const IpcPacket& packet, Namespace ns) const;

  int32_t own_type() const { return own_type_.load(); }
  bool stopped() const { return stopped_.load() != 0; }
  // Elevated processes receive in the machine-wide namespace.
  bool elevated() const { return elevated_; }

  // Runs the filters and hands the packet to its handler or responder on a thread of its own.
  void Dispatch(std::shared_ptr<IpcPacket> packet);

 private:
  IpcContext();
  // Set by the receiving thread as it ends; waited for with a time limit.
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool value = false;
  };
  void ReceiveLoop(std::shared_ptr<platform::IpcChannel> channel, std::shared_ptr<Ended> done);
  void Respond(std::shared_ptr<IpcPacket> packet);

  std::atomic<int32_t> own_type_{kUnknown};
  std::atomic<uint8_t> stopped_{0};
  const bool elevated_;
  std::mutex handlers_mutex_;
  std::map<int32_t, MsgHandler> handlers_;
  std::mutex responders_mutex_;
  std::map<int32_t, QueryResponder> responders_;
  std::mutex receiver_mutex_;
  std::thread receiver_;
  std::shared_ptr<Ended> receiver_done_;
  std::shared_ptr<platform::IpcChannel> receiver_channel_;
};

}  // namespace ipc

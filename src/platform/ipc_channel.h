// Named message channels between processes of the machine, in the "Global\" (machine-wide) or
// "Local\" (per user) namespace. Every connected receiver gets every message sent after it
// connected (broadcast); a process that dies while connected, even while holding the channel's
// lock, never blocks the others. The channel's shared memory goes away with its last user.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

enum class IpcNamespace { kGlobal, kLocal };

class IpcChannel {
 public:
  enum class Mode { kSender, kReceiver };

  // Largest message a channel carries.
  static constexpr size_t kMaxMessageSize = 2u << 20;

  // Nothing when the channel cannot be opened; a sender also gets nothing while no receiver exists.
  static std::unique_ptr<IpcChannel> Connect(std::string_view name, Mode mode, IpcNamespace ns);

  virtual ~IpcChannel() = default;
  // Writes one message for every connected receiver. False when nobody receives or the message is
  // too large. A receiver that stays behind longer than `timeout_ms` (0: one second) loses its
  // oldest messages so that it cannot block the sender.
  virtual bool Send(std::span<const uint8_t> message, uint32_t timeout_ms) = 0;
  // The next message, or nothing after `timeout_ms`. Receivers only.
  virtual std::optional<std::vector<uint8_t>> Receive(uint32_t timeout_ms) = 0;
  // Ends a Receive waiting in another thread of this process at once; later ones return nothing.
  virtual void Interrupt() = 0;
  // Receivers connected now (live ones).
  virtual size_t ReceiverCount() = 0;
};

}  // namespace platform

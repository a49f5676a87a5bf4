// The JSON packet that travels on the channels: its compact text followed by one NUL byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ipc {

struct IpcPacket {
  int32_t from = 0;
  int32_t to = 0;
  int32_t msg_id = 0;
  nlohmann::json data;
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;
  std::optional<std::string> unique_id;
  std::optional<uint64_t> from_process_id;
  std::optional<uint64_t> to_process_id;
  std::optional<std::string> response_channel;
};

nlohmann::json PacketToJson(const IpcPacket& packet);
// Reads a packet; nothing when a required member is missing or any member has the wrong type.
std::optional<IpcPacket> PacketFromJson(const nlohmann::json& j);

// The wire form: compact JSON text and a terminating NUL.
std::vector<uint8_t> EncodePacket(const IpcPacket& packet);
// Reads the text up to the first NUL (or the end) and parses it; nothing for anything malformed,
// including a text nested more than 64 levels deep (the packet's own object counts).
std::optional<IpcPacket> DecodePacket(std::string_view wire);

// The text up to the first NUL of a received message.
std::string_view WireText(std::string_view wire);

}  // namespace ipc

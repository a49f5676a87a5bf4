#include "ipc/ipc_packet.h"

#include <cstdint>

namespace ipc {

using nlohmann::json;

namespace {

// get<> alone would turn a negative or fractional number into a process id silently.
bool IsUnsigned(const json& j) { return j.is_number_unsigned(); }

// Likewise, it would wrap 4294977304 into 10008, a packet for another type into one for us.
bool IsInt32(const json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>() <= INT32_MAX;
  return j.is_number_integer() && j.get<int64_t>() >= INT32_MIN && j.get<int64_t>() <= INT32_MAX;
}

// The library parses without recursion, but copies, compares and prints with it: a payload nested
// a million levels deep (it fits one channel message) would overflow the stack of the receiving
// thread. What the product sends nests a few levels.
constexpr int kMaxNesting = 64;  // the packet's own object included

bool NestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

json PacketToJson(const IpcPacket& p) {
  json j = {{"from", p.from}, {"to", p.to}, {"msg_id", p.msg_id}, {"data", p.data}};
  if (p.uac) j["uac"] = *p.uac;
  if (p.handle_self_ipc) j["handle_self_ipc"] = *p.handle_self_ipc;
  if (p.unique_id) j["unique_id"] = *p.unique_id;
  if (p.from_process_id) j["from_process_id"] = *p.from_process_id;
  if (p.to_process_id) j["to_process_id"] = *p.to_process_id;
  if (p.response_channel) j["response_channel"] = *p.response_channel;
  return j;
}

std::optional<IpcPacket> PacketFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    IpcPacket p;
    for (const char* key : {"from", "to", "msg_id"}) {
      if (!IsInt32(j.at(key))) return std::nullopt;
    }
    p.from = j.at("from").get<int32_t>();
    p.to = j.at("to").get<int32_t>();
    p.msg_id = j.at("msg_id").get<int32_t>();
    p.data = j.at("data");
    if (auto it = j.find("uac"); it != j.end()) p.uac = it->get<bool>();
    if (auto it = j.find("handle_self_ipc"); it != j.end()) p.handle_self_ipc = it->get<bool>();
    if (auto it = j.find("unique_id"); it != j.end()) p.unique_id = it->get<std::string>();
    if (auto it = j.find("from_process_id"); it != j.end()) {
      if (!IsUnsigned(*it)) return std::nullopt;
      p.from_process_id = it->get<uint64_t>();
    }
    if (auto it = j.find("to_process_id"); it != j.end()) {
      if (!IsUnsigned(*it)) return std::nullopt;
      p.to_process_id = it->get<uint64_t>();
    }
    if (auto it = j.find("response_channel"); it != j.end()) {
      p.response_channel = it->get<std::string>();
    }
    return p;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::vector<uint8_t> EncodePacket(const IpcPacket& packet) {
  std::string text = PacketToJson(packet).dump(-1, ' ', false, json::error_handler_t::replace);
  std::vector<uint8_t> wire(text.begin(), text.end());
  wire.push_back(0);
  return wire;
}

std::string_view WireText(std::string_view wire) {
  size_t nul = wire.find('\0');
  return nul == std::string_view::npos ? wire : wire.substr(0, nul);
}

std::optional<IpcPacket> DecodePacket(std::string_view wire) {
  std::string_view text = WireText(wire);
  if (NestedDeeperThan(text, kMaxNesting)) return std::nullopt;
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return PacketFromJson(j);
}

}  // namespace ipc

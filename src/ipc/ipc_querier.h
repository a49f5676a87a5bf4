// A synchronous question to another process: a packet naming a private response channel, and the
// first answer that arrives on it.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"

// The request of the stop-download query: the channel whose download shall stop.
struct QueryStopDownload {
  std::optional<uint64_t> channel_id;
  nlohmann::json ToJson() const;
};

namespace ipc {

class IpcQuerier {
 public:
  // Starts at once on a thread of its own; the future holds the whole answer, or nothing when the send
  // failed, the context stopped, or nothing came within the time-out (plus up to one slice).
  static std::future<std::optional<nlohmann::json>> Query(int32_t target, int32_t query_id,
                                                          nlohmann::json request,
                                                          uint32_t timeout_ms, Namespace ns);
  // The same, with the query sent in each of `namespaces` (a receiver listens in one of them and
  // so hears it once); the send fails only when it fails in all of them.
  static std::future<std::optional<nlohmann::json>> Query(int32_t target, int32_t query_id,
                                                          nlohmann::json request,
                                                          uint32_t timeout_ms,
                                                          std::vector<Namespace> namespaces);
};

}  // namespace ipc

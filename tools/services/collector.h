// The analytics collection service on TCP: each connection carries one framed package, whose
// transport key the service opens with its own RSA private key (made in the state folder on first
// start; the public half is what clients must be given). Every event is appended as one JSON line
// to events.jsonl. The answer follows "collector" in services.json: {"result": 0 | -1 | N,
// "answer": "result" | "garbage" | "nothing" | "close", "delay_ms": N}.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_socket.h"

namespace services {

class ServiceState;

struct CollectorKeys {
  std::string private_key_file;
  std::string public_key_file;
};
// Makes the key pair in `state_dir` unless it is there already.
bool EnsureCollectorKeys(const std::string& state_dir, CollectorKeys* keys, std::string* error);

struct CollectedEvent {
  std::string app_key;
  std::string event_code;
  int64_t event_time = 0;
  nlohmann::ordered_json params;
};
struct CollectedPackage {
  std::string transport_key;
  std::vector<CollectedEvent> events;
};
// Opens one package (the frame's content, without its length and line end).
std::optional<CollectedPackage> OpenPackage(std::string_view package,
                                            const std::string& private_key_pem, std::string* error);

class Collector {
 public:
  Collector(ServiceState& state, CollectorKeys keys);
  ~Collector();
  // Listens on 127.0.0.1:`port` (0: a free port); returns the port, or 0.
  int Start(int port);
  void Stop();

 private:
  void Work();
  void Handle(const testing_support::LoopbackSocket& connection);
  void Append(const CollectedPackage& package);

  ServiceState& state_;
  CollectorKeys keys_;
  std::string private_key_pem_;
  testing_support::LoopbackSocket listener_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  std::mutex events_lock_;
};

}  // namespace services

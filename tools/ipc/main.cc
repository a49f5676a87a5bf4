// zenvora-ipc: talks on the product's IPC channels, for people and tests.
//   zenvora-ipc listen NAME
//       prints every packet on channel NAME (both namespaces), one JSON line each, until SIGINT
//       or SIGTERM (Ctrl-C or the console's close on Windows)
//   zenvora-ipc send --to TYPE --msg-id N [--data JSON] [--from TYPE] [--to-pid P] [--ns NS]
//   zenvora-ipc query --to TYPE --query-id N [--data JSON] [--timeout MS] [--ns NS]
//   zenvora-ipc respond TYPE QUERY_ID ANSWER
//       answers queries of QUERY_ID as client TYPE
// TYPE is a client-type name ("PccrvSdk") or number; NS is global (default) or local.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/ipc_context.h"
#include "ipc/ipc_querier.h"
#include "platform/ipc_channel.h"
#include "platform/process.h"
#include "platform/stop_request.h"

namespace {

using nlohmann::json;
std::mutex g_print_mutex;

void PrintLine(const std::string& line) {
  std::lock_guard lock(g_print_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int32_t ParseType(const std::string& text) {
  int32_t named = ipc::ClientTypeFromName(text);
  if (named != ipc::kUnknown) return named;
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return ipc::kUnknown;
  }
}

ipc::Namespace ParseNamespace(const std::string& text) {
  return text == "local" ? ipc::Namespace::kLocal : ipc::Namespace::kGlobal;
}

std::optional<json> ParseJson(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Runs until asked to stop, then disconnects both channels: the last user of a channel removes
// it, so a listener stopped with Ctrl-C or kill leaves nothing behind.
int ListenUntilStopped(const std::string& name) {
  platform::PrepareForStopRequest();  // before the receiving threads start

  // Both namespaces are connected before "listening on" is printed, so a reader of standard
  // error knows that no packet sent from then on is missed.
  std::unique_ptr<platform::IpcChannel> channels[2];
  const ipc::Namespace spaces[2] = {ipc::Namespace::kGlobal, ipc::Namespace::kLocal};
  for (int i = 0; i < 2; ++i) {
    channels[i] =
        platform::IpcChannel::Connect(name, platform::IpcChannel::Mode::kReceiver, spaces[i]);
    if (!channels[i]) std::cerr << "cannot listen on " << name << "\n";
  }
  std::atomic<bool> stopping{false};
  auto listen = [&stopping](platform::IpcChannel* channel) {
    if (!channel) return;
    while (!stopping) {
      auto message = channel->Receive(2000);
      if (!message) continue;
      std::string_view wire(reinterpret_cast<const char*>(message->data()), message->size());
      json j = json::parse(ipc::WireText(wire), nullptr, false);
      if (!j.is_discarded()) PrintLine(j.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  };
  std::thread global(listen, channels[0].get());
  std::thread local(listen, channels[1].get());
  std::cerr << "listening on " << name << std::endl;
  while (!platform::WaitForStopRequest(std::chrono::hours(1))) {
  }
  stopping = true;
  for (auto& channel : channels) {
    if (channel) channel->Interrupt();
  }
  global.join();
  local.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Talks on the product's IPC channels"};
  app.require_subcommand(1);

  std::string listen_name;
  auto* listen = app.add_subcommand("listen", "print every packet received on a channel");
  listen->add_option("name", listen_name)->required();

  std::string to, data = "{}", from = "0", ns = "global";
  int32_t msg_id = 0;
  uint64_t to_pid = 0;
  auto* send = app.add_subcommand("send", "send one packet");
  send->add_option("--to", to)->required();
  send->add_option("--msg-id", msg_id)->required();
  send->add_option("--data", data);
  send->add_option("--from", from);
  send->add_option("--to-pid", to_pid);
  send->add_option("--ns", ns);

  int32_t query_id = 0;
  uint32_t timeout_ms = 5000;
  auto* query = app.add_subcommand("query", "run a query and print its answer");
  query->add_option("--to", to)->required();
  query->add_option("--query-id", query_id)->required();
  query->add_option("--data", data);
  query->add_option("--timeout", timeout_ms);
  query->add_option("--ns", ns);

  std::string respond_type, answer;
  auto* respond = app.add_subcommand("respond", "answer queries until killed");
  respond->add_option("type", respond_type)->required();
  respond->add_option("query_id", query_id)->required();
  respond->add_option("answer", answer)->required();

  CLI11_PARSE(app, argc, argv);

  if (*listen) return ListenUntilStopped(listen_name);

  auto payload = ParseJson(*respond ? answer : data);
  if (!payload) {
    std::cerr << "not JSON: " << (*respond ? answer : data) << "\n";
    return 2;
  }
  ipc::IpcContext& context = ipc::IpcContext::Get();
  if (*send) {
    context.SetOwnType(ParseType(from));
    auto packet = context.NewPacket(ParseType(to), msg_id, *payload, false);
    packet->to_process_id = to_pid;
    return context.Send(*packet, ParseNamespace(ns)) ? 0 : 1;
  }
  if (*query) {
    auto result =
        ipc::IpcQuerier::Query(ParseType(to), query_id, *payload, timeout_ms, ParseNamespace(ns))
            .get();
    if (!result) return 1;
    PrintLine(result->dump());
    return 0;
  }
  // respond
  context.Initialize(ParseType(respond_type));
  context.RegisterResponder(query_id, [answer = *payload](const json& request) {
    PrintLine(request.dump());
    return answer;
  });
  std::cerr << "responding as " << respond_type << "\n";
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

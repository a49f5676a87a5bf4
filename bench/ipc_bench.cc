// IPC benchmark: what the product's channels cost between two processes, next to the physical
// floor of two shared-memory slots handed over with semaphores.
//
//   ipc_bench [--runs 5] [--pings 20000] [--queries 300] [--messages 200000]
//             [--context-messages 20000] [--size 200]
//
// Latency (round trip, median and 99th percentile of each run, then the median over the runs):
//   floor        one slot there, the other back (depth 1 each way)
//   channel      a message out on one channel and echoed back on another, both kept connected
//   query        IpcQuerier::Query against a responder in another process (a new response channel
//                per query, the query and the responder each on a thread of its own, as the
//                installer does it)
//   fresh        the part of a query that is its own channel: made under a new name, connected to
//                by a sender, both closed (one process, nothing sent)
// Throughput (one way, messages per second, median over the runs):
//   floor        one slot handed back and forth, and a ring of 64 slots (the ratios use the ring:
//                a queue, as the channel is one, need not wake the other side per message)
//   channel      one connected sender, one receiver
//   send         IpcContext::Send per packet (connect, encode, write, disconnect each time)
//
// Every measurement runs against a child process: this program started again with --role. The
// machine root is a fresh temporary folder unless ZENVORA_MACHINE_ROOT is set.
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc_context.h"
#include "ipc/ipc_querier.h"
#include "platform/ipc_channel.h"
#include "platform/process.h"
#include "shm_floor.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Channel = platform::IpcChannel;
using Mode = platform::IpcChannel::Mode;
constexpr auto kGlobal = platform::IpcNamespace::kGlobal;
constexpr char kOut[] = "Service";  // parent to child
constexpr char kBack[] = "Update";  // child to parent

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}
double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>('a' + i % 26);
  return m;
}

// A child running this program with a role; its standard output is read line by line.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), "/proc/self/exe");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  std::string ReadLine() {
    char buffer[256];
    if (!out_ || !std::fgets(buffer, sizeof buffer, out_)) return "";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  bool Ready() { return ReadLine() == "ready"; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// ---- child roles ----

int FloorEcho(const std::string& name) {
  std::unique_ptr<bench::ShmFloor> floor(bench::ShmFloor::Open(name));
  if (!floor) return 1;
  Say("ready");
  std::vector<char> buffer(bench::ShmFloor::kSlotSize);
  for (;;) {
    size_t n = floor->Take(0, buffer.data());
    if (floor->stopped()) return 0;
    floor->Put(1, buffer.data(), n);
  }
}

int FloorSink(const std::string& name, uint64_t count) {
  std::unique_ptr<bench::ShmFloor> floor(bench::ShmFloor::Open(name));
  if (!floor) return 1;
  Say("ready");
  std::vector<char> buffer(bench::ShmFloor::kSlotSize);
  for (uint64_t i = 0; i < count; ++i) floor->Take(0, buffer.data());
  Say(fmt::format("done {}", count));
  return 0;
}

std::unique_ptr<Channel> ConnectSender(const char* name) {
  for (int i = 0; i < 1000; ++i) {
    if (auto c = Channel::Connect(name, Mode::kSender, kGlobal)) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

int ChannelEcho() {
  auto in = Channel::Connect(kOut, Mode::kReceiver, kGlobal);
  auto back = ConnectSender(kBack);
  if (!in || !back) return 1;
  Say("ready");
  for (;;) {
    auto m = in->Receive(2000);
    if (!m) continue;
    if (m->empty()) return 0;
    back->Send(*m, 5000);
  }
}

int ChannelSink(uint64_t count) {
  auto in = Channel::Connect(kOut, Mode::kReceiver, kGlobal);
  if (!in) return 1;
  Say("ready");
  uint64_t got = 0;
  while (got < count && in->Receive(2000)) ++got;
  Say(fmt::format("done {}", got));
  return 0;
}

int Responder() {
  ipc::IpcContext& context = ipc::IpcContext::Get();
  context.Initialize(ipc::kInstallerDownloader);
  context.RegisterResponder(ipc::kQueryStopDownload,
                            [](const nlohmann::json&) -> nlohmann::json { return nullptr; });
  Say("ready");
  for (;;) pause();
}

// ---- measurements in the parent ----

struct Latency {
  double median = 0, p99 = 0;
};

Latency Summarise(std::vector<Latency> runs) {
  std::vector<double> medians, p99s;
  for (const auto& r : runs) medians.push_back(r.median), p99s.push_back(r.p99);
  return {Median(medians), Median(p99s)};
}

Latency FloorLatency(int pings, size_t size) {
  std::string name = fmt::format("/zenvora-bench-floor-{}", getpid());
  std::unique_ptr<bench::ShmFloor> floor(bench::ShmFloor::Create(name, 1));
  Peer peer({"--role", "floor-echo", "--shm", name});
  if (!floor || !peer.Ready()) return {};
  auto payload = Payload(size);
  std::vector<char> buffer(bench::ShmFloor::kSlotSize);
  std::vector<double> samples;
  for (int i = 0; i < pings; ++i) {
    auto t0 = Clock::now();
    floor->Put(0, reinterpret_cast<const char*>(payload.data()), size);
    floor->Take(1, buffer.data());
    samples.push_back(Micros(Clock::now() - t0));
  }
  floor->StopEcho();
  return {Median(samples), Percentile(samples, 0.99)};
}

Latency ChannelLatency(int pings, size_t size) {
  auto back = Channel::Connect(kBack, Mode::kReceiver, kGlobal);
  Peer peer({"--role", "channel-echo"});
  if (!back || !peer.Ready()) return {};
  auto out = ConnectSender(kOut);
  if (!out) return {};
  auto payload = Payload(size);
  std::vector<double> samples;
  for (int i = 0; i < pings; ++i) {
    auto t0 = Clock::now();
    out->Send(payload, 5000);
    if (!back->Receive(5000)) return {};
    samples.push_back(Micros(Clock::now() - t0));
  }
  out->Send(std::vector<uint8_t>(), 0);
  return {Median(samples), Percentile(samples, 0.99)};
}

Latency QueryLatency(int queries) {
  Peer peer({"--role", "responder"});
  if (!peer.Ready()) return {};
  auto ns = platform::ProcessElevated() ? ipc::Namespace::kGlobal : ipc::Namespace::kLocal;
  std::vector<double> samples;
  for (int i = 0; i < queries; ++i) {
    auto t0 = Clock::now();
    auto answer = ipc::IpcQuerier::Query(ipc::kInstallerDownloader, ipc::kQueryStopDownload,
                                         QueryStopDownload{2000}.ToJson(), 5000, ns)
                      .get();
    if (!answer) {
      std::fprintf(stderr, "query %d got no answer\n", i);
      return {};
    }
    samples.push_back(Micros(Clock::now() - t0));
  }
  return {Median(samples), Percentile(samples, 0.99)};
}

// What every query costs before anything is sent: a response channel under a fresh name made as
// a receiver, a sender (the responder) connecting to it, both closed. In one process, no wake-ups.
Latency FreshChannelLatency(int queries) {
  std::vector<double> samples;
  for (int i = 0; i < queries; ++i) {
    std::string name = fmt::format("zenvora-bench-fresh-{}-{}", getpid(), i);
    auto t0 = Clock::now();
    auto responses = Channel::Connect(name, Mode::kReceiver, kGlobal);
    auto responder = Channel::Connect(name, Mode::kSender, kGlobal);
    if (!responses || !responder) return {};
    responder.reset();
    responses.reset();
    samples.push_back(Micros(Clock::now() - t0));
  }
  return {Median(samples), Percentile(samples, 0.99)};
}

// Messages per second from the first send until the sink says it has them all.
double Rate(uint64_t count, Clock::time_point t0, Peer& peer) {
  std::string done = peer.ReadLine();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (done != fmt::format("done {}", count)) {
    std::fprintf(stderr, "sink: %s of %llu\n", done.c_str(),
                 static_cast<unsigned long long>(count));
    return 0;
  }
  return count / seconds;
}

double FloorRate(uint64_t count, size_t size, uint32_t depth) {
  std::string name = fmt::format("/zenvora-bench-floor-{}", getpid());
  std::unique_ptr<bench::ShmFloor> floor(bench::ShmFloor::Create(name, depth));
  Peer peer({"--role", "floor-sink", "--shm", name, "--messages", std::to_string(count)});
  if (!floor || !peer.Ready()) return 0;
  auto payload = Payload(size);
  auto t0 = Clock::now();
  for (uint64_t i = 0; i < count; ++i) {
    floor->Put(0, reinterpret_cast<const char*>(payload.data()), size);
  }
  return Rate(count, t0, peer);
}

double ChannelRate(uint64_t count, size_t size) {
  Peer peer({"--role", "channel-sink", "--messages", std::to_string(count)});
  if (!peer.Ready()) return 0;
  auto out = ConnectSender(kOut);
  if (!out) return 0;
  auto payload = Payload(size);
  auto t0 = Clock::now();
  for (uint64_t i = 0; i < count; ++i) out->Send(payload, 5000);
  return Rate(count, t0, peer);
}

// A packet whose wire form is about `size` bytes, sent the installer's way.
double ContextSendRate(uint64_t count, size_t size) {
  Peer peer({"--role", "channel-sink", "--messages", std::to_string(count)});
  if (!peer.Ready()) return 0;
  ipc::IpcContext& context = ipc::IpcContext::Get();
  auto probe = context.NewPacket(ipc::kService, ipc::kMsgDownloadNotify, "", false);
  size_t overhead = ipc::EncodePacket(*probe).size();
  auto packet = context.NewPacket(ipc::kService, ipc::kMsgDownloadNotify,
                                  std::string(size > overhead ? size - overhead : 1, 'x'), false);
  auto t0 = Clock::now();
  for (uint64_t i = 0; i < count; ++i) context.Send(*packet, kGlobal);
  return Rate(count, t0, peer);
}

template <typename F>
double MedianOf(int runs, F f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) v.push_back(f());
  return Median(v);
}

template <typename F>
Latency LatencyOf(int runs, F f) {
  std::vector<Latency> v;
  for (int i = 0; i < runs; ++i) v.push_back(f());
  return Summarise(v);
}

int Parent(int runs, int pings, int queries, uint64_t messages, uint64_t context_messages,
           size_t size) {
  std::string made_root;
  if (!std::getenv("ZENVORA_MACHINE_ROOT")) {
    char pattern[] = "/tmp/zenvora-ipc-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    made_root = pattern;
    setenv("ZENVORA_MACHINE_ROOT", pattern, 1);
  }
  ipc::IpcContext::Get().SetOwnType(ipc::kInstaller);

  Latency floor = LatencyOf(runs, [&] { return FloorLatency(pings, size); });
  Latency channel = LatencyOf(runs, [&] { return ChannelLatency(pings, size); });
  Latency query = LatencyOf(runs, [&] { return QueryLatency(queries); });
  Latency fresh = LatencyOf(runs, [&] { return FreshChannelLatency(queries); });
  double floor_slot_rate = MedianOf(runs, [&] { return FloorRate(messages, size, 1); });
  double floor_rate =
      MedianOf(runs, [&] { return FloorRate(messages, size, bench::ShmFloor::kMaxDepth); });
  double channel_rate = MedianOf(runs, [&] { return ChannelRate(messages, size); });
  double send_rate = MedianOf(runs, [&] { return ContextSendRate(context_messages, size); });

  std::printf("%d runs, %zu-byte messages, medians over the runs\n\n", runs, size);
  std::printf("round trip                    median us      p99 us   x floor\n");
  auto lat = [&](const char* what, const Latency& l) {
    std::printf("%-28s %10.2f %11.2f %9.1f\n", what, l.median, l.p99,
                floor.median > 0 ? l.median / floor.median : 0);
  };
  lat("floor, two slots + sem", floor);
  lat("channel ping-pong", channel);
  lat("IpcQuerier query", query);
  lat("  its fresh response channel", fresh);
  std::printf("\none way                       messages/s            floor/x\n");
  auto rate = [&](const char* what, double r) {
    std::printf("%-28s %12.0f %18.1f\n", what, r, r > 0 ? floor_rate / r : 0);
  };
  rate("floor, one slot + sem", floor_slot_rate);
  rate("floor, 64-slot ring + sem", floor_rate);
  rate("channel, connected sender", channel_rate);
  rate("IpcContext::Send per packet", send_rate);

  if (!made_root.empty()) std::filesystem::remove_all(made_root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"IPC benchmark"};
  std::string role, shm;
  int runs = 5, pings = 20000, queries = 300;
  uint64_t messages = 200000, context_messages = 20000;
  size_t size = 200;
  app.add_option("--role", role);  // child processes only
  app.add_option("--shm", shm);
  app.add_option("--runs", runs);
  app.add_option("--pings", pings);
  app.add_option("--queries", queries);
  app.add_option("--messages", messages);
  app.add_option("--context-messages", context_messages);
  app.add_option("--size", size)->check(CLI::Range(size_t{1}, bench::ShmFloor::kSlotSize));
  CLI11_PARSE(app, argc, argv);

  if (role.empty()) return Parent(runs, pings, queries, messages, context_messages, size);
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child never outlives the benchmark
  if (role == "floor-echo") return FloorEcho(shm);
  if (role == "floor-sink") return FloorSink(shm, messages);
  if (role == "channel-echo") return ChannelEcho();
  if (role == "channel-sink") return ChannelSink(messages);
  if (role == "responder") return Responder();
  return 2;
}

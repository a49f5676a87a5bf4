// Analytics benchmark: events through VelmarkClient::Report to the local collector (a separate
// zenvora-services process) on loopback, and the queue database's size beside a plain loop of
// SQLite inserts of the same rows.
//
//   analytics_bench --services PATH [--events 5000] [--queue 10000]
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/machine.h"
#include "velmark/request_storage.h"
#include "velmark/service_settings.h"
#include "velmark/transport_mgr.h"
#include "velmark/velmark_client.h"

// Two measurements run one after the other. The first starts the collector, waits for its port
// file, points the client settings at it, sends a warm-up event and then times a burst of Report
// calls until the transport's success counter has caught up. The second bypasses the client: it
// builds the requests in memory, writes them through RequestStorage, writes the same rows with
// bare SQLite statements, and compares bytes and time. Settings and the machine root must be in
// place before InitSDK, and everything on disk lives under one work folder that is removed at the
// end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process clock sums all threads of this process and leaves out child processes, so the
// client's background work counts and the collector's does not.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A file that cannot be opened gives an empty string, not an error. For the port file this
// surfaces in main as a JSON parse exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An installer event of typical size: the common parameters and a page's fields.
VelmarkClient::Params EventParams(int i) {
  return {{"page_id", "popup_install"},
          {"card_id", "installing_card"},
          {"element_id", "feedback_label"},
          {"appid", "com.example.app"},
          {"apptype", "1"},
          {"channel_id", "2001"},
          {"build_id", "1001"},
          {"installer_version", "5.2.0.1001"},
          {"from_source", "web"},
          {"new_install", "1"},
          {"exp_id", ""},
          {"i", std::to_string(i)}};
}

// Used in two ways: registered once with the client for the live run, and merged by hand into each
// row of the queue test, where no client is involved.
VelmarkClient::Params CommonParams() {
  return {{"architecture", "x64"},
          {"biz_id", "Zenvora"},
          {"cpu_core_number", "8"},
          {"logic_cpu_core_number", "8"},
          {"windows_manufacturer", "Board"},
          {"locale", "zh-CN"},
          {"system_type", "windows"},
          {"system_version", "Microsoft Windows 10 64位"},
          {"physical_memory", "16"},
          {"session_id", "{0F8E3A41-7A0B-4C2D-9E1F-2A3B4C5D6E7F}"},
          {"install_source", "web"},
          {"cpu_vendor", "Intel"},
          {"cpu_model", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
          {"laptop", "0"},
          {"ac_status", "1"},
          {"power_strategy", "0"},
          {"opengl_demo_enable", "1"}};
}

// Counts the database and its write-ahead log, where committed rows may still sit, but not the
// shared-memory index, which holds no rows. A file that does not exist sets ec and adds nothing.
uint64_t FileBytes(const std::string& host) {
  uint64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto size = fs::file_size(host + suffix, ec);
    if (!ec && std::string(suffix) != "-shm") total += size;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"analytics benchmark"};
  std::string services;
  int events = 5000, queue = 10000;
  app.add_option("--services", services, "zenvora-services program")->required();
  app.add_option("--events", events);
  app.add_option("--queue", queue);
  CLI11_PARSE(app, argc, argv);

  // The process id keeps two benchmarks running at once out of each other's folders.
  std::string work = fs::temp_directory_path() / fmt::format("analytics-bench-{}", getpid());
  fs::create_directories(work);
  platform::UseMachineRoot(work + "/machine");

  // The collector in its own process, so that CPU time below is the client's alone.
  std::string state = work + "/services", ports = work + "/ports.json";
  std::vector<std::string> args = {services,      "serve", "--state",       state,
                                   "--port-file", ports,   "--max-seconds", "600"};
  // These pointers refer into the strings of args, so args must stay alive and unchanged until the
  // spawn. The closing null marks the end of the list.
  std::vector<char*> argv_c;
  for (auto& a : args) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  pid_t server = 0;
  if (posix_spawn(&server, argv_c[0], nullptr, nullptr, argv_c.data(), environ) != 0) return 1;
  // The port file is the sign that the collector is up. The wait ends after at most 600 x 20 ms =
  // 12 s, file or no file.
  for (int i = 0; i < 600 && !fs::exists(ports); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto port_json = nlohmann::json::parse(ReadFile(ports));

  velmark::ServiceSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port_json["collect_port"].get<uint16_t>();
  // The port file holds the path of the public key, not the key itself, hence the second read.
  settings.public_key_pem = ReadFile(port_json["collect_public_key"].get<std::string>());
  velmark::UseServiceSettings(settings);
  platform::CreateDirectories("C:\\bench");
  VelmarkConfig config;
  config.app_key = "BENCHKEY";
  config.db_path = "C:\\bench";
  config.stop_wait_ms = 30000;
  VelmarkClient::InitSDK(config);
  VelmarkClient::set_common_params(CommonParams());
  // One event goes through completely before the clock starts, which keeps first-use costs out of
  // the figures. It also leaves the success counter at 1, which the later wait has to allow for.
  VelmarkClient::Report("warm_up", EventParams(0), Velmark::kPriorityNormal);
  while (velmark::TransportMgr::Get().succeeded() < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  double report_seconds = 0;
  for (int i = 0; i < events; ++i) {
    // Built before r0, so the per-call figure covers Report alone. The wall and CPU totals do
    // include this step.
    auto params = EventParams(i);
    auto r0 = Clock::now();
    VelmarkClient::Report("qx_imp", params, Velmark::kPriorityNormal);
    report_seconds += std::chrono::duration<double>(Clock::now() - r0).count();
  }
  // The counter runs from the start of the process and includes the warm-up: 5000 events means
  // waiting for 5001. Polling each millisecond can add about that much to the wall time.
  while (velmark::TransportMgr::Get().succeeded() < static_cast<uint64_t>(events) + 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = CpuSeconds() - cpu0;
  VelmarkClient::UninitSDK();
  // The collector is stopped and reaped before its event file is read, so the line count is taken
  // from a file it no longer writes. The warm-up event is not subtracted.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  size_t received = 0;
  {
    std::ifstream in(state + "/events.jsonl");
    std::string line;
    while (std::getline(in, line)) ++received;
  }

  fmt::print("host: {} hardware threads\n", std::thread::hardware_concurrency());
  fmt::print("Report: {:.1f} us per call (counter file write, packaging and hand-off included)\n",
             report_seconds / events * 1e6);
  fmt::print("end to end: {} events in {:.2f} s = {:.0f} events/s; collector received {}\n", events,
             wall, events / wall, received);
  fmt::print("client CPU: {:.1f} us per event (all threads of the client process)\n",
             cpu / events * 1e6);

  // The queue database with `queue` waiting events, beside a plain loop of the same inserts.
  platform::CreateDirectories("C:\\queue");
  velmark::RequestStorage storage;
  VelmarkConfig queue_config = config;
  queue_config.app_key = "QUEUEKEY";
  storage.Init("C:\\queue", queue_config);
  auto common = CommonParams();
  std::vector<std::shared_ptr<velmark::VelmarkRequest>> rows;
  for (int i = 0; i < queue; ++i) {
    auto params = EventParams(i);
    // The key sets do not overlap, so a row ends up with 12 event fields, 17 common ones, and seq
    // and log_id: 31 in all.
    params.insert(common.begin(), common.end());
    params["seq"] = std::to_string(i);
    params["log_id"] = "0F8E3A41-7A0B-4C2D-9E1F-2A3B4C5D6E7F";
    auto r = std::make_shared<velmark::VelmarkRequest>("qx_imp", params, "QUEUEKEY", 1);
    r->event_time = 1700000000000 + i;
    // Keeping the requests lets both sides store identical rows and leaves building them out of
    // both timings.
    rows.push_back(r);
  }
  auto q0 = Clock::now();
  for (auto& r : rows) storage.RecordRequest(*r, 0);
  double queue_seconds = std::chrono::duration<double>(Clock::now() - q0).count();
  std::string queue_host = *platform::ToHostPath(storage.path());
  {
    SQLite::Database db(queue_host, SQLite::OPEN_READWRITE);
    // Moves the rows from the write-ahead log into the main file and cuts the log to zero length,
    // so the size measured next does not count pages twice. It runs after queue_seconds is taken.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  uint64_t queue_bytes = FileBytes(queue_host);

  std::string floor_host = work + "/floor.db";
  // This time covers opening the file, creating the table and turning the parameters into JSON, as
  // well as the inserts.
  auto f0 = Clock::now();
  {
    SQLite::Database db(floor_host, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE events(id INTEGER PRIMARY KEY, event_code TEXT, priority INTEGER, "
        "report_count INTEGER, event_time BIGINT, event_content BLOB, "
        "last_upload_failed_time INTEGER, running INTEGER)");
    // A NULL id lets SQLite assign the row number. No transaction is opened around the loop, so
    // each insert commits on its own.
    SQLite::Statement insert(db, "INSERT INTO events VALUES (NULL, ?, 0, 0, ?, ?, 0, 0)");
    for (auto& r : rows) {
      std::string content = velmark::ParamsJson(r->params);
      insert.bind(1, r->event_code);
      insert.bind(2, r->event_time);
      insert.bind(3, content.data(), static_cast<int>(content.size()));
      insert.exec();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert.reset();
    }
  }
  double floor_seconds = std::chrono::duration<double>(Clock::now() - f0).count();
  // Read after the block above has closed the database, so its contents are on disk in full.
  uint64_t floor_bytes = FileBytes(floor_host);
  fmt::print("queue database: {} bytes per {} waiting events ({:.0f} us per insert)\n", queue_bytes,
             queue, queue_seconds / queue * 1e6);
  fmt::print("plain inserts:  {} bytes per {} rows ({:.0f} us per insert)\n", floor_bytes, queue,
             floor_seconds / queue * 1e6);
  // Queue over plain inserts: 3,000,000 bytes against 2,000,000 prints 1.50x.
  fmt::print("ratio: {:.2f}x the bytes, {:.2f}x the time\n",
             static_cast<double>(queue_bytes) / floor_bytes, queue_seconds / floor_seconds);
  fs::remove_all(work);
  return 0;
}

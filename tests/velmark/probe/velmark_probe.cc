// A small host of the analytics client for the tests: one "run" of a program that reports events.
//   velmark_probe report --count N [--app-key K] [--db-path P] [--port N] [--public-key FILE]
//                        [--stop-wait MS] [--linger MS] [--hang] [--debug] [--after-stop N]
//                        [--report-while-stopping] [--linger-until-empty HOST_DB MS]
//   velmark_probe device-id
#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "velmark/service_settings.h"
#include "velmark/velmark_client.h"

// Rows in the queue database at a host path; -1 when it cannot be read.
int64_t QueuedEvents(const std::string& host_db) {
  try {
    SQLite::Database db(host_db, SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM velmark_events").getInt64();
  } catch (const SQLite::Exception&) {
    return -1;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "device-id") {
    std::printf("%s\n", VelmarkClient::VelmarkDeviceId().c_str());
    return 0;
  }
  VelmarkConfig config;
  config.app_key = "PROBEKEY";
  int count = 1, linger_ms = 0, after_stop = 0, empty_wait_ms = 0;
  std::string empty_db;
  bool hang = false, report_while_stopping = false;
  velmark::ServiceSettings settings = velmark::CurrentServiceSettings();
  settings.host = "127.0.0.1";
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&] { return std::string(i + 1 < argc ? argv[++i] : ""); };
    if (arg == "--count") count = std::atoi(next().c_str());
    if (arg == "--app-key") config.app_key = next();
    if (arg == "--db-path") config.db_path = next();
    if (arg == "--port") settings.port = static_cast<uint16_t>(std::atoi(next().c_str()));
    if (arg == "--stop-wait") config.stop_wait_ms = std::atoi(next().c_str());
    if (arg == "--linger") linger_ms = std::atoi(next().c_str());
    if (arg == "--linger-until-empty") {
      empty_db = next();
      empty_wait_ms = std::atoi(next().c_str());
    }
    if (arg == "--hang") hang = true;
    if (arg == "--after-stop") after_stop = std::atoi(next().c_str());
    if (arg == "--debug") config.debug = true;
    if (arg == "--report-while-stopping") report_while_stopping = true;
    if (arg == "--public-key") {
      std::ifstream in(next());
      std::stringstream text;
      text << in.rdbuf();
      settings.public_key_pem = text.str();
    }
  }
  velmark::UseServiceSettings(settings);
  VelmarkClient::InitSDK(config);
  VelmarkClient::set_common_params({{"probe", "1"}});
  for (int i = 0; i < count; ++i) {
    VelmarkClient::Report("probe_event", {{"i", std::to_string(i)}}, Velmark::kPriorityNormal);
  }
  std::printf("reported\n");
  std::fflush(stdout);
  if (hang) {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
  // Runs until the queue has been reloaded and sent, however slow the machine, and no longer.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(empty_wait_ms);
       !empty_db.empty() && QueuedEvents(empty_db) != 0 &&
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A host thread that goes on reporting through the whole stop; it prints how many it reported.
  std::atomic<bool> stopped{false};
  int during = 0;
  std::thread reporter;
  if (report_while_stopping)
    reporter = std::thread([&] {
      while (!stopped) {
        VelmarkClient::Report("stop_event", {{"i", std::to_string(during++)}},
                              Velmark::kPriorityNormal);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  VelmarkClient::UninitSDK();
  stopped = true;
  if (reporter.joinable()) {
    reporter.join();
    std::printf("during %d\n", during);
  }
  for (int i = 0; i < after_stop; ++i) {
    VelmarkClient::Report("late_event", {{"i", std::to_string(i)}}, Velmark::kPriorityNormal);
  }
  std::printf("done\n");
  return 0;
}

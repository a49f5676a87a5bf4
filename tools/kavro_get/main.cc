// kavro-get URL TARGET [--threads N] [--hash TYPE:HEX] [--max-speed B] [--ca-file PATH] [--verbose]
//
// Downloads URL to the host path TARGET with the installer's download engine and its defaults.
// Exit code: 0 when the engine reports SUCCESSED, otherwise the engine's result number with its
// name on standard error (64 for a bad command line). A stop request (Ctrl-C, SIGTERM; on Windows
// also the process's stop event) stops the engine, which keeps its index so that the next run
// resumes; that run ends with CANCELED.
#include <stdio.h>
#include <unistd.h>

#include <curl/curl.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "download/kavro.h"
#include "platform/machine.h"
#include "platform/stop_request.h"
#include "progress_bar.h"

namespace {

constexpr int kUsageError = 64;

// "md5:HEX", "crc32:HEX", "sha1:HEX", "sha256:HEX", or a type number and HEX ("4:abc").
std::optional<std::pair<int32_t, std::string>> ParseHash(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  std::string type = text.substr(0, colon);
  std::string hex = text.substr(colon + 1);
  static const std::pair<const char*, int32_t> kNames[] = {
      {"md5", 0}, {"crc32", 1}, {"sha1", 2}, {"sha256", 3}};
  for (const auto& [name, value] : kNames) {
    if (type == name) return std::make_pair(value, hex);
  }
  try {
    size_t used = 0;
    int value = std::stoi(type, &used);
    if (used == type.size()) return std::make_pair(static_cast<int32_t>(value), hex);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Stops the engine when a stop request comes while it lives (platform/stop_request.h); the engine
// keeps its index, so that the next run resumes.
class StopOnRequest {
 public:
  explicit StopOnRequest(kavro::Kavro& engine)
      : waiter_([&engine] {
          if (platform::WaitForStopRequest(std::chrono::hours(24 * 366))) engine.stop();
        }) {}
  ~StopOnRequest() {
    platform::EndStopWait();
    waiter_.join();
  }

 private:
  std::thread waiter_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Downloads a file with the segmented download engine."};
  std::string url;
  std::string target;
  int32_t threads = 1;
  std::string hash;
  int32_t max_speed = -1;
  bool verbose = false;
  std::string ca_file;
  app.add_option("URL", url, "the file to download")->required();
  app.add_option("TARGET", target, "the host path of the file to produce")->required();
  app.add_option("--threads", threads, "slices transferred at once");
  app.add_option("--hash", hash, "expected digest, TYPE:HEX (md5, crc32, sha1, sha256)");
  app.add_option("--max-speed", max_speed, "receive-speed cap in bytes per second");
  app.add_option("--ca-file", ca_file,
                 "PEM certificates of an authority to trust besides the system's (a private "
                 "mirror); verification stays on")
      ->check(CLI::ExistingFile);
  app.add_flag("--verbose", verbose, "print the engine's messages");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;
  }

  platform::PrepareForStopRequest();  // before the engine's threads start
  curl_global_init(CURL_GLOBAL_DEFAULT);

  kavro::Kavro engine;
  kavro::Options& options = engine.options();
  options.thread_num = threads;
  options.max_speed = max_speed;
  if (!ca_file.empty()) options.extra_ca_file = std::filesystem::absolute(ca_file).string();
  if (!hash.empty()) {
    auto parsed = ParseHash(hash);
    if (!parsed) {
      std::cerr << "kavro-get: --hash wants TYPE:HEX, e.g. md5:0123...\n";
      return kUsageError;
    }
    options.hash_type = parsed->first;
    options.hash = parsed->second;
  }
  if (verbose) options.log_callback = [](const std::string& text) { std::cerr << text; };

  kavro::ProgressCallback progress;
  kavro::SpeedCallback speed;
  auto last_speed = std::make_shared<std::atomic<int64_t>>(0);
  if (isatty(fileno(stderr)) && !verbose) {
    progress = [last_speed](int64_t total, int64_t downloaded) {
      std::fprintf(stderr, "\r%s",
                   kavro_get::ProgressLine(total, downloaded, last_speed->load()).c_str());
      std::fflush(stderr);
    };
    speed = [last_speed](int64_t bytes) { *last_speed = bytes; };
  }

  std::error_code ec;
  std::string host_target = std::filesystem::absolute(target, ec).string();
  std::string windows_target = platform::ToWindowsPath(host_target);
  kavro::Result result;
  {
    StopOnRequest stopper(engine);
    result = engine.start(url, windows_target, {}, progress, speed).get();
  }
  if (progress) std::fputc('\n', stderr);
  curl_global_cleanup();
  if (result == kavro::Result::SUCCESSED) return 0;
  std::cerr << kavro::ResultText(result) << "\n";
  return static_cast<int>(result);
}

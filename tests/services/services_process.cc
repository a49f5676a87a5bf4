#include "services_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/test_backend.h"
#include "support/machine_fixture.h"

namespace testing_support {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ServicesProgram() {
  return Executable(BuildDir() + "/tools/services/zenvora-services");
}

std::string ServicesHost() { return RunningOnWine() ? "localhost" : "127.0.0.1"; }

std::string MakeProduct(const std::string& state_dir, double size_mb) {
  std::string out, err;
  // to_string writes six decimals, so a size of 1 is passed as "1.000000".
  int code = RunProgram({ServicesProgram(), "make-product", "--state", state_dir, "--size-mb",
                         std::to_string(size_mb)},
                        &out, &err);
  return code == 0 ? "" : "make-product failed (" + std::to_string(code) + "): " + out + err;
}

ServicesProcess::ServicesProcess(std::string state_dir, std::vector<std::string> extra_args)
    : state_dir_(std::move(state_dir)) {
  std::filesystem::create_directories(state_dir_);
  std::string port_file = state_dir_ + "/ports.json";
  std::filesystem::remove(port_file);
  std::vector<std::string> args = {ServicesProgram(), "serve",       "--state",
                                   state_dir_,        "--port-file", port_file};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Its one line on standard output goes unread; what it has to say goes to standard error.
  child_ =
      std::make_unique<Child>(args, ChildOptions{.stderr_path = state_dir_ + "/server-output.txt"});
  if (!child_->started()) {
    child_.reset();
    ADD_FAILURE() << "cannot start " << args[0];
    return;
  }
  // The first start makes the CA's keys, which takes a moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(port_file)) {
      auto ports = nlohmann::json::parse(ReadFile(port_file), nullptr, false);
      if (ports.is_object()) {
        https_port_ = ports.value("https_port", 0);
        http_port_ = ports.value("http_port", 0);
        return;
      }
    }
    if (child_->Wait(std::chrono::milliseconds(0))) {
      child_.reset();
      ADD_FAILURE() << "zenvora-services ended: " << ReadFile(state_dir_ + "/server-output.txt");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "zenvora-services wrote no port file";
}

ServicesProcess::~ServicesProcess() { Stop(); }

int ServicesProcess::Stop() {
  if (!child_) return -1;
  child_->RequestStop();
  // A server that does not end when asked fails the caller's status check instead of hanging it.
  std::optional<int> code = child_->Wait(std::chrono::seconds(15));
  if (!code) {
    ADD_FAILURE() << "zenvora-services did not end when asked to: "
                  << ReadFile(state_dir_ + "/server-output.txt");
    child_->Kill();
  }
  child_.reset();
  return code.value_or(-1);
}

std::string ServicesProcess::https_base(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port_);
}

std::string ServicesProcess::http_base(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(http_port_);
}

nlohmann::json ServicesProcess::ReadConfig() const {
  return nlohmann::json::parse(ReadFile(state_dir_ + "/services.json"), nullptr, false);
}

// Changes only the rate for "*" and keeps the other settings. It needs a services.json that
// parses, because the discarded value ReadConfig gives otherwise cannot be indexed.
void ServicesProcess::Throttle(int bytes_per_second) const {
  nlohmann::json config = ReadConfig();
  config["files"]["*"]["rate_bytes_per_second"] = bytes_per_second;
  WriteConfig(config);
}

void ServicesProcess::WriteConfig(const nlohmann::json& config) const {
  std::string path = state_dir_ + "/services.json";
  std::ofstream(path + ".tmp", std::ios::trunc) << config.dump(2);
  // The rename replaces the file in one step, so a reader finds either the old settings or the new
  // ones, never half a file.
  std::filesystem::rename(path + ".tmp", path);
}

std::vector<nlohmann::json> ServicesProcess::Requests() const {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ReadFile(state_dir_ + "/requests.jsonl"));
  for (std::string line; std::getline(in, line);) {
    // A line that does not parse stays in the list as a discarded value, so the positions still
    // match the log.
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

}  // namespace testing_support

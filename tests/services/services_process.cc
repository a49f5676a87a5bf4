/*
 * Starts the zenvora-services program for a test and talks to it through files in its state
 * folder. The constructor spawns the server and polls for its port file, which gives the ports
 * that the base addresses are built from. Settings go to the server in services.json, and its
 * request log is read back from requests.jsonl. pid_ is positive only while there is a child left
 * to reap; Stop relies on that, and the destructor calls Stop.
 */
#include "services_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/machine_fixture.h"

extern char** environ;

namespace testing_support {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The argv pointers refer to the strings in args, which must stay unchanged until posix_spawn
// returns. args[0] has to be a path, since PATH is not searched. Standard output goes to out_path,
// emptied first, and standard error is inherited. Gives -1 if the start fails.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  int error = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

}  // namespace

std::string ServicesProgram() { return BuildDir() + "/tools/services/zenvora-services"; }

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
  // A port file left by an earlier server on the same state folder would be taken for the new
  // one's, so it must go before the spawn.
  std::filesystem::remove(port_file);
  std::vector<std::string> args = {ServicesProgram(), "serve",       "--state",
                                   state_dir_,        "--port-file", port_file};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = Spawn(args, state_dir_ + "/server-output.txt");
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return;
  }
  // The first start makes the CA's keys, which takes a moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(port_file)) {
      // Text that is not yet complete parses to a discarded value, which is not an object, so the
      // loop tries again.
      auto ports = nlohmann::json::parse(ReadFile(port_file), nullptr, false);
      if (ports.is_object()) {
        https_port_ = ports.value("https_port", 0);
        http_port_ = ports.value("http_port", 0);
        return;
      }
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped and the system may reuse its number, so Stop must not signal
      // it.
      pid_ = -1;
      ADD_FAILURE() << "zenvora-services ended: " << ReadFile(state_dir_ + "/server-output.txt");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ stays set here, so the destructor still ends the silent server.
  ADD_FAILURE() << "zenvora-services wrote no port file";
}

ServicesProcess::~ServicesProcess() { Stop(); }

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 if there is no child
// or it was reaped elsewhere. A second call does nothing.
int ServicesProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = -1;
  // A server that does not end on SIGTERM fails the caller's status check instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ || reaped < 0) break;  // < 0: already reaped by the caller's own wait
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "zenvora-services did not end on SIGTERM: "
                    << ReadFile(state_dir_ + "/server-output.txt");
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block; the status then shows the signal.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return status;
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

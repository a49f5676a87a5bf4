// Environment detection benchmark, one installer start per run: the start-up thread's cost of
// starting environment detection, the first environment description of the process (what the
// first service request waits for), later descriptions, and the start-up task's own time on its
// thread. Prints one JSON line; bench/env_bench.sh runs it on fresh and on used machine roots.
//
//   env_bench --root DIR [--later 20] [--head-start MS]
#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "boot/environment_task_hook.h"
#include "env/machine_facts.h"
#include "env/norvi.h"
#include "env/virtualization.h"
#include "platform/machine.h"
#include "report/report_event.h"
#include "requests/env_info.h"
#include "state/product_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"environment detection at start-up"};
  std::string root;
  int later = 20;
  int head_start = 0;
  app.add_option("--root", root, "the machine root")->required();
  app.add_option("--later", later, "descriptions after the first; the median is shown");
  app.add_option("--head-start", head_start, "milliseconds of other start-up work first");
  CLI11_PARSE(app, argc, argv);
  platform::UseMachineRoot(root);
  state::ProductPaths::Get().Init("Zenvora");
  // Start-up has opened the registry and read its settings before environment detection starts.
  state::ProductPaths::Get().StoredChannelId();

  // What start-up does on its own thread: the facts source, the task and the report started.
  auto t0 = Clock::now();
  boot::InstallEnvironmentFacts();
  boot::StartEnvironmentStatusReport("ZenvoraInstaller.exe");
  auto t1 = Clock::now();

  // The first request's environment facts, after the start-up work that lies between the facts'
  // source and the first request in the installer (`--head-start`): the machine facts gathered
  // once, then the live facts (virtualization, identifier).
  std::this_thread::sleep_for(std::chrono::milliseconds(head_start));
  auto t1b = Clock::now();
  env::ProcessMachineFacts();
  env::VirtualizationStateForRequest();
  env::QueryHyperVState();
  std::string norvi = env::N36Value();
  auto t2 = Clock::now();
  // Whole descriptions: the environment facts are known now; what remains is the description's
  // own registry and process-list reads.
  std::vector<double> later_ms;
  for (int i = 0; i < later; ++i) {
    auto a = Clock::now();
    tool::CollectEnvInfo();
    later_ms.push_back(Ms(Clock::now() - a));
  }
  std::sort(later_ms.begin(), later_ms.end());

  // The start-up task's own work on its thread (without its half-second wait).
  auto t3 = Clock::now();
  env::RefreshVirtualizationValues(std::chrono::milliseconds(0));
  auto t4 = Clock::now();

  fmt::print(
      "{{\"startup_thread_ms\": {:.3f}, \"first_env_facts_ms\": {:.3f}, "
      "\"description_ms\": {:.3f}, \"task_thread_ms\": {:.3f}, \"norvi\": \"{}\"}}\n",
      Ms(t1 - t0), Ms(t2 - t1b), later_ms.empty() ? 0.0 : later_ms[later_ms.size() / 2],
      Ms(t4 - t3), norvi);
  return 0;
}

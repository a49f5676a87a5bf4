// Registry benchmark: value writes and lookups on a fresh machine root, the way the installer uses
// the registry (one call, one transaction). Names mix ASCII and non-ASCII letters, and lookups use
// another case than the writes, so the cost of comparing names without regard to case shows.
//
//   registry_bench [--values 5000] [--runs 5] [--root DIR] [--ascii]
//
// Prints the median time of each phase over the runs.
#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::RegRoot;

constexpr const char* kKey = "SOFTWARE\\Lumacor\\Zenvora\\Bench";

bool g_ascii = false;

// Name i as written, and the same name in another case (ASCII and non-ASCII letters swapped).
std::string WrittenName(int i) {
  return g_ascii ? fmt::format("Groesse_Uni_Value{}", i) : fmt::format("Größe_Ünï_Value{}", i);
}
std::string LookupName(int i) {
  return g_ascii ? fmt::format("GROESSE_uNI_value{}", i) : fmt::format("GRÖßE_üNÏ_value{}", i);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"registry value writes and lookups"};
  int values = 5000;
  int runs = 5;
  std::string root;
  app.add_option("--values", values, "values written and looked up per run");
  app.add_option("--runs", runs, "runs; the median is shown");
  app.add_option("--root", root, "machine roots are made below this folder");
  app.add_flag("--ascii", g_ascii, "ASCII names only");
  CLI11_PARSE(app, argc, argv);
  if (root.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    root = std::string(tmp && *tmp ? tmp : "/tmp") + "/zenvora-registry-bench";
  }

  std::vector<double> writes, lookups, enums, folds;
  int misses = 0;
  for (int run = 0; run < runs; ++run) {
    std::string machine = root + "/run" + std::to_string(run);
    std::filesystem::remove_all(machine);
    platform::UseMachineRoot(machine);
    platform::RegCreateKey(RegRoot::kLocalMachine, kKey);
    const std::vector<uint8_t> data = platform::RegSzData("C:\\Program Files\\Lumacor\\Zenvora");

    auto t0 = Clock::now();
    for (int i = 0; i < values; ++i) {
      platform::RegSetValue(RegRoot::kLocalMachine, kKey, WrittenName(i), platform::RegType::kSz,
                            data);
    }
    auto t1 = Clock::now();
    for (int i = 0; i < values; ++i) {
      if (!platform::RegGetValue(RegRoot::kLocalMachine, kKey, LookupName(i))) ++misses;
    }
    auto t2 = Clock::now();
    auto listed = platform::RegEnumValues(RegRoot::kLocalMachine, kKey);
    auto t3 = Clock::now();
    if (!listed || static_cast<int>(listed->size()) != values) ++misses;
    writes.push_back(Ms(t1 - t0));
    lookups.push_back(Ms(t2 - t1));
    enums.push_back(Ms(t3 - t2));
    std::filesystem::remove_all(machine);

    // What the names' case rule alone costs of the above: each call upper-cases one name.
    size_t sink = 0;
    auto f0 = Clock::now();
    for (int i = 0; i < values; ++i) {
      sink +=
          platform::UpcaseName(WrittenName(i)).size() + platform::UpcaseName(LookupName(i)).size();
    }
    folds.push_back(Ms(Clock::now() - f0));
    if (sink == 0) ++misses;
  }
  std::filesystem::remove_all(root);

  double w = Median(writes), l = Median(lookups);
  fmt::print("values per run:     {}\n", values);
  fmt::print("writes:             {:8.1f} ms  ({:.1f} us each)\n", w, 1000 * w / values);
  fmt::print("lookups:            {:8.1f} ms  ({:.1f} us each)\n", l, 1000 * l / values);
  fmt::print("writes + lookups:   {:8.1f} ms\n", w + l);
  fmt::print("enumerate values:   {:8.1f} ms\n", Median(enums));
  fmt::print("upper-casing names: {:8.1f} ms  (the {} names of writes and lookups alone)\n",
             Median(folds), 2 * values);
  fmt::print("lookups not found:  {}\n", misses);
  return misses == 0 ? 0 : 1;
}

// Diagnosis package benchmark: collection and packing of a machine's product logs (200 MiB by
// default, in log files of 10 MiB) beside `7zz a -mmt=1` of the same files, the anchor, in one
// run. Prints the medians, the ratio to the anchor and both archive sizes.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "feedback/diagnosis.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "state/product_paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Log-like lines: a time stamp, a thread, a function and a message with changing numbers.
std::string LogText(size_t bytes, uint32_t seed) {
  static const char* kFunctions[] = {"DownloadStage", "OnProgress", "InstallComponent",
                                     "RequestClientUpdateInfo", "HandleInstallStatus"};
  // Each pattern takes exactly three values, because the one format call below passes three
  // whichever is picked. A pattern with a fourth placeholder would throw.
  static const char* kMessages[] = {"progress {} of {} bytes, speed {} KiB/s",
                                    "slice {} done, range {}-{}", "state change {} -> {} ({})",
                                    "request answered, http code {}, error {}, {} ms"};
  // The fixed seed makes the text repeatable from run to run, so archive sizes can be compared.
  std::mt19937 random(seed);
  std::string text;
  // The loop stops only after passing the target, so the spare room takes the last line without a
  // reallocation. The final resize cuts the text to the exact size, often in mid-line.
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    // One draw feeds the whole line head. With r = 1000 it reads [12-14 16:40:03.062]
    // [1040.4242][DownloadStage], and (1000 >> 3) % 4 = 1 picks the slice message.
    uint32_t r = random();
    text += fmt::format("[12-14 {:02}:{:02}:{:02}.{:03}] [{}.{}][{}]: ", r % 24, r % 60,
                        (r >> 8) % 60, (r >> 4) % 1000, 1000 + r % 64, 4242, kFunctions[r % 5]);
    text += fmt::format(fmt::runtime(kMessages[(r >> 3) % 4]), random() % 100000,
                        random() % 1000000, random() % 5000);
    text += '\n';
  }
  text.resize(bytes);
  return text;
}

// Processor seconds (user + system) of this process and its waited-for children so far: unlike the
// wall clock, not inflated by other work on a shared machine.
double CpuSeconds() {
  double total = 0;
  // Children count only once they have been waited for. std::system does that, so the processor
  // time of 7zz shows up as soon as Run returns.
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage = {};
    getrusage(who, &usage);
    total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Sorts its own copy, leaving the caller's run order alone. The list must not be empty; with an
// even count the upper middle value is taken, so four runs give the third smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Run(const std::vector<std::string>& args) {
  std::string command;
  // Single quotes keep spaces and backslashes in a path literal for the shell. An argument must
  // not itself contain a single quote.
  for (const std::string& arg : args) command += "'" + arg + "' ";
  command += ">/dev/null 2>&1";
  int status = std::system(command.c_str());
  // A missing 7zz comes back as the shell's 127 and death by a signal as -1, so the caller needs
  // to test only for zero.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"diagnosis package benchmark"};
  int total_mib = 200, file_mib = 10, runs = 3;
  app.add_option("--mib", total_mib, "logs in all");
  app.add_option("--file-mib", file_mib, "size of one log file");
  app.add_option("--runs", runs, "runs of each side");
  CLI11_PARSE(app, argc, argv);

  std::string root =
      (fs::temp_directory_path() / fmt::format("diagnosis_bench_{}", getpid())).string();
  // The variable names the same root for child processes, which inherit it.
  setenv("ZENVORA_MACHINE_ROOT", root.c_str(), 1);
  platform::UseMachineRoot(root);
  state::ProductPaths::Get().Init("Zenvora");

  // CollectDiagnosis is handed no list of these files, so they have to lie inside the product's
  // data folder to be collected.
  std::string logs = state::ProductPaths::Get().DataPath() + "\\Component\\bench\\logs";
  platform::CreateDirectories(logs);
  std::vector<std::string> host_files;
  // Rounds up to whole files: 200 MiB in files of 10 gives 20, 25 MiB gives 3. file_mib must be
  // above zero for the loop to end.
  for (int i = 0; i * file_mib < total_mib; ++i) {
    std::string path = fmt::format("{}\\part{:03}.log", logs, i);
    // Shifting by 20 turns MiB into bytes, 10 into 10485760. A seed per file keeps the files from
    // being copies of each other, which would compress unrealistically well.
    platform::WriteWholeFile(path, LogText(static_cast<size_t>(file_mib) << 20, i + 1));
    host_files.push_back(*platform::ToHostPath(path));
  }

  std::vector<double> ours, anchor, ours_cpu, anchor_cpu;
  uint64_t our_size = 0, anchor_size = 0;
  std::string anchor_archive = root + "/anchor.7z";
  for (int run = 0; run < runs; ++run) {
    std::string archive = feedback::ArchivePath(static_cast<uint64_t>(run));
    auto start = Clock::now();
    double cpu_start = CpuSeconds();
    if (!feedback::CollectDiagnosis(archive, {})) {
      std::fprintf(stderr, "collection failed\n");
      return 1;
    }
    // Both readings come before the size query and the deletion, which therefore stay out of the
    // result.
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    ours_cpu.push_back(CpuSeconds() - cpu_start);
    our_size = platform::FileSize(archive).value_or(0);
    platform::DeleteFile(archive);

    // The 7zz command "a" updates an archive that already exists, so the last run's file has to go
    // first. On the first run there is nothing to remove, which is no error.
    fs::remove(anchor_archive);
    std::vector<std::string> command = {"7zz", "a", "-mmt=1", anchor_archive};
    command.insert(command.end(), host_files.begin(), host_files.end());
    start = Clock::now();
    cpu_start = CpuSeconds();
    // The timing includes starting the shell and 7zz, while our side runs inside this process.
    if (Run(command) != 0) {
      std::fprintf(stderr, "7zz failed\n");
      return 1;
    }
    anchor.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    anchor_cpu.push_back(CpuSeconds() - cpu_start);
    anchor_size = fs::file_size(anchor_archive);
  }
  // Wall and processor medians are picked separately and may come from different runs. The sizes
  // are those of the last run.
  double our_median = Median(ours), anchor_median = Median(anchor);
  std::printf("logs: %d MiB in %zu files, %d runs each (median)\n", total_mib, host_files.size(),
              runs);
  double our_cpu = Median(ours_cpu), anchor_cpu_median = Median(anchor_cpu);
  std::printf("diagnosis (collect + libarchive 7z): %7.2f s wall, %7.2f s cpu, archive %8.2f MiB\n",
              our_median, our_cpu, our_size / 1048576.0);
  std::printf("7zz a -mmt=1 (anchor):               %7.2f s wall, %7.2f s cpu, archive %8.2f MiB\n",
              anchor_median, anchor_cpu_median, anchor_size / 1048576.0);
  // Above 1 means slower or larger than 7zz: 9 s against 6 s prints 1.50x.
  std::printf("ratio to the anchor: %.2fx wall, %.2fx cpu, %.2fx size\n",
              our_median / anchor_median, our_cpu / anchor_cpu_median,
              static_cast<double>(our_size) / static_cast<double>(anchor_size));
  fs::remove_all(root);
  return 0;
}

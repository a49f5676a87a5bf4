// The UI benchmark probes on Windows, run by win_ui_bench.sh under wine64.
//   win_ui_bench box START_NS   shows the message box (Win32 window, GDI+ painter); prints the
//                               milliseconds from START_NS (nanoseconds since 1970, taken just
//                               before the process started) to its first painted frame, and the
//                               working set then (KiB).
//   win_ui_bench repaint N      N full repaints of the 664 x 480 main layout, offscreen through
//                               GDI+; prints the mean milliseconds of one.
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui_probes.h"
#include "win_ui_clock.h"

namespace {

long WorkingSetKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "box" && argc == 3) {
    const long long start_ns = std::atoll(argv[2]);
    return ui_probes::ShowBoxUntilFirstFrame([start_ns] {
      fmt::print("{:.1f} {}\n", win_ui_clock::MsSince(start_ns), WorkingSetKib());
      std::fflush(stdout);
      std::exit(0);  // measured: leave without tearing down
    });
  }
  if (mode == "repaint" && argc == 3) {
    const double ms = ui_probes::MeanRepaintMs(std::atoi(argv[2]));
    if (ms < 0) return 3;
    fmt::print("{:.3f}\n", ms);
    return 0;
  }
  std::fprintf(stderr, "usage: win_ui_bench box START_NS | repaint N\n");
  return 2;
}

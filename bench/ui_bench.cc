// UI benchmark probes, run by ui_bench.sh.
//   ui_bench box START_NS     shows the message box on the display; prints the milliseconds from
//                             START_NS (CLOCK_REALTIME, taken just before the process started) to
//                             its first painted frame, and the resident memory then (KiB).
//   ui_bench floor START_NS PNG   the same for a minimal GTK window that paints one picture.
//   ui_bench repaint N        N full repaints of the 664 x 480 main layout, offscreen; prints the
//                             mean milliseconds of one.
//   ui_bench latency          the main window installing the product of the services that
//                             ZENVORA_SETTINGS names (install mode 1), with a message posted to
//                             its UI thread every 10 ms; prints the handling delays (p50, p95,
//                             max, ms) and the repaints per second with their time.
// Numbers go out through fmt, with '.': GTK sets the process locale from the user's, where printf
// may write a comma that the script's awk reads as the end of the number.
#include <gtk/gtk.h>
#include <time.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "global_config/global_config.h"
#include "impl/install.h"
#include "log/logger.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/ui/toolkit_leaks.h"
#include "state/product_paths.h"
#include "ui_kit/ui_kit.h"
#include "ui_probes.h"
#include "wrapper/install_window.h"

extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }
extern "C" const char* __tsan_default_suppressions() { return platform::ui::kToolkitRaces; }

namespace {

double MsSince(long long start_ns) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (now.tv_sec * 1000000000LL + now.tv_nsec - start_ns) / 1e6;
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void UseZip() {
  if (auto zip = platform::FindResource("ZIPRES", 102)) ui_kit::SetResourceZip(*zip);
}

// The box: the time to its first painted frame and the memory then.
int Box(long long start_ns) {
  return ui_probes::ShowBoxUntilFirstFrame([start_ns] {
    fmt::print("{:.1f} {}\n", MsSince(start_ns), ResidentKib());
    std::fflush(stdout);
    std::exit(0);  // measured: leave without tearing down
  });
}

struct Floor {
  long long start_ns;
  cairo_surface_t* picture;
};

int FloorWindow(long long start_ns, const char* png) {
  gtk_init(nullptr, nullptr);
  static Floor floor{start_ns, cairo_image_surface_create_from_png(png)};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 464, 220);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_surface(cr, floor.picture, 0, 0);
                     cairo_paint(cr);
                     fmt::print("{:.1f} {}\n", MsSince(floor.start_ns), ResidentKib());
                     std::fflush(stdout);
                     std::exit(0);
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 4;
}

int Repaint(int n) {
  const double ms = ui_probes::MeanRepaintMs(n);
  if (ms < 0) return 3;
  fmt::print("{:.3f}\n", ms);
  return 0;
}

int Latency() {
  using Clock = std::chrono::steady_clock;
  UseZip();
  if (!ui_kit::Backend()) return 2;
  logging::Logger::Instance().Open("zenvora_install");
  state::ProductPaths::Get().Init("Zenvora");
  param::GlobalConfig& config = param::GlobalConfig::Instance();
  config.ParseArguments({"ui_bench", "--mode", "1", "--disable-self-update", "1"});
  config.Init(platform::ModuleFileName());
  auto window = std::make_shared<wrapper::InstallWindow>(config);
  curl_global_init(CURL_GLOBAL_ALL);
  window->SetJob(std::make_shared<impl::Install>(window, config, [] { return std::string(); }));
  // Probes posted before the window's loop first runs wait for its creation, not for the
  // download: only those posted after the first one was handled count.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> probes;  // UI thread only
  std::atomic<bool> done{false};
  std::thread prober([&] {
    while (!done) {
      const auto posted = Clock::now();
      std::function<void()> probe = [posted, &probes] {
        probes.emplace_back(posted, Clock::now());
      };
      window->PostMessage(wrapper::kMsgRunOnUi, probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = Clock::now();
  window->Exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  prober.join();
  std::vector<double> delays;
  for (const auto& [posted, handled] : probes)
    if (!probes.empty() && posted > probes.front().second)
      delays.push_back(std::chrono::duration<double, std::milli>(handled - posted).count());
  if (delays.empty()) return 3;
  std::sort(delays.begin(), delays.end());
  const auto& stats = window->PaintManager().Stats();
  fmt::print(
      "exit {}, {:.1f} s, {} probes: p50 {:.2f} ms, p95 {:.2f} ms, max {:.2f} ms; "
      "{:.1f} repaints/s, {:.2f} ms of painting/s, {:.0f}% of the window per repaint\n",
      config.error_code, seconds, delays.size(), delays[delays.size() / 2],
      delays[delays.size() * 95 / 100], delays.back(), stats.paints / seconds,
      stats.time.count() / 1e6 / seconds,
      stats.paints ? 100.0 * stats.pixels / stats.paints / (664.0 * 480.0) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "box" && argc == 3) return Box(std::atoll(argv[2]));
  if (mode == "floor" && argc == 4) return FloorWindow(std::atoll(argv[2]), argv[3]);
  if (mode == "repaint" && argc == 3) return Repaint(std::atoi(argv[2]));
  if (mode == "latency") return Latency();
  std::fprintf(stderr, "usage: ui_bench box START_NS | floor START_NS PNG | repaint N | latency\n");
  return 2;
}

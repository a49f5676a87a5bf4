// UI benchmark probes, run by ui_bench.sh.
//   ui_bench box START_NS     shows the message box on the display; prints the milliseconds from
//                             START_NS (CLOCK_REALTIME, taken just before the process started) to
//                             its first painted frame, and the resident memory then (KiB).
//   ui_bench floor START_NS PNG   the same for a minimal GTK window that paints one picture.
//   ui_bench repaint N        N full repaints of the 664 x 480 main layout, offscreen; prints the
//                             mean milliseconds of one.
#include <gtk/gtk.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/resources.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/toolkit_leaks.h"
#include "ui_kit/ui_kit.h"
#include "ui_kit/window_impl_base.h"
#include "wrapper/message_boxes.h"

extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }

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

// The box, watched by a 1 ms timer until its first frame is painted.
int Box(long long start_ns) {
  UseZip();
  if (!ui_kit::Backend()) return 2;
  wrapper::TinyMessageBox box("quit_install_card", "none_card");
  if (!box.Create(nullptr, "bench")) return 3;
  box.Fill("退出安装", "确定要退出安装LumacorCorvane程序吗？", {"768301524", "https://g.example/j"},
           "退出", "取消");
  box.CenterWindow();
  ui_kit::Backend()->StartTimer(1, [&] {
    if (box.PaintManager().Stats().paints == 0) return;
    std::printf("%.1f %ld\n", MsSince(start_ns), ResidentKib());
    std::fflush(stdout);
    std::exit(0);  // measured: leave without tearing down
  });
  box.ShowModal();
  return 4;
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
                     std::printf("%.1f %ld\n", MsSince(floor.start_ns), ResidentKib());
                     std::fflush(stdout);
                     std::exit(0);
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 4;
}

class MainLayout : public ui_kit::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "zenvora_install"; }
  std::string GetSkinFile() override { return "zenvor_install_ui.xml"; }
};

int Repaint(int n) {
  UseZip();
  auto backend = platform::ui::CreateHeadlessBackend();
  auto* headless = backend.get();
  ui_kit::SetBackend(std::move(backend));
  MainLayout window;
  if (!window.Create(nullptr, "bench")) return 3;
  window.ShowWindow(true);
  auto* native = headless->FindWindow("zenvora_install");
  native->PaintPending();  // pictures decoded once, as a shown window has them
  auto before = window.PaintManager().Stats();
  for (int i = 0; i < n; ++i) {
    native->Invalidate({0, 0, 664, 480});
    native->PaintPending();
  }
  auto after = window.PaintManager().Stats();
  std::printf("%.3f\n", (after.time - before.time).count() / 1e6 / n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "box" && argc == 3) return Box(std::atoll(argv[2]));
  if (mode == "floor" && argc == 4) return FloorWindow(std::atoll(argv[2]), argv[3]);
  if (mode == "repaint" && argc == 3) return Repaint(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: ui_bench box START_NS | floor START_NS PNG | repaint N\n");
  return 2;
}

// The floor of win_ui_bench.sh: a minimal Win32 window, a plain CreateWindowExW popup of the box's
// size that paints one picture (decoded by GDI+, as the kit's pictures are) and nothing else.
//   win_ui_floor START_NS PNG   prints the milliseconds from START_NS to its first painted frame
//                               and the working set then (KiB), as win_ui_bench box does.
#include <windows.h>
// After windows.h, whose types they use.
#include <objidl.h>
#include <psapi.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "win_ui_clock.h"

namespace {

long long start_ns = 0;
Gdiplus::Bitmap* picture = nullptr;

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_PAINT) return ::DefWindowProcW(hwnd, message, w, l);
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(hwnd, &paint);
  {
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(picture, 0, 0);
  }
  ::EndPaint(hwnd, &paint);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  std::printf("%.1f %ld\n", win_ui_clock::MsSince(start_ns),
              static_cast<long>(counters.WorkingSetSize / 1024));
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: win_ui_floor START_NS PNG\n");
    return 2;
  }
  start_ns = std::wcstoll(argv[1], nullptr, 10);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 3;
  picture = Gdiplus::Bitmap::FromFile(argv[2]);
  if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return 3;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"zenvora_bench_floor";
  ::RegisterClassExW(&window_class);
  HWND hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, window_class.lpszClassName, L"floor", WS_POPUP,
                                100, 100, static_cast<int>(picture->GetWidth()),
                                static_cast<int>(picture->GetHeight()), nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (!hwnd) return 3;
  ::ShowWindow(hwnd, SW_SHOW);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 4;
}

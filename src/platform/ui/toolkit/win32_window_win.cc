// The Win32 window. Design notes:
// - Style: WS_POPUP without caption or border, plus WS_SYSMENU so that the system's close (Alt+F4,
//   the taskbar's Close) arrives as WM_CLOSE, which goes to the kit (OnCloseRequest) instead of
//   destroying the window; WS_MINIMIZEBOX lets the taskbar minimise and restore it.
// - Moving by the caption: the kit decides on a press whether it hit the caption (a button in the
//   caption takes its click), then calls BeginMove; the window hands the press to the system's
//   move loop (ReleaseCapture + WM_NCLBUTTONDOWN with HTCAPTION). Answering WM_NCHITTEST would
//   need the kit to say at hit-test time what lies under the pointer, which its events do not.
// - Rounded corners: a window region cut by whole pixels (rounded_corner.h), the same shape the
//   painter clips to, on every system. A layered window with per-pixel alpha could smooth the
//   corners and add a shadow where the system composes windows, but it takes the whole picture on
//   every change (UpdateLayeredWindow) instead of painting only the invalid region, and Wine shows
//   no composition to check it against; the layouts draw a thin frame in place of the shadow.
// - Painting: WM_PAINT paints BeginPaint's invalid rectangle into a back buffer (a DIB section
//   that GDI+ draws on directly) and copies that rectangle to the window: no flicker, no erase.
// - DPI: the process is DPI aware (win32_backend_win.cc); the kit works in layout pixels, the
//   window is its layout size times DPI / 96, the painter scales, pointer positions are divided
//   back. WM_DPICHANGED (a move to another monitor) rescales.
#include "platform/ui/toolkit/win32_window_win.h"

#include <windowsx.h>

#include <cmath>
#include <tuple>

#include "platform/ui/toolkit/rounded_corner.h"
#include "platform/win32_util_win.h"

namespace platform::ui {
namespace {

// user32's functions that Windows 7 lacks, looked up at run time.
template <typename F>
F* User32Function(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(user32, name)))
                : nullptr;
}

int SystemMetric(int index, UINT dpi) {
  static auto* for_dpi = User32Function<int WINAPI(int, UINT)>("GetSystemMetricsForDpi");
  return for_dpi ? for_dpi(index, dpi) : ::GetSystemMetrics(index);
}

RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

}  // namespace

UINT WindowDpi(HWND hwnd) {
  static auto* for_window = User32Function<UINT WINAPI(HWND)>("GetDpiForWindow");
  static auto* for_system = User32Function<UINT WINAPI()>("GetDpiForSystem");
  if (hwnd && for_window) return for_window(hwnd);
  if (for_system) return for_system();
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

Win32Window::Win32Window(const WindowParams& params, WindowEvents* events,
                         std::shared_ptr<GdiplusSession> gdiplus,
                         const std::wstring& scope_property)
    : events_(events),
      gdiplus_(std::move(gdiplus)),
      scope_property_(scope_property),
      width_(params.width),
      height_(params.height),
      round_corner_(params.round_corner) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  const std::wstring class_name = win32::Wide(params.class_name);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = module;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = class_name.c_str();
  ::RegisterClassExW(&window_class);  // fails harmlessly for the second window of a class
  HWND owner = params.owner ? static_cast<Win32Window*>(params.owner)->Hwnd() : nullptr;
  scale_ = WindowDpi(owner) / 96.0;
  ::CreateWindowExW(owner ? 0 : WS_EX_APPWINDOW, class_name.c_str(),
                    win32::Wide(params.title).c_str(), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                    DeviceWidth(), DeviceHeight(), owner, nullptr, module, this);
  if (!hwnd_) return;  // set by WM_NCCREATE
  // The monitor the window landed on decides its scale.
  const double scale = WindowDpi(hwnd_) / 96.0;
  if (scale != scale_) {
    scale_ = scale;
    ApplySize();
  }
  ApplyRegion();
  if (!scope_property_.empty())
    ::SetPropW(hwnd_, scope_property_.c_str(), reinterpret_cast<HANDLE>(1));
  Center();
}

Win32Window::~Win32Window() {
  if (hwnd_) {
    // No more events reach the kit, which is taking the window down.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    if (!scope_property_.empty()) ::RemovePropW(hwnd_, scope_property_.c_str());
    ::DestroyWindow(hwnd_);
  }
  DropBackBuffer();
  if (big_icon_) ::DestroyIcon(big_icon_);
  if (small_icon_) ::DestroyIcon(small_icon_);
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(hwnd, message, w, l);
  if (message == WM_NCDESTROY) {
    // Destroyed by the system with its owner: the object lives on without a window.
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (!self->scope_property_.empty()) ::RemovePropW(hwnd, self->scope_property_.c_str());
    self->hwnd_ = nullptr;
    return ::DefWindowProcW(hwnd, message, w, l);
  }
  return self->OnMessage(message, w, l);
}

LRESULT Win32Window::OnMessage(UINT message, WPARAM w, LPARAM l) {
  const int x = ToLayout(GET_X_LPARAM(l));
  const int y = ToLayout(GET_Y_LPARAM(l));
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole invalid region
    case WM_MOUSEMOVE:
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd_;
        tracking_leave_ = ::TrackMouseEvent(&track);
      }
      events_->OnMouseMove(x, y);
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      events_->OnMouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
      ::SetCapture(hwnd_);  // the release comes here also off the window
      events_->OnMouseDown(x, y);
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == hwnd_) ::ReleaseCapture();
      events_->OnMouseUp(x, y);
      return 0;
    case WM_CLOSE:
      // An owner that a modal window disabled takes no close, as it takes no other input.
      if (::IsWindowEnabled(hwnd_)) events_->OnCloseRequest();
      return 0;
    case WM_DPICHANGED: {
      scale_ = HIWORD(w) / 96.0;
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, DeviceWidth(), DeviceHeight(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyRegion();
      ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd_, message, w, l);
  }
}

void Win32Window::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(hwnd_, &paint);
  const RECT& r = paint.rcPaint;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  if (dc && r.right > r.left && r.bottom > r.top && client.right > 0 && client.bottom > 0) {
    if (buffer_width_ != client.right || buffer_height_ != client.bottom) {
      DropBackBuffer();
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = client.right;
      info.bmiHeader.biHeight = -client.bottom;  // top-down, as GDI+ reads rows
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      buffer_dc_ = ::CreateCompatibleDC(dc);
      buffer_ = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &buffer_bits_, nullptr, 0);
      if (buffer_dc_ && buffer_) {
        buffer_old_ = ::SelectObject(buffer_dc_, buffer_);
        buffer_width_ = client.right;
        buffer_height_ = client.bottom;
      }
    }
    if (buffer_old_) {
      {
        Gdiplus::Bitmap bitmap(buffer_width_, buffer_height_, buffer_width_ * 4,
                               PixelFormat32bppPARGB, static_cast<BYTE*>(buffer_bits_));
        Gdiplus::Graphics graphics(&bitmap);
        const Gdiplus::Rect device(r.left, r.top, r.right - r.left, r.bottom - r.top);
        graphics.SetClip(device);
        // Pixels the layout leaves unpainted are an empty window's white, never the buffer's past.
        Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
        graphics.FillRectangle(&white, device);
        GdiplusPainter painter(*gdiplus_, graphics, scale_);
        const Rect dirty{ToLayout(r.left), ToLayout(r.top),
                         static_cast<int>(std::ceil(r.right / scale_)),
                         static_cast<int>(std::ceil(r.bottom / scale_))};
        events_->OnPaint(painter, dirty);
      }
      ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, buffer_dc_, r.left, r.top,
               SRCCOPY);
    }
  }
  ::EndPaint(hwnd_, &paint);
}

void Win32Window::DropBackBuffer() {
  if (buffer_old_) ::SelectObject(buffer_dc_, buffer_old_);
  if (buffer_) ::DeleteObject(buffer_);
  if (buffer_dc_) ::DeleteDC(buffer_dc_);
  buffer_old_ = nullptr;
  buffer_ = nullptr;
  buffer_dc_ = nullptr;
  buffer_bits_ = nullptr;
  buffer_width_ = 0;
  buffer_height_ = 0;
}

int Win32Window::DeviceWidth() const { return static_cast<int>(std::lround(width_ * scale_)); }
int Win32Window::DeviceHeight() const { return static_cast<int>(std::lround(height_ * scale_)); }
int Win32Window::ToLayout(int device) const {
  return static_cast<int>(std::floor(device / scale_));
}

void Win32Window::ApplySize() {
  ::SetWindowPos(hwnd_, nullptr, 0, 0, DeviceWidth(), DeviceHeight(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyRegion();
}

void Win32Window::ApplyRegion() {
  if (round_corner_ <= 0) {
    ::SetWindowRgn(hwnd_, nullptr, TRUE);
    return;
  }
  HRGN region = ::CreateRectRgn(0, 0, 0, 0);
  ForEachRoundedRectPart(0, 0, DeviceWidth(), DeviceHeight(), round_corner_ * scale_,
                         [&](int x, int y, int w, int h) {
                           HRGN part = ::CreateRectRgn(x, y, x + w, y + h);
                           ::CombineRgn(region, region, part, RGN_OR);
                           ::DeleteObject(part);
                         });
  if (!::SetWindowRgn(hwnd_, region, TRUE)) ::DeleteObject(region);  // else the system owns it
}

WindowHandle Win32Window::Handle() const {
  return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(hwnd_));
}

void Win32Window::Show(bool visible) {
  if (!hwnd_) return;
  ::ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
  if (visible) ::UpdateWindow(hwnd_);
}

void Win32Window::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  if (hwnd_) ApplySize();
}

void Win32Window::Center() {
  if (!hwnd_) return;
  HWND owner = ::GetWindow(hwnd_, GW_OWNER);
  const RECT work = WorkAreaOf(owner ? owner : hwnd_);
  RECT over = work;
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &over);
  const int w = DeviceWidth();
  const int h = DeviceHeight();
  // Centred, but kept on the work area (an owner near the screen's edge).
  const int x = std::clamp(static_cast<int>(over.left + (over.right - over.left - w) / 2),
                           static_cast<int>(work.left), std::max<int>(work.left, work.right - w));
  const int y = std::clamp(static_cast<int>(over.top + (over.bottom - over.top - h) / 2),
                           static_cast<int>(work.top), std::max<int>(work.top, work.bottom - h));
  ::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::Invalidate(const Rect& rect) {
  if (!hwnd_ || rect.Empty()) return;
  const RECT device{static_cast<LONG>(std::floor(rect.left * scale_)),
                    static_cast<LONG>(std::floor(rect.top * scale_)),
                    static_cast<LONG>(std::ceil(rect.right * scale_)),
                    static_cast<LONG>(std::ceil(rect.bottom * scale_))};
  ::InvalidateRect(hwnd_, &device, FALSE);
}

void Win32Window::Minimize() {
  if (hwnd_) ::ShowWindow(hwnd_, SW_MINIMIZE);
}

void Win32Window::SetSensitive(bool sensitive) {
  if (hwnd_) ::EnableWindow(hwnd_, sensitive);
}

void Win32Window::BringToFront() {
  if (!hwnd_) return;
  if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  ::SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The system lets only the foreground process (or the one that had the last input) take the
  // foreground; for any other the taskbar button flashes instead.
  ::SetForegroundWindow(hwnd_);
}

void Win32Window::BeginMove(int, int) {
  if (!hwnd_) return;
  POINT at{};
  ::GetCursorPos(&at);
  // The system's move loop runs until the button is released; it takes the capture.
  ::ReleaseCapture();
  ::SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Win32Window::SetTitle(const std::string& title) {
  if (hwnd_) ::SetWindowTextW(hwnd_, win32::Wide(title).c_str());
}

void Win32Window::SetIcon(int resource_id) {
  if (!hwnd_) return;
  const UINT dpi = WindowDpi(hwnd_);
  auto load = [&](int width_metric, int height_metric) {
    return static_cast<HICON>(::LoadImageW(
        ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource_id), IMAGE_ICON,
        SystemMetric(width_metric, dpi), SystemMetric(height_metric, dpi), LR_DEFAULTCOLOR));
  };
  for (auto [kind, icon, width_metric, height_metric] :
       {std::tuple{ICON_BIG, &big_icon_, SM_CXICON, SM_CYICON},
        std::tuple{ICON_SMALL, &small_icon_, SM_CXSMICON, SM_CYSMICON}}) {
    HICON loaded = load(width_metric, height_metric);
    if (!loaded) continue;
    ::SendMessageW(hwnd_, WM_SETICON, kind, reinterpret_cast<LPARAM>(loaded));
    if (*icon) ::DestroyIcon(*icon);
    *icon = loaded;
  }
}

}  // namespace platform::ui

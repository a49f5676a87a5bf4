// A kit window on Win32: a popup of its own class without the system's frame (the layouts draw
// their caption), painted by the GDI+ painter through a back buffer, in layout pixels scaled by
// the window's DPI. Made by the Win32 backend (win32_backend_win.cc).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/toolkit/gdiplus_painter_win.h"
#include "platform/ui/window_backend.h"

namespace platform::ui {

class Win32Window : public NativeWindow {
 public:
  // `scope_property` names the window property that marks the windows of a test scope (empty
  // without a scope). Check Hwnd() afterwards: null when the window could not be made.
  Win32Window(const WindowParams& params, WindowEvents* events,
              std::shared_ptr<GdiplusSession> gdiplus, const std::wstring& scope_property);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND Hwnd() const { return hwnd_; }

  WindowHandle Handle() const override;
  void Show(bool visible) override;
  void Resize(int width, int height) override;
  void Center() override;
  void Invalidate(const Rect& rect) override;
  void Minimize() override;
  void SetSensitive(bool sensitive) override;
  void BringToFront() override;
  void BeginMove(int x, int y) override;
  void SetTitle(const std::string& title) override;
  void SetIcon(int resource_id) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  LRESULT OnMessage(UINT message, WPARAM w, LPARAM l);
  void Paint();
  void ApplySize();
  void ApplyRegion();
  void DropBackBuffer();
  int DeviceWidth() const;
  int DeviceHeight() const;
  int ToLayout(int device) const;

  WindowEvents* events_;
  std::shared_ptr<GdiplusSession> gdiplus_;
  std::wstring scope_property_;
  HWND hwnd_ = nullptr;
  int width_;   // layout pixels
  int height_;  // layout pixels
  int round_corner_;
  double scale_ = 1.0;  // device pixels per layout pixel: DPI / 96
  bool tracking_leave_ = false;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  // The back buffer: a top-down 32-bit DIB section of the client area, selected into a memory DC.
  HDC buffer_dc_ = nullptr;
  HBITMAP buffer_ = nullptr;
  HGDIOBJ buffer_old_ = nullptr;
  void* buffer_bits_ = nullptr;
  int buffer_width_ = 0;
  int buffer_height_ = 0;
};

// Device pixels per inch of `hwnd`, or of the system for no window or a system that cannot tell
// per window.
UINT WindowDpi(HWND hwnd);

}  // namespace platform::ui

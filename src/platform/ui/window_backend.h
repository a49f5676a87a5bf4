// Native windows and the UI thread's loop, as the UI kit needs them: a window that paints through a
// Painter and reports pointer input and close requests, posted tasks, timers and nested loops.
// Two backends: a real window on the host's display (GTK on Linux, Win32 on Windows) and a headless
// one for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/painter.h"
#include "platform/ui/ui_types.h"

namespace platform::ui {

// The native handle of a top-level window (an X11 window id on Linux, an HWND on Windows).
using WindowHandle = uint64_t;

// Implemented by the kit; called on the UI thread.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void OnPaint(Painter& painter, const Rect& dirty) = 0;
  virtual void OnMouseMove(int x, int y) = 0;
  virtual void OnMouseLeave() = 0;
  virtual void OnMouseDown(int x, int y) = 0;
  virtual void OnMouseUp(int x, int y) = 0;
  // The system asks the window to close (the window manager's close, Alt+F4).
  virtual void OnCloseRequest() = 0;
};

class NativeWindow;

struct WindowParams {
  std::string class_name;  // what FindTopLevelWindow looks for
  std::string title;
  int width = 0;
  int height = 0;
  int round_corner = 0;  // corners cut to this radius
  NativeWindow* owner = nullptr;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual WindowHandle Handle() const = 0;
  virtual void Show(bool visible) = 0;
  virtual void Resize(int width, int height) = 0;
  virtual void Center() = 0;  // over the owner, else on the screen
  virtual void Invalidate(const Rect& rect) = 0;
  virtual void Minimize() = 0;
  // Takes or gives back pointer and keyboard input (an owner during a modal loop has none).
  virtual void SetSensitive(bool sensitive) = 0;
  virtual void BringToFront() = 0;
  // Starts moving the window with the pointer that was pressed at (x, y) (the caption area).
  virtual void BeginMove(int x, int y) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The window's icon: the program's icon resource `resource_id`, taken the system's way (an icon
  // group on Windows, a PNG packed as type "ICON" on Linux); ignored when the program has none.
  virtual void SetIcon(int resource_id) = 0;
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params,
                                                           WindowEvents* events) = 0;
  // Any thread: runs `task` once on the UI thread, in posting order. False when it cannot be
  // queued (the task is then destroyed without running).
  virtual bool Post(std::function<void()> task) = 0;
  // UI thread: runs the loop until `done` returns true; loops nest (modal windows).
  virtual void RunUntil(const std::function<bool()>& done) = 0;
  // UI thread: calls `tick` every `interval_ms` until stopped. Ids are never 0.
  virtual uint64_t StartTimer(uint32_t interval_ms, std::function<void()> tick) = 0;
  virtual void StopTimer(uint64_t id) = 0;
  // UI thread: the host's folder chooser over `owner`, modal; the chosen folder's host path, or
  // nothing when cancelled.
  virtual std::optional<std::string> BrowseForFolder(NativeWindow* owner) = 0;
};

// The host's display (GTK on Linux, user32 on Windows); nothing when there is no display to open.
std::unique_ptr<UiBackend> CreateDisplayBackend();

}  // namespace platform::ui

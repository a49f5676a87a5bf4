// A UI backend without a display, for tests: windows paint into offscreen pictures, input is
// synthetic, and timers run on a test clock that only moves when the test says so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/window_backend.h"

namespace platform::ui {

class HeadlessWindow : public NativeWindow {
 public:
  virtual const std::string& ClassName() const = 0;
  virtual const std::string& Title() const = 0;
  virtual bool Visible() const = 0;
  virtual bool Sensitive() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Minimized() const = 0;
  // Synthetic pointer input in window coordinates; ignored while the window is insensitive.
  virtual void MouseMove(int x, int y) = 0;
  virtual void Click(int x, int y) = 0;
  virtual void RequestClose() = 0;  // as the window manager's close
  // Paints what was invalidated now; the number of paints and the last painted region.
  virtual void PaintPending() = 0;
  virtual int PaintCount() const = 0;
  virtual Rect LastPainted() const = 0;
  // The window's picture, with what was invalidated painted first: as a PNG file, and one pixel
  // (not premultiplied; 0 outside the picture).
  virtual bool SavePng(const std::string& host_path) = 0;
  virtual Argb PixelAt(int x, int y) = 0;
};

class HeadlessBackend : public UiBackend {
 public:
  // UI thread: moves the test clock and fires the timers that fall due, in time order.
  virtual void AdvanceClock(uint32_t ms) = 0;
  // The newest live window of that class, or nothing.
  virtual HeadlessWindow* FindWindow(const std::string& class_name) = 0;
  virtual std::vector<HeadlessWindow*> Windows() = 0;
  // What the next folder chooser answers (a host path, or nothing for a cancel).
  virtual void SetFolderChoice(std::optional<std::string> host_path) = 0;
};

std::unique_ptr<HeadlessBackend> CreateHeadlessBackend();

}  // namespace platform::ui

// The base of every window: its layout loaded by skin file name, the native window on the kit's
// backend, notifications, the close hook that may refuse, custom messages posted from any thread
// with a heap copy of their data, and the modal loop.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/window_backend.h"
#include "ui_kit/layout_builder.h"
#include "ui_kit/paint_manager.h"

namespace ui_kit {

class WindowImplBase : public INotifyUI, private platform::ui::WindowEvents {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // The hooks of a window.
  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFile() = 0;
  virtual std::string GetSkinType() { return {}; }
  virtual void InitWindow() {}
  // Called before the window closes (a button's Close or the system's); false refuses.
  virtual bool OnClose() { return true; }
  // A posted message on the UI thread; `data` is the poster's copy, freed after the call.
  virtual void HandleCustomMessage(uint32_t message, std::any& data, bool& handled) {
    (void)message, (void)data, (void)handled;
  }
  void Notify(TNotifyUI& msg) override { (void)msg; }

  // Loads the layout and creates the native window (hidden), then runs InitWindow. A size of 0
  // takes the layout's. False when the layout or the window cannot be made.
  bool Create(WindowImplBase* owner, const std::string& title, int width = 0, int height = 0);
  bool IsCreated() const { return native_ != nullptr; }
  // Shows the window and runs the loop until it closes; the owner takes no input meanwhile.
  // Returns the code given to Close (0 for the system's close).
  int ShowModal();
  void ShowWindow(bool show);
  // Asks the window to close with `code`; OnClose may refuse.
  void Close(int code = 0);
  bool IsClosed() const { return closed_; }
  // True on the thread that created the window (and before it exists): only that thread may touch
  // the window, its controls and its state.
  bool OnUiThread() const { return !native_ || std::this_thread::get_id() == ui_thread_; }
  // Any thread: `data` reaches HandleCustomMessage on the UI thread exactly once, or is freed
  // unhandled when the window is gone by then. False when it cannot be posted.
  bool PostMessage(uint32_t message, std::any data);
  // PostMessage for threads that may outlive the window: safe to call after it is gone (the
  // message is then freed unhandled).
  using Poster = std::function<bool(uint32_t message, std::any data)>;
  Poster MakePoster();

  void CenterWindow();
  void ResizeClient(int width, int height);
  void Minimize();
  void BringToFront();
  platform::ui::WindowHandle GetHWND() const;
  platform::ui::NativeWindow* Native() const { return native_.get(); }
  CPaintManagerUI& PaintManager() { return pm_; }
  const WindowLayout& Layout() const { return layout_; }
  // Why Create failed.
  const std::string& LastError() const { return error_; }

 protected:
  CPaintManagerUI pm_;

 private:
  void OnPaint(platform::ui::Painter& painter, const platform::ui::Rect& dirty) override;
  void OnMouseMove(int x, int y) override { pm_.OnMouseMove(x, y); }
  void OnMouseLeave() override { pm_.OnMouseLeave(); }
  void OnMouseDown(int x, int y) override { pm_.OnMouseDown(x, y); }
  void OnMouseUp(int x, int y) override { pm_.OnMouseUp(x, y); }
  void OnCloseRequest() override { Close(0); }

  WindowImplBase* owner_ = nullptr;
  platform::ui::NativeWindow* modal_owner_ = nullptr;  // insensitive while this window is modal
  WindowLayout layout_;
  std::unique_ptr<platform::ui::NativeWindow> native_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;
  bool closing_ = false;
  int close_code_ = 0;
  std::thread::id ui_thread_;
  std::string error_;
};

}  // namespace ui_kit

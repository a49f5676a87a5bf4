// A window's control tree and everything that acts on it: lookup by name, fonts and pictures,
// invalidation and painting of what changed, pointer input (hover, pushed, click, caption drag),
// notifications and per-control timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/window_backend.h"
#include "ui_kit/controls.h"

namespace ui_kit {

// A notification from a control: "click", "selectchanged" or "timer" (w_param: the timer id).
struct TNotifyUI {
  std::string sType;
  CControlUI* pSender = nullptr;
  uint64_t wParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

struct PaintStats {
  int paints = 0;
  std::chrono::nanoseconds time{0};
  int64_t pixels = 0;  // area repainted
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  void Init(platform::ui::NativeWindow* window, INotifyUI* notifier);
  void AttachRoot(std::unique_ptr<CControlUI> root);
  CControlUI* GetRoot() const { return root_.get(); }

  // The control of that name, or nothing; with a type, also nothing when it is of another class.
  CControlUI* FindControl(std::string_view name) const;
  template <class T>
  T* FindControl(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  void SetClientSize(int width, int height);
  int ClientWidth() const { return width_; }
  int ClientHeight() const { return height_; }
  void SetCaption(const Rect& caption) { caption_ = caption; }
  void SetRoundCorner(int radius) { round_corner_ = radius; }
  void SetShadow(int size, Argb color) {
    shadow_size_ = size;
    shadow_color_ = color;
  }

  void AddFont(int id, platform::ui::FontSpec font);
  const platform::ui::FontSpec& GetFont(int id) const;
  // The picture of that resource name, decoded once; nothing when it is missing or not a PNG.
  std::shared_ptr<platform::ui::Image> GetImage(const std::string& name);

  void Invalidate(const Rect& rect);
  // The layout changed: place every control again before the next paint and repaint all.
  void NeedUpdate();
  void Paint(platform::ui::Painter& painter, const Rect& dirty);
  const PaintStats& Stats() const { return stats_; }
  // Places the controls now when the layout changed (painting and input do it themselves).
  void UpdateLayout();

  void OnMouseMove(int x, int y);
  void OnMouseLeave();
  void OnMouseDown(int x, int y);
  void OnMouseUp(int x, int y);

  void SendNotify(CControlUI* control, std::string type, uint64_t w_param = 0);

  bool SetTimer(CControlUI* control, uint64_t id, uint32_t interval_ms);
  void KillTimer(CControlUI* control, uint64_t id);
  void KillTimers(CControlUI* control);
  // A control was hidden or disabled: it is no longer hot or pushed (its timers go on).
  void ReleaseInput(CControlUI* control);
  // A control is going away: forget every pointer to it and stop its timers.
  void ReapControl(CControlUI* control);

 private:
  platform::ui::NativeWindow* window_ = nullptr;
  INotifyUI* notifier_ = nullptr;
  std::unique_ptr<CControlUI> root_;
  int width_ = 0;
  int height_ = 0;
  Rect caption_;
  int round_corner_ = 0;
  int shadow_size_ = 0;
  Argb shadow_color_ = 0;
  bool need_update_ = true;
  bool laying_out_ = false;
  std::map<int, platform::ui::FontSpec> fonts_;
  std::map<std::string, std::shared_ptr<platform::ui::Image>> images_;
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
  std::map<std::pair<CControlUI*, uint64_t>, uint64_t> timers_;  // -> backend timer
  PaintStats stats_;
};

}  // namespace ui_kit

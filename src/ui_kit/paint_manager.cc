/*
 * Runs one window's control tree: layout, painting, mouse input, timers and notifications. Changes
 * only mark the layout as stale through NeedUpdate; the next paint, mouse move or press brings it
 * up to date before it uses any rectangle. Mouse events become hot and pushed states, and a
 * completed click becomes Activate. The tree is owned here, but the hot and pushed pointers and
 * the timer keys are plain pointers into it, so a control has to be reaped before it goes away.
 */
#include "ui_kit/paint_manager.h"

#include <vector>

#include "ui_kit/ui_kit.h"

namespace ui_kit {

using platform::ui::Painter;

CPaintManagerUI::CPaintManagerUI() = default;

// Timers stop first because their callbacks hold this manager and a control by plain pointer.
CPaintManagerUI::~CPaintManagerUI() {
  for (auto& [key, backend_id] : timers_)
    if (Backend()) Backend()->StopTimer(backend_id);
  timers_.clear();
  // Controls reap themselves on destruction: let them find nothing left to reap.
  hot_ = nullptr;
  pushed_ = nullptr;
  // Moving the tree out leaves root_ null while the controls are destroyed, so a lookup made
  // meanwhile finds no tree.
  auto root = std::move(root_);
  root.reset();
}

void CPaintManagerUI::Init(platform::ui::NativeWindow* window, INotifyUI* notifier) {
  window_ = window;
  notifier_ = notifier;
}

void CPaintManagerUI::AttachRoot(std::unique_ptr<CControlUI> root) {
  // The previous tree is destroyed here, while the manager is still whole, and before the new tree
  // learns its manager.
  root_ = std::move(root);
  if (root_) root_->SetManager(this, nullptr);
  NeedUpdate();
}

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
  if (!root_ || name.empty()) return nullptr;
  return root_->FindByName(name);
}

void CPaintManagerUI::SetClientSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  NeedUpdate();
}

void CPaintManagerUI::AddFont(int id, platform::ui::FontSpec font) { fonts_[id] = std::move(font); }

// Falls back from the id to font 0 and then to the built-in font, so a control left at the default
// -1 gets font 0 when nothing is registered under -1.
const platform::ui::FontSpec& CPaintManagerUI::GetFont(int id) const {
  static const platform::ui::FontSpec kDefault{"微软雅黑", 12};
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return it->second;
  it = fonts_.find(0);
  return it != fonts_.end() ? it->second : kDefault;
}

// The result may be null, and that null is cached too, so callers must check it.
std::shared_ptr<platform::ui::Image> CPaintManagerUI::GetImage(const std::string& name) {
  auto it = images_.find(name);
  if (it != images_.end()) return it->second;
  std::shared_ptr<platform::ui::Image> image;
  if (auto bytes = LoadResource(name)) image = platform::ui::DecodePng(*bytes);
  images_[name] = image;  // a missing picture is looked for once
  return image;
}

void CPaintManagerUI::Invalidate(const Rect& rect) {
  if (laying_out_) return;  // NeedUpdate has invalidated the whole window already
  Rect r = rect.Intersect({0, 0, width_, height_});
  if (!r.Empty() && window_) window_->Invalidate(r);
}

void CPaintManagerUI::NeedUpdate() {
  need_update_ = true;
  if (window_) window_->Invalidate({0, 0, width_, height_});
}

void CPaintManagerUI::UpdateLayout() {
  if (!need_update_) return;
  // Cleared before the layout runs, so that a NeedUpdate raised during SetPos stays set for the
  // next pass.
  need_update_ = false;
  laying_out_ = true;
  if (root_) root_->SetPos({0, 0, width_, height_});
  laying_out_ = false;
}

void CPaintManagerUI::Paint(Painter& painter, const Rect& dirty) {
  const auto start = std::chrono::steady_clock::now();
  UpdateLayout();
  Rect area = dirty.Intersect({0, 0, width_, height_});
  if (area.Empty()) return;
  painter.PushClip({0, 0, width_, height_}, round_corner_);
  painter.FillRect(area, 0xffffffff);
  if (root_ && root_->IsVisible()) root_->Paint(painter, area);
  painter.PopClip();
  if (shadow_size_ > 0) {
    // No compositor draws a shadow outside the window here: a thin frame of the shadow colour
    // inside the edge takes its place.
    Argb frame = (shadow_color_ & 0x00ffffff) | 0x59000000;
    painter.PushClip({0, 0, width_, height_}, round_corner_);
    painter.FillRect({0, 0, width_, 1}, frame);
    painter.FillRect({0, height_ - 1, width_, height_}, frame);
    // The side strips leave out the first and last rows, since a translucent corner painted twice
    // would come out darker.
    painter.FillRect({0, 1, 1, height_ - 1}, frame);
    painter.FillRect({width_ - 1, 1, width_, height_ - 1}, frame);
    painter.PopClip();
  }
  ++stats_.paints;
  // Widened before the multiplication so that a large area cannot overflow int.
  stats_.pixels += static_cast<int64_t>(area.Width()) * area.Height();
  stats_.time += std::chrono::steady_clock::now() - start;
}

void CPaintManagerUI::OnMouseMove(int x, int y) {
  UpdateLayout();
  CControlUI* target = root_ ? root_->FindClickableAt(x, y) : nullptr;
  // A disabled control counts as no target, so moving onto it also clears the previous hot
  // control.
  if (target && !target->IsEnabled()) target = nullptr;
  if (target == hot_) return;
  if (hot_) hot_->SetHot(false);
  hot_ = target;
  if (hot_) hot_->SetHot(true);
}

void CPaintManagerUI::OnMouseLeave() {
  if (hot_) hot_->SetHot(false);
  hot_ = nullptr;
}

void CPaintManagerUI::OnMouseDown(int x, int y) {
  UpdateLayout();
  CControlUI* target = root_ ? root_->FindClickableAt(x, y) : nullptr;
  if (target && target->IsEnabled()) {
    pushed_ = target;
    pushed_->SetPushed(true);
    return;
  }
  // A press on a disabled control does not drag the window, even inside the caption, because
  // target is still set.
  if (!target && caption_.Contains(x, y) && window_) window_->BeginMove(x, y);
}

void CPaintManagerUI::OnMouseUp(int x, int y) {
  CControlUI* pushed = pushed_;
  // Cleared before any call into the control, so the press is over by the time a click handler
  // runs.
  pushed_ = nullptr;
  if (!pushed) return;
  pushed->SetPushed(false);
  // The state is checked again because it may have changed since the press; releasing outside the
  // control cancels the click. Activate comes last, so the control is not touched here afterwards.
  if (pushed->IsEnabled() && pushed->IsShown() && pushed->GetPos().Contains(x, y))
    pushed->Activate();
}

void CPaintManagerUI::SendNotify(CControlUI* control, std::string type, uint64_t w_param) {
  if (!notifier_) return;
  TNotifyUI msg{std::move(type), control, w_param};
  notifier_->Notify(msg);
}

// Ids belong to a control, so two controls may both use id 1. Setting an id again replaces its
// running timer.
bool CPaintManagerUI::SetTimer(CControlUI* control, uint64_t id, uint32_t interval_ms) {
  platform::ui::UiBackend* backend = Backend();
  if (!backend || !control) return false;
  KillTimer(control, id);
  uint64_t backend_id =
      backend->StartTimer(interval_ms, [this, control, id] { SendNotify(control, "timer", id); });
  timers_[{control, id}] = backend_id;
  return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control, uint64_t id) {
  auto it = timers_.find({control, id});
  if (it == timers_.end()) return;
  if (Backend()) Backend()->StopTimer(it->second);
  timers_.erase(it);
}

void CPaintManagerUI::KillTimers(CControlUI* control) {
  // The ids are collected first because KillTimer erases from timers_, which would break the loop
  // over it.
  std::vector<uint64_t> ids;
  for (auto& [key, backend_id] : timers_)
    if (key.first == control) ids.push_back(key.second);
  for (uint64_t id : ids) KillTimer(control, id);
}

// Only forgets the pointers and leaves the control's own flags alone; a release that follows then
// activates nothing.
void CPaintManagerUI::ReleaseInput(CControlUI* control) {
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
}

void CPaintManagerUI::ReapControl(CControlUI* control) {
  ReleaseInput(control);
  KillTimers(control);
}

}  // namespace ui_kit

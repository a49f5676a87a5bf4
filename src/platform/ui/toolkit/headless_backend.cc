// The headless backend: windows, dirty regions, posted tasks, timers on the test clock and the
// window list, written once for both systems; each OS gives only the picture and its painter
// (headless_picture.h).
#include "platform/ui/headless_backend.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/ui/toolkit/headless_picture.h"
#include "platform/ui/toolkit/toolkit_module.h"

namespace platform::ui {
namespace {

// Simulates windows without a display: events come from method calls, painting goes to an
// offscreen picture, and time moves only through AdvanceClock. Windows enter themselves in the
// backend's list when made and leave it when destroyed, so the backend has to outlive them.
// Drawing is put off: Invalidate collects a dirty area, and the backend paints it after each task
// and each clock advance. The mutex guards the task queue alone, so only Post may be called from
// other threads.
class HeadlessBackendImpl;

class HeadlessWindowImpl : public HeadlessWindow {
 public:
  HeadlessWindowImpl(HeadlessBackendImpl* backend, const WindowParams& params, WindowEvents* events,
                     WindowHandle handle);
  ~HeadlessWindowImpl() override;

  WindowHandle Handle() const override { return handle_; }
  void Show(bool visible) override { visible_ = visible; }
  void Resize(int width, int height) override {
    width_ = width;
    height_ = height;
    // The new picture starts out transparent and keeps nothing of the old one, so the whole window
    // has to be painted again. Invalidate clips to width_ and height_, which is why they are set
    // first.
    picture_ = NewHeadlessPicture(width, height);
    Invalidate({0, 0, width, height});
  }
  void Center() override {}
  void Invalidate(const Rect& rect) override {
    dirty_ = dirty_.Union(rect.Intersect({0, 0, width_, height_}));
  }
  void Minimize() override { minimized_ = true; }
  void SetSensitive(bool sensitive) override { sensitive_ = sensitive; }
  void BringToFront() override { minimized_ = false; }
  void BeginMove(int, int) override {}
  void SetTitle(const std::string& title) override { title_ = title; }
  void SetIcon(int) override {}

  const std::string& ClassName() const override { return class_name_; }
  const std::string& Title() const override { return title_; }
  bool Visible() const override { return visible_; }
  bool Sensitive() const override { return sensitive_; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Minimized() const override { return minimized_; }
  void MouseMove(int x, int y) override {
    if (sensitive_) events_->OnMouseMove(x, y);
  }
  // Sends the move first, as a real pointer has to reach the point before it can press.
  // Sensitivity is checked once, so a press that disables the window still gets its release.
  void Click(int x, int y) override {
    if (!sensitive_) return;
    events_->OnMouseMove(x, y);
    events_->OnMouseDown(x, y);
    events_->OnMouseUp(x, y);
  }
  void RequestClose() override {
    if (sensitive_) events_->OnCloseRequest();
  }
  void PaintPending() override {
    if (dirty_.Empty()) return;
    Rect painted = dirty_;
    // Cleared before painting, so that an Invalidate made from within OnPaint is kept for the next
    // round.
    dirty_ = {};
    picture_->Paint(painted, [&](Painter& painter) { events_->OnPaint(painter, painted); });
    ++paint_count_;
    last_painted_ = painted;
  }
  int PaintCount() const override { return paint_count_; }
  Rect LastPainted() const override { return last_painted_; }
  bool SavePng(const std::string& host_path) override {
    // Brings the picture up to date first, so the file shows changes that were invalidated but not
    // yet painted. This counts as a paint in PaintCount; PixelAt does the same.
    PaintPending();
    return picture_->SavePng(host_path);
  }
  Argb PixelAt(int x, int y) override {
    PaintPending();
    return picture_->PixelAt(x, y);
  }

 private:
  HeadlessBackendImpl* backend_;
  WindowEvents* events_;
  WindowHandle handle_;
  std::string class_name_;
  std::string title_;
  int width_;
  int height_;
  bool visible_ = false;
  bool sensitive_ = true;
  bool minimized_ = false;
  // Built from width_ and height_, so it has to be declared after them.
  std::unique_ptr<HeadlessPicture> picture_;
  Rect dirty_;
  int paint_count_ = 0;
  Rect last_painted_;
};

class HeadlessBackendImpl : public HeadlessBackend {
 public:
  // Tasks posted by other threads are dropped under the lock they were queued with.
  ~HeadlessBackendImpl() override {
    std::lock_guard lock(mutex_);
    tasks_.clear();
  }

  std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params,
                                                   WindowEvents* events) override {
    // The count goes up before use, so the first window gets 0x1001.
    return std::make_unique<HeadlessWindowImpl>(this, params, events, ++next_handle_);
  }

  bool Post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
    return true;
  }

  // Paints once at the start, then after each task. It sleeps while the queue is empty, and timers
  // do not fire here, so some task has to make the condition true.
  void RunUntil(const std::function<bool()>& done) override {
    PaintAll();
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The condition is tested under the lock, so neither a task posted just before the wait
        // nor a false wakeup goes wrong.
        posted_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the lock released, so that the task can call Post itself without a deadlock.
      task();
      PaintAll();
    }
  }

  uint64_t StartTimer(uint32_t interval_ms, std::function<void()> tick) override {
    uint64_t id = ++next_timer_;
    // The interval is at least 1: with 0 the due time would never move on and AdvanceClock would
    // loop forever. A timer of 0 ms is due at once and then every millisecond.
    timers_[id] = Timer{std::max<uint32_t>(interval_ms, 1), now_ + interval_ms, std::move(tick)};
    return id;
  }
  void StopTimer(uint64_t id) override { timers_.erase(id); }

  // Fires due timers in order of time, each with the clock set to its own moment. A 30 ms timer
  // started at 0 and advanced by 100 ticks at 30, 60 and 90, and is next due at 120. Timers due at
  // the same moment fire in order of their ids.
  void AdvanceClock(uint32_t ms) override {
    const uint64_t target = now_ + ms;
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(),
                                  [](auto& a, auto& b) { return a.second.next < b.second.next; });
      if (due == timers_.end() || due->second.next > target) break;
      now_ = due->second.next;
      // Moved on before the tick runs, as the tick may erase this entry and leave the iterator
      // invalid.
      due->second.next += due->second.interval;
      auto tick = due->second.tick;  // the tick may stop its own timer
      tick();
    }
    now_ = target;
    PaintAll();
  }

  HeadlessWindow* FindWindow(const std::string& class_name) override {
    // Searches from the newest window, so that of several with the same class the last one made is
    // found.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
      if ((*it)->ClassName() == class_name) return *it;
    return nullptr;
  }
  std::vector<HeadlessWindow*> Windows() override { return {windows_.begin(), windows_.end()}; }

  void SetFolderChoice(std::optional<std::string> host_path) override {
    folder_choice_ = std::move(host_path);
  }
  // The choice stays set, so each call gives the same answer until SetFolderChoice changes it.
  std::optional<std::string> BrowseForFolder(NativeWindow*) override { return folder_choice_; }

  void Add(HeadlessWindow* w) { windows_.push_back(w); }
  void Remove(HeadlessWindow* w) { std::erase(windows_, w); }

 private:
  struct Timer {
    uint32_t interval;
    uint64_t next;
    std::function<void()> tick;
  };

  void PaintAll() {
    // Windows() returns a copy of the list, so a window made during a paint does not upset the
    // loop.
    for (HeadlessWindow* w : Windows()) w->PaintPending();
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::map<uint64_t, Timer> timers_;
  std::vector<HeadlessWindow*> windows_;
  std::optional<std::string> folder_choice_;
  uint64_t now_ = 0;
  uint64_t next_timer_ = 0;
  WindowHandle next_handle_ = 0x1000;
};

HeadlessWindowImpl::HeadlessWindowImpl(HeadlessBackendImpl* backend, const WindowParams& params,
                                       WindowEvents* events, WindowHandle handle)
    : backend_(backend),
      events_(events),
      handle_(handle),
      class_name_(params.class_name),
      title_(params.title),
      width_(params.width),
      height_(params.height),
      picture_(NewHeadlessPicture(width_, height_)) {
  // A new window is dirty all over, so its first paint covers everything.
  Invalidate({0, 0, width_, height_});
  backend_->Add(this);
}

HeadlessWindowImpl::~HeadlessWindowImpl() { backend_->Remove(this); }

}  // namespace

}  // namespace platform::ui

extern "C" platform::ui::HeadlessBackend* ZenvoraToolkitCreateHeadlessBackend() {
  return new platform::ui::HeadlessBackendImpl();
}

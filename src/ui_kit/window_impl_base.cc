#include "ui_kit/window_impl_base.h"

#include <string>

#include "ui_kit/ui_kit.h"

namespace ui_kit {

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  *alive_ = false;
  // Controls go before the native window that their painting and timers refer to.
  pm_.AttachRoot(nullptr);
  // pm_ is destroyed after native_, so its pointer to the native window is cleared before that
  // window goes.
  pm_.Init(nullptr, nullptr);
  native_.reset();
}

bool WindowImplBase::Create(WindowImplBase* owner, const std::string& title, int width,
                            int height) {
  platform::ui::UiBackend* backend = Backend();
  if (!backend) {
    error_ = "no display";
    return false;
  }
  auto xml = LoadResource(GetSkinFile());
  if (!xml) {
    error_ = "no layout " + GetSkinFile();
    return false;
  }
  auto layout = BuildLayout(
      std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()), &error_);
  if (!layout) return false;
  layout_ = std::move(*layout);
  if (width <= 0 || height <= 0) {
    width = layout_.width;
    height = layout_.height;
  }
  owner_ = owner;
  platform::ui::WindowParams params;
  params.class_name = GetWindowClassName();
  params.title = title;
  params.width = width;
  params.height = height;
  params.round_corner = layout_.round_corner;
  params.owner = owner ? owner->Native() : nullptr;
  ui_thread_ = std::this_thread::get_id();
  native_ = backend->CreateNativeWindow(params, this);
  if (!native_) {
    error_ = "the window cannot be created";
    return false;
  }
  native_->SetIcon(kIconResourceId);
  pm_.Init(native_.get(), this);
  for (auto& [id, font] : layout_.fonts) pm_.AddFont(id, font);
  pm_.SetCaption(layout_.caption);
  pm_.SetRoundCorner(layout_.round_corner);
  pm_.SetShadow(layout_.shadow_size, layout_.shadow_color);
  pm_.SetClientSize(width, height);
  pm_.AttachRoot(std::move(layout_.root));
  InitWindow();
  return true;
}

int WindowImplBase::ShowModal() {
  platform::ui::UiBackend* backend = Backend();
  if (!native_ || !backend) return 0;
  platform::ui::NativeWindow* owner = owner_ ? owner_->Native() : nullptr;
  if (owner) owner->SetSensitive(false);
  modal_owner_ = owner;
  native_->Show(true);
  native_->BringToFront();
  backend->RunUntil([this] { return closed_; });
  modal_owner_ = nullptr;
  if (owner) {
    owner->SetSensitive(true);
    owner->BringToFront();
  }
  return close_code_;
}

void WindowImplBase::ShowWindow(bool show) {
  if (native_) native_->Show(show);
}

void WindowImplBase::Close(int code) {
  // A close hook may end its window itself (Exit closes): the outer close completes it.
  if (closed_ || closing_ || !native_) return;
  closing_ = true;
  const bool allowed = OnClose();
  closing_ = false;
  if (!allowed || closed_) return;
  closed_ = true;
  close_code_ = code;
  // The owner takes input back before this window hides, so that the system hands the activation
  // to the owner, not to another program's window (Windows activates the next enabled window).
  if (modal_owner_) modal_owner_->SetSensitive(true);
  native_->Show(false);
}

bool WindowImplBase::PostMessage(uint32_t message, std::any data) {
  return MakePoster()(message, std::move(data));
}

WindowImplBase::Poster WindowImplBase::MakePoster() {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive](uint32_t message, std::any data) {
    platform::ui::UiBackend* backend = Backend();
    if (!backend) return false;
    return backend->Post([this, alive, message, data = std::move(data)]() mutable {
      // The lock fails once the window's members are gone, and the false flag covers the time
      // while its destructor runs. This relies on the window being destroyed on the thread that
      // runs posted tasks.
      auto token = alive.lock();
      if (!token || !*token) return;  // the window is gone: the copy is freed with the task
      bool handled = false;
      HandleCustomMessage(message, data, handled);
    });
  };
}

void WindowImplBase::CenterWindow() {
  if (native_) native_->Center();
}

void WindowImplBase::ResizeClient(int width, int height) {
  if (!native_) return;
  native_->Resize(width, height);
  pm_.SetClientSize(width, height);
}

void WindowImplBase::Minimize() {
  if (native_) native_->Minimize();
}

void WindowImplBase::BringToFront() {
  if (native_) native_->BringToFront();
}

platform::ui::WindowHandle WindowImplBase::GetHWND() const {
  return native_ ? native_->Handle() : 0;
}

void WindowImplBase::OnPaint(platform::ui::Painter& painter, const platform::ui::Rect& dirty) {
  pm_.Paint(painter, dirty);
}

}  // namespace ui_kit

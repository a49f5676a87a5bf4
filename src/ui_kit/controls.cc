/*
 * Implements a tree of controls that are laid out, painted and clicked through a shared paint
 * manager. Containers own their children, and each control points back to its parent and manager.
 * Setters ask the manager for a repaint, or for a new layout when sizes or visibility change;
 * SetPos then passes rectangles down the tree. Paint runs from parent to child, and the click
 * search visits children in the opposite order. Controls without a manager keep their state but do
 * not repaint, draw pictures or text, or send notifications.
 */
#include "ui_kit/controls.h"

#include <algorithm>

#include "ui_kit/attribute_values.h"
#include "ui_kit/paint_manager.h"

namespace ui_kit {

using platform::ui::Painter;

CControlUI::CControlUI() : align_(platform::ui::kAlignLeft | platform::ui::kAlignVCenter) {}

CControlUI::~CControlUI() {
  // The manager is called during destruction, so it must outlive every control still attached to
  // it.
  if (manager_) manager_->ReapControl(this);
}

void CControlUI::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  // Layout works from fixed sizes and shares, not from the text's extent, so a repaint is enough
  // here.
  Invalidate();
}

void CControlUI::SetFixedWidth(int width) {
  if (width == fixed_width_) return;
  // 0 means that no width is fixed and the parent's layout chooses one; negative widths are
  // treated the same way.
  fixed_width_ = std::max(0, width);
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int height) {
  if (height == fixed_height_) return;
  fixed_height_ = std::max(0, height);
  NeedParentUpdate();
}

void CControlUI::SetPadding(const Rect& padding) {
  if (padding == padding_) return;
  padding_ = padding;
  NeedParentUpdate();
}

void CControlUI::SetPos(const Rect& rect) {
  if (rect == pos_) return;
  Rect old = pos_;
  pos_ = rect;
  if (manager_) {
    // The old area needs repainting too, or the control's former picture would stay where it moved
    // away from.
    manager_->Invalidate(old);
    manager_->Invalidate(pos_);
  }
}

void CControlUI::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // A hidden control must not go on holding input. The layout update follows because hidden
  // children take no room in a stack.
  if (!visible && manager_) manager_->ReleaseInput(this);
  NeedParentUpdate();
}

bool CControlUI::IsShown() const {
  // A control counts as shown only if it and all its ancestors are visible.
  for (const CControlUI* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled) {
    // Cleared so that a control enabled again later does not come back painted as hot or pushed.
    hot_ = false;
    pushed_ = false;
  }
  Invalidate();
}

void CControlUI::SetBkColor(Argb color) {
  bk_color_ = color;
  Invalidate();
}

void CControlUI::SetBkImage(std::string name) {
  if (name == bk_image_) return;
  bk_image_ = std::move(name);
  Invalidate();
}

void CControlUI::SetTextColor(Argb color) {
  text_color_ = color;
  Invalidate();
}

void CControlUI::SetTextPadding(const Rect& padding) {
  text_padding_ = padding;
  Invalidate();
}

void CControlUI::SetFont(int id) {
  font_ = id;
  Invalidate();
}

void CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  // Attributes are written straight to the fields, without a repaint or layout request, so
  // changing one on a control already on screen needs a separate request. Unknown names are
  // ignored, and an unreadable colour leaves the former one in place.
  if (name == "name") {
    name_ = value;
  } else if (name == "text") {
    text_ = value;
  } else if (name == "width") {
    fixed_width_ = std::max(0, ParseInt(value));
  } else if (name == "height") {
    fixed_height_ = std::max(0, ParseInt(value));
  } else if (name == "padding") {
    padding_ = ParseRect(value);
  } else if (name == "float") {
    float_ = ParseBool(value);
  } else if (name == "pos") {
    float_pos_ = ParseRect(value);
    // The rectangle supplies a size only where none is fixed yet: "10,20,110,50" gives width 100
    // and height 30. An explicit nonzero width or height wins whether it comes before or after
    // "pos".
    if (fixed_width_ == 0 && float_pos_.right > float_pos_.left)
      fixed_width_ = float_pos_.right - float_pos_.left;
    if (fixed_height_ == 0 && float_pos_.bottom > float_pos_.top)
      fixed_height_ = float_pos_.bottom - float_pos_.top;
  } else if (name == "visible") {
    visible_ = ParseBool(value);
  } else if (name == "enabled") {
    enabled_ = ParseBool(value);
  } else if (name == "bkcolor") {
    if (auto c = ParseColor(value)) bk_color_ = c;
  } else if (name == "bkimage") {
    bk_image_ = ParseImageName(value);
  } else if (name == "textcolor") {
    if (auto c = ParseColor(value)) text_color_ = *c;
  } else if (name == "disabledtextcolor") {
    if (auto c = ParseColor(value)) disabled_text_color_ = c;
  } else if (name == "font") {
    font_ = ParseInt(value, -1);
  } else if (name == "align") {
    align_ = ParseAlign(value);
  } else if (name == "textpadding") {
    text_padding_ = ParseRect(value);
  } else if (name == "wordbreak") {
    word_break_ = ParseBool(value);
  } else if (name == "roundcorner" || name == "borderround") {
    // One radius serves all corners, so only the first number of a "w,h" pair is kept.
    round_corner_ = ParseSize(value).first;
  }
}

void CControlUI::SetManager(CPaintManagerUI* manager, CContainerUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

CControlUI* CControlUI::FindClickableAt(int x, int y) {
  if (!visible_ || !pos_.Contains(x, y)) return nullptr;
  // Null for a control that takes no clicks lets the container's search go on to siblings lying
  // beneath it.
  return TakesClicks() ? this : nullptr;
}

CControlUI* CControlUI::FindByName(std::string_view name) { return name_ == name ? this : nullptr; }

void CControlUI::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  Invalidate();
}

void CControlUI::SetPushed(bool pushed) {
  if (pushed == pushed_) return;
  pushed_ = pushed;
  Invalidate();
}

void CControlUI::Invalidate() {
  // Skipped while the control or an ancestor is hidden, as there is nothing on screen to refresh.
  if (manager_ && IsShown()) manager_->Invalidate(pos_);
}

void CControlUI::NeedParentUpdate() {
  // The request goes to the manager rather than to the parent, so it covers the whole layout.
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::Paint(Painter& painter, const Rect& dirty) {
  if (pos_.Intersect(dirty).Empty()) return;
  // The order matters: the state picture covers the background, and the text lies on top of both.
  // Derived controls replace single steps and keep this sequence.
  PaintBackground(painter);
  PaintStatusImage(painter);
  PaintText(painter);
}

void CControlUI::DrawImageByName(Painter& painter, const std::string& name, const Rect& rect) {
  if (name.empty() || !manager_) return;
  // A picture the manager cannot supply is left out, and the rest of the control is still painted.
  if (auto image = manager_->GetImage(name)) painter.DrawImage(*image, rect);
}

void CControlUI::PaintBackground(Painter& painter) {
  // The clip rounds both the colour and the picture, and has to be popped under the same condition
  // that pushed it.
  if (round_corner_ > 0) painter.PushClip(pos_, round_corner_);
  if (bk_color_) painter.FillRect(pos_, *bk_color_);
  DrawImageByName(painter, bk_image_, pos_);
  if (round_corner_ > 0) painter.PopClip();
}

Argb CControlUI::CurrentTextColor() const {
  // Without a disabled colour of its own, a disabled control keeps the normal text colour.
  return !enabled_ && disabled_text_color_ ? *disabled_text_color_ : text_color_;
}

void CControlUI::PaintText(Painter& painter) {
  if (text_.empty() || !manager_) return;
  Rect r{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
         pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
  painter.DrawText(text_, r, manager_->GetFont(font_), CurrentTextColor(), align_, word_break_);
}

// ---- containers

void CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  // A container passes this on to its whole subtree, so a branch can be built before it has a
  // manager and is connected when added.
  child->SetManager(manager_, this);
  items_.push_back(std::move(child));
  NeedParentUpdate();
}

void CContainerUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    inset_ = ParseRect(value);
  } else if (name == "childpadding") {
    child_padding_ = ParseInt(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CContainerUI* parent) {
  CControlUI::SetManager(manager, parent);
  // Children added while the container had no manager receive it here.
  for (auto& item : items_) item->SetManager(manager, this);
}

Rect CContainerUI::Inner() const {
  return {pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
          pos_.bottom - inset_.bottom};
}

void CContainerUI::PlaceFloat(CControlUI& child) const {
  const Rect& p = child.GetFloatPos();
  // Floats are placed from the container's outer corner, so its inset does not move them. In a
  // container at 100,50, a child with pos "10,20,110,50" and no other size lands at {110, 70, 210,
  // 100}.
  int left = pos_.left + p.left;
  int top = pos_.top + p.top;
  int width = child.GetFixedWidth() ? child.GetFixedWidth() : p.right - p.left;
  int height = child.GetFixedHeight() ? child.GetFixedHeight() : p.bottom - p.top;
  child.SetPos({left, top, left + std::max(0, width), top + std::max(0, height)});
}

void CContainerUI::SetPos(const Rect& rect) {
  // The base call returns early for an unchanged rectangle, but the children are placed again
  // anyway, so a child's new size or visibility takes effect even when the container itself stays
  // put.
  CControlUI::SetPos(rect);
  Rect inner = Inner();
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    if (item->IsFloat()) {
      PlaceFloat(*item);
      continue;
    }
    const Rect& pad = item->GetPadding();
    // In a plain container, every child that does not float starts at the same inner corner, so
    // children overlap rather than stack. Without a fixed size, a child fills the space up to its
    // padding.
    int left = inner.left + pad.left;
    int top = inner.top + pad.top;
    int width = item->GetFixedWidth() ? item->GetFixedWidth() : inner.right - pad.right - left;
    int height = item->GetFixedHeight() ? item->GetFixedHeight() : inner.bottom - pad.bottom - top;
    item->SetPos({left, top, left + std::max(0, width), top + std::max(0, height)});
  }
}

CControlUI* CContainerUI::FindClickableAt(int x, int y) {
  // Children are searched only within the container's own rectangle, which matches the clipping in
  // Paint.
  if (!visible_ || !pos_.Contains(x, y)) return nullptr;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)  // later children lie on top
    if (CControlUI* found = (*it)->FindClickableAt(x, y)) return found;
  return TakesClicks() ? this : nullptr;
}

CControlUI* CContainerUI::FindByName(std::string_view name) {
  // The container itself comes first, then its children depth-first in the order they were added,
  // so the earliest match wins among duplicate names.
  if (name_ == name) return this;
  for (auto& item : items_)
    if (CControlUI* found = item->FindByName(name)) return found;
  return nullptr;
}

void CContainerUI::Paint(Painter& painter, const Rect& dirty) {
  Rect area = pos_.Intersect(dirty);
  if (area.Empty()) return;
  CControlUI::Paint(painter, dirty);
  // Children are cut off at the container's edge, and later ones are painted over earlier ones.
  // The background was painted before this, with its own rounded clip.
  painter.PushClip(pos_, 0);
  for (auto& item : items_)
    if (item->IsVisible()) item->Paint(painter, area);
  painter.PopClip();
}

namespace {

// A stack's rectangles seen along its axis: the main axis is y for a vertical layout, x for a
// horizontal one; the cross axis is the other.
struct Axis {
  bool vertical;
  // Also applied to padding rectangles, where the start is the top or left padding and the end is
  // the bottom or right one.
  int MainStart(const Rect& r) const { return vertical ? r.top : r.left; }
  int MainEnd(const Rect& r) const { return vertical ? r.bottom : r.right; }
  int CrossStart(const Rect& r) const { return vertical ? r.left : r.top; }
  int CrossEnd(const Rect& r) const { return vertical ? r.right : r.bottom; }
  int MainSize(const CControlUI& c) const {
    return vertical ? c.GetFixedHeight() : c.GetFixedWidth();
  }
  int CrossSize(const CControlUI& c) const {
    return vertical ? c.GetFixedWidth() : c.GetFixedHeight();
  }
  Rect Make(int main_start, int cross_start, int main_end, int cross_end) const {
    // Swaps the axes back to screen coordinates, so Stack can treat both directions alike.
    return vertical ? Rect{cross_start, main_start, cross_end, main_end}
                    : Rect{main_start, cross_start, main_end, cross_end};
  }
};

}  // namespace

void CContainerUI::Stack(bool vertical) {
  const Axis axis{vertical};
  const Rect inner = Inner();
  // The first pass adds up what is fixed along the main axis and counts the children without a
  // size; the second places them. With a length of 300, child padding 10 and sizes 40, 0 and 0,
  // fixed is 40 + 20 = 60 and each flexible child gets 240 / 2 = 120. Starting from 0, they span 0
  // to 40, 50 to 170 and 180 to 300.
  int fixed = 0;
  int flexible = 0;
  int placed = 0;
  for (auto& item : items_) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    const Rect& pad = item->GetPadding();
    fixed += axis.MainStart(pad) + axis.MainEnd(pad) + axis.MainSize(*item);
    if (axis.MainSize(*item) == 0) ++flexible;
    ++placed;
  }
  // Child padding lies between neighbours only, so n children have n - 1 gaps. Hidden and floating
  // ones are not counted.
  if (placed > 1) fixed += child_padding_ * (placed - 1);
  const int length = axis.MainEnd(inner) - axis.MainStart(inner);
  // Flexible children shrink to 0 when the fixed parts already fill the length. The remainder of
  // the division stays empty at the end.
  const int share = flexible ? std::max(0, length - fixed) / flexible : 0;
  int cursor = axis.MainStart(inner);
  for (auto& item : items_) {
    if (!item->IsVisible()) continue;
    if (item->IsFloat()) {
      PlaceFloat(*item);
      continue;
    }
    const Rect& pad = item->GetPadding();
    const int main = axis.MainSize(*item) ? axis.MainSize(*item) : share;
    const int cross_start = axis.CrossStart(inner) + axis.CrossStart(pad);
    // Across the stack, a child without a fixed size fills the width or height left by the inset
    // and its own padding.
    const int cross = axis.CrossSize(*item)
                          ? axis.CrossSize(*item)
                          : axis.CrossEnd(inner) - axis.CrossEnd(pad) - cross_start;
    const int start = cursor + axis.MainStart(pad);
    item->SetPos(axis.Make(start, cross_start, start + main, cross_start + std::max(0, cross)));
    cursor = start + main + axis.MainEnd(pad) + child_padding_;
  }
}

void CVerticalLayoutUI::SetPos(const Rect& rect) {
  // Calls the base control directly, because the plain container's version would first lay the
  // children over one another and repaint them for nothing.
  CControlUI::SetPos(rect);
  Stack(true);
}

void CHorizontalLayoutUI::SetPos(const Rect& rect) {
  CControlUI::SetPos(rect);
  Stack(false);
}

// ---- buttons

void CButtonUI::Activate() {
  if (manager_) manager_->SendNotify(this, "click");
}

void CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") {
    normal_image_ = ParseImageName(value);
  } else if (name == "hotimage") {
    hot_image_ = ParseImageName(value);
  } else if (name == "pushedimage") {
    pushed_image_ = ParseImageName(value);
  } else if (name == "disabledimage") {
    disabled_image_ = ParseImageName(value);
  } else if (name == "hottextcolor") {
    // An unreadable colour keeps the previous hot text colour, if there is one.
    if (auto c = ParseColor(value)) hot_text_color_ = c;
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CButtonUI::SetNormalImage(std::string name) {
  normal_image_ = std::move(name);
  Invalidate();
}
void CButtonUI::SetHotImage(std::string name) {
  hot_image_ = std::move(name);
  Invalidate();
}
void CButtonUI::SetPushedImage(std::string name) {
  pushed_image_ = std::move(name);
  Invalidate();
}
void CButtonUI::SetDisabledImage(std::string name) {
  disabled_image_ = std::move(name);
  Invalidate();
}

void CButtonUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  // Beyond clearing the hot and pushed flags, a disabled button has to give up any input the
  // manager holds for it.
  if (!enabled && manager_) manager_->ReleaseInput(this);
}

void CButtonUI::PaintStatusImage(Painter& painter) {
  // Disabled goes before pushed, and pushed before hot. A state without a picture of its own falls
  // through: pushed to hot if the pointer state allows, and all of them to the normal picture.
  const std::string* image = &normal_image_;
  if (!enabled_) {
    if (!disabled_image_.empty()) image = &disabled_image_;
  } else if (pushed_ && !pushed_image_.empty()) {
    image = &pushed_image_;
  } else if (hot_ && !hot_image_.empty()) {
    image = &hot_image_;
  }
  DrawImageByName(painter, *image, pos_);
}

Argb CButtonUI::CurrentTextColor() const {
  // The hot colour applies only while the button is enabled; otherwise the label's choice,
  // including a disabled colour, stands.
  if (enabled_ && hot_ && hot_text_color_) return *hot_text_color_;
  return CLabelUI::CurrentTextColor();
}

void COptionUI::Activate() {
  // The click goes out before the selection flips, and the flip starts from the state found after
  // that call.
  CButtonUI::Activate();
  Selected(!selected_);
}

void COptionUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    selected_ = ParseBool(value);
  } else if (name == "selectedimage") {
    selected_image_ = ParseImageName(value);
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

void COptionUI::Selected(bool selected, bool notify) {
  // Selecting the same state again sends no notification. A real change is stored before
  // "selectchanged" goes out, and passing false for notify changes the state quietly.
  if (selected == selected_) return;
  selected_ = selected;
  Invalidate();
  if (notify && manager_) manager_->SendNotify(this, "selectchanged");
}

void COptionUI::SetSelectedImage(std::string name) {
  selected_image_ = std::move(name);
  Invalidate();
}

void COptionUI::PaintStatusImage(Painter& painter) {
  // A selected option with its own picture shows it in every state, so the disabled, pushed and
  // hot pictures appear only without one or while it is unselected.
  if (selected_ && !selected_image_.empty()) {
    // The picture sits at the left of the option, its own size; the text follows it.
    DrawImageByName(painter, selected_image_, pos_);
    return;
  }
  CButtonUI::PaintStatusImage(painter);
}

// ---- edit and progress

void CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "readonly") {
    read_only_ = ParseBool(value);
  } else if (name == "nativebkcolor") {
    if (auto c = ParseColor(value)) native_color_ = c;
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CEditUI::PaintBackground(Painter& painter) {
  // The native colour is painted first, so a background colour or picture set on the control
  // covers it.
  if (native_color_) {
    painter.PushClip(pos_, 4);
    painter.FillRect(pos_, *native_color_);
    painter.PopClip();
  }
  CLabelUI::PaintBackground(painter);
}

void CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") {
    min_ = ParseInt(value);
  } else if (name == "max") {
    max_ = ParseInt(value, 100);
  } else if (name == "value") {
    // Stored without clamping, so "value" may come before "min" and "max" in the attributes.
    value_ = ParseInt(value);
  } else if (name == "foreimage") {
    fore_image_ = ParseImageName(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::SetValue(int value) {
  // std::clamp requires that min_ is not greater than max_. Values outside the range settle on the
  // nearer end.
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void CProgressUI::SetForeImage(std::string name) {
  fore_image_ = std::move(name);
  Invalidate();
}

void CProgressUI::PaintStatusImage(Painter& painter) {
  // An empty or reversed range draws nothing, which also keeps the division below from dividing by
  // zero.
  if (max_ <= min_) return;
  int filled =
      static_cast<int>(static_cast<int64_t>(pos_.Width()) * (value_ - min_) / (max_ - min_));
  if (filled <= 0) return;
  // The picture is drawn at the full size of the bar and cut at the filled width, so progress
  // uncovers it instead of squeezing it.
  painter.PushClip({pos_.left, pos_.top, pos_.left + filled, pos_.bottom}, round_corner_);
  DrawImageByName(painter, fore_image_, pos_);
  painter.PopClip();
}

}  // namespace ui_kit

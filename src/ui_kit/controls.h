// The controls of a layout: a tree of CControlUI with attributes, state and a rectangle computed
// by the containers' box layout. Controls are touched only on the UI thread.
//
// Box layout: a vertical layout stacks its visible children top to bottom, each placed at its
// padding (left, top, right, bottom); a child with a fixed height keeps it, the others share what
// is left equally. Widths: fixed, else the layout's width less the child's left and right padding.
// A horizontal layout does the same across. A plain container gives every child its whole area less
// the child's padding. A floating child sits at its "pos" inside the parent and takes no space.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/painter.h"
#include "platform/ui/ui_types.h"

namespace ui_kit {

using platform::ui::Argb;
using platform::ui::Rect;

class CPaintManagerUI;
class CContainerUI;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual std::string_view GetClass() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& GetText() const { return text_; }
  virtual void SetText(std::string text);

  // Geometry: what the layout reads, and where it put the control.
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  const Rect& GetPadding() const { return padding_; }
  void SetPadding(const Rect& padding);
  bool IsFloat() const { return float_; }
  const Rect& GetFloatPos() const { return float_pos_; }
  const Rect& GetPos() const { return pos_; }
  virtual void SetPos(const Rect& rect);

  bool IsVisible() const { return visible_; }
  void SetVisible(bool visible);
  // Visible itself and every parent visible.
  bool IsShown() const;
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  void SetBkColor(Argb color);
  void SetBkImage(std::string name);
  const std::string& GetBkImage() const { return bk_image_; }
  void SetTextColor(Argb color);
  Argb GetTextColor() const { return text_color_; }
  void SetTextPadding(const Rect& padding);
  const Rect& GetTextPadding() const { return text_padding_; }
  void SetFont(int id);
  int GetFont() const { return font_; }

  // Layout attributes by name (lower case); unknown names are ignored.
  virtual void SetAttribute(std::string_view name, std::string_view value);

  CContainerUI* GetParent() const { return parent_; }
  CPaintManagerUI* GetManager() const { return manager_; }
  virtual void SetManager(CPaintManagerUI* manager, CContainerUI* parent);

  // Pointer input goes to controls that take clicks (buttons and options).
  virtual bool TakesClicks() const { return false; }
  // The deepest shown control under the point that takes clicks, or nothing.
  virtual CControlUI* FindClickableAt(int x, int y);
  virtual CControlUI* FindByName(std::string_view name);
  // A click that ended on the control (buttons notify, options toggle).
  virtual void Activate() {}

  void SetHot(bool hot);
  void SetPushed(bool pushed);
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

  void Invalidate();
  virtual void Paint(platform::ui::Painter& painter, const Rect& dirty);

 protected:
  virtual void PaintBackground(platform::ui::Painter& painter);
  virtual void PaintStatusImage(platform::ui::Painter& painter) { (void)painter; }
  virtual void PaintText(platform::ui::Painter& painter);
  void DrawImageByName(platform::ui::Painter& painter, const std::string& name, const Rect& rect);
  // Text colour for the current state.
  virtual Argb CurrentTextColor() const;
  void NeedParentUpdate();

  std::string name_;
  std::string text_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  Rect padding_;
  bool float_ = false;
  Rect float_pos_;
  Rect pos_;
  bool visible_ = true;
  bool enabled_ = true;
  bool hot_ = false;
  bool pushed_ = false;
  std::optional<Argb> bk_color_;
  std::string bk_image_;
  int round_corner_ = 0;
  Argb text_color_ = 0xff000000;
  std::optional<Argb> disabled_text_color_;
  Rect text_padding_;
  int font_ = -1;
  unsigned align_;
  bool word_break_ = false;
  CContainerUI* parent_ = nullptr;
  CPaintManagerUI* manager_ = nullptr;
};

class CContainerUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Container"; }
  void Add(std::unique_ptr<CControlUI> child);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const { return items_.at(index).get(); }
  void SetPos(const Rect& rect) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetManager(CPaintManagerUI* manager, CContainerUI* parent) override;
  CControlUI* FindClickableAt(int x, int y) override;
  CControlUI* FindByName(std::string_view name) override;
  void Paint(platform::ui::Painter& painter, const Rect& dirty) override;

 protected:
  Rect Inner() const;  // the area less the inset
  void PlaceFloat(CControlUI& child) const;
  // Places the children one after the other down (vertical) or across, as the box layout says.
  void Stack(bool vertical);

  std::vector<std::unique_ptr<CControlUI>> items_;
  Rect inset_;
  int child_padding_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
  void SetPos(const Rect& rect) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
  void SetPos(const Rect& rect) override;
};

class CLabelUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "Label"; }
};

class CButtonUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Button"; }
  bool TakesClicks() const override { return true; }
  void Activate() override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetNormalImage(std::string name);
  void SetHotImage(std::string name);
  void SetPushedImage(std::string name);
  void SetDisabledImage(std::string name);
  const std::string& GetNormalImage() const { return normal_image_; }
  const std::string& GetHotImage() const { return hot_image_; }
  void SetEnabled(bool enabled) override;

 protected:
  void PaintStatusImage(platform::ui::Painter& painter) override;
  Argb CurrentTextColor() const override;

  std::string normal_image_;
  std::string hot_image_;
  std::string pushed_image_;
  std::string disabled_image_;
  std::optional<Argb> hot_text_color_;
};

// Clicking notifies "click" first and then toggles the selection ("selectchanged"), so a click
// handler still reads the state from before the click.
class COptionUI : public CButtonUI {
 public:
  std::string_view GetClass() const override { return "Option"; }
  void Activate() override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  void Selected(bool selected, bool notify = true);
  void SetSelectedImage(std::string name);

 protected:
  void PaintStatusImage(platform::ui::Painter& painter) override;

  bool selected_ = false;
  std::string selected_image_;
};

// A single-line text box; read-only here (the installer only shows a path in it).
class CEditUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Edit"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

 protected:
  void PaintBackground(platform::ui::Painter& painter) override;

  bool read_only_ = true;
  std::optional<Argb> native_color_;
};

// A bar of whole-number values between min and max: the track picture ("bkimage") and the fill
// picture ("foreimage") cut at the value.
class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  int GetValue() const { return value_; }
  void SetValue(int value);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetForeImage(std::string name);

 protected:
  void PaintStatusImage(platform::ui::Painter& painter) override;

  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::string fore_image_;
};

}  // namespace ui_kit

// The installer's two small modal boxes. TinyMessageBox: a title, a text, up to two buttons and the
// feedback group link. FeedbackTipBox: join the feedback group or go to the forum, optionally
// copying diagnosis information. Each show call creates the box, runs it modally over `owner`
// (nothing: no owner), destroys it and returns how it was closed: kConfirm (the confirm or join
// button), kCancel (the cancel or forum button), kClose (the close button), 0 (the system's close,
// or no display to show it on). Each box reports its exposure and its clicks as a dialog card.
#pragma once

#include <string>

#include "feedback/feedback.h"
#include "ui_kit/window_impl_base.h"

namespace wrapper {

inline constexpr int kBoxConfirm = 1;
inline constexpr int kBoxCancel = 2;
inline constexpr int kBoxClose = 8;

class TinyMessageBox : public ui_kit::WindowImplBase {
 public:
  // An empty button text hides that button; without a cancel button the confirm button takes its
  // place.
  static int Show(ui_kit::WindowImplBase* owner, const std::string& card_id,
                  const std::string& source_card_id, const std::string& title,
                  const std::string& text, const tool::FeedbackGroupInfo& group,
                  const std::string& confirm_text, const std::string& cancel_text);

  TinyMessageBox(std::string card_id, std::string source_card_id);
  ~TinyMessageBox() override;

  std::string GetWindowClassName() const override { return "zenvora_install_messagebox"; }
  std::string GetSkinFile() override { return "zenvor_install_messagebox.xml"; }
  void InitWindow() override;
  void Notify(ui_kit::TNotifyUI& msg) override;

  // Puts the texts and the group into the created box, hiding the buttons without a text.
  void Fill(const std::string& title, const std::string& text, const tool::FeedbackGroupInfo& group,
            const std::string& confirm_text, const std::string& cancel_text);

 private:
  std::string card_id_;
  std::string source_card_id_;
  tool::FeedbackGroupInfo group_;
  std::string feedback_template_;
  ui_kit::CButtonUI* close_btn_ = nullptr;
  ui_kit::CButtonUI* confirm_btn_ = nullptr;
  ui_kit::CButtonUI* cancel_btn_ = nullptr;
  ui_kit::CLabelUI* title_label_ = nullptr;
  ui_kit::CLabelUI* content_label_ = nullptr;
  ui_kit::CButtonUI* feedback_icon_ = nullptr;
  ui_kit::CButtonUI* feedback_label_ = nullptr;
};

class FeedbackTipBox : public ui_kit::WindowImplBase {
 public:
  static int Show(ui_kit::WindowImplBase* owner, const std::string& source_card_id,
                  const tool::FeedbackGroupInfo& group);

  static constexpr char kCardId[] = "install_feedback_tip_card";

  explicit FeedbackTipBox(std::string source_card_id);
  ~FeedbackTipBox() override;

  std::string GetWindowClassName() const override { return "zenvora_install_feedback_box"; }
  std::string GetSkinFile() override { return "zenvor_install_feedback_box.xml"; }
  void InitWindow() override;
  void Notify(ui_kit::TNotifyUI& msg) override;
  // Puts the group into the created box.
  void Fill(const tool::FeedbackGroupInfo& group);

 private:
  std::string source_card_id_;
  tool::FeedbackGroupInfo group_;
  std::string content_template_;
  ui_kit::CButtonUI* close_btn_ = nullptr;
  ui_kit::CButtonUI* joinxw_btn_ = nullptr;
  ui_kit::CButtonUI* forum_btn_ = nullptr;
  ui_kit::COptionUI* diagnosis_option_ = nullptr;
  ui_kit::CLabelUI* content_label_ = nullptr;
};

// The window title of the boxes and windows: the configured display name, else "LumacorCorvane".
std::string ProductDisplayName();
// `pattern` with its "{}" replaced by `value`; the pattern itself when it is not a valid pattern.
std::string FormatTemplate(const std::string& pattern, const std::string& value);

}  // namespace wrapper

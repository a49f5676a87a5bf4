/*
 * Shows two modal boxes over a window, a general message with up to two buttons and a feedback
 * tip, and reports their appearance, clicks and disappearance. Each static Show builds the box on
 * the stack, creates the window, fills in the texts and blocks in ShowModal until Notify closes
 * it. Fill has to follow Create, because it needs the control pointers and the text template that
 * InitWindow collects. The constructor and destructor send the shown and hidden reports, so these
 * stay paired on every way out of Show.
 */
#include "wrapper/message_boxes.h"

#include <fmt/format.h>

#include "global_config/global_config.h"
#include "report/installer_report.h"

namespace wrapper {
namespace {

constexpr char kDefaultDisplayName[] = "LumacorCorvane";

}  // namespace

// An unset name and an empty one both fall back to the default, so a box never gets an empty
// title.
std::string ProductDisplayName() {
  const auto& name = param::GlobalConfig::Instance().display_name;
  return name && !name->empty() ? *name : kDefaultDisplayName;
}

std::string FormatTemplate(const std::string& pattern, const std::string& value) {
  try {
    // The pattern comes from a layout and is known only at run time, hence fmt::runtime. "Group
    // {}" with "123" gives "Group 123", and a pattern without a placeholder comes back unchanged.
    return fmt::format(fmt::runtime(pattern), value);
  } catch (const fmt::format_error&) {
    // A malformed pattern, such as one with a lone brace, is shown as it is instead of letting the
    // exception escape into the UI code.
    return pattern;
  }
}

// ---- TinyMessageBox

TinyMessageBox::TinyMessageBox(std::string card_id, std::string source_card_id)
    : card_id_(std::move(card_id)), source_card_id_(std::move(source_card_id)) {
  report::ReportDialogElements(true, card_id_, source_card_id_);
}

TinyMessageBox::~TinyMessageBox() {
  report::ReportDialogElements(false, card_id_, source_card_id_);
}

int TinyMessageBox::Show(ui_kit::WindowImplBase* owner, const std::string& card_id,
                         const std::string& source_card_id, const std::string& title,
                         const std::string& text, const tool::FeedbackGroupInfo& group,
                         const std::string& confirm_text, const std::string& cancel_text) {
  TinyMessageBox box(card_id, source_card_id);
  // Without a window there is no answer to wait for, so the caller gets 0.
  if (!box.Create(owner, ProductDisplayName())) return 0;
  box.Fill(title, text, group, confirm_text, cancel_text);
  box.CenterWindow();
  return box.ShowModal();
}

void TinyMessageBox::InitWindow() {
  close_btn_ = pm_.FindControl<ui_kit::CButtonUI>("close_btn");
  confirm_btn_ = pm_.FindControl<ui_kit::CButtonUI>("confirm_btn");
  cancel_btn_ = pm_.FindControl<ui_kit::CButtonUI>("cancel_btn");
  title_label_ = pm_.FindControl<ui_kit::CLabelUI>("title_label");
  content_label_ = pm_.FindControl<ui_kit::CLabelUI>("content_label");
  feedback_icon_ = pm_.FindControl<ui_kit::CButtonUI>("feedback_icon");
  feedback_label_ = pm_.FindControl<ui_kit::CButtonUI>("feedback_label");
  if (feedback_label_) feedback_template_ = feedback_label_->GetText();
}

void TinyMessageBox::Fill(const std::string& title, const std::string& text,
                          const tool::FeedbackGroupInfo& group, const std::string& confirm_text,
                          const std::string& cancel_text) {
  if (title_label_) title_label_->SetText(title);
  if (content_label_) content_label_->SetText(text);
  if (confirm_btn_) {
    // An empty text means that the box has no such button, so callers pass "" to leave one out.
    if (confirm_text.empty()) {
      confirm_btn_->SetVisible(false);
    } else {
      confirm_btn_->SetText(confirm_text);
    }
  }
  if (cancel_btn_) {
    if (cancel_text.empty()) {
      cancel_btn_->SetVisible(false);
      // Confirm is then the only button left and is moved over with a left padding of 130.
      if (confirm_btn_) confirm_btn_->SetPadding({130, 0, 0, 0});
    } else {
      cancel_btn_->SetText(cancel_text);
    }
  }
  group_ = group;
  if (feedback_label_)
    feedback_label_->SetText(FormatTemplate(feedback_template_, group_.group_number));
}

void TinyMessageBox::Notify(ui_kit::TNotifyUI& msg) {
  if (msg.sType != "click" || !msg.pSender) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "close_btn" || name == "confirm_btn" || name == "cancel_btn") {
    Close(name == "close_btn" ? kBoxClose : name == "confirm_btn" ? kBoxConfirm : kBoxCancel);
    report::ReportDialogClick(card_id_, name, source_card_id_);
    // Closing has been requested by now; disabling the button keeps a further click from closing
    // and reporting again.
    msg.pSender->SetEnabled(false);
  } else if (name == "feedback_icon" || name == "feedback_label") {
    // Joining does not close this box, so the user can still answer it. The second argument is
    // fixed here, whereas FeedbackTipBox takes it from its option.
    tool::JoinFeedbackGroup(group_.join_link, true);
    report::ReportDialogClick(card_id_, name, source_card_id_);
  }
}

// ---- FeedbackTipBox

FeedbackTipBox::FeedbackTipBox(std::string source_card_id)
    : source_card_id_(std::move(source_card_id)) {
  report::ReportDialogElements(true, kCardId, source_card_id_);
}

FeedbackTipBox::~FeedbackTipBox() { report::ReportDialogElements(false, kCardId, source_card_id_); }

int FeedbackTipBox::Show(ui_kit::WindowImplBase* owner, const std::string& source_card_id,
                         const tool::FeedbackGroupInfo& group) {
  FeedbackTipBox box(source_card_id);
  if (!box.Create(owner, ProductDisplayName())) return 0;
  box.Fill(group);
  box.CenterWindow();
  return box.ShowModal();
}

void FeedbackTipBox::Fill(const tool::FeedbackGroupInfo& group) {
  group_ = group;
  // Formats the saved template, not the label's current text, so filling again with another group
  // still finds the placeholder.
  if (content_label_)
    content_label_->SetText(FormatTemplate(content_template_, group.group_number));
}

void FeedbackTipBox::InitWindow() {
  close_btn_ = pm_.FindControl<ui_kit::CButtonUI>("close_btn");
  joinxw_btn_ = pm_.FindControl<ui_kit::CButtonUI>("joinxw_btn");
  forum_btn_ = pm_.FindControl<ui_kit::CButtonUI>("forum_btn");
  diagnosis_option_ = pm_.FindControl<ui_kit::COptionUI>("diagnosis_option");
  content_label_ = pm_.FindControl<ui_kit::CLabelUI>("content_label");
  if (content_label_) content_template_ = content_label_->GetText();
}

void FeedbackTipBox::Notify(ui_kit::TNotifyUI& msg) {
  if (msg.sType != "click" || !msg.pSender) return;
  const std::string& name = msg.pSender->GetName();
  // Read before any branch calls Close, so the choice is taken while the box is still open. A
  // layout without the option counts as not selected.
  const bool copy = diagnosis_option_ && diagnosis_option_->IsSelected();
  if (name == "close_btn") {
    Close(kBoxClose);
    report::ReportDialogClick(kCardId, name, source_card_id_);
  } else if (name == "joinxw_btn") {
    // The box is closed before the group or forum is opened, and the report carries the option's
    // state along with the click.
    Close(kBoxConfirm);
    tool::JoinFeedbackGroup(group_.join_link, copy);
    report::ReportDialogClick(kCardId, name, source_card_id_, report::Setup(copy));
  } else if (name == "forum_btn") {
    Close(kBoxCancel);
    tool::OpenFeedbackForum(copy);
    report::ReportDialogClick(kCardId, name, source_card_id_, report::Setup(copy));
  }
}

}  // namespace wrapper

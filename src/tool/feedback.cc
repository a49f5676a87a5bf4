/*
 * Reads the feedback group and forum address from the current settings and opens links through the
 * shell.
 */
#include "tool/feedback.h"

#include "log/logger.h"
#include "platform/process.h"
#include "tool/settings.h"

namespace tool {

FeedbackGroupInfo DefaultFeedbackGroupInfo() {
  Settings settings = CurrentSettings();
  return {settings.feedback_group_number, settings.feedback_group_link};
}

FeedbackGroupInfo FetchXWGroupCfg() { return DefaultFeedbackGroupInfo(); }

void JoinFeedbackGroup(const std::string& join_link, bool copy_diagnosis) {
  // The shell's result goes only into the log, so the caller does not learn that a link failed to
  // open.
  uint32_t error = platform::ShellOpen(join_link);
  ZLOG("open feedback group, error: {}, copy diagnosis: {}", error, copy_diagnosis);
}

void OpenFeedbackForum(bool copy_diagnosis) {
  Settings settings = CurrentSettings();
  uint32_t error = platform::ShellOpen(ServiceBase(settings.forum, false));
  ZLOG("open feedback forum, error: {}, copy diagnosis: {}", error, copy_diagnosis);
}

}  // namespace tool

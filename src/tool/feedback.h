// The feedback actions behind the boxes' links and buttons: the feedback group (its built-in
// number and join link, settings) and the forum.
#pragma once

#include <string>

namespace tool {

struct FeedbackGroupInfo {
  std::string group_number;  // decimal digits
  std::string join_link;     // a URL
};

// The built-in group of the settings, shown until the fetched configuration replaces it.
FeedbackGroupInfo DefaultFeedbackGroupInfo();

// The feedback group's configuration from the maker's service; the built-in group until that
// request is part of this build.
FeedbackGroupInfo FetchXWGroupCfg();

// Opens the group's join link with the shell. With `copy_diagnosis`, the diagnosis package's
// remote path goes to the clipboard as well, once the diagnosis package exists in this build.
void JoinFeedbackGroup(const std::string& join_link, bool copy_diagnosis);
// Opens the support forum's page with the shell (same note on `copy_diagnosis`).
void OpenFeedbackForum(bool copy_diagnosis);

}  // namespace tool

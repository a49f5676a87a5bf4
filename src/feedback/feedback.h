// The feedback actions behind the boxes' links and buttons: the feedback group (its number and
// join link: built-in settings, replaced by the fetched configuration) and the support forum.
// Both actions can start a diagnosis package and copy its remote path, the channel and the error
// codes to the clipboard, for the user to paste to the support staff.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

struct FeedbackGroupInfo {
  std::string group_number;  // decimal digits
  std::string join_link;     // a URL
};

// The built-in group of the settings, shown until the fetched configuration replaces it.
FeedbackGroupInfo DefaultFeedbackGroupInfo();

// The feedback group's configuration from the maker's service, over the defaults: what was read
// before a parse failure is kept. The request carries the configuration's error code.
FeedbackGroupInfo FetchXWGroupCfg();
// The same with the error code given: for a thread that must not read the configuration while
// others may write it.
FeedbackGroupInfo FetchXWGroupCfg(int32_t error_code);

// "code-{}-d0-{}-d1-{}-d2-{}-d3-{}" of the configuration's error state.
std::string ErrorCodeText();

// "Diagnosis Path: {}\nChannel Id: {}\n{}" on the clipboard as plain text. Failures are dropped.
void CopyDiagnosisToClipboard(const std::string& remote_path, const std::string& error_code_text);

// Opens the group's join link with the shell; with `copy_diagnosis`, starts a diagnosis package
// and copies its remote path.
void JoinFeedbackGroup(const std::string& join_link, bool copy_diagnosis);
// Opens the support forum's page for this product with the shell; with `copy_diagnosis`, as above,
// and the page carries the remote path instead of the error code text.
void OpenFeedbackForum(bool copy_diagnosis);

// The forum page: "<forum>/product/<id>?nickname=..&avatar=..&openid=..&clientInfo=..
// &clientVersion=..&osVersion=..&customInfo=..", each value percent-encoded.
std::string BuildSupportUrl(std::string_view device_id, std::string_view source,
                            std::string_view info, std::string_view extra,
                            std::string_view version);

}  // namespace tool

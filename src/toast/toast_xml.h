// The content of the Windows toast: the two-line template with the long duration and the default
// notification sound, the lines escaped as XML text. Written once for every build so that it is
// tested where the system's toast manager is absent.
#pragma once

#include <string>

namespace system_toast::internal {

std::string ToastXml(const std::string& first_line, const std::string& second_line);

}  // namespace system_toast::internal

// The Windows toast's content: what the system's toast manager is given to show.
#include "toast/toast_xml.h"

#include <gtest/gtest.h>

namespace {

TEST(ToastXml, TwoLinesLongWithTheDefaultSoundAndEscapedText) {
  std::string xml = system_toast::internal::ToastXml("LumacorCorvane开始下载", "a<b & \"c\" 'd'>");
  EXPECT_EQ(xml,
            "<toast duration=\"long\"><visual><binding template=\"ToastImageAndText03\">"
            "<image id=\"1\" src=\"\"/><text id=\"1\">LumacorCorvane开始下载</text>"
            "<text id=\"2\">a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;</text></binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Default\"/></toast>");
}

}  // namespace

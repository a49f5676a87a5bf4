#include "toast/toast_xml.h"

#include <fmt/format.h>

namespace system_toast::internal {
namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string ToastXml(const std::string& first_line, const std::string& second_line) {
  // The template the system gives for ToastImageAndText03, its picture left empty.
  return fmt::format(
      "<toast duration=\"long\"><visual><binding template=\"ToastImageAndText03\">"
      "<image id=\"1\" src=\"\"/><text id=\"1\">{}</text><text id=\"2\">{}</text>"
      "</binding></visual><audio src=\"ms-winsoundevent:Notification.Default\"/></toast>",
      Escaped(first_line), Escaped(second_line));
}

}  // namespace system_toast::internal

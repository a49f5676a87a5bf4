/*
 * Turns a layout text into a WindowLayout in one pass over a parsed XML tree. BuildLayout checks
 * the root element, lets ReadWindow fill the window's own settings, then collects fonts and builds
 * the root control from the window's child elements. BuildControl recurses through CreateControl,
 * which maps an element name to an empty control. A failure at any depth ends the build with no
 * layout, and the reason goes out through the optional error string.
 */
#include "ui_kit/layout_builder.h"

#include <pugixml.hpp>

#include <algorithm>

#include "platform/text.h"
#include "ui_kit/attribute_values.h"

namespace ui_kit {
namespace {

void Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::unique_ptr<CControlUI> BuildControl(const pugi::xml_node& node, std::string* error) {
  std::unique_ptr<CControlUI> control = CreateControl(node.name());
  if (!control) {
    Fail(error, "unknown control <" + std::string(node.name()) + ">");
    return nullptr;
  }
  // Attributes go in document order and before the control is added to a container, so
  // SetAttribute runs here with no parent and no manager.
  for (const pugi::xml_attribute& attribute : node.attributes())
    control->SetAttribute(platform::AsciiLower(attribute.name()), attribute.value());
  auto* container = dynamic_cast<CContainerUI*>(control.get());
  for (const pugi::xml_node& child : node.children()) {
    // Text and comments between elements are skipped, so only a child element makes a
    // non-container fail.
    if (child.type() != pugi::node_element) continue;
    if (!container) {
      Fail(error, std::string(node.name()) + " cannot hold <" + child.name() + ">");
      return nullptr;
    }
    auto built = BuildControl(child, error);
    // The nested call has already written the reason; returning drops the part of the tree built
    // so far.
    if (!built) return nullptr;
    container->Add(std::move(built));
  }
  return control;
}

void ReadWindow(const pugi::xml_node& window, WindowLayout& layout) {
  for (const pugi::xml_attribute& attribute : window.attributes()) {
    std::string name = platform::AsciiLower(attribute.name());
    std::string_view value = attribute.value();
    if (name == "size") {
      std::tie(layout.width, layout.height) = ParseSize(value);
    } else if (name == "maxsize" || name == "maxinfo") {
      std::tie(layout.max_width, layout.max_height) = ParseSize(value);
    } else if (name == "caption") {
      auto r = ParseRect(value);
      // Written as left, top, right, bottom margins where 0 on the right means "to the edge".
      layout.caption = {r.left, r.top, r.right > 0 ? r.right : 1 << 20, r.bottom};
    } else if (name == "roundcorner") {
      layout.round_corner = ParseSize(value).first;
    } else if (name == "shadowsize" || name == "shadow") {
      layout.shadow_size = ParseInt(value);
    } else if (name == "shadowcolor") {
      // An unreadable colour gives opaque dark grey; a window without the attribute keeps 0.
      layout.shadow_color = ParseColor(value).value_or(0xff333333);
    }
  }
}

}  // namespace

// Matches in lower case, and "text" is another name for a label. BuildControl turns the null for
// an unknown name into an error.
std::unique_ptr<CControlUI> CreateControl(std::string_view element_name) {
  std::string name = platform::AsciiLower(element_name);
  if (name == "control") return std::make_unique<CControlUI>();
  if (name == "container") return std::make_unique<CContainerUI>();
  if (name == "verticallayout") return std::make_unique<CVerticalLayoutUI>();
  if (name == "horizontallayout") return std::make_unique<CHorizontalLayoutUI>();
  if (name == "label" || name == "text") return std::make_unique<CLabelUI>();
  if (name == "button") return std::make_unique<CButtonUI>();
  if (name == "option") return std::make_unique<COptionUI>();
  if (name == "edit") return std::make_unique<CEditUI>();
  if (name == "progress") return std::make_unique<CProgressUI>();
  return nullptr;
}

std::optional<WindowLayout> BuildLayout(std::string_view xml, std::string* error) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    Fail(error, std::string("not XML: ") + parsed.description());
    return std::nullopt;
  }
  pugi::xml_node window = doc.document_element();
  if (platform::AsciiLower(window.name()) != "window") {
    Fail(error, "the root element is not <Window>");
    return std::nullopt;
  }
  WindowLayout layout;
  ReadWindow(window, layout);
  for (const pugi::xml_node& child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string name = platform::AsciiLower(child.name());
    if (name == "font") {
      platform::ui::FontSpec font;
      font.face = child.attribute("name").as_string("微软雅黑");
      font.size_px = child.attribute("size").as_int(12);
      font.bold = ParseBool(child.attribute("bold").as_string());
      font.underline = ParseBool(child.attribute("underline").as_string());
      font.italic = ParseBool(child.attribute("italic").as_string());
      // A font without an id takes the number of fonts read so far: the first gets 0, the next 1.
      // A repeated id replaces the earlier font.
      layout.fonts[child.attribute("id").as_int(static_cast<int>(layout.fonts.size()))] = font;
    } else if (!layout.root) {
      layout.root = BuildControl(child, error);
      if (!layout.root) return std::nullopt;
    }
  }
  if (!layout.root) {
    Fail(error, "the layout has no controls");
    return std::nullopt;
  }
  return layout;
}

}  // namespace ui_kit

// The four layouts place every control where the windows' sizes and paddings say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/headless_kit.h"

namespace {

using platform::ui::Rect;
using testing_support::HeadlessKitTest;
using testing_support::TestWindow;

// One expected result: the control's name within the skin and the place it must have after layout.
struct Placement {
  const char* control;
  // Left, top, right and bottom in client coordinates, not width and height: {432, 16, 448, 32} is
  // a 16 by 16 button.
  Rect rect;
};

// One window state to check. A skin may appear in several cases, because its cards share the same
// space and only some of them are shown at a time.
struct LayoutCase {
  // Resource name of the layout file, also printed with a failed rectangle to tell the cases
  // apart.
  const char* skin;
  // Controls to hide and show before the layout is computed (a card other than the first).
  std::vector<const char*> hide;
  // Applied after the hide list, so a name in both lists ends up visible. Names in either list
  // must exist in the skin, because the found control is used directly.
  std::vector<const char*> show;
  // Only the height can be changed; the width stays the one the layout gave. The custom-install
  // case uses 580 so that its card, which ends at 557, fits in the window.
  int height;  // 0: the layout's own
  // Need not cover the whole skin. A control that is left out, such as the third carousel button,
  // is simply not checked.
  std::vector<Placement> expected;
};

// Joins the headless backend's set-up with the case table, so every case gets its own fixture and
// its own window, and visibility changed in one case cannot leak into the next.
class LayoutTest : public HeadlessKitTest, public ::testing::WithParamInterface<LayoutCase> {};

// Brings the window into the state that the case describes, computes the layout once and compares
// each listed control with its rectangle.
TEST_P(LayoutTest, ControlsSitAtTheirRectangles) {
  const LayoutCase& c = GetParam();
  TestWindow window("layout_probe", c.skin);
  // Stops the case on failure and prints the window's own error, since everything below needs the
  // controls that Create builds from the skin.
  ASSERT_TRUE(window.Create(nullptr, "probe")) << window.LastError();
  auto& pm = window.PaintManager();
  // Hiding matters for positions as well as for looks, because a hidden card gives up its space.
  // With main_logo_card hidden and app_logo_card shown, the cards above install_btn end at 288
  // instead of 260, and the button moves from 284 to 312: 24 below the card both times.
  for (const char* name : c.hide) pm.FindControl(name)->SetVisible(false);
  for (const char* name : c.show) pm.FindControl(name)->SetVisible(true);
  // Runs before the layout is computed, so that the positions below belong to the new height. Zero
  // skips the call and keeps the size from the skin.
  if (c.height) window.ResizeClient(pm.ClientWidth(), c.height);
  // Visibility and size were changed after Create, so positions computed earlier would be out of
  // date without this call.
  pm.UpdateLayout();
  for (const Placement& p : c.expected) {
    auto* control = pm.FindControl(p.control);
    // A missing control ends the case here, naming the control, before its position is read.
    ASSERT_NE(control, nullptr) << p.control;
    const Rect& r = control->GetPos();
    // A mismatch does not stop the loop, so one run reports every misplaced control in the case.
    // The actual edges are written out to be compared with the table or copied into it.
    EXPECT_EQ(r, p.rect) << c.skin << " " << p.control << ": " << r.left << "," << r.top << ","
                         << r.right << "," << r.bottom;
  }
}

// The rectangles record the layouts' arithmetic, so a changed padding or size in a skin moves
// several rows together. The carousel buttons, for example, are 12 wide and start 13 apart: 305,
// 318 and, two steps on, 344. Some controls overlap on purpose: browse_btn, 558 to 630, lies
// inside install_path_edit, 32 to 632. When a skin is edited, check every case that uses it,
// because shared controls shift in each state.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"zenvor_install_messagebox.xml",
                                 {},
                                 {},
                                 0,
                                 {{"close_btn", {432, 16, 448, 32}},
                                  {"title_label", {32, 34, 464, 66}},
                                  {"content_label", {32, 74, 432, 152}},
                                  {"feedback_icon", {32, 164, 49, 181}},
                                  {"feedback_label", {51, 164, 196, 181}},
                                  {"confirm_btn", {216, 152, 328, 192}},
                                  {"cancel_btn", {336, 152, 448, 192}}}},
                      LayoutCase{"zenvor_install_feedback_box.xml",
                                 {},
                                 {},
                                 0,
                                 {{"close_btn", {432, 16, 448, 32}},
                                  {"title_label", {32, 34, 474, 66}},
                                  {"content_label", {32, 74, 442, 152}},
                                  {"diagnosis_option", {32, 164, 48, 180}},
                                  {"diagnosis_label", {54, 164, 194, 181}},
                                  {"joinxw_btn", {224, 152, 336, 192}},
                                  {"forum_btn", {344, 152, 456, 192}}}},
                      // The main window's start card.
                      LayoutCase{"zenvor_install_ui.xml",
                                 {},
                                 {},
                                 0,
                                 {{"main_card", {0, 0, 664, 480}},
                                  {"display_card", {0, 0, 664, 355}},
                                  {"title_tag_label", {108, 16, 142, 32}},
                                  {"mini_btn", {602, 16, 618, 32}},
                                  {"close_btn", {634, 16, 650, 32}},
                                  {"main_display_card", {0, 32, 664, 355}},
                                  {"main_logo_card", {0, 100, 664, 260}},
                                  {"main_logo_tag_label", {391, 100, 438, 121}},
                                  {"install_btn", {258, 284, 406, 326}},
                                  {"install_start_card", {0, 427, 664, 449}},
                                  {"authorize_option", {32, 430, 48, 446}},
                                  {"agreement_label", {130, 427, 194, 449}},
                                  {"policy_label", {194, 427, 258, 449}},
                                  {"expand_btn", {520, 431, 536, 447}},
                                  {"expand_label", {544, 427, 620, 449}}}},
                      // The app logo in place of the product's.
                      LayoutCase{"zenvor_install_ui.xml",
                                 {"main_logo_card"},
                                 {"app_logo_card"},
                                 0,
                                 {{"app_logo_card", {0, 126, 664, 288}},
                                  {"app_install_name_label", {0, 238, 664, 262}},
                                  {"app_install_tips_label", {0, 270, 664, 288}},
                                  {"install_btn", {258, 312, 406, 354}}}},
                      // The custom-install card in the taller window.
                      LayoutCase{"zenvor_install_ui.xml",
                                 {},
                                 {"custom_install_card"},
                                 580,
                                 {{"custom_install_card", {0, 461, 664, 557}},
                                  {"install_path_edit", {32, 489, 632, 521}},
                                  {"browse_btn", {558, 491, 630, 519}},
                                  {"start_menu_option", {32, 539, 48, 555}},
                                  {"desktop_link_option", {210, 539, 226, 555}},
                                  {"auto_start_option", {402, 539, 418, 555}}}},
                      // The installing card with the carousel.
                      LayoutCase{"zenvor_install_ui.xml",
                                 {"main_display_card", "install_start_card"},
                                 {"installing_display_card", "installing_card"},
                                 0,
                                 {{"installing_display_card", {0, 32, 664, 355}},
                                  {"carousel_0_btn", {305, 332, 317, 344}},
                                  {"carousel_1_btn", {318, 332, 330, 344}},
                                  {"carousel_3_btn", {344, 332, 356, 344}},
                                  {"installing_card", {0, 387, 664, 449}},
                                  {"installing_precent_label", {32, 387, 463, 409}},
                                  {"feedback_icon", {467, 390, 484, 407}},
                                  {"feedback_label", {488, 387, 633, 409}},
                                  {"installing_progress", {32, 419, 632, 425}},
                                  {"installing_brand_hint", {32, 431, 646, 449}}}},
                      LayoutCase{"zenvor_install_sdk_ui.xml",
                                 {},
                                 {},
                                 0,
                                 {{"close_btn", {574, 16, 590, 32}},
                                  {"title_label", {46, 56, 606, 88}},
                                  {"content_label", {46, 96, 606, 124}},
                                  {"app_label", {251, 156, 355, 260}},
                                  {"app_name_label", {0, 268, 606, 292}},
                                  {"install_start_card", {0, 324, 606, 404}},
                                  {"authorize_option", {40, 339, 56, 355}},
                                  {"agreement_label", {138, 336, 202, 358}},
                                  {"policy_label", {202, 336, 266, 358}},
                                  {"cancel_btn", {279, 324, 415, 372}},
                                  {"confirm_btn", {423, 324, 559, 372}}}},
                      LayoutCase{"zenvor_install_sdk_ui.xml",
                                 {"install_start_card"},
                                 {"installing_card"},
                                 0,
                                 {{"installing_card", {0, 336, 606, 412}},
                                  {"installing_precent_label", {40, 336, 340, 358}},
                                  {"installing_progress", {40, 370, 566, 376}}}}));

// Guards against a picture that a skin names but the resources lack. The skins are searched as
// plain text and not built into windows, so pictures of hidden cards and of hover or disabled
// states are checked too.
TEST_F(HeadlessKitTest, EveryPictureTheLayoutsNameIsPacked) {
  for (const char* skin : {"zenvor_install_ui.xml", "zenvor_install_sdk_ui.xml",
                           "zenvor_install_messagebox.xml", "zenvor_install_feedback_box.xml"}) {
    auto xml = ui_kit::LoadResource(skin);
    // Checked first because the next line reads through the result.
    ASSERT_TRUE(xml) << skin;
    std::string text(xml->begin(), xml->end());
    // Finds every occurrence in the text, including several within one attribute. The search goes
    // on one character after the last match, so the same picture may be loaded again, which does
    // no harm.
    for (size_t at = text.find("img/"); at != std::string::npos; at = text.find("img/", at + 1)) {
      // The name runs up to the next quote of either kind, because a picture may stand alone in
      // double quotes or inside a single-quoted file part. From file='img/a.png' corner='2,2,2,2'
      // this takes img/a.png.
      std::string name = text.substr(at, text.find_first_of("\"'", at) - at);
      auto bytes = ui_kit::LoadResource(name);
      // Ends the test at the first picture that is missing, as there would be no bytes to decode.
      ASSERT_TRUE(bytes) << skin << " names " << name;
      // Being packed is not enough: the bytes must also decode as a PNG. The pictures set at run
      // time, listed below, are only checked for being present.
      EXPECT_NE(platform::ui::DecodePng(*bytes), nullptr) << name;
    }
  }
  // Pictures that the windows set at run time.
  for (const char* name :
       {"img/bkg_custom_install.png", "img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png",
        "img/main_app_btn_normal.png", "img/main_app_btn_hover.png", "img/main_app_btn_disable.png",
        "img/main_btn_normal.png", "img/main_btn_hover.png", "img/carousel_0.png",
        "img/carousel_3.png", "img/sdk_confirm_btn_normal.png", "img/sdk_confirm_btn_hover.png"})
    EXPECT_TRUE(ui_kit::LoadResource(name)) << name;
}

}  // namespace

/*
 * Builds the parameter maps of the installer's exposure, click and error events and passes them to
 * ReportEvent. The card and dialog functions expand one card into one exposure event per element
 * through ReportExposure, and dialog clicks go through ReportClick. Installer state is read from
 * the GlobalConfig singleton at the moment of each report, so its fields must be set before the
 * call. ReportExposure, ReportClick and ReportInstallError all add the installer parameters last,
 * which therefore replace a caller's entries of the same name.
 */
#include "report/installer_report.h"

#include <array>
#include <vector>

#include "global_config/global_config.h"

namespace report {
namespace {

// The configuration's duration is kept in 100-nanosecond ticks; reports carry milliseconds.
std::string DurationMs() {
  // 25,000,000 ticks, for instance, are 2500 ms.
  return std::to_string(param::GlobalConfig::Instance().duration_time / 10000);
}

std::string ErrorCode() { return std::to_string(param::GlobalConfig::Instance().error_code); }

// Without a value the key is left out altogether, which differs from sending "0".
void PutLegacy(EventParams& params, std::optional<bool> legacy) {
  if (legacy) params["legacy"] = *legacy ? "1" : "0";
}

}  // namespace

EventParams Setup(bool enabled) { return {{"setup", enabled ? "enable" : "disable"}}; }

// Besides naming the page, this decides which element lists ReportCardElements uses.
std::string PageId() {
  return param::GlobalConfig::Instance().install_ui == 1 ? "popup_sdk_install" : "popup_install";
}

// Values that are not set are sent as "" or "0", so the keys are present in every report; a
// receiver cannot tell an unset number from a real 0.
void AddInstallerParams(EventParams& params) {
  const param::GlobalConfig& config = param::GlobalConfig::Instance();
  params["appid"] = config.app_id.value_or("");
  params["apptype"] = std::to_string(config.app_type.value_or(0));
  params["channel_id"] = std::to_string(config.channel_id.value_or(0));
  params["build_id"] = std::to_string(config.build_id.value_or(0));
  params["installer_version"] = config.version.value_or("");
  params["from_source"] = config.source_text;
  // The flag is inverted: "1" means that no installed product was found.
  params["new_install"] = config.IsProductInstalled() ? "0" : "1";
  // No step of the installer fills an experiment id of its own.
  params["exp_id"] = "";
}

// The map is taken by value, so the entries added here do not reach the caller's copy. Page, card
// and element overwrite entries of those names.
void ReportExposure(bool begin, std::string_view card_id, std::string_view element_id,
                    EventParams params, std::optional<bool> legacy) {
  params["page_id"] = PageId();
  params["card_id"] = card_id;
  params["element_id"] = element_id;
  // Only the end of the installing card carries the outcome; at its beginning there is no final
  // error code or duration to send.
  if (!begin && card_id == "installing_card") {
    params["error_code"] = ErrorCode();
    params["duration_time"] = DurationMs();
  }
  PutLegacy(params, legacy);
  AddInstallerParams(params);
  ReportEvent(begin ? "qx_imp" : "qx_imp_end", params);
}

void ReportClick(std::string_view card_id, std::string_view element_id, EventParams params,
                 std::optional<bool> legacy) {
  params["page_id"] = PageId();
  params["card_id"] = card_id;
  params["element_id"] = element_id;
  PutLegacy(params, legacy);
  AddInstallerParams(params);
  ReportEvent("qx_clck", params);
}

// Sends one event for each element of the card, from lists that depend on the page. A card id with
// no list for the current page sends nothing. An element's own legacy flag says whether its event
// carries the "legacy" key; the argument gives the value.
void ReportCardElements(bool begin, std::string_view card_id, bool legacy) {
  const param::GlobalConfig& config = param::GlobalConfig::Instance();
  struct Element {
    const char* id;
    EventParams params;
    bool legacy;
  };
  std::vector<Element> elements;
  if (PageId() == "popup_sdk_install") {
    if (card_id == "install_start_card") {
      elements = {{"confirm_btn", {}, true},
                  {"cancel_btn", {}, true},
                  {"authorize_option", Setup(config.agreement_accepted), true},
                  {"terms_label", {}, true}};
    } else if (card_id == "installing_card") {
      // Events are sent per element, so this placeholder makes sure the card is still reported,
      // including the error code and duration at its end.
      elements = {{"none_element", {}, false}};
    }
  } else if (card_id == "install_start_card") {
    elements = {
        {"close_btn", {}, true},   {"mini_btn", {}, true},
        {"install_btn", {}, true}, {"authorize_option", Setup(config.agreement_accepted), true},
        {"terms_label", {}, true}, {"expand_btn", {}, true}};
  } else if (card_id == "custom_install_card") {
    // A choice that has not been made yet counts as "disable", as 0 does.
    elements = {{"browse_btn", {}, false},
                {"start_menu_option", Setup(config.create_start_menu_link.value_or(0) != 0), false},
                {"desktop_link_option", Setup(config.create_desktop_link.value_or(0) != 0), false},
                {"auto_start_option", Setup(config.auto_start_market.value_or(0) != 0), false}};
  } else if (card_id == "installing_card") {
    elements = {{"feedback_icon", {}, false}, {"feedback_label", {}, false}};
  } else if (card_id == "install_complete_card") {
    elements = {{"complete_btn", {}, true}};
  }
  // The list is local to this call, so its parameters can be moved out.
  for (Element& e : elements)
    ReportExposure(begin, card_id, e.id, std::move(e.params),
                   e.legacy ? std::optional<bool>(legacy) : std::nullopt);
}

void ReportDialogElements(bool begin, std::string_view dialog_card_id,
                          std::string_view source_card_id) {
  static constexpr std::array<const char*, 3> kTipBox = {"close_btn", "joinxw_btn", "forum_btn"};
  static constexpr std::array<const char*, 3> kMessageBox = {"close_btn", "confirm_btn",
                                                             "cancel_btn"};
  // Only the feedback tip has its own buttons; any other card id is treated as a message box. The
  // two arrays need the same length to share one type here.
  const auto& elements = dialog_card_id == "install_feedback_tip_card" ? kTipBox : kMessageBox;
  for (const char* element : elements) {
    // Built anew for each element because the map is moved into the call.
    EventParams params{{"source_card_id", std::string(source_card_id)},
                       {"error_code", ErrorCode()}};
    ReportExposure(begin, dialog_card_id, element, std::move(params));
  }
}

void ReportDialogClick(std::string_view dialog_card_id, std::string_view element_id,
                       std::string_view source_card_id, EventParams params) {
  params["source_card_id"] = source_card_id;
  params["error_code"] = ErrorCode();
  // Confirming the quit dialog is the one dialog click that also reports how long the installation
  // ran.
  if (dialog_card_id == "quit_install_card" && element_id == "confirm_btn")
    params["duration_time"] = DurationMs();
  ReportClick(dialog_card_id, element_id, std::move(params));
}

// The card is fixed to the installing card, whichever one is showing, and there is no element id.
// Entries set here replace the caller's, so extra parameters need names of their own.
void ReportInstallError(EventParams params) {
  const param::GlobalConfig& config = param::GlobalConfig::Instance();
  params["page_id"] = PageId();
  params["card_id"] = "installing_card";
  params["current_component"] = config.current_component;
  params["error_code"] = std::to_string(config.error_code);
  params["detail_code_0"] = std::to_string(config.detail_code_0);
  params["detail_code_1"] = std::to_string(config.detail_code_1);
  params["detail_code_2"] = std::to_string(config.detail_code_2);
  params["detail_code_3"] = std::to_string(config.detail_code_3);
  params["error_message"] = config.error_message;
  params["error_message_1"] = config.error_message_1;
  params["error_message_2"] = config.error_message_2;
  params["duration_time"] = DurationMs();
  AddInstallerParams(params);
  ReportEvent("qx_error", params);
}

}  // namespace report

// The installer's events of its windows and boxes: card and element exposures, clicks, and the
// dialog variants, each with the page id and the installer's parameters, handed to the analytics
// client through report::ReportEvent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "report/report_event.h"

namespace report {

// "popup_sdk_install" when the app-install window runs (install-ui 1), else "popup_install".
std::string PageId();
// Sets the eight installer parameters (app, channel, build, version, source, new install,
// experiment).
void AddInstallerParams(EventParams& params);

// {"setup": "enable" | "disable"}: the choice a click or an element stands for.
EventParams Setup(bool enabled);

// "qx_imp" (begin) or "qx_imp_end"; ending "installing_card" adds "error_code" and "duration_time".
void ReportExposure(bool begin, std::string_view card_id, std::string_view element_id,
                    EventParams params = {}, std::optional<bool> legacy = std::nullopt);
// "qx_clck".
void ReportClick(std::string_view card_id, std::string_view element_id, EventParams params = {},
                 std::optional<bool> legacy = std::nullopt);
// One exposure per element of a window's card (the elements of the page's card table).
void ReportCardElements(bool begin, std::string_view card_id, bool legacy);
// One exposure per element of a dialog card, with "source_card_id" and "error_code".
void ReportDialogElements(bool begin, std::string_view dialog_card_id,
                          std::string_view source_card_id);
// A click in a dialog; "quit_install_card"'s "confirm_btn" also carries "duration_time".
void ReportDialogClick(std::string_view dialog_card_id, std::string_view element_id,
                       std::string_view source_card_id, EventParams params = {});

// "qx_error" with the configuration's error state and `extra`.
void ReportInstallError(EventParams extra = {});

}  // namespace report

// The reports' machine facts, from environment detection.
#include "report/installer_env_facts.h"

#include "env/graphics_info.h"
#include "env/machine_facts.h"
#include "env/norvi.h"
#include "env/security_software.h"
#include "env/system_facts.h"
#include "env/vdi_disc_type.h"
#include "platform/host_facts.h"

namespace report::env_facts {

// The plain text facts are returned as copies, so callers may keep or change them freely.
std::string ArchitectureName() { return env::ProcessMachineFacts().architecture; }
std::string LocaleName() { return env::ProcessMachineFacts().locale; }
std::string SystemVersionText() { return env::ProcessMachineFacts().system_version; }
std::string PhysicalMemoryGiB() {
  return std::to_string(env::ProcessMachineFacts().physical_memory);
}
std::string CpuVendorName() { return env::ProcessMachineFacts().cpu_vendor; }
std::string CpuModel() { return env::ProcessMachineFacts().cpu_model; }
// The three power texts each call PowerFacts separately; nothing here ties them to a single
// reading.
std::string LaptopFlag() { return std::to_string(env::PowerFacts().laptop); }
std::string AcStatus() { return std::to_string(env::PowerFacts().ac_line_status); }
std::string PowerStrategy() { return std::to_string(env::PowerFacts().power_strategy); }
std::string OpenglDemoResult() { return std::to_string(env::OpenglDemoResult()); }
std::string DpiText() { return env::DpiText(); }
std::string ScreenInchText() { return env::ScreenInchText(); }
// Without screen metrics the text is empty, not "0x0". A screen of 1920 by 1080 pixels gives
// "1920x1080".
std::string ResolutionText() {
  auto screen = platform::ScreenDeviceMetrics();
  if (!screen) return "";
  return std::to_string(screen->width_px) + "x" + std::to_string(screen->height_px);
}
std::string VdiDiscType() { return std::to_string(env::StoredVdiImageDiscType()); }
std::string SecuritySoftwareType() { return std::to_string(env::StoredSecuritySoftwareType()); }
// Reads only. While this is empty, the "n36" getter in the analytics setup keeps asking again.
std::string StoredN36() { return env::ReadN36(); }

// Copies the shared detector's fields into a struct of the caller's own. Nothing is kept between
// calls, so a caller that wants several fields does better to hold on to one result.
GraphicsFacts Graphics() {
  const env::GraphicInfoDetector& g = env::GraphicInfoDetector::Instance();
  GraphicsFacts facts;
  // The reported type is the renderer's text, for the first card here and for the second one
  // below.
  facts.type = g.OpenglRenderer();
  facts.vendor = g.Vendor();
  facts.opengl_version = g.OpenglVersion();
  facts.driver_version = g.DriverVersion();
  facts.driver_publish_date = g.DriverPublishDate();
  // The count is the one number among these fields; it is turned into text so that a single getter
  // form can serve them all.
  facts.card_count = std::to_string(g.GraphicCardCount());
  facts.second_type = g.SecondRenderer();
  facts.second_vendor = g.SecondVendor();
  facts.second_driver_version = g.SecondDriverVersion();
  facts.second_driver_publish_date = g.SecondDriverPublishDate();
  return facts;
}

}  // namespace report::env_facts

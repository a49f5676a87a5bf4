// The machine facts that the installer's reports carry, as the texts the reports send; each comes
// from environment detection (src/env).
#pragma once

#include <string>

namespace report::env_facts {

std::string ArchitectureName();   // "x86", "x64", "ARM64", ...
std::string LocaleName();         // "zh-CN"
std::string SystemVersionText();  // "Microsoft Windows 10 ... 64位"
std::string PhysicalMemoryGiB();  // installed memory in GiB, decimal
std::string CpuVendorName();      // "Intel", "AMD", "Other", "Unknown"
std::string CpuModel();           // the processor's brand text
std::string LaptopFlag();         // decimal, from the power status
std::string AcStatus();           // decimal, from the power status
std::string PowerStrategy();      // decimal, from the power status
std::string OpenglDemoResult();   // decimal
std::string DpiText();
std::string ScreenInchText();
std::string ResolutionText();        // "<width>x<height>" of the primary screen
std::string VdiDiscType();           // decimal
std::string SecuritySoftwareType();  // decimal
std::string StoredN36();             // "N36" as stored, empty until the start-up task stored it

struct GraphicsFacts {
  std::string type, vendor, opengl_version, driver_version, driver_publish_date, card_count;
  std::string second_type, second_vendor, second_driver_version, second_driver_publish_date;
};
GraphicsFacts Graphics();

}  // namespace report::env_facts

// "dxdiag" of the emulated machine: "dxdiag /t FILE" writes the text report's sections with the
// machine's display adapters (platform::DisplayAdapters) in dxdiag's "name: value" layout, names
// right-aligned to one column. Other arguments are ignored, as dxdiag's own options are here.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host_facts.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace {

std::string Field(const std::string& name, const std::string& value) {
  std::string line(name.size() < 20 ? 20 - name.size() : 0, ' ');
  return line + name + ": " + value + "\r\n";
}

std::string Section(const std::string& title) {
  std::string rule(title.size(), '-');
  return rule + "\r\n" + title + "\r\n" + rule + "\r\n";
}

// "6-24-2020" (the driver key's form) as dxdiag shows it, "6/24/2020 12:00:00 AM".
std::string ShownDate(std::string date) {
  for (char& c : date) {
    if (c == '-') c = '/';
  }
  return date.empty() ? "Unknown" : date + " 12:00:00 AM";
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  for (int i = 1; i + 1 < argc; ++i) {
    if (platform::EqualsNoCase(argv[i], "/t")) target = argv[i + 1];
  }
  if (target.empty()) return 0;  // dxdiag without /t opens its window: nothing to write here

  platform::NtVersion v = platform::NtVersionNumbers();
  std::string report = Section("System Information");
  report +=
      Field("Operating System", "Windows " + std::to_string(v.major) + "." +
                                    std::to_string(v.minor) + " (" + std::to_string(v.build) + ")");
  report += Field("DirectX Version", "DirectX 12");
  report += "\r\n" + Section("Display Devices");
  for (const platform::DisplayAdapter& a : platform::DisplayAdapters()) {
    report += Field("Card name", a.name);
    report += Field("Manufacturer", a.manufacturer);
    report += Field("Chip type", a.name);
    report += Field("Device Type", "Full Device (POST)");
    report += Field("Driver Version", a.driver_version);
    report += Field("Driver Date/Size", ShownDate(a.driver_date) + ", 1024 bytes");
    report += "\r\n";
  }
  report += Section("Sound Devices");
  report += Field("Description", "Speakers (High Definition Audio Device)");
  if (!platform::WriteWholeFile(target, report)) return 1;
  return 0;
}

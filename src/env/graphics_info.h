// Graphics facts: the OpenGL that the main adapter offers, the adapters with their drivers (from
// a dxdiag text report), the display adapter list, and the OpenGL demo program's result. Probing
// OpenGL and running dxdiag are slow, so the facts live in the registry (the environment key's
// "GraphicInfo\dxdiag.exe") and are refreshed at most every seven days.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/opengl_probe.h"

namespace env {

// "NVIDIA", "AMD" (also "ATI", "Radeon"), "Intel", "Qualcomm", "Microsoft" found in
// vendor + " " + renderer (case-sensitive, in this order); else "UNKNOWN".
std::string ClassifyVendor(std::string_view vendor, std::string_view renderer);
// 1 Intel ("VEN_8086"), 2 AMD ("VEN_1002"), 3 NVIDIA ("VEN_10DE"), 4 Qualcomm ("VEN_5143"), else 0.
int ClassifyHardwareId(std::string_view hardware_id);

// One "Card name:" entry of a dxdiag report's display devices.
struct DxdiagAdapter {
  std::string card_name, manufacturer, driver_version, driver_date;
  friend bool operator==(const DxdiagAdapter&, const DxdiagAdapter&) = default;
};
// The adapters between the lines holding "Display Devices" and "Sound Devices" (UTF-8 text).
std::vector<DxdiagAdapter> ParseDxdiagAdapters(std::string_view report);

// What the adapter scan concludes from the OpenGL strings and the adapters.
struct AdapterMatch {
  std::optional<DxdiagAdapter> main;    // the adapter the OpenGL vendor names
  std::optional<DxdiagAdapter> second;  // the other of the first two, with two or more adapters
};
AdapterMatch MatchAdapters(std::string_view gl_vendor, std::string_view gl_renderer,
                           const std::vector<DxdiagAdapter>& adapters);

// Runs "dxdiag /t" into the product's temporary folder and returns the report as UTF-8; empty when
// dxdiag fails or runs too long.
std::string RunDxdiagReport();

// The display adapters for the diagnosis summary, in enumeration order.
struct DisplayAdapterEntry {
  std::string description, hardware_id, driver_date, driver_version;
  int vendor = 0;  // ClassifyHardwareId
};
std::vector<DisplayAdapterEntry> DisplayAdapterList();

// The OpenGL demo program's stored exit code; -10240 while "opengl_checker.exe" of the product
// folder is still being run (once per process, on its own thread).
int64_t OpenglDemoResult();

class GraphicInfoDetector {
 public:
  // The seams of the slow steps; the defaults are the machine's.
  struct Hooks {
    std::function<int64_t()> now_ms;                     // milliseconds since 1970
    std::function<platform::OpenGlProbeResult()> probe;  // the OpenGL probe
    std::function<std::string()> dxdiag_report;          // the report's text, UTF-8; empty: none
    std::function<bool()> store_present;                 // the store product is installed
  };

  static GraphicInfoDetector& Instance();
  // Reads the stored values.
  explicit GraphicInfoDetector(Hooks hooks);
  ~GraphicInfoDetector();
  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;

  // The start step: probes OpenGL when the last probe is seven days old (then scans the adapters
  // on a thread), or scans once when the adapter count is missing; then marks ready.
  void Start();
  // False when not ready within `timeout`.
  bool WaitUntilReady(std::chrono::milliseconds timeout);
  // Waits for a running adapter scan (tests and the benchmark).
  void WaitForScan();

  int32_t OpenglMajorVersion() const;
  int32_t OpenglMinorVersion() const;
  std::string OpenglVendor() const;
  std::string OpenglRenderer() const;
  std::string OpenglVersion() const;
  std::string Vendor() const;  // ClassifyVendor of the OpenGL strings
  std::string DriverVersion() const;
  std::string DriverPublishDate() const;
  std::string SecondVendor() const;
  std::string SecondRenderer() const;
  std::string SecondDriverVersion() const;
  std::string SecondDriverPublishDate() const;
  int32_t GraphicCardCount() const;

 private:
  void ProbeAndStore();
  void StartScan();  // DelayGetSecondGraphicCardInfo: the adapter scan on a thread, once
  void ScanAdapters();

  Hooks hooks_;
  mutable std::mutex lock_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool second_loaded_ = false;
  bool scan_started_ = false;
  bool scanning_ = false;
  std::condition_variable scan_cv_;
  int32_t major_ = 0, minor_ = 0;
  std::string vendor_, renderer_, version_ = "0.0.0";
  std::string driver_version_, driver_date_;
  std::string second_vendor_, second_renderer_, second_driver_version_, second_driver_date_;
  int32_t card_count_ = 0;
};

}  // namespace env

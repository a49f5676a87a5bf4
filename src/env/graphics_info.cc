/*
 * Collects OpenGL and display adapter facts and keeps the slow ones in the registry.
 * GraphicInfoDetector loads the stored values when constructed; Start then probes OpenGL again or
 * keeps them, and may launch one background scan that parses a dxdiag report and matches it with
 * the OpenGL vendor. The probe, the scan and the getters share their fields under lock_. Getters
 * do not wait for Start, so a caller that needs this run's OpenGL values calls WaitUntilReady
 * first; driver and second-adapter values can change later, when the scan ends. DisplayAdapterList
 * and OpenglDemoResult work without the detector.
 */
#include "env/graphics_info.h"

#include <algorithm>
#include <atomic>

#include "platform/ansi_text.h"
#include "platform/captured_command.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/host_facts.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "tasks/background_tasks.h"

namespace env {
namespace {

using state::RegRoot;

constexpr int64_t kRefreshMs = 604800000;  // seven days
constexpr int64_t kDemoPending = -10240;
constexpr char kDisplayClass[] = "{4D36E968-E325-11CE-BFC1-08002BE10318}";
// dxdiag writes its report in tens of seconds on a real machine; a hung one must not keep the
// scan thread for ever.
constexpr std::chrono::seconds kDxdiagTimeout{120};
constexpr std::chrono::seconds kDemoTimeout{120};

std::string GraphicKey() {
  return platform::JoinPath(state::ProductPaths::Get().EnvKey(), "GraphicInfo", "dxdiag.exe");
}

// Upper-cases both sides, so it ignores case for ASCII letters, unlike the search in
// ClassifyVendor.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  return platform::AsciiUpper(text).find(platform::AsciiUpper(word)) != std::string::npos;
}

std::string Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

// The value after the first colon of a line.
std::string AfterColon(std::string_view line) {
  // Only the first colon splits, so a time in the value survives: "Driver Date/Size: 3/1/2023
  // 10:00:00, 99 bytes" gives "3/1/2023 10:00:00, 99 bytes".
  size_t colon = line.find(':');
  return colon == std::string_view::npos ? "" : Trim(line.substr(colon + 1));
}

std::string RegText(const std::string& key, const char* name) {
  return state::ReadRegString(RegRoot::kLocalMachine, key, name, "");
}

int32_t RegNumber(const std::string& key, const char* name, int32_t fallback) {
  // Keeps the low 32 bits of the stored 64, so a negative number that was stored sign-extended
  // comes back unchanged.
  auto v = state::ReadRegQword(RegRoot::kLocalMachine, key, name);
  return v ? static_cast<int32_t>(*v) : fallback;
}

// The system clock rather than a steady one, because Start compares this time with one stored by
// an earlier process.
int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs "dxdiag /t <working folder>\dxdiag.log" and reads the report in the machine's code page.
}  // namespace

std::string RunDxdiagReport() {
  std::string log =
      platform::JoinPath(state::ProductPaths::Get().TempFolder(state::kTempRoot), "dxdiag.log");
  // An old report is removed first, so that a run that writes nothing cannot pass it off as its
  // own.
  platform::DeleteFile(log);
  auto run =
      platform::RunCapturedCommand("dxdiag /t " + platform::QuoteArgument(log), kDxdiagTimeout);
  // A run that did not start and one that hit the time limit both end as an empty report, which
  // parses to no adapters. The exit code is not looked at.
  if (!run || !run->finished) return "";
  std::optional<std::string> bytes = platform::ReadWholeFile(log);
  if (!bytes || bytes->empty()) return "";
  return platform::CodePageToUtf8(platform::Machine().ansi_code_page, *bytes).value_or("");
}

namespace {

// Only the presence of the component's registry key counts, not its content. Start launches no
// scan without it.
bool StorePresent() {
  return platform::RegKeyExists(RegRoot::kLocalMachine,
                                state::ProductPaths::Get().ComponentKey(state::kComponentZenvora));
}

}  // namespace

// Both strings are searched as one text, so a name in either decides. The order matters: "NVIDIA
// CORPORATION" also contains "ATI", so NVIDIA has to be tested before AMD. Case matters too, as
// "Intel Corporation" holds only a lower-case "ati".
std::string ClassifyVendor(std::string_view vendor, std::string_view renderer) {
  std::string text = std::string(vendor) + " " + std::string(renderer);
  auto has = [&](const char* word) { return text.find(word) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  if (has("AMD") || has("ATI") || has("Radeon")) return "AMD";
  if (has("Intel")) return "Intel";
  if (has("Qualcomm")) return "Qualcomm";
  if (has("Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

// Finds the vendor part anywhere in the id: "PCI\VEN_10DE&DEV_2504" gives 3.
int ClassifyHardwareId(std::string_view id) {
  if (id.find("VEN_8086") != std::string_view::npos) return 1;
  if (id.find("VEN_1002") != std::string_view::npos) return 2;
  if (id.find("VEN_10DE") != std::string_view::npos) return 3;
  if (id.find("VEN_5143") != std::string_view::npos) return 4;
  return 0;
}

std::vector<DxdiagAdapter> ParseDxdiagAdapters(std::string_view report) {
  std::vector<DxdiagAdapter> adapters;
  bool in_section = false;
  size_t pos = 0;
  // A last line without a line break is still read: for "ab" the line is "ab", pos becomes 3, and
  // the loop ends. An empty report passes once with an empty line.
  while (pos <= report.size()) {
    size_t end = report.find('\n', pos);
    std::string_view line =
        report.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? report.size() + 1 : end + 1;
    if (!in_section) {
      in_section = line.find("Display Devices") != std::string_view::npos;
      continue;
    }
    // Stops here because sound devices have "Driver Version:" lines of their own, which would
    // overwrite the last adapter's.
    if (line.find("Sound Devices") != std::string_view::npos) break;
    // A card name opens a new record, and the lines after it fill that record until the next card
    // name.
    if (line.find("Card name:") != std::string_view::npos) {
      adapters.push_back({AfterColon(line), "", "", ""});
    } else if (adapters.empty()) {
      continue;  // facts before the first card belong to no adapter
    } else if (line.find("Manufacturer:") != std::string_view::npos) {
      adapters.back().manufacturer = AfterColon(line);
    } else if (line.find("Driver Version:") != std::string_view::npos) {
      adapters.back().driver_version = AfterColon(line);
    } else if (line.find("Driver Date/Size:") != std::string_view::npos) {
      std::string value = AfterColon(line);
      // Cuts off the size: "3/1/2023, 1024 bytes" becomes "3/1/2023". Without a comma, find gives
      // npos and the whole value is kept.
      adapters.back().driver_date = Trim(value.substr(0, value.find(',')));
    }
  }
  return adapters;
}

// The first keyword found in the OpenGL strings decides, and the first adapter that carries it
// becomes the main one. With an Intel card at 0, an NVIDIA card at 1 and the vendor "NVIDIA
// Corporation", main is adapter 1 and second is adapter 0.
AdapterMatch MatchAdapters(std::string_view gl_vendor, std::string_view gl_renderer,
                           const std::vector<DxdiagAdapter>& adapters) {
  AdapterMatch match;
  for (const char* keyword : {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"}) {
    if (!ContainsNoCase(gl_vendor, keyword) && !ContainsNoCase(gl_renderer, keyword)) continue;
    auto it = std::find_if(adapters.begin(), adapters.end(), [&](const DxdiagAdapter& a) {
      return ContainsNoCase(a.card_name, keyword) || ContainsNoCase(a.manufacturer, keyword);
    });
    // When no card carries the vendor that OpenGL names, the result stays empty; later keywords
    // are not tried.
    if (it == adapters.end()) break;
    match.main = *it;
    // Only the first two adapters can be second: a main adapter at index 2 gets adapter 0.
    if (adapters.size() >= 2) match.second = it == adapters.begin() ? adapters[1] : adapters[0];
    break;
  }
  return match;
}

std::vector<DisplayAdapterEntry> DisplayAdapterList() {
  std::vector<DisplayAdapterEntry> list;
  std::vector<platform::DisplayAdapter> adapters = platform::DisplayAdapters();
  for (size_t i = 0; i < adapters.size(); ++i) {
    const platform::DisplayAdapter& a = adapters[i];
    DisplayAdapterEntry e{a.name, a.hardware_id, a.driver_date, a.driver_version,
                          ClassifyHardwareId(a.hardware_id)};
    // The driver key of the device's class; the machine's own driver facts when it has none.
    char index[24];
    // The subkey is the adapter's position in four digits, 0001 for the second one. The buffer
    // also holds the 20 digits of the largest 64-bit index and the final zero.
    std::snprintf(index, sizeof index, "%04zu", i);
    std::string key =
        std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kDisplayClass + "\\" + index;
    std::string date = RegText(key, "DriverDate");
    std::string version = RegText(key, "DriverVersion");
    // Date and version are replaced separately, so an entry may take one from the registry and
    // keep the other from the machine.
    if (!date.empty()) e.driver_date = date;
    if (!version.empty()) e.driver_version = version;
    list.push_back(std::move(e));
  }
  return list;
}

int64_t OpenglDemoResult() {
  const std::string key = state::ProductPaths::Get().EnvKey();
  // The registry is read on each call, so a result stored by the background run shows up at the
  // next call.
  if (auto stored = state::ReadRegQword(RegRoot::kLocalMachine, key, "OpenglDemoResult")) {
    return static_cast<int64_t>(*stored);
  }
  // Later calls in this process do not launch the checker again, even when the first run gave no
  // result.
  static std::once_flag once;
  // The key is captured by value because the task can outlive this call.
  std::call_once(once, [key] {
    tool::RunTracked([key] {
      std::string checker =
          platform::JoinPath(state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora),
                             "opengl_checker.exe");
      auto run = platform::RunCapturedCommand(platform::QuoteArgument(checker), kDemoTimeout);
      // Only the checker's own answer is stored: a checker that is missing or did not finish is
      // asked again by a later run instead of being remembered as a result.
      if (!run || !run->finished) return;
      // The casts extend the sign: exit code 0xFFFFFFFF is stored as a 64-bit -1 and read back as
      // -1, not as 4294967295.
      state::WriteRegQword(
          RegRoot::kLocalMachine, key, "OpenglDemoResult",
          static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(run->exit_code))));
    });
  });
  return kDemoPending;
}

GraphicInfoDetector& GraphicInfoDetector::Instance() {
  // Never destroyed: statics of other folders may still ask it for facts during the exit.
  static GraphicInfoDetector* detector =
      new GraphicInfoDetector({SystemNowMs, platform::ProbeOpenGl, RunDxdiagReport, StorePresent});
  return *detector;
}

// No lock is needed yet, as no other thread knows the object. Missing values become 0, empty text
// or version "0.0.0".
GraphicInfoDetector::GraphicInfoDetector(Hooks hooks) : hooks_(std::move(hooks)) {
  const std::string key = GraphicKey();
  major_ = RegNumber(key, "OpenglMajorVersion", 0);
  minor_ = RegNumber(key, "OpenglMinorVersion", 0);
  vendor_ = RegText(key, "OpenglVendor");
  renderer_ = RegText(key, "OpenglRenderer");
  version_ = state::ReadRegString(RegRoot::kLocalMachine, key, "OpenglVersion", "0.0.0");
  driver_version_ = RegText(key, "OpenglDriverVersion");
  driver_date_ = RegText(key, "OpenglDriverPublishDate");
  second_vendor_ = RegText(key, "SecondGCVendor");
  second_renderer_ = RegText(key, "SecondGCRenderer");
  second_driver_version_ = RegText(key, "SecondGCDriverVersion");
  second_driver_date_ = RegText(key, "SecondGCDriverPublishDate");
  card_count_ = RegNumber(key, "GraphicCardCount", 0);
  // Tells whether a second adapter was stored before this run. It is not changed afterwards, so
  // Start reads it without the lock.
  second_loaded_ = !second_renderer_.empty();
}

// The scan thread uses this object's members, so they must outlive it.
GraphicInfoDetector::~GraphicInfoDetector() { WaitForScan(); }

void GraphicInfoDetector::Start() {
  const std::string settings = state::ProductPaths::Get().CommonSettingsKey();
  int64_t last = static_cast<int64_t>(
      state::ReadRegQword(RegRoot::kCurrentUser, settings, "FetchOpenglInfo").value_or(0));
  int64_t now = hooks_.now_ms();
  // A missing time reads as 0 and makes the probe due. Exactly seven days is not yet enough; one
  // millisecond more is.
  if (last + kRefreshMs < now) {
    ProbeAndStore();
    // Written whatever the probe found, so a machine without a usable OpenGL is not probed at each
    // start.
    state::WriteRegQword(RegRoot::kCurrentUser, settings, "FetchOpenglInfo",
                         static_cast<uint64_t>(now));
    if (hooks_.store_present()) StartScan();
  } else {
    bool renderer_known;
    {
      // The lock is held for this read only, because StartScan takes the same non-recursive mutex.
      std::lock_guard<std::mutex> guard(lock_);
      renderer_known = !renderer_.empty();
    }
    // Asks the registry because card_count_ is 0 both for a missing count and for a stored 0.
    // ScanAdapters writes the count only together with a second adapter.
    bool count_stored =
        state::ReadRegQword(RegRoot::kLocalMachine, GraphicKey(), "GraphicCardCount").has_value();
    if (renderer_known && !second_loaded_ && hooks_.store_present() && !count_stored) StartScan();
  }
  // Ready means that the OpenGL step is over, even if the probe gave nothing; the scan may still
  // be running.
  std::lock_guard<std::mutex> guard(lock_);
  ready_ = true;
  ready_cv_.notify_all();
}

// The condition is checked before waiting, so a call made after Start returns true at once.
bool GraphicInfoDetector::WaitUntilReady(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return ready_cv_.wait_for(guard, timeout, [this] { return ready_; });
}

// Returns at once when no scan was launched.
void GraphicInfoDetector::WaitForScan() {
  std::unique_lock<std::mutex> guard(lock_);
  scan_cv_.wait(guard, [this] { return !scanning_; });
}

void GraphicInfoDetector::ProbeAndStore() {
  // The slow probe runs before the lock is taken, so getters are not held up by it.
  platform::OpenGlProbeResult r = hooks_.probe();
  const std::string key = GraphicKey();
  std::lock_guard<std::mutex> guard(lock_);
  if (r.core_version) {
    major_ = r.core_version->first;
    minor_ = r.core_version->second;
  }
  if (r.vendor) vendor_ = *r.vendor;
  if (r.renderer) renderer_ = *r.renderer;
  if (r.version) version_ = *r.version;
  // What a failed step left unchanged is written back as it was.
  state::WriteRegQword(RegRoot::kLocalMachine, key, "OpenglMajorVersion", major_);
  state::WriteRegQword(RegRoot::kLocalMachine, key, "OpenglMinorVersion", minor_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "OpenglVendor", vendor_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "OpenglRenderer", renderer_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "OpenglVersion", version_);
}

void GraphicInfoDetector::StartScan() {
  std::lock_guard<std::mutex> guard(lock_);
  // The flag is not reset, so one detector scans at most once, however often Start runs.
  if (scan_started_) return;
  scan_started_ = true;
  // Tracked: the scan writes the registry, which the process's end destroys.
  scanning_ = tool::RunTracked([this] {
    ScanAdapters();
    // Notifying under the lock keeps a waiting destructor from destroying scan_cv_ during the
    // call.
    std::lock_guard<std::mutex> done(lock_);
    scanning_ = false;
    scan_cv_.notify_all();
  });
}

void GraphicInfoDetector::ScanAdapters() {
  // Runs without the lock, since dxdiag can take up to its time limit and the getters must keep
  // answering.
  std::vector<DxdiagAdapter> adapters = ParseDxdiagAdapters(hooks_.dxdiag_report());
  std::string gl_vendor, gl_renderer;
  {
    // Copies the strings, so that matching works on one consistent pair without holding the lock.
    std::lock_guard<std::mutex> guard(lock_);
    gl_vendor = vendor_;
    gl_renderer = renderer_;
  }
  AdapterMatch match = MatchAdapters(gl_vendor, gl_renderer, adapters);
  // An empty report or an unknown vendor leaves the stored driver facts as they were.
  if (!match.main) return;
  const std::string key = GraphicKey();
  std::lock_guard<std::mutex> guard(lock_);
  driver_version_ = match.main->driver_version;
  driver_date_ = match.main->driver_date;
  state::WriteRegString(RegRoot::kLocalMachine, key, "OpenglDriverVersion", driver_version_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "OpenglDriverPublishDate", driver_date_);
  // With a single adapter, the earlier second-adapter values and the count stay untouched.
  if (!match.second) return;
  second_vendor_ = match.second->manufacturer;
  second_renderer_ = match.second->card_name;
  second_driver_version_ = match.second->driver_version;
  second_driver_date_ = match.second->driver_date;
  // Means two or more: three adapters in the report also give 2.
  card_count_ = 2;
  state::WriteRegString(RegRoot::kLocalMachine, key, "SecondGCVendor", second_vendor_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "SecondGCRenderer", second_renderer_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "SecondGCDriverVersion",
                        second_driver_version_);
  state::WriteRegString(RegRoot::kLocalMachine, key, "SecondGCDriverPublishDate",
                        second_driver_date_);
  state::WriteRegQword(RegRoot::kLocalMachine, key, "GraphicCardCount", 2);
}

// Each getter returns a copy made under the lock, so a scan cannot change it in the caller's
// hands. Two getters called in turn can still see values from before and after a scan. The field
// may be an expression: Vendor gives an empty text, not "UNKNOWN", while both OpenGL strings are
// empty.
#define ZENVORA_GETTER(type, name, field)     \
  type GraphicInfoDetector::name() const {    \
    std::lock_guard<std::mutex> guard(lock_); \
    return field;                             \
  }
ZENVORA_GETTER(int32_t, OpenglMajorVersion, major_)
ZENVORA_GETTER(int32_t, OpenglMinorVersion, minor_)
ZENVORA_GETTER(std::string, OpenglVendor, vendor_)
ZENVORA_GETTER(std::string, OpenglRenderer, renderer_)
ZENVORA_GETTER(std::string, OpenglVersion, version_)
ZENVORA_GETTER(std::string, Vendor,
               vendor_.empty() && renderer_.empty() ? "" : ClassifyVendor(vendor_, renderer_))
ZENVORA_GETTER(std::string, DriverVersion, driver_version_)
ZENVORA_GETTER(std::string, DriverPublishDate, driver_date_)
ZENVORA_GETTER(std::string, SecondVendor, second_vendor_)
ZENVORA_GETTER(std::string, SecondRenderer, second_renderer_)
ZENVORA_GETTER(std::string, SecondDriverVersion, second_driver_version_)
ZENVORA_GETTER(std::string, SecondDriverPublishDate, second_driver_date_)
ZENVORA_GETTER(int32_t, GraphicCardCount, card_count_)
#undef ZENVORA_GETTER

}  // namespace env

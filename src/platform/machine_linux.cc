/*
 * Builds the machine from machine.json under a root folder and translates paths between its
 * Windows drives and the host. Loading lays the stored settings over the defaults, then adds C:
 * and Z: where they are missing. Path translation walks that drive table: towards the host by
 * drive letter and one component at a time, towards Windows by the longest drive folder that
 * contains the path. Both directions get the table through Machine(), which runs the loader while
 * holding its mutex, so code reached from LoadMachine must not call Machine() or the path
 * functions.
 */
#include "platform/machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/host_facts.h"
#include "platform/machine_load.h"
#include "platform/text.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform {
namespace {

DriveType ParseDriveType(const std::string& name) {
  if (name == "removable") return DriveType::kRemovable;
  if (name == "remote") return DriveType::kRemote;
  if (name == "cdrom") return DriveType::kCdRom;
  return DriveType::kFixed;
}

// Serves three times: as the base that stored settings are laid over, as the text of a new
// machine.json, and as the source of a fallback C: drive, which LoadMachine takes from the first
// entry of "drives".
json DefaultMachineJson() {
  return json{{"user_name", "User"},
              {"windows_version", {{"major", 10}, {"minor", 0}, {"build", 19045}}},
              {"ansi_code_page", 936},
              {"locale", "zh-CN"},
              {"drives", json::array({{{"letter", "C"},
                                       {"host", "drive_c"},
                                       {"file_system", "NTFS"},
                                       {"bus", "SATA"},
                                       {"drive_type", "fixed"},
                                       {"disk_number", 0},
                                       {"solid_state", true},
                                       {"read_only", false}}})},
              {"facts", json::object()}};
}

// A field of the wrong type makes value() throw; LoadMachine catches that around its loop over the
// stored drives.
DriveInfo ParseDrive(const json& j, const fs::path& root) {
  DriveInfo d;
  std::string letter = j.value("letter", "C");
  d.letter = letter.empty() ? 'C' : AsciiUpper(letter.substr(0, 1))[0];
  // Without "host", letter D gives "drive_d"; a relative folder lies under the machine root, an
  // absolute one is used as it is.
  fs::path host = j.value("host", std::string("drive_") + static_cast<char>(d.letter - 'A' + 'a'));
  d.host_folder = (host.is_absolute() ? host : root / host).lexically_normal().string();
  // ToWindowsPath expects a '/' right after this prefix, so a trailing one must go; "/" alone
  // stays.
  if (d.host_folder.size() > 1 && d.host_folder.back() == '/') d.host_folder.pop_back();
  d.file_system = j.value("file_system", "NTFS");
  d.bus = j.value("bus", "SATA");
  d.type = ParseDriveType(j.value("drive_type", "fixed"));
  d.disk_number = j.value("disk_number", 0);
  // "host": the solid-state flag of the host disk that holds the drive's folder.
  if (j.contains("solid_state") && j["solid_state"] == "host") {
    d.solid_state = HostFolderOnSolidState(d.host_folder).value_or(true);
  } else {
    d.solid_state = j.value("solid_state", true);
  }
  d.read_only = j.value("read_only", false);
  // A negative, fractional or text value is passed over, which leaves free_bytes unset.
  if (j.contains("free_bytes") && j["free_bytes"].is_number_unsigned()) {
    d.free_bytes = j["free_bytes"].get<uint64_t>();
  }
  return d;
}

}  // namespace

std::shared_ptr<const MachineInfo> internal::LoadMachine(const std::string& host_root) {
  std::error_code ec;
  fs::path root = fs::absolute(host_root, ec).lexically_normal();
  // "/m/" and "/m" must end up as the same text, because the machine id is a hash of it.
  if (root.string().size() > 1 && root.string().back() == '/') root = root.parent_path();
  fs::create_directories(root, ec);
  fs::path file = root / "machine.json";

  json j = DefaultMachineJson();
  if (fs::exists(file, ec)) {
    try {
      std::ifstream in(file);
      json stored = json::parse(in);
      // The merge replaces whole top-level keys: a stored "drives" array drops the default C:
      // entry, and a "windows_version" holding only "build" loses the other two numbers, which the
      // value() defaults below supply again.
      if (stored.is_object()) j.update(stored);
    } catch (const json::exception& e) {
      std::cerr << "machine.json unreadable, defaults used: " << e.what() << "\n";
    }
  } else {
    // Defaults are written only when no file exists; one that fails to parse is left untouched.
    std::ofstream out(file);
    out << j.dump(2) << "\n";
  }

  auto m = std::make_shared<MachineInfo>();
  m->root = root.string();
  m->id = internal::HashHex(m->root);
  // The first bad field ends the reading: what was read before it stays, including earlier drives,
  // and later fields keep the defaults of MachineInfo.
  try {
    m->user_name = j.value("user_name", "User");
    const json& v = j["windows_version"];
    m->version_major = v.value("major", 10u);
    m->version_minor = v.value("minor", 0u);
    m->version_build = v.value("build", 19045u);
    m->ansi_code_page = j.value("ansi_code_page", 936u);
    m->locale = j.value("locale", "zh-CN");
    if (j["facts"].is_object()) m->facts = j["facts"];
    for (const json& d : j["drives"]) m->drives.push_back(ParseDrive(d, root));
  } catch (const json::exception& e) {
    std::cerr << "machine.json has a field of the wrong type: " << e.what() << "\n";
  }
  if (!m->FindDrive('C')) m->drives.push_back(ParseDrive(DefaultMachineJson()["drives"][0], root));
  // Z: covers the whole host file system, so ToWindowsPath has an answer for a path outside the
  // other drives. A Z: from machine.json takes precedence.
  if (!m->FindDrive('Z')) {
    DriveInfo z;
    z.letter = 'Z';
    z.host_folder = "/";
    z.file_system = "UNIXFS";
    z.bus = "Unknown";
    z.type = DriveType::kRemote;
    z.disk_number = -1;
    z.solid_state = false;
    m->drives.push_back(z);
  }
  std::sort(m->drives.begin(), m->drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
  for (const DriveInfo& d : m->drives) fs::create_directories(d.host_folder, ec);
  return m;
}

namespace {

// Finds `name` in `folder` without regard to case, as Windows compares names; an exact match wins.
std::optional<std::string> MatchNoCase(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as an existing name.
  // Testing the exact spelling first also spares the folder scan in the common case.
  if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found) return name;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (NamesEqual(entry, name)) return entry;
  }
  return std::nullopt;
}

}  // namespace

std::string DefaultMachineRoot() {
  if (const char* env = std::getenv("ZENVORA_MACHINE_ROOT"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/zenvora-machine";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/zenvora-machine";
}

// With only "users" present on C:, "C:\Users\New\a.txt" becomes "<drive folder>/users/New/a.txt":
// the existing part takes the spelling on disk, the rest keeps the caller's.
std::optional<std::string> ToHostPath(std::string_view windows_path) {
  std::string full = FullPath(windows_path, CurrentDirectory());
  auto letter = DriveLetter(full);
  if (!letter || !IsAbsolutePath(full)) return std::nullopt;  // UNC shares and devices too
  const DriveInfo* drive = Machine().FindDrive(*letter);
  if (!drive) return std::nullopt;
  fs::path host = drive->host_folder;
  bool resolving = true;
  for (const std::string& part : PathComponents(full)) {
    // FullPath resolved "." and ".."; one left (an inner "..." loses one dot) is a name
    // Windows refuses, and on the host it would leave the drive.
    if (part == "." || part == "..") return std::nullopt;
    if (resolving) {
      auto match = MatchNoCase(host, part);
      if (match) {
        host /= *match;
        continue;
      }
      // Below a missing component nothing can exist, so the remaining parts are appended without
      // looking them up.
      resolving = false;
    }
    host /= part;
  }
  return host.string();
}

std::string ToWindowsPath(std::string_view host_path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(host_path), ec).lexically_normal();
  std::string text = p.string();
  const DriveInfo* best = nullptr;
  for (const DriveInfo& d : Machine().drives) {
    // Z: is the fallback when no other drive matches, so it does not compete here.
    if (d.letter == 'Z') continue;
    const std::string& base = d.host_folder;
    // The '/' check keeps "/m/drive_c2" from counting as inside "/m/drive_c".
    bool inside =
        text == base || (text.size() > base.size() && text.compare(0, base.size(), base) == 0 &&
                         text[base.size()] == '/');
    // Drive folders may be nested; the longest one is the closest to the path.
    if (inside && (!best || base.size() > best->host_folder.size())) best = &d;
  }
  // For drive folder "/m/drive_c", "/m/drive_c/Users" leaves "/Users" and gives "C:\Users"; the
  // folder itself leaves nothing, and the backslash added below makes it "C:\".
  std::string rest = best ? text.substr(best->host_folder.size()) : text;
  std::string out = std::string(1, best ? best->letter : 'Z') + ":";
  if (rest.empty() || rest[0] != '/') out += '\\';
  for (char c : rest) out += (c == '/') ? '\\' : c;
  // Three characters are a bare drive root such as "C:\", which must keep its backslash.
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

std::string CurrentDirectory() {
  std::error_code ec;
  return ToWindowsPath(fs::current_path(ec).string());
}

}  // namespace platform

namespace platform {

// shm_unlink removes only the name: a process that still has an object mapped keeps its memory,
// while a later open by that name no longer finds it.
void RemoveMachineSharedObjects() {
  // Every object name carries "-<machine id>-" right after its kind and layout version.
  const std::string needle = "-" + Machine().id + "-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("zenvora-", 0) == 0 && name.find(needle) != std::string::npos)
      ::shm_unlink(("/" + name).c_str());
  }
}

}  // namespace platform

#include "product_maker.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "packer.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ComponentSpec {
  int type;
  const char* name;
  const char* version;
};

// The name becomes both the folder under product/ and the archive's file name, and the type seeds
// the payload data, so both must stay unique. Type 1 also selects the extra files in
// BuildComponentFolder.
constexpr ComponentSpec kComponents[] = {
    {1, "zenvora", "5.2.0.1001"},
    {2, "zivi", "2.1.0.300"},
    {3, "image", "3.0.0.12"},
    {4, "minapp", "1.4.0.7"},
};

// Data that does not compress, the same for the same seed, so archives have realistic sizes.
bool WriteRandomFile(const fs::path& path, uint64_t size, uint64_t seed) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The standard fixes this generator's output sequence, so a seed gives the same words with any
  // standard library.
  std::mt19937_64 generator(seed);
  std::vector<uint64_t> block(8192);
  // Each round writes at most 8192 words of 8 bytes, 65536 bytes: a 3 MiB payload takes 48 rounds,
  // and a 4096-byte file takes one round cut short by `take`. A failed stream ends the loop early.
  for (uint64_t written = 0; written < size && out;) {
    for (uint64_t& word : block) word = generator();
    uint64_t take = std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    written += take;
  }
  // Flushing here brings a late write error into the result; the destructor would drop it.
  return static_cast<bool>(out.flush());
}

bool CopyProgram(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  // Not copy_file's overwrite_existing: libstdc++ 12 refuses every existing target on Windows.
  fs::remove(to, ec);
  fs::copy_file(from, to, ec);
  return !ec;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// A fixture program of `dir`: a Linux build's has no suffix, a Windows build's ends in ".exe".
fs::path FixtureProgram(const std::string& dir, const std::string& name) {
  std::error_code ec;
  fs::path windows = fs::path(dir) / (name + ".exe");
  // The ".exe" file wins when both exist. When neither does, the name without suffix comes back
  // and the caller's copy fails.
  return fs::exists(windows, ec) ? windows : fs::path(dir) / name;
}

// The folder that becomes the component's archive.
bool BuildComponentFolder(const ProductOptions& options, const ComponentSpec& entry,
                          const fs::path& folder, std::string* error) {
  std::error_code ec;
  // PackFolder takes in everything below the folder, so leftovers of an earlier run would end up
  // in the new archive.
  fs::remove_all(folder, ec);
  fs::create_directories(folder / "payload", ec);
  fs::path setup = FixtureProgram(options.fixtures_dir, "zenvora-fixture-setup");
  fs::path program = FixtureProgram(options.fixtures_dir, "zenvora-fixture-program");
  json component = {{"type", entry.type}, {"name", entry.name}, {"version", entry.version}};
  // The chain stops at the first failure, and `ok` carries it past the later steps to the one
  // error message at the end.
  bool ok = CopyProgram(setup, folder / "Setup.exe") &&
            WriteText(folder / "component.json", component.dump(2) + "\n") &&
            WriteRandomFile(folder / "payload" / "data.bin", options.payload_bytes,
                            static_cast<uint64_t>(entry.type));
  if (ok && entry.type == 1) {
    // The store's package carries the launcher and uninstaller beside Setup.exe and the icon
    // the installer checks for; the store and the main program go into the versioned folder.
    ok = CopyProgram(program, folder / "ZenvoraLauncher.exe") &&
         CopyProgram(program, folder / "Uninstall.exe") &&
         CopyProgram(program, folder / "payload" / "ZenvoraStore.exe") &&
         CopyProgram(program, folder / "payload" / "Zenvora.exe") &&
         WriteRandomFile(folder / "resources" / "icon" / "apk.ico", 4096, 99);
    // The product's device-identifier library and OpenGL demo program, where they were built.
    fs::path norvi = fs::path(options.fixtures_dir) / "norvi.dll";
    fs::path checker = FixtureProgram(options.fixtures_dir, "zenvora-fixture-opengl-checker");
    // An absent optional file is simply left out, but one that exists and cannot be copied fails
    // the component.
    if (ok && fs::exists(norvi, ec)) ok = CopyProgram(norvi, folder / "payload" / "norvi.dll");
    if (ok && fs::exists(checker, ec)) {
      ok = CopyProgram(checker, folder / "payload" / "opengl_checker.exe");
    }
  }
  if (!ok)
    *error = "cannot build " + folder.string() + " (fixtures in " + options.fixtures_dir + ")";
  return ok;
}

json ReadServices(const fs::path& path) {
  std::ifstream in(path);
  // With exceptions turned off, malformed text parses to a discarded value, which is not an
  // object. A missing, malformed or non-object file therefore gives an empty object.
  json services = in ? json::parse(in, nullptr, false) : json::object();
  return services.is_object() ? services : json::object();
}

}  // namespace

std::optional<json> MakeProduct(const ProductOptions& options, std::string* error) {
  fs::path state(options.state_dir);
  std::error_code ec;
  fs::create_directories(state / "files", ec);
  json components = json::array();
  for (const ComponentSpec& entry : kComponents) {
    fs::path folder = state / "product" / entry.name;
    if (!BuildComponentFolder(options, entry, folder, error)) return std::nullopt;
    std::string archive_name = std::string(entry.name) + ".7z";
    auto packed = PackFolder(folder.string(), (state / "files" / archive_name).string(),
                             options.compression, options.level, error);
    if (!packed) return std::nullopt;
    // The URL keeps its placeholder as literal text, for example "${HTTPS_BASE}/files/zivi.7z",
    // because the port is known only once a server runs; ServiceState::LoadConfig fills it in.
    components.push_back({{"size", packed->size},
                          {"type", entry.type},
                          {"name", entry.name},
                          {"url", "${HTTPS_BASE}/files/" + archive_name},
                          {"md5", packed->md5},
                          {"version", entry.version}});
  }
  json client_update = {{"version", options.set_version}, {"components", components}};
  json services = ReadServices(state / "services.json");
  services["client_update"] = client_update;
  // Unlike "client_update", which is replaced on each run, this default is written only when the
  // key is absent, so an edited value survives.
  if (!services.contains("feedback_group")) {
    services["feedback_group"] = {{"xw_number", 618820073},
                                  {"xw_group_link", "${HTTPS_BASE}/feedback/join"}};
  }
  if (!WriteText(state / "services.json", services.dump(2) + "\n")) {
    *error = "cannot write services.json";
    return std::nullopt;
  }
  return client_update;
}

}  // namespace services

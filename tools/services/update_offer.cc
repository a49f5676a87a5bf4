#include "update_offer.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "api_routes.h"
#include "file_routes.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A missing file, text that does not parse and a top-level value that is not an object all give an
// empty object, so callers can index by key without checking. Parsing runs with exceptions off.
json ReadServices(const fs::path& path) {
  std::ifstream in(path);
  json services = in ? json::parse(in, nullptr, false) : json::object();
  return services.is_object() ? services : json::object();
}

bool WriteBytes(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Flushing here brings a late write error into the result; a file that did not open gives false
  // too.
  return static_cast<bool>(out.flush());
}

bool UpdateServices(const std::string& state_dir, const std::function<void(json&)>& change,
                    std::string* error) {
  fs::path path = fs::path(state_dir) / "services.json";
  json services = ReadServices(path);
  change(services);
  if (!WriteBytes(path, services.dump(2) + "\n")) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

void PutBig32(std::string& out, uint32_t value) {
  // Most significant byte first: 0x3A7BD5FF appends 3A 7B D5 FF. This order suits both PNG
  // integers and RGBA pixels.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so these two are joined first. `type`
  // must hold four characters.
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
}

}  // namespace

std::string MakePngIcon(int size, uint32_t rgba) {
  // Each row is a filter byte and four bytes per pixel: size 64 gives 1 + 64 * 4 = 257 bytes a
  // row, 16448 in all.
  std::string rows;
  for (int y = 0; y < size; ++y) {
    rows.push_back('\0');  // filter: none
    for (int x = 0; x < size; ++x) PutBig32(rows, rgba);
  }
  // The buffer starts at zlib's worst case; compress then stores the real length in packed_size,
  // and the resize cuts off the rest.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  packed.resize(packed_size);

  std::string header;
  PutBig32(header, static_cast<uint32_t>(size));
  PutBig32(header, static_cast<uint32_t>(size));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header +=
      std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

bool OfferUpdate(const std::string& state_dir, const std::string& installer,
                 const std::string& name, std::string* error) {
  if (!IsSafeFileName(name)) {
    *error = "not a file name: " + name;
    return false;
  }
  fs::path target = fs::path(state_dir) / "files" / name;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // Not copy_file's overwrite_existing: libstdc++ 12 refuses every existing target on Windows.
  fs::remove(target, ec);
  fs::copy_file(installer, target, ec);
  if (ec) {
    *error = "cannot copy " + installer + ": " + ec.message();
    return false;
  }
  return UpdateServices(
      state_dir,
      [&](json& services) {
        services["downloader_policy"] = {{"need_update", 1},
                                         {"policy_id", 1},
                                         {"supply_id", 1},
                                         {"download_url", "${HTTPS_BASE}/files/" + name}};
      },
      error);
}

bool AddAppDetail(const std::string& state_dir, const std::string& package,
                  const std::string& app_name, const std::optional<std::string>& developer,
                  std::string* error) {
  std::string icon = package + ".png";
  if (!IsSafeFileName(icon)) {
    *error = "not a package name: " + package;
    return false;
  }
  fs::path files = fs::path(state_dir) / "files";
  std::error_code ec;
  fs::create_directories(files, ec);
  if (!WriteBytes(files / icon, MakePngIcon(64, 0x3A7BD5FF))) {
    *error = "cannot write " + (files / icon).string();
    return false;
  }
  return UpdateServices(
      state_dir,
      [&](json& services) {
        json record = {{"pkg_name", package},
                       {"app_name", app_name},
                       {"icon", "${HTTPS_BASE}/files/" + icon},
                       {"downloader_icon", "${HTTPS_BASE}/files/" + icon}};
        // Without a developer the key is left out, whereas an empty string is still stored.
        if (developer) record["developer"] = *developer;
        services["app_details"][package] = record;
      },
      error);
}

}  // namespace services

// zenvora-stamp: writes a copy of an installer with an install JSON block and its trailer at the
// end, or shows the block of a stamped file. Works on host files: it runs on the maker's build
// machine, not inside an emulated Windows machine.
//   zenvora-stamp INSTALLER JSON_FILE OUTPUT   stamp (an earlier block is replaced)
//   zenvora-stamp show FILE                    print the block; exit 1 when there is none
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "global_config/install_trailer.h"
#include "stamp.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: zenvora-stamp INSTALLER JSON_FILE OUTPUT\n"
               "       zenvora-stamp show FILE\n";
  return 2;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

int Show(const std::string& path) {
  auto file = ReadFile(path);
  if (!file) {
    std::cerr << "zenvora-stamp: cannot read " << path << "\n";
    return 1;
  }
  param::EmbeddedBlock block = param::ReadEmbeddedBlock(*file);
  if (block.status != param::BlockStatus::kOk) {
    std::cerr << "zenvora-stamp: " << path << " carries no install JSON block\n";
    return 1;
  }
  std::cout << block.text;
  if (block.text.empty() || block.text.back() != '\n') std::cout << '\n';
  return 0;
}

// Writes beside the output and renames, so a failed run never leaves half an installer, and the
// output may be the input itself. The copy keeps the input's permissions (the run bit).
bool WriteOutput(const std::string& output, const std::string& data, fs::perms perms) {
  std::string temp = output + ".stamping";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(temp, perms, fs::perm_options::replace, ec);
  if (!ec) fs::rename(temp, output, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

int StampFile(const std::string& installer, const std::string& json_file,
              const std::string& output) {
  auto image = ReadFile(installer);
  auto json = ReadFile(json_file);
  if (!image || !json) {
    std::cerr << "zenvora-stamp: cannot read " << (image ? json_file : installer) << "\n";
    return 1;
  }
  if (std::string problem = stamp::CheckBlock(*json); !problem.empty()) {
    std::cerr << "zenvora-stamp: " << json_file << ": " << problem << "\n";
    return 1;
  }
  std::error_code ec;
  fs::perms perms = fs::status(installer, ec).permissions();
  if (ec || !WriteOutput(output, stamp::Stamp(*image, *json), perms)) {
    std::cerr << "zenvora-stamp: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "show") return Show(argv[2]);
  if (argc == 4) return StampFile(argv[1], argv[2], argv[3]);
  return Usage();
}

// Offers of the maker's services that a test or the demo switches on in a state folder: a newer
// installer that the downloader policy names, and an app's details with an icon that the files
// route serves.
#pragma once

#include <optional>
#include <string>

namespace services {

// Copies `installer` (a host file) to files/<name> and sets services.json's "downloader_policy"
// to need_update 1 with that file's HTTPS URL (other keys are kept). False with `error`.
bool OfferUpdate(const std::string& state_dir, const std::string& installer,
                 const std::string& name, std::string* error);

// Writes a small generated PNG icon to files/<package>.png and the app's record into
// services.json's "app_details", its icons pointing at that file. False with `error`.
bool AddAppDetail(const std::string& state_dir, const std::string& package,
                  const std::string& app_name, const std::optional<std::string>& developer,
                  std::string* error);

// A valid PNG of `size` x `size` pixels in one colour (RGBA), made with zlib.
std::string MakePngIcon(int size, uint32_t rgba);

}  // namespace services

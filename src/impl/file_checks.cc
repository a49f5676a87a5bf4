/*
 * Looks at files on disk for the install job: one check polls until a list of paths exists and
 * stores an error if it does not, the other hashes a file in blocks through OpenSSL.
 */
#include "impl/file_checks.h"

#include <openssl/evp.h>

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "global_config/install_error.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace impl {
namespace {

bool AllExist(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!platform::PathExists(path)) return false;
  }
  return true;
}

std::string LastComponent(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool WaitForFileLanded(const std::vector<std::string>& paths, param::GlobalConfig& config) {
  const auto poll = tool::CurrentSettings().file_landed_poll;
  // Each of the five looks is followed by a sleep, so the look after the loop covers files that
  // landed during the last one. With a poll of 1 s, failure comes after about 5 s, while files
  // already present cost no wait.
  for (int round = 0; round < 5; ++round) {
    if (AllExist(paths)) return true;
    std::this_thread::sleep_for(poll);
  }
  if (AllExist(paths)) return true;
  for (const auto& path : paths) {
    if (platform::PathExists(path)) continue;
    config.error_code = param::kErrorFileMissing;
    config.error_message = LastComponent(path);
    ZLOG("file not found, {}", config.error_message);
    break;
  }
  return false;
}

// Every failure returns "null", which can never equal a 32-digit digest, so a caller comparing
// sums sees a mismatch.
std::string FileMd5(std::string_view path) {
  platform::File file = platform::File::Open(path, platform::File::Access::kRead,
                                             platform::File::Disposition::kOpenExisting);
  if (!file.IsOpen()) return "null";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return "null";
  // Reading in 64 KiB blocks keeps memory use the same for archives of any size; a read of zero
  // bytes marks the end.
  std::vector<unsigned char> block(65536);
  while (true) {
    auto read = file.Read(block.data(), block.size());
    if (!read) return "null";
    if (*read == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), *read);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "null";
  return platform::HexText(digest, length, platform::HexCase::kUpper);
}

}  // namespace impl

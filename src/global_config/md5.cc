/*
 * Computes an MD5 through OpenSSL's EVP interface and returns it as hexadecimal text, or an empty
 * string when the context cannot be created or one of the digest steps fails.
 */
#include "global_config/md5.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/text.h"

namespace param {

std::string Md5Hex(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    return "";  // compares unequal to any trailer text
  }
  return platform::HexText(digest, size, platform::HexCase::kUpper);
}

}  // namespace param

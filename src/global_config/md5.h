// MD5 as the install JSON trailer writes it: 32 upper-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace param {

std::string Md5Hex(std::string_view data);

}  // namespace param

// One picture of the main window's carousel: its URL, and where it was saved once downloaded.
#pragma once

#include <string>

namespace param {

struct CarouselItem {
  bool ready = false;
  std::string url;
  std::string local_path;
};

}  // namespace param

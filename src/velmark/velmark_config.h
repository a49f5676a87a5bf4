// The analytics client's configuration record and the priorities of its events.
#pragma once

#include <cstdint>
#include <string>

namespace Velmark {

// The queue uploads higher values first.
enum RequestPriority : int32_t {
  kPriorityNormal = 0,
  kPriorityHigh = 1,
  kPriorityHighest = 2,
};

}  // namespace Velmark

struct VelmarkConfig {
  std::string app_key;
  int32_t upload_mode = 1;  // 1: TCP; any other value: the HTTP uploader (which uploads nothing)
  std::string reserved_text1;
  std::string reserved_text2;
  std::string reserved_text3;
  bool debug = false;
  std::string db_path;  // folder of the event queue database, UTF-8
  bool use_storage = true;
  int32_t stop_wait_ms = 1000;
};

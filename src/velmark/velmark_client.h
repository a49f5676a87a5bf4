// The analytics client's facade: every member is static and exported by name from the executable.
// Report builds the event record (event parameters, common parameters, identity and sequence
// fields, getter values) and hands it to the transport. VELMARK_EXPORT comes from the build
// (src/velmark/CMakeLists.txt): default visibility on Linux, whose program exports the class's
// members through its dynamic list (src/boot/exports.list), dllexport on Windows, which puts
// exactly them into the executable's export table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "velmark/velmark_config.h"

class VELMARK_EXPORT VelmarkClient {
 public:
  using Params = std::map<std::string, std::string>;
  using Getters = std::map<std::string, std::function<std::string()>>;

  static void InitSDK(const VelmarkConfig& config);
  static void UninitSDK();
  static void Report(const std::string& event_code, const Params& params,
                     Velmark::RequestPriority priority);
  // The setters may run while reports are made on other threads; the references the getters
  // below return are for the thread that sets the maps.
  static void set_common_params(const Params& params);
  static const Params& common_params();
  static void set_common_param_getters(const Getters& getters);
  static const Getters& common_param_getters();
  static const VelmarkConfig& config();
  static const std::string& VelmarkDeviceId();

 protected:
  static Params PrepareParams(const std::string& event_code, const Params& params, int64_t time_ms);

  friend struct VelmarkClientTestAccess;
};

namespace velmark {
// True between InitSDK and UninitSDK: reports are taken.
bool ClientStarted();
// The ini files of the effective application key: the report counter and the sequence time.
std::string CounterIniPath();
std::string SequenceTimeIniPath();
}  // namespace velmark

// The installer's error codes: the run's error_code in the configuration and the process exit
// code. Other programs and the reports read these numbers, so the list only ever grows.
#pragma once

#include <cstdint>

namespace param {

enum InstallError : int32_t {
  kErrorNone = 0,
  kErrorNoListAnswer = 1,       // no answer from the component list service
  kErrorDownloadFailed = 2,     // a component download failed
  kErrorSetupFailed = 3,        // a component's setup program failed
  kErrorRegistryFailed = 4,     // writing the registry before or after installing failed
  kErrorExtractFailed = 5,      // unpacking a component archive failed
  kErrorBadComponentList = 6,   // the component list cannot be used
  kErrorMd5Mismatch = 7,        // a downloaded archive's MD5 differs
  kErrorUnzipToolFailed = 8,    // writing the unpack library's file failed
  kErrorFileMissing = 9,        // an expected file did not appear
  kErrorAnotherInstance = 101,  // another installer is running
  kErrorStoppedByUser = 102,    // the user stopped the job
  kErrorJobDidNotEnd = 103,     // the front end exited while the job had no error or 102
};

}  // namespace param

#include "boot/crash_handler_hook.h"

#include "crash/exception_handler.h"
#include "feedback/diagnosis.h"
#include "feedback/feedback.h"

namespace boot {

void InstallCrashHandler() {
  tool::InstallExceptionHandler();
  // The support plumbing's other half: the feedback actions start diagnosis packages.
  tool::SetDiagnosisStarter(&feedback::StartDiagnosis);
}

}  // namespace boot

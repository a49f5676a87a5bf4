#include "boot/crash_handler_hook.h"

#include "feedback/diagnosis.h"
#include "tool/exception_handler.h"
#include "tool/feedback.h"

namespace boot {

void InstallCrashHandler() {
  tool::InstallExceptionHandler();
  // The support plumbing's other half: the feedback actions start diagnosis packages.
  tool::SetDiagnosisStarter(&feedback::StartDiagnosis);
}

}  // namespace boot

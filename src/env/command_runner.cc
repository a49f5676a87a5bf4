#include "env/command_runner.h"

#include "platform/captured_command.h"

namespace env {

std::string RunCommandCaptured(std::string_view command_line, std::chrono::milliseconds timeout) {
  std::optional<platform::CapturedOutput> out = platform::RunCapturedCommand(command_line, timeout);
  // Half an answer (a run cut at the time limit) could read as a whole one: none is safer.
  if (!out || !out->finished) return "";
  return std::move(out->text);
}

}  // namespace env

// The "reg" verb of zenvora-machine: query, add and delete with reg.exe's syntax and output.
#pragma once

#include <string>
#include <vector>

// args are the words after "reg"; returns the process exit code.
int RunRegCommand(const std::vector<std::string>& args);

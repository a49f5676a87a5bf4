#include "reg_command.h"

#include <iostream>

int RunRegCommand(const std::vector<std::string>&) {
  std::cerr << "reg: not available yet\n";
  return 2;
}

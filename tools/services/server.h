// The serve verb: both listeners on 127.0.0.1 (HTTPS with the test CA's server certificate, plain
// HTTP beside it), the port file, and the ways the process ends by itself: SIGTERM or SIGINT, the
// death of its parent, or a time limit.
#pragma once

#include <string>

namespace services {

struct ServeOptions {
  std::string state_dir;
  int https_port = 0;  // 0: any free port
  int http_port = 0;
  std::string port_file;   // receives {"https_port", "http_port", "ca_file", "pid"} once ready
  double max_seconds = 0;  // 0: no limit
  int collect_port = 0;    // the analytics collector's TCP port; 0: any free port
};

// Runs until stopped; returns the process exit code.
int Serve(const ServeOptions& options);

}  // namespace services

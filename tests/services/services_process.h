// The real zenvora-services process for a test: started on free ports of 127.0.0.1 with its own
// state folder, ready once its port file appears, asked to stop (Child::RequestStop) when the
// object goes away. It also ends by itself when the test program dies.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child.h"

namespace testing_support {

std::string ServicesProgram();  // the built zenvora-services

// The host name by which a client of the services names them: localhost under Wine, whose WinHTTP
// matches no IP address names of a certificate (the services' certificate names both), else
// their address.
std::string ServicesHost();

// Makes the demo product (make-product) in `state_dir`: "" when it worked, else what failed.
std::string MakeProduct(const std::string& state_dir, double size_mb);

class ServicesProcess {
 public:
  // Starts the server on `state_dir` (created when missing); check ok() afterwards.
  explicit ServicesProcess(std::string state_dir, std::vector<std::string> extra_args = {});
  ~ServicesProcess();
  ServicesProcess(const ServicesProcess&) = delete;
  ServicesProcess& operator=(const ServicesProcess&) = delete;

  bool ok() const { return https_port_ > 0 && http_port_ > 0; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  const std::string& state_dir() const { return state_dir_; }
  std::string ca_file() const { return state_dir_ + "/ca.pem"; }
  std::string https_base(const std::string& host = "127.0.0.1") const;
  std::string http_base(const std::string& host = "127.0.0.1") const;

  // services.json of the state folder; the server reads it on every request.
  nlohmann::json ReadConfig() const;
  void WriteConfig(const nlohmann::json& config) const;
  // Every hosted file comes at `bytes_per_second` from now on.
  void Throttle(int bytes_per_second) const;
  // The lines of requests.jsonl so far.
  std::vector<nlohmann::json> Requests() const;

  // Asks the server to stop and waits; returns its exit code as Child::Wait gives it (-1 when not
  // running).
  int Stop();

 private:
  std::string state_dir_;
  std::unique_ptr<Child> child_;
  int https_port_ = 0;
  int http_port_ = 0;
};

}  // namespace testing_support

#include "server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api_routes.h"
#include "backlog.h"
#include "collector.h"
#include "error_print.h"
#include "file_routes.h"
#include "platform/process.h"
#include "service_state.h"
#include "stop_request.h"
#include "test_ca.h"

namespace services {
namespace {

// Enough workers for a segmented download's parallel connections plus stalled ones.
constexpr size_t kWorkerThreads = 64;

void Configure(httplib::Server& server, ServiceState& state, const char* scheme) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // As a real server: a reply written in pieces (a TLS handshake's flight, headers before a body)
  // must not wait for the client's delayed acknowledgement of the first piece (40 ms on Linux).
  server.set_tcp_nodelay(true);
  AddApiRoutes(server, state, scheme);
  AddFileRoutes(server, state, scheme);
  // Anything else is logged too, so a test sees requests that went to a wrong path.
  auto not_found = [&state, scheme](const httplib::Request& request, httplib::Response& response) {
    state.log().Record(request, scheme);
    response.status = 404;
    response.set_content("<html><body>404 Not Found</body></html>", "text/html");
  };
  server.Get(".*", not_found);
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Delete(".*", not_found);
}

// The two listeners, answering the same routes: HTTPS with the test CA's server certificate and
// plain HTTP beside it.
struct Listeners {
  explicit Listeners(const CaFiles& ca) : https(ca.server_cert.c_str(), ca.server_key.c_str()) {}
  httplib::SSLServer https;
  httplib::Server http;
};

// What a client needs to reach the running services; the port file holds it.
struct Endpoints {
  int https_port = 0;
  int http_port = 0;
  std::string ca_file;
  int collect_port = 0;
  std::string collect_public_key;
};

// Binds one listener to 127.0.0.1 on the given port (0: any free one); returns the port, or -1.
int BindLoopback(httplib::Server& server, int port) {
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

// Binds both listeners (both are tried even when the first fails); false when either cannot listen.
bool BindListeners(Listeners& listeners, const ServeOptions& options, Endpoints* endpoints) {
  endpoints->https_port = BindLoopback(listeners.https, options.https_port);
  endpoints->http_port = BindLoopback(listeners.http, options.http_port);
  return endpoints->https_port > 0 && endpoints->http_port > 0;
}

bool WritePortFile(const std::string& port_file, const Endpoints& endpoints) {
  nlohmann::json ports = {{"https_port", endpoints.https_port},
                          {"http_port", endpoints.http_port},
                          {"ca_file", endpoints.ca_file},
                          {"pid", static_cast<int>(platform::CurrentProcessId())},
                          {"collect_port", endpoints.collect_port},
                          {"collect_public_key", endpoints.collect_public_key}};
  // Written beside and renamed, so a test polling for the file never reads half of it.
  std::string temporary = port_file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << ports.dump() << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, port_file, ec);
  return !ec;
}

// The state folder's files/ and the test CA, made on the first start.
bool PrepareStateFolder(const std::string& state_dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir + "/files", ec);
  return EnsureTestCa(state_dir, error);
}

// The collector's port and key, named in the state folder for whoever points a client at it.
void WriteCollectorFile(const std::string& state_dir, const Endpoints& endpoints) {
  std::ofstream(state_dir + "/collector.json")
      << nlohmann::json{{"port", endpoints.collect_port},
                        {"public_key_file", endpoints.collect_public_key}}
             .dump()
      << "\n";
}

// Tells that the services accept connections: the port file, then the line on standard output.
void AnnounceReady(const ServeOptions& options, const Endpoints& endpoints) {
  if (!options.port_file.empty() && !WritePortFile(options.port_file, endpoints)) {
    PrintError("cannot write " + options.port_file);
  }
  std::printf("https://127.0.0.1:%d http://127.0.0.1:%d\n", endpoints.https_port,
              endpoints.http_port);
  std::fflush(stdout);
}

// The HTTP library's listener can miss a stop that comes right after it started and then waits
// for ever; a stand-in server must still end, so the process leaves after a grace period.
void ExitAfterGracePeriod() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

// Runs both bound listeners until a stop signal or the time limit, then ends them.
void ListenUntilStop(Listeners& listeners, ServiceState& state, const ServeOptions& options,
                     const Endpoints& endpoints) {
  WidenBacklog(endpoints.https_port);
  WidenBacklog(endpoints.http_port);
  std::thread https_thread([&] { listeners.https.listen_after_bind(); });
  std::thread http_thread([&] { listeners.http.listen_after_bind(); });
  // The sockets listen already (bind includes listen), so clients may connect from here on.
  AnnounceReady(options, endpoints);
  WaitForStop(options.max_seconds);
  state.RequestStop();
  ExitAfterGracePeriod();
  listeners.https.stop();
  listeners.http.stop();
  https_thread.join();
  http_thread.join();
}

}  // namespace

int Serve(const ServeOptions& options) {
  if (!PrepareForStop()) return Failure("parent already gone");
  std::string error;
  if (!PrepareStateFolder(options.state_dir, &error)) return Failure(error);
  CaFiles ca = CaFilesIn(options.state_dir);
  ServiceState state(options.state_dir);
  Listeners listeners(ca);
  if (!listeners.https.is_valid()) return Failure("cannot load " + ca.server_cert);
  Configure(listeners.https, state, "https");
  Configure(listeners.http, state, "http");
  Endpoints endpoints;
  endpoints.ca_file = ca.ca_cert;
  if (!BindListeners(listeners, options, &endpoints)) return Failure("cannot listen on 127.0.0.1");
  state.SetPorts(endpoints.https_port, endpoints.http_port);
  CollectorKeys collector_keys;
  if (!EnsureCollectorKeys(options.state_dir, &collector_keys, &error)) return Failure(error);
  Collector collector(state, collector_keys);
  endpoints.collect_port = collector.Start(options.collect_port);
  endpoints.collect_public_key = collector_keys.public_key_file;
  if (endpoints.collect_port <= 0) return Failure("cannot listen for the collector on 127.0.0.1");
  WriteCollectorFile(options.state_dir, endpoints);
  ListenUntilStop(listeners, state, options, endpoints);
  collector.Stop();
  return 0;
}

}  // namespace services

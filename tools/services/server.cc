#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api_routes.h"
#include "collector.h"
#include "error_print.h"
#include "file_routes.h"
#include "service_state.h"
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

// The server library listens with a backlog of 5: a burst of parallel connections (a segmented
// download) overflows it and the dropped connections wait a second for the SYN retry. Listening
// again on the same socket raises the backlog; the socket is found by its port.
void WidenBacklog(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 && listening) {
      listen(fd, SOMAXCONN);
    }
  }
}

bool WritePortFile(const std::string& port_file, const Endpoints& endpoints) {
  nlohmann::json ports = {{"https_port", endpoints.https_port},
                          {"http_port", endpoints.http_port},
                          {"ca_file", endpoints.ca_file},
                          {"pid", static_cast<int>(getpid())},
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

// Blocks the stop signals in every thread (the listeners' threads inherit the mask) and asks for
// SIGTERM when the parent dies. Returns false when the parent died meanwhile.
bool PrepareSignals(sigset_t* stop_signals) {
  sigemptyset(stop_signals);
  sigaddset(stop_signals, SIGTERM);
  sigaddset(stop_signals, SIGINT);
  sigaddset(stop_signals, SIGHUP);
  // An ignored disposition inherited from the starting process would discard the stop signals
  // before sigtimedwait could take them.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, stop_signals, nullptr);
  // TLS writes to a client that went away raise SIGPIPE; the write's error is enough.
  signal(SIGPIPE, SIG_IGN);
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return getppid() == parent;
}

// Waits for a stop signal or the time limit.
void WaitForStop(const sigset_t& stop_signals, double max_seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(max_seconds * 1000));
  while (true) {
    timespec tick{0, 200 * 1000 * 1000};
    int signal_number = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signal_number > 0) return;
    if (max_seconds > 0 && std::chrono::steady_clock::now() >= deadline) return;
  }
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
    _exit(0);
  }).detach();
}

// Runs both bound listeners until a stop signal or the time limit, then ends them.
void ListenUntilStop(Listeners& listeners, ServiceState& state, const ServeOptions& options,
                     const Endpoints& endpoints, const sigset_t& stop_signals) {
  WidenBacklog(endpoints.https_port);
  WidenBacklog(endpoints.http_port);
  std::thread https_thread([&] { listeners.https.listen_after_bind(); });
  std::thread http_thread([&] { listeners.http.listen_after_bind(); });
  // The sockets listen already (bind includes listen), so clients may connect from here on.
  AnnounceReady(options, endpoints);
  WaitForStop(stop_signals, options.max_seconds);
  state.RequestStop();
  ExitAfterGracePeriod();
  listeners.https.stop();
  listeners.http.stop();
  https_thread.join();
  http_thread.join();
}

}  // namespace

int Serve(const ServeOptions& options) {
  sigset_t stop_signals;
  if (!PrepareSignals(&stop_signals)) return Failure("parent already gone");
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
  ListenUntilStop(listeners, state, options, endpoints, stop_signals);
  collector.Stop();
  return 0;
}

}  // namespace services

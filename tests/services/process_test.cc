// The server process itself: its certificate authority as clients see it, the port file, and
// the ways it ends by itself.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_fetch.h"
#include "services_process.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::Fetch;
using testing_support::FetchRequest;
using testing_support::ServicesProcess;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process that ended but whose new parent has not reaped it yet counts as gone.
bool Zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool Gone(pid_t pid, std::chrono::seconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0 || Zombie(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ServicesProcess, ServerCertificateVerifiesAgainstTheTestCaForBothNames) {
  testing_support::TempDir dir;
  ServicesProcess server(dir.path() + "/state");
  ASSERT_TRUE(server.ok());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    FetchRequest request;
    request.url = server.https_base(host) + "/files/none";
    request.ca_file = server.ca_file();
    auto result = Fetch(request);
    EXPECT_EQ(result.curl_code, CURLE_OK) << host;
    EXPECT_EQ(result.status, 404) << host;
  }
  // Without the CA (the system's trust store) the certificate is refused.
  FetchRequest untrusted;
  untrusted.url = server.https_base() + "/files/none";
  EXPECT_EQ(Fetch(untrusted).curl_code, CURLE_PEER_FAILED_VERIFICATION);
  // The plain listener speaks HTTP on its own port.
  FetchRequest plain;
  plain.url = server.http_base() + "/files/none";
  EXPECT_EQ(Fetch(plain).status, 404);
}

// Both listeners on 127.0.0.1 only, with a backlog that takes a segmented download's burst of
// connections (the server library's own backlog of 5 drops them into a one-second SYN retry).
TEST(ServicesProcess, ListensOnLoopbackOnlyWithRoomForBursts) {
  testing_support::TempDir dir;
  ServicesProcess server(dir.path() + "/state");
  ASSERT_TRUE(server.ok());
  std::string out;
  ASSERT_EQ(testing_support::RunProgram({"/usr/bin/ss", "-ltnH"}, &out), 0);
  for (int port : {server.https_port(), server.http_port()}) {
    std::string suffix = ":" + std::to_string(port);
    std::istringstream lines(out);
    int found = 0;
    for (std::string state, receive_queue, backlog, local, peer;
         lines >> state >> receive_queue >> backlog >> local >> peer;) {
      if (!local.ends_with(suffix)) continue;
      ++found;
      EXPECT_EQ(local, "127.0.0.1" + suffix);
      EXPECT_GE(std::stoi(backlog), 128);
    }
    EXPECT_EQ(found, 1) << out;
  }
}

TEST(ServicesProcess, KeepsItsCaAcrossRestartsAndHonoursFixedPorts) {
  testing_support::TempDir dir;
  std::string state = dir.path() + "/state";
  std::string ca;
  int https_port = 0;
  {
    ServicesProcess first(state);
    ASSERT_TRUE(first.ok());
    ca = ReadFile(first.ca_file());
    https_port = first.https_port();
    EXPECT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(state + "/ca.key.pem").permissions() &
                  std::filesystem::perms::others_read,
              std::filesystem::perms::none);
  }
  // The same port again, now asked for by number.
  ServicesProcess second(state, {"--https-port", std::to_string(https_port)});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.https_port(), https_port);
  EXPECT_EQ(ReadFile(second.ca_file()), ca);
}

TEST(ServicesProcess, EndsOnSigtermAndAtItsTimeLimit) {
  testing_support::TempDir dir;
  ServicesProcess server(dir.path() + "/state");
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(server.Stop(), 0);

  ServicesProcess limited(dir.path() + "/state", {"--max-seconds", "1"});
  ASSERT_TRUE(limited.ok());
  EXPECT_TRUE(Gone(limited.pid(), std::chrono::seconds(10)));
}

TEST(ServicesProcess, EndsWhenItsParentDies) {
  testing_support::TempDir dir;
  std::string state = dir.path() + "/state";
  std::string port_file = dir.path() + "/ports.json";
  // A shell starts the server, waits for its port file and ends; the server must follow.
  std::string script =
      "\"$0\" serve --state \"$1\" --port-file \"$2\" >/dev/null 2>&1 & "
      "while [ ! -f \"$2\" ]; do sleep 0.05; done";
  std::string out;
  ASSERT_EQ(
      testing_support::RunProgram(
          {"/bin/sh", "-c", script, testing_support::ServicesProgram(), state, port_file}, &out),
      0);
  auto ports = nlohmann::json::parse(ReadFile(port_file));
  pid_t pid = ports["pid"].get<int>();
  EXPECT_TRUE(Gone(pid, std::chrono::seconds(10)));
}

}  // namespace

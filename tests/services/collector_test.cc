/*
 * Checks the event packaging against a running collector. The port and public key come from files
 * in the server's state folder, and the key has to be in the service settings before the event is
 * packed. The same packed bytes are then sent once for each configured answer, with the
 * configuration written just before the upload it applies to. Upload returns the raw answer, which
 * is decoded with the current transport key. At the end the server's event file shows what it
 * managed to open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/tcp_client.h"
#include "services_process.h"
#include "support/machine_fixture.h"
#include "velmark/request_package.h"
#include "velmark/service_settings.h"

namespace {

using testing_support::ServicesProcess;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One upload as the client makes it; the answer bytes, or nothing when the connection failed.
std::optional<std::string> Upload(int port, const std::string& body) {
  int error = 0;
  auto connection =
      platform::TcpConnection::Connect("127.0.0.1", static_cast<uint16_t>(port),
                                       std::chrono::seconds(3), std::chrono::seconds(3), &error);
  if (!connection || !connection->SendAll(body, &error)) return std::nullopt;
  // Ending the sending side tells the server that the package is complete, while the answer can
  // still be received.
  connection->ShutdownSend();
  std::string answer;
  char chunk[512];
  long got;
  while ((got = connection->Receive(chunk, sizeof chunk, &error)) > 0) answer.append(chunk, got);
  // Zero is the orderly end of the answer; a negative value is an error and discards what had
  // arrived.
  if (got < 0) return std::nullopt;
  return answer;
}

TEST(Collector, OpensPackagesRecordsEventsAndAnswersAsTold) {
  testing_support::TempDir dir;
  ServicesProcess services(dir.path() + "/state");
  ASSERT_TRUE(services.ok());
  auto collector = nlohmann::json::parse(ReadFile(services.state_dir() + "/collector.json"));
  int port = collector["port"];
  std::string public_key = ReadFile(collector["public_key_file"]);
  ASSERT_EQ(public_key.size(), 268u);  // one Base64 line between the marker lines
  // The opening dashes, BEGIN and a space take eleven characters, so no algorithm word stands
  // before PRIVATE KEY.
  EXPECT_EQ(ReadFile(services.state_dir() + "/collector.key.pem").find("PRIVATE KEY"), 11u);

  velmark::ServiceSettings settings;
  settings.public_key_pem = public_key;
  velmark::UseServiceSettings(settings);
  auto body = velmark::PackageEvent("qx_imp", {{"page_id", "popup_install"}, {"q", "a=b"}}, "K");
  ASSERT_TRUE(body);

  struct Case {
    nlohmann::json knobs;
    std::optional<int32_t> decoded;  // nothing: the answer does not decode
  } cases[] = {
      {nlohmann::json::object(), 0},
      {{{"result", -1}}, -1},
      {{{"answer", "garbage"}, {"garbage_bytes", 1 << 20}}, std::nullopt},
      {{{"answer", "nothing"}}, std::nullopt},
      {{{"answer", "result"}, {"delay_ms", 300}}, 0},
  };
  for (const Case& c : cases) {
    services.WriteConfig({{"collector", c.knobs}});
    auto answer = Upload(port, *body);
    ASSERT_TRUE(answer) << c.knobs;
    EXPECT_EQ(velmark::DecodeAnswer(*answer, velmark::CurrentTransportKey()), c.decoded) << c.knobs;
  }
  services.WriteConfig({{"collector", {{"answer", "close"}}}});
  auto closed = Upload(port, *body);
  // Either outcome is fine, as a closed connection can show up as an error or as an end without
  // data.
  EXPECT_TRUE(!closed || closed->empty());

  std::istringstream lines(ReadFile(services.state_dir() + "/events.jsonl"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    auto event = nlohmann::json::parse(line);
    EXPECT_EQ(event["event_code"], "qx_imp");
    EXPECT_EQ(event["app_key"], "K");
    // The equals sign inside the value arrives percent-encoded.
    EXPECT_EQ(event["params"]["q"], "a%3Db");
    ++count;
  }
  EXPECT_EQ(count, 5);  // every case but the closed connection
}

}  // namespace

/*
 * Runs the process-wide IpcContext against real channels, with the zenvora-ipc tool as the other
 * process. A test registers its handlers, initializes the context as a client and waits until the
 * channel has a receiver before it sends. Packets then reach a handler on the receiving side,
 * which hands their data to the waiting test through an Inbox. Queries go the other way: the tool
 * receives, and IpcQuerier returns a future that holds the answer or nothing. Since the context is
 * shared, set-up and tear-down have to clear what a test leaves in it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ipc/ipc_context.h"
#include "ipc/ipc_querier.h"
#include "platform/ipc_channel.h"
#include "support/child.h"
#include "support/machine_fixture.h"

namespace ipc {
namespace {

using nlohmann::json;
using testing_support::Child;

std::string IpcTool() {
  return testing_support::Executable(testing_support::BuildDir() + "/tools/ipc/zenvora-ipc");
}

// Waits until somebody receives on the channel.
bool WaitForReceiver(const std::string& name, Namespace ns) {
  // Up to 500 tries with 10 ms between them, so about five seconds before giving up. A connection
  // that succeeds is dropped at once and sends nothing, so the probe leaves no message for the
  // receiver.
  for (int i = 0; i < 500; ++i) {
    if (platform::IpcChannel::Connect(name, platform::IpcChannel::Mode::kSender, ns)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class IpcEndpoint : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Handlers live in the shared context, and the first one registered for a message wins, so one
    // left by an earlier test would block this test's own.
    context().ClearRegistrations();
    context().Initialize(kUnknown);  // clears the stopped flag an earlier test left
  }
  void TearDown() override {
    // Stop wakes the receiving thread, which lets the release below finish early instead of using
    // up its four seconds. The handlers are cleared after that.
    context().Stop();
    context().ReleaseReceiver(std::chrono::milliseconds(4000));
    context().ClearRegistrations();
    MachineTest::TearDown();
  }
  static IpcContext& context() { return IpcContext::Get(); }

  // Collects the data of packets handed to a handler.
  struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<json> items;
    void Put(const json& j) {
      std::lock_guard l(m);
      // Handlers run while the test thread waits, so the list changes under the lock and each
      // addition wakes the waiter.
      items.push_back(j);
      cv.notify_all();
    }
    bool WaitFor(size_t n) {
      std::unique_lock l(m);
      // The condition is tested before the first wait, so packets that arrived earlier count as
      // well. False means that fewer than n arrived within ten seconds.
      return cv.wait_for(l, std::chrono::seconds(10), [&] { return items.size() >= n; });
    }
  };
};

TEST_F(IpcEndpoint, HandlerGetsPacketsFromAnotherProcessAndSurvivesGarbage) {
  Inbox inbox;
  ASSERT_TRUE(context().RegisterHandler(kMsgInstallCtrl, [&](auto p) { inbox.Put(p->data); }));
  // Were this empty handler to replace the first, the inbox would stay empty and the wait at the
  // end would time out.
  EXPECT_FALSE(context().RegisterHandler(kMsgInstallCtrl, [](auto) {}));  // first one wins
  // Initialized after the registration, so a packet that arrives at once already finds its
  // handler.
  context().Initialize(kInstaller);
  ASSERT_TRUE(WaitForReceiver("Installer", Namespace::kGlobal));

  // Garbage straight onto the channel first: the receiver drops it and keeps going.
  auto raw = platform::IpcChannel::Connect("Installer", platform::IpcChannel::Mode::kSender,
                                           Namespace::kGlobal);
  ASSERT_TRUE(raw);
  // Four kinds of garbage: text that is not JSON, an empty message, one of 1,048,576 bytes, and
  // well-formed JSON that lacks the data member a packet needs.
  for (std::string junk : {std::string("not json"), std::string(), std::string(1 << 20, 'x'),
                           std::string(R"({"from":1,"to":10008,"msg_id":50002})")}) {
    ASSERT_TRUE(raw->Send(std::vector<uint8_t>(junk.begin(), junk.end()), 0));
  }
  EXPECT_EQ(testing_support::RunProgram({IpcTool(), "send", "--to", "Installer", "--msg-id",
                                         "50002", "--data", R"({"code":1})", "--from", "AppStore"}),
            0);
  ASSERT_TRUE(inbox.WaitFor(1));
  // The first item is the tool's data, so none of the junk sent earlier reached the handler.
  EXPECT_EQ(inbox.items[0], json({{"code", 1}}));
}

TEST_F(IpcEndpoint, OwnPacketsAreSkippedUnlessMarkedForSelf) {
  Inbox inbox;
  context().RegisterHandler(kMsgAppInstallState, [&](auto p) { inbox.Put(p->data); });
  context().Initialize(kInstaller);
  ASSERT_TRUE(WaitForReceiver("Installer", Namespace::kGlobal));
  // The namespace follows the elevation of this process.
  Namespace ns = context().elevated() ? Namespace::kGlobal : Namespace::kLocal;
  // The last argument becomes the self mark. Sender and receiver are the same process here, so
  // false means the packet is dropped on arrival.
  ASSERT_TRUE(
      context().Send(*context().NewPacket(kInstaller, kMsgAppInstallState, "skipped", false), ns));
  ASSERT_TRUE(
      context().Send(*context().NewPacket(kInstaller, kMsgAppInstallState, "handled", true), ns));
  ASSERT_TRUE(inbox.WaitFor(1));
  // The marked packet was sent second. The pause gives a wrongly accepted first packet time to
  // show up, and the comparison below then fails on the extra item.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard l(inbox.m);
  EXPECT_EQ(inbox.items, std::vector<json>{"handled"});
}

TEST_F(IpcEndpoint, QueryGetsTheResponderAnswer) {
  Child responder({IpcTool(), "respond", "InstallerDownloader", "50001", R"({"answer":true})"});
  ASSERT_TRUE(WaitForReceiver("InstallerDownloader", Namespace::kGlobal));
  QueryStopDownload request{2000};
  // The query runs against its 5,000 ms limit while get() blocks for the result. An empty optional
  // means that no answer came.
  auto answer = IpcQuerier::Query(kInstallerDownloader, kQueryStopDownload, request.ToJson(), 5000,
                                  Namespace::kGlobal)
                    .get();
  ASSERT_TRUE(answer) << "the responder saw: "
                      << responder.ReadLine(std::chrono::seconds(1)).value_or("nothing");
  EXPECT_EQ(*answer, json({{"answer", true}}));
  // The responder prints the request data it received. This proves that channel_id travelled with
  // the query, which the answer alone would not show.
  auto seen = responder.ReadLine(std::chrono::seconds(5));
  ASSERT_TRUE(seen);
  EXPECT_EQ(json::parse(*seen), json({{"channel_id", 2000}}));
  // An unset channel is left out of the JSON rather than written as null or zero.
  EXPECT_EQ(QueryStopDownload{}.ToJson(), json::object());
}

// A downloader that runs as a plain user receives in its local namespace; the installer's
// stop-download query, sent machine-wide and locally, still reaches it, and the answer comes back.
TEST_F(IpcEndpoint, QueryInBothNamespacesReachesANonElevatedResponder) {
  // The child inherits the environment when it starts, so the variable is set just around that
  // step and this process does not keep the setting.
  setenv("ZENVORA_ELEVATED", "0", 1);
  Child responder({IpcTool(), "respond", "InstallerDownloader", "50001", R"({"answer":1})"});
  unsetenv("ZENVORA_ELEVATED");
  ASSERT_TRUE(WaitForReceiver("InstallerDownloader", Namespace::kLocal));
  auto answer =
      IpcQuerier::Query(kInstallerDownloader, kQueryStopDownload, QueryStopDownload{2000}.ToJson(),
                        5000, {Namespace::kGlobal, Namespace::kLocal})
          .get();
  ASSERT_TRUE(answer) << "the responder saw: "
                      << responder.ReadLine(std::chrono::seconds(1)).value_or("nothing");
  EXPECT_EQ(*answer, json({{"answer", 1}}));
  // Machine-wide alone, as before, never reaches it.
  EXPECT_FALSE(IpcQuerier::Query(kInstallerDownloader, kQueryStopDownload, json::object(), 100,
                                 Namespace::kGlobal)
                   .get());
}

TEST_F(IpcEndpoint, QueryWithoutAnswerIsEmpty) {
  // Nobody receives: the send fails at once.
  auto none = IpcQuerier::Query(kInstallerDownloader, kQueryStopDownload, json::object(), 100,
                                Namespace::kGlobal);
  EXPECT_FALSE(none.get());
  // Somebody receives but never answers: empty after the time-out and at most one slice.
  Child listener({IpcTool(), "listen", "InstallerDownloader"});
  ASSERT_TRUE(WaitForReceiver("InstallerDownloader", Namespace::kGlobal));
  // The query's own limit is 100 ms. Five seconds leaves room for the extra slice and a slow
  // machine, yet still catches a wait without end.
  auto start = std::chrono::steady_clock::now();
  auto silent = IpcQuerier::Query(kInstallerDownloader, kQueryStopDownload, json::object(), 100,
                                  Namespace::kGlobal);
  EXPECT_FALSE(silent.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The listener saw the query packet with its response channel.
  auto line = listener.ReadLine(std::chrono::seconds(5));
  ASSERT_TRUE(line);
  json packet = json::parse(*line);
  // Queries share the outer message number 9999. The number of the actual question, 50001, travels
  // inside the data as query_id.
  EXPECT_EQ(packet["msg_id"], 9999);
  EXPECT_EQ(packet["data"]["query_id"], 50001);
  EXPECT_NE(packet["response_channel"].get<std::string>().find("-"), std::string::npos);
}

TEST_F(IpcEndpoint, StopEndsReceivingAndSending) {
  context().Initialize(kInstaller);
  ASSERT_TRUE(WaitForReceiver("Installer", Namespace::kGlobal));
  context().Stop();
  // Once stopped, the context refuses to send even though the receiver was up a moment ago.
  EXPECT_FALSE(
      context().Send(*context().NewPacket(kInstaller, 1, nullptr, true), Namespace::kGlobal));
  // The clock starts after Stop, so it measures just the time the receiving thread takes to end.
  auto start = std::chrono::steady_clock::now();
  context().ReleaseReceiver(std::chrono::milliseconds(4000));
  // Stopping wakes the receiving thread instead of waiting out its two-second slice.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace ipc

// The store messages: the strict readers of the store's records, the download notification record
// and its two sends (received on real channels, kept in install_states.db), and the handlers and
// stop-download responder that InitIpc binds to a front end, driven through the process's real IPC
// endpoint and, for queries, a second process.
#include "impl/install_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "impl_test_support.h"
#include "ipc/ipc_context.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/ipc_channel.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "support/child.h"
#include "support/wait.h"

namespace impl {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using Mode = platform::IpcChannel::Mode;

// What the store's messages hand to a front end.
class Recorder : public IInstallNotify {
 public:
  void NotifyInstallStatus(const InstallStatus&) override {}
  void HandleInstallStatus(const InstallStatus&) override {}
  void HandleAppInstallState(const InstallerAppInstallState&) override {}
  // The two recording callbacks arrive on IPC threads while the test thread waits, so they change
  // the lists under the mutex and wake WaitFor.
  void NotifyAppInstallState(const InstallerAppInstallState& state) override {
    std::lock_guard l(m_);
    states_.push_back(state);
    cv_.notify_all();
  }
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override {
    std::lock_guard l(m_);
    ctrls_.push_back(ctrl);
    cv_.notify_all();
  }
  // The arguments are totals since the recorder was made, not new arrivals, and both must be
  // reached. After ten seconds it gives up and returns false. It sets a lower bound, so tests that
  // need an exact number compare the sizes as well.
  bool WaitFor(size_t states, size_t ctrls) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10),
                        [&] { return states_.size() >= states && ctrls_.size() >= ctrls; });
  }
  // A copy made under the lock, so the caller can inspect it while further messages arrive.
  std::vector<InstallerAppInstallState> states() {
    std::lock_guard l(m_);
    return states_;
  }
  std::vector<InstallCtrl> ctrls() {
    std::lock_guard l(m_);
    return ctrls_;
  }

 private:
  // Guards both lists; cv_ is signalled after each addition.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<InstallerAppInstallState> states_;
  std::vector<InstallCtrl> ctrls_;
};

// The IPC context and the global configuration are shared by the whole process, so this fixture
// resets both before and after each test. A test binds its front end with InitIpc first and then
// calls Receive, so that the handlers are in place when packets start to arrive.
class InstallInterfaceTest : public testing::InstallStepTest {
 protected:
  void SetUp() override {
    InstallStepTest::SetUp();
    param::GlobalConfig::Instance() = param::GlobalConfig();
    // Handlers bound by an earlier test would otherwise still be called.
    context().ClearRegistrations();
    context().Initialize(ipc::kUnknown);  // clears the stopped flag an earlier test left
  }
  void TearDown() override {
    // Receiving is stopped and the receiver released before the registrations, the configuration
    // and the log go away, since handlers use all of these.
    context().Stop();
    context().ReleaseReceiver(std::chrono::milliseconds(4000));
    context().ClearRegistrations();
    param::GlobalConfig::Instance() = param::GlobalConfig();
    InstallStepTest::TearDown();
  }
  static ipc::IpcContext& context() { return ipc::IpcContext::Get(); }
  // Packets have to be sent in the namespace this process receives in, which depends on whether it
  // runs elevated.
  static ipc::Namespace OwnNamespace() {
    return context().elevated() ? ipc::Namespace::kGlobal : ipc::Namespace::kLocal;
  }

  // Starts receiving as `type` and waits until the channel takes packets.
  void Receive(ipc::ClientType type) {
    context().Initialize(type);
    // Connecting as a sender gives null until someone receives on the channel, so a successful
    // connect is the sign that packets will be taken.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      return platform::IpcChannel::Connect(ipc::ClientTypeName(type), Mode::kSender,
                                           OwnNamespace()) != nullptr;
    })) << "nobody receives on "
        << ipc::ClientTypeName(type);
  }
  // A packet to this process's own type that the self filter lets through.
  void SendToSelf(int32_t msg_id, const json& data) {
    // The last argument sets the packet's handle_self_ipc flag; without it a process would not
    // handle a packet that comes from itself.
    auto packet = context().NewPacket(context().own_type(), msg_id, data, true);
    ASSERT_TRUE(context().Send(*packet, OwnNamespace()));
  }
  // Waits until the open log holds `count` lines containing `text`.
  int WaitForLogLines(const std::string& text, int count) {
    int seen = 0;
    // Up to 1000 rounds of 10 ms, so roughly ten seconds at least before giving up. The count
    // reached is returned even when it falls short, and the caller compares it.
    for (int i = 0; i < 1000 && seen < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string log = platform::ReadWholeFile(logging::Logger::Instance().path()).value_or("");
      // The whole file is read again in each round, so counting starts over; adding to the old
      // count would count lines twice.
      seen = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
    }
    return seen;
  }
};

// A complete record that StateWith varies. Note that progress is text, not a number.
const json kFullState = {{"app_id", "com.example.app"},
                         {"state", "app_downloading"},
                         {"progress", "0.25"},
                         {"is_installing_engine", false},
                         {"app_type", 3},
                         {"engine_name", "zivi"}};

// Works on a copy of kFullState: changes are applied first, then removals, so a key named in both
// ends up missing.
json StateWith(std::initializer_list<std::pair<const char*, json>> changes,
               std::initializer_list<const char*> removed = {}) {
  json j = kFullState;
  for (const auto& [key, value] : changes) j[key] = value;
  for (const char* key : removed) j.erase(key);
  return j;
}

// The expected error text is a part of the reader's message; empty when the read succeeds.
TEST(InstallInterfaceReaders, AppInstallStateIsReadStrictly) {
  // Unknown keys are ignored, and app_type and engine_name may be missing, but a key that is
  // present must have the right type: engine_name as null is refused. The value 1ll << 33 is an
  // integer yet does not fit in 32 bits, hence the range error.
  struct Case {
    json data;
    std::string error;
  } cases[] = {
      {kFullState, ""},
      {StateWith({{"extra", {1, 2}}, {"progress", "1"}}), ""},
      {StateWith({}, {"app_type", "engine_name"}), ""},
      {StateWith({}, {"app_id"}), "key 'app_id' not found"},
      {StateWith({}, {"state"}), "key 'state' not found"},
      {StateWith({}, {"progress"}), "key 'progress' not found"},
      {StateWith({}, {"is_installing_engine"}), "key 'is_installing_engine' not found"},
      {StateWith({{"progress", 0.25}}), "type must be string, but is number"},
      {StateWith({{"is_installing_engine", 1}}), "type must be boolean, but is number"},
      {StateWith({{"app_type", "3"}}), "type must be integer, but is string"},
      {StateWith({{"app_type", 1.5}}), "type must be integer, but is number"},
      {StateWith({{"app_type", 1ll << 33}}), "out of range"},
      {StateWith({{"engine_name", nullptr}}), "type must be string, but is null"},
      {StateWith({{"app_id", json::array()}}), "type must be string, but is array"},
      {json("not an object"), "string"},
      {json(), "null"},
      {json::object(), "key 'app_id' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    // Fresh for each case, so that text from an earlier failure cannot satisfy the match.
    std::string error;
    auto state = ReadAppInstallState(c.data, error);
    if (c.error.empty()) {
      ASSERT_TRUE(state) << error;
      EXPECT_EQ(state->app_id, "com.example.app");
    } else {
      EXPECT_FALSE(state);
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }

  // The table checks just app_id on success; here each field is compared, once with all keys
  // present and once with the optional ones missing, which read as 0 and empty text.
  std::string error;
  auto full = ReadAppInstallState(kFullState, error);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->state, "app_downloading");
  EXPECT_EQ(full->progress, "0.25");
  EXPECT_FALSE(full->is_installing_engine);
  EXPECT_EQ(full->app_type, 3);
  EXPECT_EQ(full->engine_name, "zivi");
  auto bare = ReadAppInstallState(StateWith({}, {"app_type", "engine_name"}), error);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->app_type, 0);
  EXPECT_EQ(bare->engine_name, "");
}

TEST(InstallInterfaceReaders, InstallCtrlIsReadStrictly) {
  // Only code is required. It must be a JSON integer: 1.0 is refused although its value is whole,
  // and true is not taken as 1. The value 1ull << 63 is 9223372036854775808, one more than a
  // signed 64-bit integer can hold.
  struct Case {
    json data;
    std::string error;
  } cases[] = {
      {{{"code", 1}}, ""},
      {{{"code", 2}, {"app_id", "a"}, {"source", "demo"}, {"more", true}}, ""},
      {json::object(), "key 'code' not found"},
      {{{"app_id", "a"}}, "key 'code' not found"},
      {{{"code", "1"}}, "type must be integer, but is string"},
      {{{"code", true}}, "type must be integer, but is boolean"},
      {{{"code", 1.0}}, "type must be integer, but is number"},
      {{{"code", 1ull << 63}}, "out of range"},
      {{{"code", 1}, {"app_id", 7}}, "type must be string, but is number"},
      {{{"code", 1}, {"source", nullptr}}, "type must be string, but is null"},
      {json::array({1}), "array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    std::string error;
    auto ctrl = ReadInstallCtrl(c.data, error);
    if (c.error.empty()) {
      EXPECT_TRUE(ctrl) << error;
    } else {
      EXPECT_FALSE(ctrl);
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }
  std::string error;
  auto bare = ReadInstallCtrl({{"code", 1}}, error);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->code, InstallCtrl::kPause);
  // Missing texts stay empty optionals, so a front end can tell "not given" from an empty string.
  EXPECT_FALSE(bare->app_id);
  EXPECT_FALSE(bare->source);
  auto full = ReadInstallCtrl({{"code", 2}, {"app_id", "a"}, {"source", "demo"}}, error);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->app_id, "a");
  EXPECT_EQ(full->source, "demo");
}

// The fuzz target's seeds, read as the receiving thread and the handlers read them.
TEST(InstallInterfaceReaders, FuzzSeedsGiveTheirKnownOutcomes) {
  // kNoPacket means the bytes do not decode at all; kNeither means they decode to a packet whose
  // data both readers refuse.
  enum Outcome { kNoPacket, kState, kCtrl, kNeither };
  const std::pair<const char*, Outcome> seeds[] = {
      {"app_install_state", kState}, {"install_ctrl", kCtrl},     {"stop_download_query", kNeither},
      {"missing_data", kNoPacket},   {"from_as_text", kNoPacket}, {"negative_pid", kNoPacket},
      {"text_after_nul", kNeither},  {"invalid_utf8", kNoPacket}, {"deep_data", kNoPacket},
      {"empty", kNoPacket},
  };
  for (const auto& [name, outcome] : seeds) {
    SCOPED_TRACE(name);
    // Opened as binary because seeds may hold NUL bytes or invalid UTF-8, which must reach the
    // decoder unchanged.
    std::ifstream in(std::string(ZENVORA_SOURCE_DIR) + "/fuzz/corpus/ipc_packet/" + name,
                     std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream wire;
    wire << in.rdbuf();
    auto packet = ipc::DecodePacket(wire.str());
    ASSERT_EQ(packet.has_value(), outcome != kNoPacket);
    // Without a packet there is no data for the readers to look at.
    if (!packet) continue;
    std::string error;
    // Both readers see the data of each packet, so a state record must also be refused as a
    // control record, and the other way round.
    EXPECT_EQ(ReadAppInstallState(packet->data, error).has_value(), outcome == kState) << error;
    EXPECT_EQ(ReadInstallCtrl(packet->data, error).has_value(), outcome == kCtrl) << error;
  }
}

TEST(InstallInterfaceRecord, NotificationByRoleAndStep) {
  // With install_action 1 the package name is built from sdk_product, which is also the source.
  // The app_id is set to show that it does not get into the record.
  param::GlobalConfig downloader;
  downloader.install_action = 1;
  downloader.sdk_product = "demo";
  downloader.app_id = "com.example.app";
  // install_action keeps its default, so the package name is the app_id and the source is empty.
  param::GlobalConfig installer;
  installer.app_id = "com.example.app";

  // Takes the fields that vary with role and step; the remaining ones are the same in all expected
  // records.
  auto record = [](std::string pkgname, std::string percent, std::string status,
                   std::string completed, std::string total, std::string source) {
    return json{{"pkgname", pkgname},
                {"actualPkgname", ""},
                {"percent", percent},
                {"status", status},
                {"completedLength", completed},
                {"totalLength", total},
                {"downloadSpeed", ""},
                {"engineProgress", false},
                {"gameType", 0},
                {"installing_market", true},
                {"source", source},
                {"notify_source", 2}};
  };
  // The percent is written with six decimals, so 12.5 becomes "12.500000".
  EXPECT_EQ(DownloadNotification(downloader, "active", 12.5, "1024", "4096"),
            record("com.pccrvsdk.install.demo", "12.500000", "active", "1024", "4096", "demo"));
  // Lengths belong to "active" only; a percent of 0 is written empty.
  EXPECT_EQ(DownloadNotification(installer, "BeginInstall", 0, "1024", "4096"),
            record("com.example.app", "", "BeginInstall", "", "", ""));
  // The percent is tiny but not 0, so it is written, and rounds to "0.000000"; the empty text is
  // kept for an exact 0. A completed length of "0" is passed on as it is.
  EXPECT_EQ(DownloadNotification(installer, "active", 0.0000001, "0", "4096"),
            record("com.example.app", "0.000000", "active", "0", "4096", ""));
}

TEST_F(InstallInterfaceTest, NotificationReachesBothNamespacesAndReplacesItsRow) {
  param::GlobalConfig config;
  config.install_action = 1;
  config.sdk_product = "demo";
  // Sets the sender type that the packets must carry in their from field.
  context().SetOwnType(ipc::kInstallerDownloader);
  // Both receivers are open before the first send, so neither namespace misses a packet.
  auto global = platform::IpcChannel::Connect("PccrvSdk", Mode::kReceiver, ipc::Namespace::kGlobal);
  auto local = platform::IpcChannel::Connect("PccrvSdk", Mode::kReceiver, ipc::Namespace::kLocal);
  ASSERT_TRUE(global && local);

  // Two sends for the same package: each channel must deliver both in order, while the database
  // must end with the second one alone.
  SendDownloadNotification(config, "active", 50, "100", "200");
  SendDownloadNotification(config, "Installed", 100, "", "");
  for (auto* channel : {global.get(), local.get()}) {
    for (const char* status : {"active", "Installed"}) {
      auto wire = channel->Receive(5000);
      ASSERT_TRUE(wire) << status;
      // Built from pointer and length, because the wire bytes are not a NUL-terminated text.
      auto packet = ipc::DecodePacket({reinterpret_cast<const char*>(wire->data()), wire->size()});
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->from, ipc::kInstallerDownloader);
      EXPECT_EQ(packet->to, ipc::kPccrvSdk);
      EXPECT_EQ(packet->msg_id, ipc::kMsgDownloadNotify);
      EXPECT_EQ(packet->handle_self_ipc, false);
      EXPECT_EQ(packet->data["status"], status);
      EXPECT_EQ(packet->data["pkgname"], "com.pccrvsdk.install.demo");
    }
    EXPECT_FALSE(channel->Receive(50));  // one packet per namespace
  }

  std::string db = platform::JoinPath(state::ProductPaths::Get().DbFolder(), "install_states.db");
  // SQLite opens the file through the host's file system, so the Windows path is translated first.
  SQLite::Database database(Host(db));
  SQLite::Statement rows(database, "SELECT package_name, install_state FROM install_states");
  ASSERT_TRUE(rows.executeStep());
  EXPECT_EQ(rows.getColumn(0).getString(), "com.pccrvsdk.install.demo");
  // The row holds the whole notification record as JSON text, and it is the later "Installed" one.
  EXPECT_EQ(rows.getColumn(1).getString(),
            DownloadNotification(config, "Installed", 100, "", "").dump());
  // No second row: the package name identifies the entry, and the second send replaced the first.
  EXPECT_FALSE(rows.executeStep());
}

TEST_F(InstallInterfaceTest, HandlersPassValidMessagesAndLogMalformedOnes) {
  auto recorder = std::make_shared<Recorder>();
  InitIpc(recorder);
  Receive(ipc::kInstaller);

  // Each value is wrong for both readers. The last one is an object with code as text and no
  // state, so it fails as a control record and as a state record.
  const json malformed[] = {json("not json"),
                            json(),
                            json::object(),
                            json(std::string(1 << 20, 'x')),
                            {{"code", "1"}, {"app_id", "a"}, {"progress", 1}}};
  for (const json& data : malformed) {
    SendToSelf(ipc::kMsgAppInstallState, data);
    SendToSelf(ipc::kMsgInstallCtrl, data);
  }
  // Valid messages sent after the malformed ones show that the receiver keeps working after a bad
  // packet.
  SendToSelf(ipc::kMsgAppInstallState, StateWith({}, {"app_type"}));
  SendToSelf(ipc::kMsgInstallCtrl, {{"code", 1}});
  ASSERT_TRUE(recorder->WaitFor(1, 1));

  // Each malformed value was sent once to each handler, so each handler must log one line per
  // value. The recorder's wait says nothing about log lines, so they are polled for separately.
  const int n = static_cast<int>(std::size(malformed));
  EXPECT_EQ(WaitForLogLines(
                "[operator ()]: Json parse error, please check InstallerAppInstallState, ", n),
            n);
  EXPECT_EQ(WaitForLogLines("[operator ()]: Json parse error, please check InstallCtrl, ", n), n);
  // LogText closes the log, so it comes after both waits for lines.
  std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("please check InstallerAppInstallState, [json.exception."
                             "out_of_range.403] key 'app_id' not found"));
  EXPECT_THAT(log, HasSubstr("please check InstallCtrl, [json.exception.type_error.302] type "
                             "must be integer, but is string"));
  EXPECT_EQ(log.find(std::string(64, 'x')), std::string::npos);  // the data is not logged

  // WaitFor asks for at least one message; the exact size shows that no malformed one got through.
  ASSERT_EQ(recorder->states().size(), 1u);
  // The message was sent without app_type, so the field has its default.
  EXPECT_EQ(recorder->states()[0].app_type, 0);
  ASSERT_EQ(recorder->ctrls().size(), 1u);
  EXPECT_EQ(recorder->ctrls()[0].code, InstallCtrl::kPause);
}

TEST_F(InstallInterfaceTest, LaterInitIpcRebindsAndAGoneFrontEndIsSkipped) {
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  // Binding twice in a row: the second front end takes the place of the first instead of joining
  // it.
  InitIpc(first);
  InitIpc(second);
  Receive(ipc::kInstaller);
  SendToSelf(ipc::kMsgInstallCtrl, {{"code", 2}});
  ASSERT_TRUE(second->WaitFor(0, 1));
  // first is still alive here, so its empty list comes from the rebinding and not from its
  // destruction.
  EXPECT_TRUE(first->ctrls().empty());

  // Once the front end is gone its messages are skipped; the next one bound gets them again.
  std::weak_ptr<Recorder> gone = second;
  // The test gives up its own reference. That the object then goes away shows that InitIpc does
  // not keep a front end alive.
  second.reset();
  // The handler thread that recorded the last message may hold the front end a moment longer.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return gone.expired(); }));
  SendToSelf(ipc::kMsgAppInstallState, kFullState);
  // Nothing can be observed of a skipped packet: give its handler a moment to run, then check
  // that it reached no front end (a fault would also show as a use of the freed one).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto third = std::make_shared<Recorder>();
  InitIpc(third);
  SendToSelf(ipc::kMsgInstallCtrl, {{"code", 0}});
  // Waiting for the control message proves that the new binding works before the empty lists are
  // checked.
  ASSERT_TRUE(third->WaitFor(0, 1));
  EXPECT_TRUE(first->ctrls().empty());
  EXPECT_TRUE(first->states().empty());
  // The state message sent while no front end was bound is dropped, not saved up for the next one.
  EXPECT_TRUE(third->states().empty());
}

TEST_F(InstallInterfaceTest, StopDownloadAnswersNullAndStopsOnlyForTheSameChannel) {
  param::GlobalConfig& config = param::GlobalConfig::Instance();
  config.install_action = 1;
  config.app_id = "com.example.app";
  config.sdk_product = "demo";
  auto recorder = std::make_shared<Recorder>();
  InitIpc(recorder);
  Receive(ipc::kInstallerDownloader);

  struct Case {
    std::optional<uint64_t> own;
    std::string request;
    bool stops;
  } cases[] = {
      {std::nullopt, "{}", true},
      {2000, R"({"channel_id":2000})", true},
      {1ull << 40, R"({"channel_id":1099511627776})", true},
      {2000, R"({"channel_id":2001})", false},
      {2000, "{}", false},
      {std::nullopt, R"({"channel_id":2000})", false},
      {2000, R"({"channel_id":"2000"})", false},
      {2000, R"({"channel_id":-2000})", false},
  };
  size_t stops = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    config.channel_id = c.own;
    std::string answer;
    ASSERT_EQ(testing_support::RunProgram({IPC_PROGRAM, "query", "--to", "InstallerDownloader",
                                           "--query-id", "50001", "--data", c.request},
                                          &answer),
              0);
    EXPECT_EQ(testing_support::UnixLineEnds(answer), "null\n");
    // The responder calls the front end before it answers.
    if (c.stops) ++stops;
    auto ctrls = recorder->ctrls();
    ASSERT_EQ(ctrls.size(), stops);
    if (c.stops) {
      EXPECT_EQ(ctrls.back().code, InstallCtrl::kStop);
      EXPECT_EQ(ctrls.back().app_id, "com.example.app");
      EXPECT_EQ(ctrls.back().source, "demo");
    }
  }
}

TEST_F(InstallInterfaceTest, NoStopDownloadResponderOutsideTheDownloaderRole) {
  auto recorder = std::make_shared<Recorder>();
  InitIpc(recorder);  // install_action 0
  // Receiving under the downloader's type all the same, so the query finds a channel and fails for
  // want of a responder, not of a receiver.
  Receive(ipc::kInstallerDownloader);
  // No answer can come, so a short timeout keeps the test quick; the program then ends with code
  // 1.
  EXPECT_EQ(
      testing_support::RunProgram({IPC_PROGRAM, "query", "--to", "InstallerDownloader",
                                   "--query-id", "50001", "--data", "{}", "--timeout", "100"}),
      1);
  EXPECT_TRUE(recorder->ctrls().empty());
}

}  // namespace
}  // namespace impl

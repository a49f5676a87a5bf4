// The demo product: make-product packs four components that the server lists and hosts, and
// their Setup.exe installs into a machine root the way the installer runs it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_fetch.h"
#include "platform/files.h"
#include "platform/ipc_channel.h"
#include "platform/registry.h"
#include "services_process.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::RegRoot;

// The parameter text the installer gives Setup.exe, split as the process start splits it.
const std::vector<std::string> kSetupArguments = {
    "--install",           "1", "--no-create-desktop-link",    "1",
    "--no-create-service", "",  "--no-create-start-menu-link", "1"};
// The same options as kSetupArguments in their unsplit form; change both together. The tests
// compare this text exactly, down to the space at its end.
constexpr const char* kSetupCommandLine =
    "--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" "
    "--no-create-start-menu-link \"1\" ";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Expects one JSON document per line. A missing file reads as empty text and gives no lines, while
// a malformed line throws and so fails the test.
std::vector<json> JsonLines(const std::string& path) {
  std::vector<json> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// A missing value comes back as "(absent)", so a test can check for absence with the same string
// comparison it uses for a version.
std::string RegText(RegRoot root, const std::string& key, const std::string& name) {
  auto value = platform::RegGetValue(root, key, name);
  return value ? platform::RegSzText(value->data) : "(absent)";
}

class Product : public testing_support::MachineTest {
 protected:
  // One product for the whole suite: packing four archives is the slow part.
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    // The error is kept rather than reported here, so that SetUp can fail each test with the
    // message.
    dir_error_ = testing_support::MakeProduct(dir_->path(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    MachineTest::SetUp();
    // MakeProduct gives an empty string on success. A fatal failure in SetUp keeps the test body
    // from running against archives that were not made.
    ASSERT_EQ(dir_error_, "");
    state_ = dir_->path();
  }

  // Unpacks a component archive where the installer would and runs its Setup.exe.
  int RunSetup(const std::string& name, const std::vector<std::string>& arguments) {
    std::string unpack = Host("C:\\ZenvoraData\\Component\\" + name);
    std::string out;
    // This has to be EXPECT, because ASSERT returns without a value and this method returns an
    // int. 7-Zip wants the folder joined to "-o", and "-y" answers its questions so that it does
    // not wait for input.
    EXPECT_EQ(
        testing_support::RunProgram(
            {"/usr/bin/7zz", "x", "-y", "-o" + unpack, state_ + "/files/" + name + ".7z"}, &out),
        0)
        << out;
    std::vector<std::string> command = {unpack + "/Setup.exe"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Setup.exe gets the split arguments in argv and the unsplit text through this variable. The
    // text is the same whatever arguments the caller passes.
    setenv("ZENVORA_COMMAND_LINE", kSetupCommandLine, 1);
    int code = testing_support::RunProgram(command, &out);
    // Programs started later in the test would otherwise inherit the text and record it as their
    // own command line.
    unsetenv("ZENVORA_COMMAND_LINE");
    return code;
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline std::string dir_error_;
  std::string state_;
};

TEST_F(Product, ServerListsAndHostsFourComponents) {
  testing_support::ServicesProcess server(state_);
  ASSERT_TRUE(server.ok());
  testing_support::FetchRequest request;
  request.url = server.https_base() + "/v3/pccrv_client_update";
  request.method = "POST";
  request.body = "{}";
  request.ca_file = server.ca_file();
  json answer = json::parse(testing_support::Fetch(request).body);
  json components = answer["data"]["components"];
  // Fatal, because the loop below indexes four entries.
  ASSERT_EQ(components.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The components are listed in the order of their types, 1 to 4.
    EXPECT_EQ(components[i]["type"], i + 1);
    testing_support::FetchRequest download;
    download.url = components[i]["url"];
    download.ca_file = server.ca_file();
    auto archive = testing_support::Fetch(download);
    EXPECT_EQ(archive.status, 200);
    EXPECT_EQ(archive.body.size(), components[i]["size"].get<size_t>());
    // Incompressible payload: the archive is about as large as the data.
    EXPECT_GT(archive.body.size(), 1000000u);
    // The body goes to disk so that md5sum, a program independent of the server, can work out the
    // digest to compare with the listed one.
    std::string path = root() + "/downloaded.7z";
    std::ofstream(path, std::ios::binary) << archive.body;
    std::string sum;
    testing_support::RunProgram({"/usr/bin/md5sum", path}, &sum);
    EXPECT_EQ(sum.substr(0, 32), components[i]["md5"]);
  }
}

TEST_F(Product, StoreSetupInstallsFilesAndWritesItsVersion) {
  ASSERT_EQ(RunSetup("zenvora", kSetupArguments), 0);
  EXPECT_EQ(RegText(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora\\Zenvora", "Version"),
            "5.2.0.1001");
  std::string application = "C:\\Program Files\\Lumacor\\Zenvora\\Application";
  // Three files belong in the folder named after the version; the launcher and the uninstaller sit
  // one level above it.
  for (const char* file : {"\\5.2.0.1001\\ZenvoraStore.exe", "\\5.2.0.1001\\Zenvora.exe",
                           "\\5.2.0.1001\\data.bin", "\\ZenvoraLauncher.exe", "\\Uninstall.exe"}) {
    EXPECT_TRUE(platform::PathExists(application + file)) << file;
  }
  // The run record shows the options as the setup program understood them.
  std::vector<json> runs = JsonLines(root() + "/fixture-runs.jsonl");
  // One setup run leaves exactly one record, and the checks below index it.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["program"], "Setup.exe");
  EXPECT_EQ(runs[0]["component"], "zenvora");
  EXPECT_EQ(runs[0]["command_line"], kSetupCommandLine);
  // A list of pairs that each start with a string becomes a JSON object. The option given as ""
  // has to be kept with an empty value, not dropped.
  EXPECT_EQ(runs[0]["options"], json({{"install", "1"},
                                      {"no-create-desktop-link", "1"},
                                      {"no-create-service", ""},
                                      {"no-create-start-menu-link", "1"}}));
  EXPECT_EQ(runs[0]["path"], "C:\\ZenvoraData\\Component\\zenvora\\Setup.exe");
}

TEST_F(Product, OtherComponentsGoToTheirOwnFoldersAndKeys) {
  struct Case {
    const char* name;
    const char* key;
    const char* version;
    const char* folder;
  };
  // A component's name does not give its target: "zivi" goes to ZenvoraBox outside the Lumacor
  // tree, and "minapp" to MinappRuntime. So the table spells out key and folder for each.
  const Case cases[] = {
      {"zivi", "SOFTWARE\\ZenvoraBox", "2.1.0.300", "C:\\Program Files\\ZenvoraBox"},
      {"image", "SOFTWARE\\Lumacor\\Zenvora\\Image", "3.0.0.12",
       "C:\\Program Files\\Lumacor\\Zenvora\\Image"},
      {"minapp", "SOFTWARE\\Lumacor\\Zenvora\\MinappRuntime", "1.4.0.7",
       "C:\\Program Files\\Lumacor\\Zenvora\\MinappRuntime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunSetup(c.name, kSetupArguments), 0);
    EXPECT_EQ(RegText(RegRoot::kLocalMachine, c.key, "Version"), c.version);
    // The suite makes its product with size 1, which is 1 << 20 = 1048576 bytes of data.bin per
    // component.
    EXPECT_EQ(platform::FileSize(std::string(c.folder) + "\\data.bin"), 1u << 20);
  }
}

TEST_F(Product, SetupRefusesACommandLineWithoutInstall) {
  // RunSetup still puts the text with --install into the environment, so exit code 87 shows that
  // the decision rests on argv. The second check makes sure the refusal came before any version
  // was written.
  EXPECT_EQ(RunSetup("zivi", {"--no-create-desktop-link", "1"}), 87);
  EXPECT_EQ(RegText(RegRoot::kLocalMachine, "SOFTWARE\\ZenvoraBox", "Version"), "(absent)");
}

TEST_F(Product, ProductProgramsRecordHowTheyWereStarted) {
  ASSERT_EQ(RunSetup("zenvora", kSetupArguments), 0);
  // The stream is a temporary, so the file is complete before either program starts. Only the
  // launcher has an entry; the store is expected to end with 0.
  std::ofstream(root() + "/fixture-programs.json")
      << R"({"ZenvoraLauncher.exe": {"exit_code": 4}})";
  std::string application = Host("C:\\Program Files\\Lumacor\\Zenvora\\Application");
  std::string url = "zenvora://client/windowActive?from=2";
  setenv("ZENVORA_COMMAND_LINE", ("\"" + url + "\"").c_str(), 1);
  std::string out;
  int store =
      testing_support::RunProgram({application + "/5.2.0.1001/ZenvoraStore.exe", url}, &out);
  unsetenv("ZENVORA_COMMAND_LINE");
  int launcher = testing_support::RunProgram({application + "/ZenvoraLauncher.exe", "--from", "2",
                                              "--launch-proc-name", "ZenvoraStore.exe"},
                                             &out);
  EXPECT_EQ(store, 0);
  EXPECT_EQ(launcher, 4);
  std::vector<json> runs = JsonLines(root() + "/fixture-runs.jsonl");
  // Record 0 is the setup run above, 1 the store and 2 the launcher.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1]["program"], "ZenvoraStore.exe");
  EXPECT_EQ(runs[1]["argv"][1], url);
  EXPECT_EQ(runs[1]["command_line"], "\"" + url + "\"");
  EXPECT_EQ(runs[2]["program"], "ZenvoraLauncher.exe");
  // The program's own path and its four arguments. The variable was unset before this start, so
  // the command line is recorded as null.
  EXPECT_EQ(runs[2]["argv"].size(), 5u);
  EXPECT_TRUE(runs[2]["command_line"].is_null());
}

// The store stand-in sends the packets its knobs list, in both namespaces, and waits for a late
// receiver as long as an entry allows.
TEST_F(Product, StoreSendsTheConfiguredPackets) {
  using Channel = platform::IpcChannel;
  using platform::IpcNamespace;
  ASSERT_EQ(RunSetup("zenvora", kSetupArguments), 0);
  // Four cases: a target given by name, an entry with no target, a target given by number after a
  // delay, and one that waits up to 5 seconds for its receiver and overrides the sender. Below,
  // "InstallerDownloader" arrives as 10011, and 10008 reaches the Installer channels.
  std::ofstream(root() + "/fixture-programs.json") << R"({"ZenvoraStore.exe": {"send": [
      {"to": "InstallerDownloader", "msg_id": 50002, "data": {"code": 1}},
      {"msg_id": 50002, "data": "no target: skipped"},
      {"to": 10008, "msg_id": 50001, "data": {"app_id": "a"}, "delay_ms": 50},
      {"to": "Launcher", "msg_id": 7, "data": null, "wait_ms": 5000, "from": "Service"}]}})";
  // These receivers connect before the store starts and are read only after it has ended, so the
  // packets have to wait in the channels.
  auto downloader =
      Channel::Connect("InstallerDownloader", Channel::Mode::kReceiver, IpcNamespace::kGlobal);
  auto installer_global =
      Channel::Connect("Installer", Channel::Mode::kReceiver, IpcNamespace::kGlobal);
  auto installer_local =
      Channel::Connect("Installer", Channel::Mode::kReceiver, IpcNamespace::kLocal);
  ASSERT_TRUE(downloader && installer_global && installer_local);
  // Waits up to 5 seconds and gives null if nothing comes. The text ends at the first zero byte,
  // or at the end of the data if there is none. Malformed text gives a discarded value instead of
  // throwing.
  auto packet = [](Channel& channel) {
    auto wire = channel.Receive(5000);
    if (!wire) return json();
    std::string text(wire->begin(), wire->end());
    return json::parse(text.substr(0, text.find('\0')), nullptr, false);
  };
  // The launcher's channel gets its receiver only while the store is trying.
  json late;
  // Do not put an ASSERT between here and the join: returning early would destroy a joinable
  // thread, which ends the whole test program.
  std::thread launcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto channel = Channel::Connect("Launcher", Channel::Mode::kReceiver, IpcNamespace::kLocal);
    if (channel) late = packet(*channel);
  });
  std::string out;
  int code = testing_support::RunProgram(
      {Host("C:\\Program Files\\Lumacor\\Zenvora\\Application\\5.2.0.1001\\ZenvoraStore.exe")},
      &out);
  // The thread writes late, so it may be read only after this join.
  launcher.join();
  EXPECT_EQ(code, 0) << out;

  json control = packet(*downloader);
  EXPECT_EQ(control["from"], 10001);
  EXPECT_EQ(control["to"], 10011);
  EXPECT_EQ(control["msg_id"], 50002);
  EXPECT_EQ(control["data"], json({{"code", 1}}));
  EXPECT_EQ(control["to_process_id"], 0);
  EXPECT_EQ(control["handle_self_ipc"], false);
  for (Channel* channel : {installer_global.get(), installer_local.get()}) {
    json state = packet(*channel);
    EXPECT_EQ(state["to"], 10008);
    EXPECT_EQ(state["data"], json({{"app_id", "a"}}));
    // Each Installer channel gets one packet and no more; a second within 50 ms would mean a
    // repeated or misdirected send.
    EXPECT_FALSE(channel->Receive(50));
  }
  // The entry's "from" of "Service" arrives as 10003, where the first packet, with no sender
  // named, carried 10001.
  EXPECT_EQ(late["from"], 10003);
  EXPECT_EQ(late["msg_id"], 7);
}

}  // namespace

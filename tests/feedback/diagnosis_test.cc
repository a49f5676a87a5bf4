/*
 * Tests the diagnosis package from its file-name rules and minute schedule to collecting, packing
 * and uploading. The plain tests check functions against fixed times and facts. The DiagnosisTest
 * cases plant log files, run CollectDiagnosis or Upload, mostly beside a local ServicesProcess,
 * and then inspect what was stored and what stayed on disk. Where an upload is tested through the
 * settings, the services start first, because their address must be known before Apply.
 */
#include "feedback/diagnosis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "archive_names.h"
#include "feedback/diagnosis_log.h"
#include "feedback/log_groups.h"
#include "http/curl_http.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/test_backend.h"
#include "platform/win_path.h"
#include "services_process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ServicesProcess;
using testing_support::ToolTest;

// Adds file planting to the tool fixture. The ASSERT in Put returns from Put alone, so a failed
// write marks the test failed but the test body runs on.
class DiagnosisTest : public ToolTest {
 protected:
  // Writes a small file at a Windows path, making its folders.
  void Put(const std::string& windows_path, const std::string& text = "line\n") {
    platform::CreateDirectories(platform::ParentPath(windows_path));
    ASSERT_TRUE(platform::WriteWholeFile(windows_path, text)) << windows_path;
  }
};

TEST(LogFileNameTest, TakesLogLikeNamesCaseSensitively) {
  struct Case {
    const char* name;
    bool taken;
  };
  // The pairs show where the rule bends: logcatd.1 and tombstone_01 are taken by how they begin,
  // without a log extension, while run.log.1 is refused because .log is not at its end.
  const Case cases[] = {{"b.log", true},      {"a.LOG", false},       {"trace.xlog", true},
                        {"logcatd.1", true},  {"tombstone_01", true}, {"Tombstone_01", false},
                        {"run.log.1", false}, {"notes.txt", false}};
  for (const Case& c : cases) EXPECT_EQ(feedback::IsLogFileName(c.name), c.taken) << c.name;
}

TEST(DiagnosisScheduleTest, StartsAtMostOncePerMinute) {
  using namespace std::chrono;
  feedback::TimePoint now = sys_days{2026y / 12 / 14} + 10h;
  // The schedule reads the clock through a reference to now, so adding to now below moves its time
  // without waiting.
  feedback::DiagnosisSchedule schedule([&now] { return now; });

  feedback::DiagnosisPlan first = schedule.Next("dev");
  EXPECT_TRUE(first.start);
  EXPECT_FALSE(first.archive_path.empty());

  now += 59s;
  feedback::DiagnosisPlan within = schedule.Next("dev");
  EXPECT_FALSE(within.start);
  EXPECT_TRUE(within.archive_path.empty());
  // The remote path of the refused request is built for its own time, not the first one's.
  EXPECT_EQ(within.remote_path, feedback::RemotePath(now, "dev"));
  // Both requests fall within one minute, so this holds because the path carries an id much finer
  // than a minute.
  EXPECT_NE(within.remote_path, first.remote_path);

  now += 1s;  // 60 s after the first start, not after the refused request
  // Had the refused request restarted the minute, just 1 s would have passed here and the start
  // would be refused.
  EXPECT_TRUE(schedule.Next("dev").start);
}

TEST(DiagnosisNamesTest, IdsPathsAndTheUploadUrl) {
  using namespace std::chrono;
  feedback::TimePoint when = sys_days{2026y / 3 / 5} + 12h + 1ms + 300ns;
  uint64_t id = feedback::DiagnosisId(when);
  // The id counts 100 ns steps since 1970: 1772712000 s give 17727120000000000, 1 ms adds 10000
  // and 300 ns add 3.
  EXPECT_EQ(id, 17727120000010003ull);
  std::string remote = feedback::RemotePath(when, "0123abcd");
  EXPECT_EQ(remote, "zenvora/diagnosis/2026/03/05/0123abcd/17727120000010003.7z");
  // The slash, space, ampersand and hash are escaped, since a bare ampersand would start another
  // parameter and a bare hash would cut the query off; the dot stays as it is.
  EXPECT_EQ(feedback::UploadUrl("http://h:1", "z/a b&c#d.7z"),
            "http://h:1/upload/callback_log?remote_path=z%2Fa%20b%26c%23d.7z");
}

TEST(DiagnosisLogTest, LinesInOrderWithAdaptersOnce) {
  feedback::DiagnosisFacts facts;
  facts.processor_name = "Test CPU";
  facts.system_description = "Windows 10 Pro";
  // GPU B comes first and twice: the expected text lists it once and ahead of GPU A, so repeats
  // are dropped by first appearance and nothing is sorted.
  facts.display_adapters = {"GPU B", "GPU A", "GPU B"};
  facts.main_version = "1.2.3.4";
  facts.zenvora_version = "5.1.2.3";
  facts.image_version = "1.0.0.0";
  facts.zivi_version = "2.0.0.0";
  facts.device_id = "abc";
  // This is 2^32 + 1, which would be printed as 1 if it were cut to 32 bits on the way.
  facts.channel_id = 4294967297ull;
  facts.environment = {{"vt", "1"}, {"hyperv", "0"}};
  facts.product_processes = {{"ZenvoraStore.exe", 1.5, 2048}};
  facts.app_processes = {{"PellinAppEx.exe", 0, 10}};
  // Whole numbers print without a decimal part, so a cpu value of 0 is not 0.0. The facts above
  // set no system cpu usage, and the last line then shows -1.
  EXPECT_EQ(feedback::DiagnosisLogText(facts),
            "CPU: Test CPU\n"
            "windows version: Windows 10 Pro\n"
            "GPU: \nGPU B\nGPU A\n"
            "MainVersion: 1.2.3.4\nZenvoraVersion: 5.1.2.3\nImageVersion: 1.0.0.0\n"
            "ZiviVersion: 2.0.0.0\n"
            "GUID: abc\nChannelId: 4294967297\n"
            "env detect desc: \nvt: 1\nhyperv: 0\n"
            "ZenvoraStore.exe cpu:1.5 private memory:2048\n"
            "PellinAppEx.exe cpu:0 private memory:10\n"
            "system cpu usage:-1\n");
}

TEST_F(DiagnosisTest, CopyKeepsTheNewestBytesOfALongFile) {
  std::string temp = logging::ProductTempFolder();
  Put(temp + "\\long.log", "old old old|newest");
  // The source has 18 bytes, so a limit of 6 skips the first 12, up to and including the bar.
  ASSERT_TRUE(feedback::CopyFileTail(temp + "\\long.log", temp + "\\copy.log", 6));
  EXPECT_EQ(platform::ReadWholeFile(temp + "\\copy.log").value_or(""), "newest");
  // An existing target is never overwritten.
  EXPECT_FALSE(feedback::CopyFileTail(temp + "\\long.log", temp + "\\copy.log", 100));
}

// Product logs in every group source, links that lead elsewhere, names that are not taken; the
// archive reaches the local services, and 7-Zip finds exactly the expected top-level names.
TEST_F(DiagnosisTest, CollectsEveryGroupPacksAndUploads) {
  const state::ProductPaths& paths = state::ProductPaths::Get();
  std::string data = paths.DataPath();
  std::string store_base = paths.InstallSubfolder(state::kComponentZenvora);
  std::string temp = logging::ProductTempFolder();
  std::string system_temp = platform::TempPath();

  Put(store_base + "\\5.1.2.3\\logs\\store.log");
  Put(store_base + "\\5.1.2.3\\logs\\deep\\trace.xlog");
  Put(store_base + "\\backup\\logs\\old.log");  // not a version folder
  Put(data + "\\Component\\compA\\logs\\run.log", "first");
  Put(data + "\\Component\\outer\\compA\\logs\\run.log", "second");  // same new name: skipped
  // Differs from a taken name by its upper-case extension alone, and has no entry in the expected
  // set.
  Put(data + "\\Component\\compB\\logs\\a.LOG");
  Put(data + "\\Component\\compB\\logs\\logcatd.1");
  Put(data + "\\Component\\compB\\logs\\tombstone_01");
  Put(data + "\\Component\\compB\\logs\\运行.log");  // kept with its name on both systems
  Put(paths.ComponentFolder(state::kComponentBox) + "\\logs\\zivi.log");
  Put(paths.ComponentFolder(state::kComponentImage) + "\\logs\\image.log");
  Put(data + "\\app\\logs\\android.log");
  for (const char* name : {"uninstall.log", "launcher.log", "ZenvoraStore_dxdiag.log",
                           "PC_CRV_SDK.log", "ZenvoraVfs.exe.log"}) {
    Put(temp + "\\" + name);
  }
  Put(temp + "\\zenvora_install.log");
  Put(system_temp + "\\AndroidEmulator\\render.log");
  Put(data + "\\pmpf_data\\log\\pmpf.log");
  Put(system_temp + "\\doro_cgsdk\\sub\\cloud.log");

  // Links to a folder outside the machine: neither a linked component folder nor a linked logs
  // folder nor a linked file is followed. Not on Windows: the Windows build's C++ library
  // (libstdc++ 12 on MinGW) makes no links, and Windows asks a privilege for them.
  testing_support::TempDir outside;
  if (!testing_support::kWin32Backend) {
    // The outside folder holds a log that would be taken by its name. Following one of the links
    // would therefore put a secret.log or link.log entry into the archive, and the exact
    // comparison of names would fail.
    fs::create_directories(outside.path() + "/logs");
    std::ofstream(outside.path() + "/logs/secret.log") << "secret";
    fs::create_directory_symlink(outside.path(), Host(data + "\\Component\\linked"));
    fs::create_directories(Host(data + "\\Component\\compC"));
    fs::create_directory_symlink(outside.path() + "/logs", Host(data + "\\Component\\compC\\logs"));
    fs::create_symlink(outside.path() + "/logs/secret.log", Host(data + "\\app\\logs\\link.log"));
  }

  ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  // The port is known once the services run, so the settings are filled in and applied here,
  // before Upload reads them.
  settings.log_upload = {services.http_base(), ""};
  Apply();

  std::string archive = feedback::ArchivePath(42);
  ASSERT_TRUE(feedback::CollectDiagnosis(archive, {}));
  std::string remote = "zenvora/diagnosis/2026/12/14/dev/42.7z";
  ASSERT_TRUE(feedback::Upload(remote, archive));
  EXPECT_FALSE(platform::PathExists(archive));  // deleted after the upload

  // The services store an upload under its remote path with the slashes turned into underscores.
  std::string stored = services.state_dir() + "/uploads/zenvora_diagnosis_2026_12_14_dev_42.7z";
  ASSERT_TRUE(fs::exists(stored));
  std::set<std::string> expected = {
      "diagnosis.log",
      "Application.evtx",
      "System.evtx",
      "[setup-compA]run.log",
      "[setup-compB]logcatd.1",
      "[setup-compB]tombstone_01",
      "[setup-compB]运行.log",
      "[zenvora-5.1.2.3]store.log",
      "[zenvora-5.1.2.3]trace.xlog",
      "[zivi]zivi.log",
      "[image]image.log",
      "[android]android.log",
      "[temp-uninstall]uninstall.log",
      "[temp-launcher]launcher.log",
      "[temp-install]zenvora_install.log",
      "[temp-dxdiag]ZenvoraStore_dxdiag.log",
      "[temp-PC_CRV_SDK]PC_CRV_SDK.log",
      "[temp-vfs]ZenvoraVfs.exe.log",
      "[render]render.log",
      "[pmpf]pmpf.log",
      "[cloud_sdk]cloud.log",
  };
  // Wine's event-log export is a stub that fails: no event logs are packed there.
  if (testing_support::RunningOnWine()) {
    expected.erase("Application.evtx");
    expected.erase("System.evtx");
  }
  // Comparing whole sets catches names that should not be there as well as missing ones. A set
  // hides duplicates and says nothing of contents, hence the separate check of run.log below.
  EXPECT_EQ(feedback_test::ArchiveNames(stored), expected);
  // The first of the two same-named component logs is the one kept.
  EXPECT_EQ(platform::ReadWholeFile(feedback::CollectionFolder(archive) + "\\[setup-compA]run.log"),
            "first");
}

// A package still packing when the next starts keeps its files; the folder of a package older than
// an hour is removed by the next one.
TEST_F(DiagnosisTest, EachPackageCollectsIntoItsOwnFolder) {
  using std::chrono::system_clock;
  const uint64_t now = feedback::DiagnosisId(system_clock::now());
  // Ids count 100 ns steps, so this package began a moment before the new one and is far from an
  // hour old.
  const std::string running = feedback::ArchivePath(now - 1);
  Put(feedback::CollectionFolder(running) + "\\only-mine.log", "mine");
  // The folder itself is created just now; it is the id in its name that makes it two hours old.
  // Removal must therefore go by the id and not by file times.
  const std::string old =
      feedback::ArchivePath(feedback::DiagnosisId(system_clock::now() - std::chrono::hours(2)));
  Put(feedback::CollectionFolder(old) + "\\diagnosis.log");

  const std::string archive = feedback::ArchivePath(now);
  ASSERT_TRUE(feedback::CollectDiagnosis(archive, {}));
  EXPECT_NE(feedback::CollectionFolder(archive), feedback::CollectionFolder(running));
  EXPECT_EQ(platform::ReadWholeFile(feedback::CollectionFolder(running) + "\\only-mine.log"),
            "mine");
  EXPECT_FALSE(platform::PathExists(feedback::CollectionFolder(old)));
  EXPECT_TRUE(platform::PathExists(feedback::CollectionFolder(archive) + "\\diagnosis.log"));
  EXPECT_EQ(
      feedback::CollectionFolder(archive),
      logging::ProductTempFolder() + "\\ZenvoraDiagnosis\\ZenvoraDiagnosis-" + std::to_string(now));
}

TEST_F(DiagnosisTest, UploadFailuresAndAMissingArchive) {
  ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  services.WriteConfig({{"endpoints", {{"/upload/callback_log", {{"status", 500}}}}}});
  // The test host is used when the store's debug setting is on.
  settings.log_upload = {"http://127.0.0.1:9", services.http_base()};
  Apply();
  state::WriteRegQword(state::RegRoot::kCurrentUser, state::ProductPaths::Get().ProductKey(),
                       "api_debug_mode", 1);
  logging::Logger::Instance().Open("zenvora_install");

  EXPECT_FALSE(feedback::Upload("r.7z", feedback::ArchivePath(1)));  // no archive: no request
  EXPECT_TRUE(services.Requests().empty());

  std::string archive = feedback::ArchivePath(2);
  Put(archive, "7z");
  EXPECT_FALSE(feedback::Upload("r.7z", archive));
  // One request in all: a 500 answer is not retried, and the archive is deleted although the
  // upload failed.
  EXPECT_EQ(services.Requests().size(), 1u);
  EXPECT_FALSE(platform::PathExists(archive));
  // Closed before the file is read, so that the log lines are complete on disk.
  logging::Logger::Instance().Close();
  std::string log =
      platform::ReadWholeFile(logging::ProductTempFolder() + "\\zenvora_install.log").value_or("");
  // Error code 0 is curl's own result: the transfer worked, and the failure shows in the HTTP
  // status alone.
  EXPECT_NE(log.find("[Upload]: upload diagnosis fail, error code [0], http code [500]"),
            std::string::npos)
      << log;
}

// The services read the encoded remote path back as the one value it was.
TEST_F(DiagnosisTest, RemotePathSurvivesTheUploadUrl) {
  ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  std::string archive = logging::ProductTempFolder() + "\\a.7z";
  Put(archive, "7z");
  std::string remote = "zenvora/diagnosis/2026/12/14/a b&c#d/1.7z";
  // Goes past Upload to the HTTP layer, because Upload returns just a bool and the test needs the
  // response body.
  tool::HttpResponse response =
      tool::CurlUploadFile(feedback::UploadUrl(services.http_base(), remote), archive);
  EXPECT_EQ(response.http_code, 200);
  // The answer repeats the decoded path. A bare ampersand in the address would have ended the
  // value after "a b".
  EXPECT_NE(response.body.find("\"remote_path\":\"" + remote + "\""), std::string::npos)
      << response.body;
}

TEST_F(DiagnosisTest, WithoutAJournalTheExportFailureIsPrintedAndCollectionGoesOn) {
  SKIP_ON_WIN32(
      "the event logs are the system's, exported by EvtExportLog: there is no journal to "
      "take away through PATH");
  // Copied into a string, because the pointer from getenv may become invalid once setenv changes
  // the variable.
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  testing_support::TempDir empty;
  // An empty folder as the whole PATH means that no program can be found by its name.
  setenv("PATH", empty.path().c_str(), 1);
  testing::internal::CaptureStdout();
  const std::string archive = feedback::ArchivePath(3);
  bool packed = feedback::CollectDiagnosis(archive, {});
  std::string out = testing::internal::GetCapturedStdout();
  // Put back before the checks, and after the capture has ended, so later tests find their
  // programs again whatever the outcome here.
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_TRUE(packed);
  // The message appears twice because the Application and System logs are exported one after the
  // other, and the first failure does not stop the second.
  EXPECT_EQ(out,
            "EvtExportLog failed for initial export with 2.\n"
            "EvtExportLog failed for initial export with 2.\n");
  EXPECT_FALSE(platform::PathExists(feedback::CollectionFolder(archive) + "\\System.evtx"));
  EXPECT_TRUE(platform::PathExists(feedback::CollectionFolder(archive) + "\\diagnosis.log"));
}

}  // namespace

// The setup program run and the component loop, with the services' fixture Setup.exe inside real
// packed archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "global_config/install_error.h"
#include "impl/component_install.h"
#include "impl_test_support.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "state/registry_settings.h"

namespace impl {
namespace {

namespace fs = std::filesystem;

// Component folders are built on the host under sources_, packed to the path ArchivePath gives for
// config_, and judged afterwards by the records the fixture Setup.exe leaves on the machine.
class ComponentInstallTest : public testing::InstallStepTest {
 protected:
  // A component folder as the maker packs it: the setup program, its component.json and, for the
  // store component, the programs and icon that must be there after unpacking.
  std::string ComponentSource(const std::string& name, int type, nlohmann::json extra = {}) {
    std::string folder = sources_.path() + "/" + name;
    fs::create_directories(folder);
    // copy_file throws when the target exists, so a test can build a component of a given name
    // once; a second call with the same name would fail here.
    fs::copy_file(FIXTURE_SETUP, folder + "/Setup.exe");
    nlohmann::json component = {{"type", type}, {"name", name}, {"version", "5.2.0.1"}};
    // Left out, extra is a JSON null and adds nothing. An object adds or overrides keys, so
    // {"exit_code", 5} becomes part of component.json.
    if (extra.is_object()) component.update(extra);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the folder is packed.
    std::ofstream(folder + "/component.json") << component.dump();
    fs::create_directories(folder + "/payload");
    std::ofstream(folder + "/payload/" + name + ".txt") << name;
    if (type == 1) {
      fs::copy_file(FIXTURE_PROGRAM, folder + "/ZenvoraLauncher.exe");
      fs::copy_file(FIXTURE_PROGRAM, folder + "/Uninstall.exe");
      fs::create_directories(folder + "/resources/icon");
      std::ofstream(folder + "/resources/icon/apk.ico") << "icon";
    }
    return folder;
  }
  void PackComponent(const std::string& name, int type, nlohmann::json extra = {}) {
    testing::PackFolder(ComponentSource(name, type, extra), Host(ArchivePath(config_, name)),
                        "copy");
  }
  std::vector<nlohmann::json> SetupRuns() {
    std::vector<nlohmann::json> runs;
    for (auto& run : testing::FixtureRuns(root())) {
      // value() with a default passes over a record that has no program key instead of throwing.
      if (run.value("program", "") == "Setup.exe") runs.push_back(run);
    }
    return runs;
  }

  testing_support::TempDir sources_;
};

TEST_F(ComponentInstallTest, SetupGetsTheExactParameterText) {
  // With create_service 1 the --no-create-service option is absent; with 0 it appears with an
  // empty value, between the two link options. The trailing space is part of the expected text.
  const std::pair<int, std::string> cases[] = {
      {1, "--install \"1\" --no-create-desktop-link \"1\" --no-create-start-menu-link \"1\" "},
      {0,
       "--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" "
       "--no-create-start-menu-link \"1\" "},
  };
  // ExecuteSetup is called directly on a folder filled by hand, so no archive or unpacking is
  // involved.
  std::string folder = UnpackFolder(config_, "image");
  testing::InstallProgram(FIXTURE_SETUP, folder + "\\Setup.exe");
  ASSERT_TRUE(platform::WriteWholeFile(folder + "\\component.json",
                                       R"({"type": 3, "name": "image", "version": "1.0"})"));
  for (const auto& [create_service, parameters] : cases) {
    config_.create_service = create_service;
    ASSERT_TRUE(ExecuteSetup(folder, config_));
    // Run records pile up over the loop, so back() is the run just made; this check keeps back()
    // off an empty vector.
    ASSERT_FALSE(SetupRuns().empty());
    EXPECT_EQ(SetupRuns().back()["command_line"], "\"" + folder + "\\Setup.exe\" " + parameters);
  }
  EXPECT_EQ(config_.error_code, param::kErrorNone);
}

TEST_F(ComponentInstallTest, SetupFailuresGiveErrorThreeWithTheCode) {
  std::string folder = UnpackFolder(config_, "image");
  // No setup program at all: the launch error.
  EXPECT_FALSE(ExecuteSetup(folder, config_));
  EXPECT_EQ(config_.error_code, param::kErrorSetupFailed);
  // The number of the launch error is left open; it just must not be 0.
  EXPECT_NE(config_.detail_code_0, 0);

  testing::InstallProgram(FIXTURE_SETUP, folder + "\\Setup.exe");
  ASSERT_TRUE(platform::WriteWholeFile(folder + "\\component.json",
                                       R"({"type": 3, "name": "image", "exit_code": 7})"));
  // Cleared because the launch error above set the same code, and the next check would pass on the
  // old value.
  config_.error_code = param::kErrorNone;
  EXPECT_FALSE(ExecuteSetup(folder, config_));
  EXPECT_EQ(config_.error_code, param::kErrorSetupFailed);
  // The 7 is the exit_code from component.json: the fixture exits with it, and it must arrive
  // unchanged as the detail code.
  EXPECT_EQ(config_.detail_code_0, 7);
  EXPECT_NE(LogText().find("execute setup fail, code: 7"), std::string::npos);
}

TEST_F(ComponentInstallTest, InstallsEachComponentInOrderAndKeepsTheArchives) {
  PackComponent("zenvora", 1);
  PackComponent("image", 3);
  std::vector<std::tuple<size_t, size_t, int>> reports;
  InstallCompsHooks hooks;
  // The hook gets a zero-based index, the number of components and the type, so two components
  // report (0, 2, 1) and then (1, 2, 3).
  hooks.on_installing = [&](size_t i, size_t n, int type) { reports.emplace_back(i, n, type); };
  ASSERT_TRUE(InstallComps({{"zenvora", 1}, {"image", 3}}, config_, hooks)) << LogText();

  EXPECT_EQ(reports, (std::vector<std::tuple<size_t, size_t, int>>{{0, 2, 1}, {1, 2, 3}}));
  EXPECT_EQ(config_.error_code, param::kErrorNone);
  // The name is empty again after a full run; a failed run leaves the failing component's name in
  // it.
  EXPECT_EQ(config_.current_component, "");
  auto runs = SetupRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["component"], "zenvora");
  EXPECT_EQ(runs[1]["component"], "image");
  // The setup programs did their work: versions under the components' keys.
  EXPECT_EQ(state::ReadRegString(platform::RegRoot::kLocalMachine,
                                 "SOFTWARE\\Lumacor\\Zenvora\\Image", "Version", ""),
            "5.2.0.1");
  // install_ui keeps its default here, and both archives outlive the install.
  EXPECT_TRUE(platform::PathExists(ArchivePath(config_, "zenvora")));
  EXPECT_TRUE(platform::PathExists(ArchivePath(config_, "image")));
  // LogText closes the log, so it is read once, after the install has finished.
  std::string log = LogText();
  for (const char* line : {"start install zenvora", "extract file success", "execute setup success",
                           "install success image"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(ComponentInstallTest, AppInstallWindowRunsDeleteTheArchive) {
  PackComponent("image", 3);
  config_.install_ui = 1;
  ASSERT_TRUE(InstallComps({{"image", 3}}, config_, {}));
  EXPECT_FALSE(platform::PathExists(ArchivePath(config_, "image")));
}

TEST_F(ComponentInstallTest, FirstFailureStopsTheLoopAndKeepsItsName) {
  // The store component without its icon: error 9 names the file; no setup runs.
  std::string source = ComponentSource("zenvora", 1);
  // The folder is built and packed in two separate steps here, since the icon has to go before the
  // archive is made.
  fs::remove(source + "/resources/icon/apk.ico");
  testing::PackFolder(source, Host(ArchivePath(config_, "zenvora")), "copy");
  // A good archive for the second component, so that its missing run below comes from the loop
  // stopping and not from a missing file.
  PackComponent("image", 3);
  EXPECT_FALSE(InstallComps({{"zenvora", 1}, {"image", 3}}, config_, {}));
  EXPECT_EQ(config_.error_code, param::kErrorFileMissing);
  EXPECT_EQ(config_.error_message, "apk.ico");
  EXPECT_EQ(config_.current_component, "zenvora");
  EXPECT_TRUE(SetupRuns().empty());

  // A setup program that fails: error 3, the next component is not touched.
  PackComponent("box", 2, {{"exit_code", 5}});
  // The failure above left its error code in config_. The archive of image is still in place for
  // this second run.
  config_.error_code = param::kErrorNone;
  EXPECT_FALSE(InstallComps({{"box", 2}, {"image", 3}}, config_, {}));
  EXPECT_EQ(config_.error_code, param::kErrorSetupFailed);
  EXPECT_EQ(config_.detail_code_0, 5);
  EXPECT_EQ(config_.current_component, "box");
  // No unpack folder for image after either run: the loop ended before reaching it.
  EXPECT_FALSE(platform::PathExists(UnpackFolder(config_, "image")));
}

TEST_F(ComponentInstallTest, NamesThatAreNotPlainAreRefusedBeforeAnythingIsRemoved) {
  // A file that shows whether anything was removed: a name such as ".." joined into a path leads
  // out of the component's own folder, so a clean-up done before the name check could take this
  // file with it.
  ASSERT_TRUE(platform::WriteWholeFile(config_.data_directory + "\\keep.txt", "data"));
  for (const char* name : {"..", ".", "", "a\\b", "a/b", "C:x"}) {
    // Reset for each name, so that one refusal cannot stand in for the next.
    config_.error_code = param::kErrorNone;
    EXPECT_FALSE(InstallComps({{name, 3}}, config_, {})) << name;
    EXPECT_EQ(config_.error_code, param::kErrorBadComponentList) << name;
  }
  EXPECT_TRUE(platform::PathExists(config_.data_directory + "\\keep.txt"));
}

TEST_F(ComponentInstallTest, ReleaseUnzipToolPreparesItsFolder) {
  ASSERT_TRUE(ReleaseUnzipTool(config_));
  EXPECT_TRUE(platform::IsDirectory(InstallResourcesFolder()));
  EXPECT_EQ(config_.error_code, param::kErrorNone);
  // A file where the folder belongs: error 8 with the path.
  std::string folder = InstallResourcesFolder();
  // The folder made by the first call has to go, or the file could not be written under its name.
  ASSERT_TRUE(platform::RemoveTree(folder));
  ASSERT_TRUE(platform::WriteWholeFile(folder, "in the way"));
  EXPECT_FALSE(ReleaseUnzipTool(config_));
  EXPECT_EQ(config_.error_code, param::kErrorUnzipToolFailed);
  EXPECT_EQ(config_.detail_code_0, 183);
  EXPECT_EQ(config_.error_message, folder);
  EXPECT_NE(LogText().find("ReleaseRC false, file path: "), std::string::npos);
}

}  // namespace
}  // namespace impl

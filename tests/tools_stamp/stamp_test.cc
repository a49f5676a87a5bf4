// zenvora-stamp run as a child process on real files, checked against a golden trailer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "global_config/global_config.h"
#include "platform/machine.h"
#include "support/child.h"
#include "support/machine_fixture.h"

namespace {

using testing_support::BuildDir;
using testing_support::TempDir;

// The tests check the bytes the stamp tool writes, its exit codes, and finally that the
// installer's own configuration code reads them back. A stamped file is the unchanged image, then
// the JSON text, then a 40-byte trailer, and stamping again replaces the last two. Exit code 1
// stands for input the tool refuses, 2 for a wrong command line.
std::string Testdata(const std::string& name) {
  return std::string(ZENVORA_SOURCE_DIR) + "/tests/tools_stamp/testdata/" + name;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct ToolRun {
  int exit_code;
  std::string out;
};

// The arguments are one string split by the shell, so paths in it must not contain spaces or shell
// characters. An empty string runs the tool with no arguments.
ToolRun Stamp(const std::string& args) {
  ToolRun run{-1, ""};
  run.exit_code = testing_support::RunProgram(
      {"/bin/sh", "-c", BuildDir() + "/tools/stamp/zenvora-stamp " + args}, &run.out);
  return run;
}

class StampTool : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  TempDir dir_;
};

TEST_F(StampTool, AppendsBlockAndGoldenTrailerKeepingTheRunBit) {
  std::string installer = Path("installer.exe");
  Write(installer, Read(Testdata("installer.bin")));
  // A file made by Write is not executable, so the bit has to be set here for the tool to have
  // something to carry over.
  ASSERT_EQ(chmod(installer.c_str(), 0755), 0);

  ASSERT_EQ(Stamp(installer + " " + Testdata("install.json") + " " + Path("out.exe")).exit_code, 0);
  std::string out = Read(Path("out.exe"));
  EXPECT_EQ(out, Read(Testdata("installer.bin")) + Read(Testdata("install.json")) +
                     Read(Testdata("trailer.golden")));
  struct stat st {};
  ASSERT_EQ(stat(Path("out.exe").c_str(), &st), 0);
  // The mask drops the file-type bits that stat returns with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ToolRun show = Stamp("show " + Path("out.exe"));
  EXPECT_EQ(show.exit_code, 0);
  EXPECT_EQ(show.out, Read(Testdata("install.json")));
}

TEST_F(StampTool, RestampingReplacesTheOldBlock) {
  std::string image = Read(Testdata("installer.bin"));
  Write(Path("a.exe"), image);
  Write(Path("second.json"), R"({"channel_id": 7})");
  ASSERT_EQ(Stamp(Path("a.exe") + " " + Testdata("install.json") + " " + Path("b.exe")).exit_code,
            0);
  // In place, over its own input.
  ASSERT_EQ(Stamp(Path("b.exe") + " " + Path("second.json") + " " + Path("b.exe")).exit_code, 0);
  std::string json = R"({"channel_id": 7})";
  EXPECT_EQ(Read(Path("b.exe")).size(), image.size() + json.size() + 40);
  // The stamped text has no newline at its end; show adds one.
  EXPECT_EQ(Stamp("show " + Path("b.exe")).out, json + "\n");
}

TEST_F(StampTool, RefusesWhatTheInstallerWouldIgnore) {
  Write(Path("a.exe"), "MZ");
  // Empty text, a string where a number belongs, text that is not JSON, and JSON whose top level
  // is not an object. None of them may leave an output file behind.
  for (const char* json : {"", R"({"install_mode": "2"})", "not json", "[1]"}) {
    SCOPED_TRACE(json);
    Write(Path("bad.json"), json);
    EXPECT_EQ(Stamp(Path("a.exe") + " " + Path("bad.json") + " " + Path("out.exe")).exit_code, 1);
    EXPECT_FALSE(std::ifstream(Path("out.exe")).good());
  }
  EXPECT_EQ(Stamp(Path("missing.exe") + " " + Testdata("install.json") + " " + Path("o")).exit_code,
            1);
}

TEST_F(StampTool, ShowWithoutBlockAndUsage) {
  Write(Path("plain.exe"), "MZ plain program");
  ToolRun show = Stamp("show " + Path("plain.exe"));
  EXPECT_EQ(show.exit_code, 1);
  EXPECT_EQ(show.out, "");
  EXPECT_EQ(Stamp("show").exit_code, 2);
  EXPECT_EQ(Stamp("").exit_code, 2);
}

// The installer reads what the tool writes, through its own Windows path (Z: maps the host).
class StampedInstaller : public testing_support::MachineTest {};

TEST_F(StampedInstaller, InstallerReadsTheStampedBlock) {
  TempDir dir;
  std::string out = dir.path() + "/ZenvoraInstaller.exe";
  ASSERT_EQ(Stamp(Testdata("installer.bin") + " " + Testdata("install.json") + " " + out).exit_code,
            0);
  param::GlobalConfig config;
  config.InitInstallConfig(platform::ToWindowsPath(out));
  // The numbers expected here are those in testdata/install.json, so the two have to change
  // together.
  EXPECT_EQ(config.channel_id, 2100u);
  EXPECT_EQ(config.install_mode, 2);
  EXPECT_TRUE(config.IsStartedBySdk());
}

}  // namespace

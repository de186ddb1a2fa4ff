// netsetup-inspect --textconv, run as built: git's diff driver over the
// demo's files in a real repository (a rename and a button's new target,
// made through the screens, are exactly two changed lines), one changed line
// for a change of any one field byte, and damaged files printed as far as
// they can be read, with a damage line and exit status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/built_tools.h"

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

ProgramRun Textconv(const fs::path& file) { return RunIn("/", {ToolPath().string(), "--textconv", file.string()}); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The demo's files in a git repository with the two lines the README gives,
// in a home of the test's own, so that no set-up of the user's counts.
TEST(InspectTextconv, GitDiffShowsARenameAndANewButtonTargetAsExactlyTwoChangedLines) {
  if (RunIn("/", {"git", "--version"}).Status != 0) GTEST_SKIP() << "git is not installed";
  TempDir dir;
  fs::path home = dir.Path() / "home", repo = dir.Path() / "repo";
  fs::create_directories(home);
  fs::create_directories(repo);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ProgramRun demo = RunIn(repo, {DemoPath().string()}, FixtureDir("demo-network.keys"));
  ASSERT_EQ(demo.Status, 0) << demo.Err;

  std::string tool = ToolPath().string();
  Spill(repo / ".gitattributes", "*.xex diff=netsetup\n");
  for (std::vector<std::string> git : std::vector<std::vector<std::string>>{
           {"git", "init", "-q"},
           {"git", "config", "user.name", "Test"},
           {"git", "config", "user.email", "test@example.invalid"},
           {"git", "config", "diff.netsetup.textconv", tool + " --textconv"},
           {"git", "add", ".gitattributes", "config.xex", "scenario.xex"},
           {"git", "commit", "-q", "-m", "the demo's network"},
       }) {
    ProgramRun run = RunIn(repo, git);
    ASSERT_EQ(run.Status, 0) << git[1] << ": " << run.Err;
  }

  // Through the screens: Lamp (Roster position 4) renamed in the RemoteSocket
  // editor, Door's button 2 aimed at Boiler (listed as 2) in the ControlBlock
  // editor. Neither kind stores a temperature.
  fs::path keys = dir.Path() / "keys";
  Spill(keys, "4\n4\n2\nLampe\n0\n0\n4\n2\n3\n2\n2\n0\n0\n0\n0\n");
  demo = RunIn(repo, {DemoPath().string()}, keys);
  ASSERT_EQ(demo.Status, 0) << demo.Err;

  ProgramRun diff = RunIn(repo, {"git", "diff", "--no-color", "-U0"});
  ASSERT_EQ(diff.Status, 0) << diff.Err;
  std::vector<std::string> changed;
  for (const std::string& line : Lines(diff.Out))
    if ((line[0] == '-' || line[0] == '+') && line.rfind("---", 0) != 0 && line.rfind("+++", 0) != 0)
      changed.push_back(line);
  EXPECT_EQ(changed, (std::vector<std::string>{
                         "-02 21 button 2: status 0, target 05 51, action 11 20 01 SwitchSockets, disables socket 1",
                         "+02 21 button 2: status 0, target 03 31, action 11 20 01 SwitchSockets, disables socket 1",
                         "-04 41 name \"Lamp\"",
                         "+04 41 name \"Lampe\" (4C 61 6D 70 65 FF FF FF)",
                     }))
      << diff.Out;
  EXPECT_EQ(diff.Out.find("Binary files"), std::string::npos) << diff.Out;
  // The tool touched no set-up of git's: the home holds only what git made.
  EXPECT_FALSE(fs::exists(home / ".gitconfig"));
}

// A change of any one byte of a record other than its DeviceId, or of a
// scenario other than its header, is one changed line and nothing more.
TEST(InspectTextconv, AChangeOfOneFieldByteIsOneChangedLine) {
  struct File {
    const char* name;
    std::vector<size_t> whole;  // bytes that name their record: every line of it changes with them
  };
  // The DeviceIds of the good config.xex (records at 0, 55, 96, 122, 134,
  // 146) and the scenario headers (at 1 and 21).
  const std::vector<File> files = {
      {"config.xex", {0, 1, 55, 56, 96, 97, 122, 123, 134, 135, 146, 147}},
      {"scenario.xex", {1, 2, 21, 22}},
  };
  for (const File& f : files) {
    std::string bytes = Slurp(FixtureDir("good") / f.name);
    std::vector<std::string> before = Lines(Textconv(FixtureDir("good") / f.name).Out);
    TempDir dir;
    fs::path changed = dir.Path() / f.name;
    for (size_t at = 0; at < bytes.size(); ++at) {
      if (std::find(f.whole.begin(), f.whole.end(), at) != f.whole.end()) continue;
      SCOPED_TRACE(std::string(f.name) + " byte " + std::to_string(at));
      std::string mutated = bytes;
      mutated[at] = char(uint8_t(mutated[at]) ^ 0x01);
      Spill(changed, mutated);
      ProgramRun run = Textconv(changed);
      ASSERT_EQ(run.Status, 0);
      std::vector<std::string> after = Lines(run.Out);
      ASSERT_EQ(after.size(), before.size()) << run.Out;
      size_t differ = 0;
      for (size_t i = 0; i < after.size(); ++i) differ += after[i] != before[i];
      EXPECT_EQ(differ, 1u) << run.Out;
    }
  }
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += char(uint8_t(v));
  return bytes;
}

// What git hands over is a temporary file named after the one it stands for;
// what cannot be read is shown, and the status stays 0 so the diff goes on.
TEST(InspectTextconv, TheKindComesFromTheBaseNameAndDamageIsShownWithStatusZero) {
  const std::string lamp = Bytes({0x01, 0x44, 'L', 'a', 'm', 'p', 0, 0, 0, 0, 0x05, 0x00});
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a blob's copy", "git-blob-Ab12Cd/config.xex", lamp,
       {"01 44 DeviceType 4 RemoteSocket", "01 44 name \"Lamp\"", "01 44 SyncFlag 0x00 in sync", "01 44 status 5"}},
      {"a name of bytes a terminal would act on", "config.xex",
       Bytes({0x01, 0x44, 0x1B, '[', '2', 'J', 0x07, 0x9B, 0x00, 0x00, 0x05, 0x00}),
       {"01 44 DeviceType 4 RemoteSocket", "01 44 name \"\u2190[2J\u2022\u00A2\" (1B 5B 32 4A 07 9B 00 00)",
        "01 44 SyncFlag 0x00 in sync", "01 44 status 5"}},
      {"an invalid DeviceType behind a record", "config.xex", lamp + Bytes({0x05, 0x80, 0x01, 0x02, 0x03}),
       {"01 44 DeviceType 4 RemoteSocket", "01 44 name \"Lamp\"", "01 44 SyncFlag 0x00 in sync", "01 44 status 5",
        "unwalked bytes +0: 05 80 01 02 03",
        "damage: offset 12 [invalid-device-type]: DeviceId 05 80 has the invalid DeviceType 8; 3 bytes behind it "
        "cannot be walked"}},
      {"a record cut short", "config.xex", lamp.substr(0, 5),
       {"01 44 DeviceType 4 RemoteSocket", "01 44 cut short, 5 of 12 bytes: 01 44 4C 61 6D",
        "damage: offset 0 [record-cut-short]: record cut short by the end of the file: 5 of 12 bytes"}},
      {"a stray byte", "config.xex", lamp + Bytes({0x09}),
       {"01 44 DeviceType 4 RemoteSocket", "01 44 name \"Lamp\"", "01 44 SyncFlag 0x00 in sync", "01 44 status 5",
        "stray bytes +0: 09",
        "damage: offset 12 [record-cut-short]: record cut short by the end of the file: 1 byte, too few for a "
        "DeviceId"}},
      {"an empty scenario.xex", "scenario.xex", "", {"PendingFlag none (empty file)"}},
      {"a scenario cut short in its steps", "scenario.xex",
       Bytes({0x01, 0x02, 0x02, 'N', 'i', 'g', 'h', 't', 0, 0, 0, 0x01, 0x44, 0x11, 0x20, 0x01, 0x02, 0x44}),
       {"PendingFlag 0x01 pending", "scenario 2 2 steps", "scenario 2 name \"Night\"",
        "scenario 2 step 1: DeviceId 01 44, action 11 20 01 SwitchSockets, disables socket 1",
        "scenario 2 cut short, 17 of 20 bytes, then 02 44",
        "damage: offset 1 [scenario-cut-short]: scenario 2 cut short by the end of the file: 17 of 20 bytes"}},
      {"a file of another name", "backup.xex", Bytes({0x01, 0x44, 0x4C}),
       {"neither config.xex nor scenario.xex: 3 bytes", "bytes +0: 01 44 4C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path file = dir.Path() / c.name;
    fs::create_directories(file.parent_path());
    Spill(file, c.bytes);
    ProgramRun run = Textconv(file);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(Lines(run.Out), c.lines) << run.Out;
    for (char ch : run.Out) EXPECT_TRUE(ch == '\n' || uint8_t(ch) >= 0x20) << int(ch);
  }
}

}  // namespace

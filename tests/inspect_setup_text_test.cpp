// netsetup-inspect --export and --plan beside netsetup-demo --apply, all run
// as built, in the README's session: export the demo's network, edit one
// line, the plan names that one change (exit 1), the apply makes it, and the
// plan of the same text is then empty (exit 0); a wrong line is named with
// its line and column (exit 2) and nothing is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/built_tools.h"

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

// Keeps only the lines that start with a change mark (~, + or -), in their order, so a test can
// compare the changes without pinning the rest of the plan's wording.
std::vector<std::string> ChangeLines(const std::string& plan) {
  std::vector<std::string> lines;
  std::istringstream in(plan);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && (line[0] == '~' || line[0] == '+' || line[0] == '-')) lines.push_back(line);
  return lines;
}

// Each test gets a new fixture object, and so its own directory and its own export; files written
// by one test cannot reach another.
class SetupTextSession : public ::testing::Test {
 protected:
  // The demo has to run first, because the export reads the directory it ran in. A failed ASSERT
  // here also keeps the test body from running on a half-made session.
  void SetUp() override {
    ProgramRun demo = RunIn(dir.Path(), {DemoPath().string()}, FixtureDir("demo-network.keys"));
    ASSERT_EQ(demo.Status, 0) << demo.Err;
    ProgramRun exported = Inspect({"--export", "."});
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    text = exported.Out;
  }
  // Takes the arguments by value so that the tool's path can be put in front of them. The run
  // starts in the session's directory, which is why tests can pass "." and bare file names.
  ProgramRun Inspect(std::vector<std::string> args) {
    args.insert(args.begin(), ToolPath().string());
    return RunIn(dir.Path(), args);
  }
  // Works on a copy, so text stays as exported, and replaces the first match only. EXPECT is used
  // because ASSERT cannot return from a function with a result; when nothing matches, the failure
  // is recorded and the text comes back unedited.
  std::string Edited(const std::string& from, const std::string& to) {
    std::string t = text;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in\n" << t;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  }
  TempDir dir;
  std::string text;
};

TEST_F(SetupTextSession, ThePlanOfOneEditedLineIsOneChangeAndTheApplyMakesIt) {
  // The unedited export is the baseline: it must plan to nothing, or the single change expected
  // below would prove little.
  Spill(dir.Path() / "network.txt", text);
  ProgramRun plan = Inspect({"--plan", "network.txt"});
  EXPECT_EQ(plan.Status, 0) << plan.Out << plan.Err;
  EXPECT_EQ(plan.Out, "nothing to change\n");

  // Taken before the edited plan runs, to show afterwards that planning left the file's bytes
  // alone.
  std::string config = Slurp(dir.Path() / "config.xex");
  Spill(dir.Path() / "network.txt", Edited("device 04 41 \"Lamp\"", "device 04 41 \"Reading\""));
  plan = Inspect({"--plan", "network.txt"});
  EXPECT_EQ(plan.Status, 1) << plan.Err;
  // The plan names the device by its old name, while the apply below reports it by the new one.
  EXPECT_EQ(ChangeLines(plan.Out), std::vector<std::string>{"~ line 36: 04 41 \"Lamp\": name \"Lamp\" -> name \"Reading\""})
      << plan.Out;
  EXPECT_EQ(Slurp(dir.Path() / "config.xex"), config) << "--plan wrote";

  ProgramRun apply = RunIn(dir.Path(), {DemoPath().string(), "--apply", "network.txt"});
  EXPECT_EQ(apply.Status, 0) << apply.Out << apply.Err;
  EXPECT_EQ(apply.Out, "changed 04 41 \"Reading\"\n");
  // Exported again, every line that named Lamp names Reading; nothing is left to do.
  ProgramRun again = Inspect({"--export", "."});
  EXPECT_NE(again.Out.find("device 04 41 \"Reading\""), std::string::npos) << again.Out;
  EXPECT_EQ(again.Out.find("\"Lamp\""), std::string::npos) << again.Out;
  Spill(dir.Path() / "network.txt", again.Out);
  plan = Inspect({"--plan", "network.txt"});
  EXPECT_EQ(plan.Status, 0) << plan.Out << plan.Err;
}

TEST_F(SetupTextSession, AWrongLineIsNamedAndNothingIsWritten) {
  std::string config = Slurp(dir.Path() / "config.xex");
  // The stray 7 gives the column in the messages below: device fills columns 1 to 6, 04 8 to 9, 41
  // 11 to 12, "Lamp" with its quotes 14 to 19, so 7 stands at 21.
  Spill(dir.Path() / "network.txt", Edited("device 04 41 \"Lamp\"", "device 04 41 \"Lamp\" 7"));
  ProgramRun plan = Inspect({"--plan", "network.txt"});
  EXPECT_EQ(plan.Status, 2);
  EXPECT_EQ(plan.Err, "network.txt:36:21: unexpected '7': expected the end of the line\n");
  ProgramRun apply = RunIn(dir.Path(), {DemoPath().string(), "--apply", "network.txt"});
  EXPECT_EQ(apply.Status, 2);
  EXPECT_EQ(apply.Err, "network.txt:36:21: unexpected '7': expected the end of the line\nnothing was changed\n");
  // Compared after both runs, so this one check covers the plan and the refused apply.
  EXPECT_EQ(Slurp(dir.Path() / "config.xex"), config);
}

TEST_F(SetupTextSession, OptionsThatDoNotGoTogetherAreRefused) {
  struct Row {
    std::vector<std::string> args;
    int status;
    // A fragment looked for anywhere in the error output, so text around it may change freely.
    const char* says;
  } rows[] = {
      {{"--plan"}, 2, "--plan needs the FILE to read"},
      {{"--export", "--json"}, 2, "--export and --plan take a DIR alone"},
      {{"--export", "--plan", "x"}, 2, "--export and --plan take a DIR alone"},
      {{"--plan", "missing.txt"}, 2, "cannot read missing.txt"},
  };
  for (const Row& row : rows) {
    ProgramRun run = Inspect(row.args);
    EXPECT_EQ(run.Status, row.status) << row.args[0];
    EXPECT_NE(run.Err.find(row.says), std::string::npos) << run.Err;
  }
  ProgramRun demo = RunIn(dir.Path(), {DemoPath().string(), "--apply"});
  EXPECT_EQ(demo.Status, 2);
  EXPECT_NE(demo.Err.find("option '--apply' needs the FILE to apply"), std::string::npos) << demo.Err;
  demo = RunIn(dir.Path(), {DemoPath().string(), "--apply", "missing.txt"});
  EXPECT_EQ(demo.Status, 2);
  EXPECT_EQ(demo.Err, "netsetup-demo: --apply missing.txt: no such file\n");
  // This test does not write network.txt itself; the refusal expected is about the pair of
  // options, not about the file.
  demo = RunIn(dir.Path(), {DemoPath().string(), "--apply", "network.txt", "--verify"});
  EXPECT_EQ(demo.Status, 2);
  EXPECT_NE(demo.Err.find("cannot be combined with --apply"), std::string::npos) << demo.Err;
}

}  // namespace

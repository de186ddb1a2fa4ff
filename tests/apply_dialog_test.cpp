// --apply beside the dialogs, on the seven-device network of the virtual hub:
// each edit made at the screens of the four editors and the scenario menu,
// and the same edit made in the exported text and applied, leave the same
// files byte for byte and put the same frames on the wire. A device that does
// not answer keeps its record and is named; a wrong line, a target the hub
// does not list and files another netsetup holds change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "apply/network_text.h"
#include "hubsim/virtual_ft232.h"
#include "platform/files.h"
#include "readback_fixture.h"

namespace {

using namespace testing_support;

constexpr const char* HubSnapshot = "start.hubstate";
constexpr const char* TextFile = "network.txt";

NetworkPlan work;

std::string ExportText() {
  std::string config = FileExists("config.xex") ? ReadFile("config.xex") : "";
  std::string scenario = FileExists("scenario.xex") ? ReadFile("scenario.xex") : "";
  std::vector<char> out(TextExportMax);
  uint32_t n = ExportNetworkText(reinterpret_cast<const uint8_t*>(config.data()), uint32_t(config.size()),
                                 reinterpret_cast<const uint8_t*>(scenario.data()), uint32_t(scenario.size()), &work,
                                 out.data(), uint32_t(out.size()));
  return std::string(out.data(), n);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "'" << from << "' in\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The frames of the edit itself: what the program asks the hub before it
// (the Roster and the clock of a start, the Roster --apply fetches) is left off.
std::vector<std::string> EditFrames() {
  std::vector<std::string> frames = FrameEvents();
  size_t first = 0;
  while (first < frames.size()) {
    const std::string& f = frames[first];
    bool query = f.rfind("tx 02 11 14 ", 0) == 0 || f.rfind("tx 02 11 12 ", 0) == 0;
    if (!query && f.rfind("rx ", 0) != 0) break;
    ++first;
  }
  return std::vector<std::string>(frames.begin() + long(first), frames.end());
}

struct Outcome {
  std::string Config, Scenario;
  std::vector<std::string> Frames;
};

Outcome Taken() { return {ReadFile("config.xex"), FileExists("scenario.xex") ? ReadFile("scenario.xex") : "", EditFrames()}; }

class ApplyTest : public ReadbackTest {
 public:
  OptionRun Apply(const std::string& text) {
    WriteFile(TextFile, text);
    ReadbackRequest request;
    request.Mode = ReadbackMode::Apply;
    request.ApplyFile = TextFile;
    return RunRequest(request);
  }

  // The network, files and hub, as they stand now, to go back to.
  void Keep() {
    keptConfig = ReadFile("config.xex");
    keptScenario = FileExists("scenario.xex") ? ReadFile("scenario.xex") : "";
    ASSERT_TRUE(hub.Save(HubSnapshot));
  }
  void GoBack() {
    WriteFile("config.xex", keptConfig);
    WriteFile("scenario.xex", keptScenario);
    std::string error;
    ASSERT_EQ(hub.Load(HubSnapshot, &error), hubsim::LoadResult::Loaded) << error;
  }

  std::string keptConfig, keptScenario;
};

// The scenario menu makes "Eve": one step, socket 1 of Lamp enabled (Lamp is
// the second controlled device listed, number 3).
const std::string MakeEve = "5\n1\nEve\n1\n3\n0\n2\n0\n";

struct EditRow {
  const char* name;
  std::string before;  // keys that set the scene, taken by both ways
  std::string keys;    // the edit at the screens, from the main menu
  std::function<std::string(std::string)> edit;  // the same edit in the text
};

void PrintTo(const EditRow& row, std::ostream* os) { *os << row.name; }

class DialogEquivalence : public ApplyTest, public ::testing::WithParamInterface<EditRow> {};

// Roster and list positions: 1 Hall (ControlBlock & Interface), 2 Door
// (ControlBlock), 3 Cellar, 4 Lamp, 5 Fan (RemoteSockets), 6 Kitchen, 7 Attic
// (Termosensors); controlled devices listed as 2 Cellar, 3 Lamp, 4 Fan.
const EditRow EditRows[] = {
    {"RadioSocketName", "", "4\n4\n2\nLamp2\n0\n0\n",
     [](std::string t) { return Replace(t, "device 04 41 \"Lamp\"", "device 04 41 \"Lamp2\""); }},
    {"RadioSocketStatus", "", "4\n5\n3\n42\n0\n0\n",
     [](std::string t) { return Replace(t, "  status 0\n\ndevice 06", "  status 42\n\ndevice 06"); }},
    {"ControlBlockTarget", "", "4\n2\n3\n3\n3\n0\n0\n0\n",
     [](std::string t) { return Replace(t, "button 3 none  # status 0, action 00 00 00, its", "button 3 \"Lamp\"  #"); }},
    {"ControlBlockName", "", "4\n2\n2\nFront\n0\n0\n",
     [](std::string t) { return Replace(t, "device 02 21 \"Door\"", "device 02 21 \"Front\""); }},
    {"InterfaceSocketTarget", "", "4\n1\n3\n2\n4\n3\n0\n0\n0\n",
     [](std::string t) { return Replace(t, "button 2 none  # status 0, action 00 00 00 kept", "button 2 \"Fan\" enable socket 4"); }},
    {"InterfaceUpLimit", "", "4\n1\n3\n6\n30\n0\n0\n0\n",
     [](std::string t) { return Replace(t, "  up 0 none  # action 00 00 00 kept\n  low", "  up 30 none\n  low"); }},
    {"InterfaceScenario", MakeEve, "4\n1\n3\n1\n5\n0\n0\n0\n",
     [](std::string t) { return Replace(t, "button 1 none  # status 0, action 00 00 00 kept", "button 1 scenario \"Eve\""); }},
    {"InterfaceNoDevice", "4\n1\n3\n5\n3\n2\n0\n0\n0\n", "4\n1\n3\n5\n1\n0\n0\n0\n",
     [](std::string t) { return Replace(t, "button 5 \"Lamp\" enable socket 3", "button 5 none"); }},
    {"TermosensorNameLimitTarget", "", "4\n6\n2\nWarm\n6\n7\n7\n2\n0\n0\n",
     [](std::string t) {
       t = Replace(t, "device 06 61 \"Kitchen\"", "device 06 61 \"Warm\"");
       return Replace(t, "  low 0 none  # action 00 00 00, its editor presets 11 20 FE\n  # temperature 00 00",
                      "  low 7 \"Cellar\"\n  # temperature 00 00");
     }},
    {"ScenarioMade", "", "5\n1\nNight\n1\n4\n3\n1\n2\n1\n2\n0\n",
     [](std::string t) { return t + "scenario \"Night\"\n  step \"Fan\" disable socket 2\n  step \"Cellar\" disable socket 1\n"; }},
    // The first of two, so that the deletion loads the set that is left.
    {"ScenarioDeleted", MakeEve + "5\n1\nDay\n1\n4\n2\n2\n0\n", "5\n2\n1\n0\n",
     [](std::string t) { return Replace(t, "scenario 1 \"Eve\"\n  step \"Lamp\" enable socket 1\n", ""); }},
};

TEST_P(DialogEquivalence, TheDialogAndTheTextLeaveTheSameFilesAndFrames) {
  const EditRow& row = GetParam();
  BuildNetwork();
  // A start of its own first: it gives scenario.xex its flag byte.
  ASSERT_TRUE(RunNetsetupSession(row.before + "0\n"));
  Keep();
  std::string text = ExportText();

  vft::TraceClear();
  ASSERT_TRUE(RunNetsetupSession(row.keys + "0\n"));
  Outcome dialog = Taken();
  ASSERT_NE(dialog.Config + dialog.Scenario, keptConfig + keptScenario) << "the dialog changed nothing";
  ASSERT_FALSE(dialog.Frames.empty());

  GoBack();
  vft::TraceClear();
  OptionRun run = Apply(row.edit(text));
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  Outcome applied = Taken();
  EXPECT_EQ(Hex(applied.Config), Hex(dialog.Config));
  EXPECT_EQ(Hex(applied.Scenario), Hex(dialog.Scenario));
  EXPECT_EQ(applied.Frames, dialog.Frames);
}

INSTANTIATE_TEST_SUITE_P(Editors, DialogEquivalence, ::testing::ValuesIn(EditRows),
                         [](const ::testing::TestParamInfo<EditRow>& info) { return std::string(info.param.name); });

TEST_F(ApplyTest, TheExportOfTheDemoNetworkAppliedChangesNothing) {
  BuildNetwork();
  ASSERT_TRUE(RunNetsetupSession(MakeEve + "4\n1\n3\n1\n5\n0\n0\n0\n0\n"));
  Keep();
  vft::TraceClear();
  OptionRun run = Apply(ExportText());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "nothing to change\n");
  EXPECT_EQ(ReadFile("config.xex"), keptConfig);
  EXPECT_EQ(ReadFile("scenario.xex"), keptScenario);
  EXPECT_TRUE(FrameEvents().empty());
}

TEST_F(ApplyTest, ADeviceThatDoesNotAnswerKeepsItsRecordAndIsNamed) {
  BuildNetwork();
  Keep();
  std::string text = ExportText();
  text = Replace(text, "device 04 41 \"Lamp\"", "device 04 41 \"Lamp2\"");
  text = Replace(text, "device 05 51 \"Fan\"", "device 05 51 \"Fan2\"");
  for (auto& device : hub.Devices()) {
    if (device.Type == 4) device.Off = true;
  }
  OptionRun run = Apply(text);
  EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("not changed 04 41 \"Lamp\": no reply to ReadSettings"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("changed 05 51 \"Fan2\""), std::string::npos) << run.Out;
  std::string config = ReadFile("config.xex");
  // Lamp's record is the fourth: 55 + 41 + 26 bytes in; its name is as it was.
  EXPECT_EQ(config.substr(55 + 41 + 26 + 2, 4), "Lamp");
  EXPECT_EQ(config.substr(55 + 41 + 26 + 2, 5), keptConfig.substr(55 + 41 + 26 + 2, 5));
}

TEST_F(ApplyTest, AWrongLineOrATargetTheHubDoesNotListChangesNothing) {
  BuildNetwork();
  Keep();
  std::string text = ExportText();
  vft::TraceClear();
  OptionRun run = Apply(Replace(text, "device 04 41 \"Lamp\"", "device 04 41 \"Lamp-is-too-long\""));
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("network.txt:"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find(": a name longer than 8 bytes once stored"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("nothing was changed"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile("config.xex"), keptConfig);
  EXPECT_TRUE(FrameEvents().empty());

  DropFromRoster(RosterId(3));  // Lamp
  run = Apply(Replace(text, "button 3 none  # status 0, action 00 00 00, its", "button 3 \"Lamp\"  #"));
  EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("04 41 is not in the Roster"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile("config.xex"), keptConfig);
}

TEST_F(ApplyTest, FilesAnotherNetsetupHoldsAreLeftAlone) {
  BuildNetwork();
  Keep();
  std::string text = Replace(ExportText(), "device 04 41 \"Lamp\"", "device 04 41 \"Lamp2\"");
  int held = -1;
  const char* reason = "";
  ASSERT_NE(FileOpenOrCreate("config.xex", &held, &reason), FileOpenResult::Failed) << reason;
  OptionRun run = Apply(text);
  FileClose(held);
  EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("config.xex"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile("config.xex"), keptConfig);
}

}  // namespace

namespace {

// --apply as the command lines of netsetup and netsetup-demo take it.
TEST(ApplyOption, TakesItsFileAndGoesWithNoOtherReadBackOption) {
  struct Row {
    std::vector<std::string> words;
    ReadbackTake last;   // what the last option word gives
    const char* problem;  // its usage line's rest, or the file taken
  } rows[] = {
      {{"--apply", "network.txt"}, ReadbackTake::Taken, "network.txt"},
      {{"--apply=network.txt"}, ReadbackTake::Taken, "network.txt"},
      {{"--apply"}, ReadbackTake::Refused, " needs the FILE to apply"},
      {{"--apply="}, ReadbackTake::Refused, " needs the FILE to apply"},
      {{"--apply", "a", "--apply", "b"}, ReadbackTake::Refused, " is given twice"},
      {{"--verify", "--apply", "a"}, ReadbackTake::Refused, " cannot be combined with --verify"},
      {{"--apply", "a", "--recover"}, ReadbackTake::Refused, " cannot be combined with --apply"},
      {{"--applyx"}, ReadbackTake::NotOurs, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> words = row.words;
    words.insert(words.begin(), "netsetup");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ReadbackRequest request;
    ReadbackTake take = ReadbackTake::NotOurs;
    const char* problem = "";
    for (int i = 1; i < int(argv.size()); ++i) {
      take = TakeApplyOption(int(argv.size()), argv.data(), &i, &request, &problem);
      if (take == ReadbackTake::NotOurs) take = TakeReadbackOption(argv[i], &request, &problem);
      if (take == ReadbackTake::Refused) break;
    }
    EXPECT_EQ(int(take), int(row.last)) << words[1];
    if (row.last == ReadbackTake::Taken) {
      EXPECT_EQ(request.Mode, ReadbackMode::Apply);
      EXPECT_STREQ(request.ApplyFile, row.problem);
    } else if (row.last == ReadbackTake::Refused) {
      EXPECT_STREQ(problem, row.problem) << words[1];
    }
  }
}

}  // namespace

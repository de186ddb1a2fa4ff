// The scenario push: when the set goes to the hub and in which frames, what
// becomes of the PendingFlag, the settle delay on every call, a damaged or
// oversized file, a frame that could not be sent, and the push at start-up.
#include "scenario_fixture.h"

#include "scenario/scenario.h"

using namespace scenario_test;

namespace {

const std::string OneStep = Record(1, "Morning1", 1);         // 15 bytes
const std::string ThreeSteps = Record(2, "Evening!", 3);      // 25 bytes
const std::string EightSteps = Record(3, "Fifty---", 8);      // 50 bytes
const std::string NineSteps = Record(4, "FiftyFiv", 9);       // 55 bytes

// 68 records of one step fill 1020 bytes; a 69th would reach beyond 1024.
std::string Records(int count) {
  std::string s;
  for (int n = 1; n <= count; ++n) s += Record(n, "Limit---", 1);
  return s;
}

struct PushCase {
  const char* name;
  std::string file;
  std::string sent;  // scenario data on the wire; empty: no frame at all
  std::string after;
};

const PushCase pushCases[] = {
    {"PendingSetOfOneStepGoesOut", Bytes({1}) + OneStep, OneStep, Bytes({0}) + OneStep},
    {"FlagZeroSendsNothing", Bytes({0}) + OneStep, "", Bytes({0}) + OneStep},
    {"FlagTwoSendsNothingAndBecomesZero", Bytes({2}) + OneStep, "", Bytes({0}) + OneStep},
    // No command empties the hub's set: the flag stays pending, as the hub
    // keeps what it was loaded with last.
    {"PendingWithNoRecordSendsNoFrameAtAll", Bytes({1}), "", Bytes({1})},
    {"EmptyFileGainsItsFlagByte", "", "", Bytes({0})},
    {"FiftyBytesInOneDataFrame", Bytes({1}) + EightSteps, EightSteps, Bytes({0}) + EightSteps},
    {"FiftyFiveBytesInFramesOfFiftyAndFive", Bytes({1}) + NineSteps, NineSteps, Bytes({0}) + NineSteps},
    {"OneAndThreeStepsWholeInOneFrame", Bytes({1}) + OneStep + ThreeSteps, OneStep + ThreeSteps,
     Bytes({0}) + OneStep + ThreeSteps},
    {"HeaderThatEndsTheSequenceIsNotSent", Bytes({1}) + OneStep + Bytes({0, 3}) + "Trailing", OneStep,
     Bytes({0}) + OneStep + Bytes({0, 3}) + "Trailing"},
    // Damaged files: the walk stops before the record the file cuts short,
    // and before the one that would carry the data past 1024 bytes.
    {"RecordCutShortIsLeftOut", Bytes({1}) + OneStep + ThreeSteps.substr(0, 17), OneStep,
     Bytes({0}) + OneStep + ThreeSteps.substr(0, 17)},
    {"RecordBeyondTheLimitIsLeftOut", Bytes({1}) + Records(69), Records(68), Bytes({0}) + Records(69)},
};

class PushCases : public ScenarioTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(PushCases, SendsTheWholeSetWhenPendingAndClearsTheFlag) {
  const PushCase& c = GetParam();
  OpenFiles(c.file);
  PushScenarios();
  std::vector<std::string> expected = c.sent.empty() ? std::vector<std::string>{} : PushFrames(c.sent);
  expected.push_back("settle");
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(HubSet(hub), c.sent);
  CloseDataFiles();
  EXPECT_EQ(ReadFile("scenario.xex"), c.after);
}

INSTANTIATE_TEST_SUITE_P(Scenario, PushCases, ::testing::ValuesIn(pushCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScenarioTest, WorkedExampleFramesOnTheWire) {
  OpenFiles(Bytes({1}) + OneStep);
  PushScenarios();
  EXPECT_EQ(Events(), (std::vector<std::string>{"tx 02 11 20 31",
                                                "tx 0f 01 01 4d 6f 72 6e 69 6e 67 31 05 41 11 20 fe 82",
                                                "tx 01 00 00", "settle"}));
}

TEST_F(ScenarioTest, FrameThatCouldNotBeSentKeepsTheSetPendingForTheNextPush) {
  OpenFiles(Bytes({1}) + OneStep + ThreeSteps);
  hub.InjectFault(hubsim::Fault::CtsLow);
  PushScenarios();
  EXPECT_EQ(FrameEvents(), std::vector<std::string>{});
  EXPECT_EQ(vft::SettleDelays(), 1u);
  EXPECT_EQ(ReadFile("scenario.xex"), Bytes({1}) + OneStep + ThreeSteps);

  hub.ClearFaults();
  vft::TraceClear();
  PushScenarios();
  EXPECT_EQ(FrameEvents(), PushFrames(OneStep + ThreeSteps));
  EXPECT_EQ(HubSet(hub), OneStep + ThreeSteps);
  EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + OneStep + ThreeSteps);
}

class StartUpPush : public ScenarioTest {};

TEST_F(StartUpPush, PendingSetOfAnExistingFileIsLoadedAtStart) {
  CloseLink();
  WriteFile("scenario.xex", Bytes({1}) + OneStep + ThreeSteps);
  EXPECT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_EQ(HubSet(hub), OneStep + ThreeSteps);
  EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + OneStep + ThreeSteps);
}

TEST_F(StartUpPush, NewFileIsCreatedEmptyWithoutAPush) {
  CloseLink();
  EXPECT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_TRUE(FileExists("scenario.xex"));
  EXPECT_EQ(ReadFile("scenario.xex"), "");
  for (const std::string& e : FrameEvents()) EXPECT_NE(e, LoadScenariosFrame);
}

}  // namespace

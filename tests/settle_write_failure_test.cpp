// A full disk in the middle of a deletion: every file change from the n-th
// on fails, for every n. The file is then byte for byte its old content or
// its new one, never cut; where a write failed the program ends with the
// file's line; and a device removal that could not be written keeps its
// mark, which the next start finishes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "config/config.h"
#include "config/records.h"
#include "editors/editors.h"
#include "ending/ending.h"
#include "frontend/netsetup.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/console.h"
#include "platform/files.h"
#include "scenario/scenario.h"
#include "scenario/scenario_file.h"
#include "support/session.h"
#include "support/settle_invariant.h"

using namespace testing_support;

namespace {

// Lamp (01 41), present, in front of two records of devices the hub does not
// hold, so that deleting Lamp moves both forward.
const std::string LampId = Bytes({0x01, 0x41});
const std::string LampImage = LampId + "Lamp" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
const std::string Lamp = LampImage + Bytes({SyncInSync});
const std::string Away = Bytes({0x02, 0x42}) + "Away----" + Bytes({0x07, SyncAbsent});
const std::string Gone = Bytes({0x03, 0x42}) + "Gone----" + Bytes({0x07, SyncAbsent});
const std::string Config = Lamp + Away + Gone;
const std::string LampRemoving = LampImage + Bytes({SyncRemoving}) + Away + Gone;

const std::string Morning = Bytes({0x01, 0x01}) + "Morning1" + Bytes({0x01, 0x41, 0x11, 0x20, 0xFE});
const std::string Evening = Bytes({0x02, 0x01}) + "Evening2" + Bytes({0x01, 0x41, 0x11, 0x20, 0x01});
const std::string Scenarios = Bytes({ScenarioInSync}) + Morning + Evening;

const std::string DeletionLeft = std::string(DeletionLeftLine) + "\n";
const std::string ScenarioUnchanged = std::string(ScenarioUnchangedLine) + "\n";
// The end of the line of a change written but not made whole, whichever file
// (and the Windows file layer's own line for its rewrite).
const std::string ChangeLeft = "cannot be written; the change is finished at the next start\n";

struct DeletionCase {
  const char* name;
  bool device;  // a device deletion; else a scenario deletion
  bool inPlace;  // no room for a replacement beside the file
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

const DeletionCase deletionCases[] = {
    {"DeviceDeletion", true, false},
    {"DeviceDeletionInPlace", true, true},
    {"ScenarioDeletion", false, false},
    {"ScenarioDeletionInPlace", false, true},
};

class FailingWrites : public ::testing::TestWithParam<DeletionCase> {
 protected:
  void TearDown() override {
    FileFailChangesFromForTest(0);
    if (prepared) CloseDataFiles();
    CloseLink();
  }

  // The network and the files before the deletion, as a dialog finds them.
  void Prepare() {
    if (prepared) CloseDataFiles();
    prepared = true;
    CloseLink();
    FreshProcess();
    hub = hubsim::VirtualHub();
    hubsim::RadioDevice& lamp = hub.Devices()[3];
    lamp.Registered = true;
    lamp.Current = {0x01, 0x41};
    lamp.Image.assign(LampImage.begin(), LampImage.end());
    // The devices of the two other records, registered and switched off.
    for (const std::string* image : {&Away, &Gone}) {
      hubsim::RadioDevice away = hubsim::MakeDevice(4, uint8_t(2 + (image == &Gone)));
      away.Registered = true;
      away.Off = true;
      away.Current = {uint8_t((*image)[0]), uint8_t((*image)[1])};
      away.Image.assign(image->begin(), image->end() - 1);
      hub.Devices().push_back(away);
    }
    hub.Attach();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
    SendLocalCommandWithData(RosterAdd, reinterpret_cast<const uint8_t*>(LampId.data()), DeviceIdSize);
    WriteFile("config.xex", Config);
    WriteFile("scenario.xex", Scenarios);
    rmdir("config.xex.new");
    rmdir("scenario.xex.new");
    if (GetParam().inPlace) {
      ASSERT_EQ(mkdir("config.xex.new", 0755), 0);
      ASSERT_EQ(mkdir("scenario.xex.new", 0755), 0);
    }
    OpenDataFiles();
    RefreshRoster();
  }

  // The deletion with every file change from the n-th on failing (0: none);
  // what the program said once the terminal was back.
  std::string Delete(uint32_t failFrom) {
    FileFailChangesFromForTest(failFrom);
    ConsoleCaptureOutput(true);
    if (GetParam().device) {
      RunWithInput("1\n", DeleteDevice);
    } else {
      RunWithInput("2\n1\n0\n", ScenarioMenu);
    }
    ConsoleCaptureOutput(false);
    changes = FileChangesForTest();
    FileFailChangesFromForTest(0);
    uint32_t length = 0;
    const char* captured = ConsoleCapturedOutput(&length);
    return std::string(captured, length);
  }

  // The next start of the program, left at once by "0".
  void StartAgain() {
    CloseDataFiles();
    FreshProcess();
    hub.Attach();
    ASSERT_TRUE(RunNetsetupSession("0\n"));
  }

  static bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
  uint32_t changes = 0;
  bool prepared = false;
};

TEST_P(FailingWrites, LeaveTheOldOrTheNewContentOrEndWithTheFileLine) {
  const DeletionCase& c = GetParam();
  Prepare();
  EXPECT_EQ(Delete(0).find("cannot be written"), std::string::npos);
  const uint32_t whole = changes;
  const std::string newConfig = ReadFile("config.xex");
  const std::string newScenarios = ReadFile("scenario.xex");
  ASSERT_EQ(newConfig, c.device ? Away + Gone : Config);
  ASSERT_EQ(newScenarios, c.device ? Scenarios : Bytes({ScenarioInSync}) + Evening);
  ASSERT_GT(whole, 0u);

  for (uint32_t n = 1; n <= whole; ++n) {
    SCOPED_TRACE("every change from " + std::to_string(n) + " of " + std::to_string(whole) + " fails");
    Prepare();
    const std::string said = Delete(n);
    const std::string config = ReadFile("config.xex");
    const std::string scenarios = ReadFile("scenario.xex");
    // The change was written but not made whole (a sync, or on Windows the
    // rewrite from its finished side file): the next start finishes it.
    if (EndsWith(said, ChangeLeft)) {
      StartAgain();
      EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(newConfig));
      EXPECT_EQ(Hex(ReadFile("scenario.xex").substr(1)), Hex(newScenarios.substr(1)));
      if (!c.device) {
        EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), Evening);
      }
      continue;
    }
    if (c.device) {
      EXPECT_EQ(scenarios, Scenarios);
      // The mark could not be written: nothing was sent and nothing changed.
      if (config == Config) {
        EXPECT_TRUE(EndsWith(said, std::string(ConfigUnchangedLine) + "\n")) << said;
        EXPECT_EQ(hub.Roster().size(), 1u) << "Forget went out";
        continue;
      }
      if (config == newConfig) {
        // Removed; at most its sync failed, and the user is told what
        // finishes the removal should the record come back.
        if (said.find("cannot be written") != std::string::npos) {
          EXPECT_TRUE(EndsWith(said, DeletionLeft) || EndsWith(said, std::string(DeletionWaitsLine) + "\n")) << said;
        }
        continue;
      }
      // The move in place stopped at a failed write after some blocks had
      // landed: nothing is cut, and the user is told what the file may hold.
      // A move whose first write failed changed nothing: that is the
      // "left" line below, never "part way".
      if (EndsWith(said, std::string(DeletionPartWayLine) + "\n")) {
        EXPECT_TRUE(c.inPlace);
        EXPECT_EQ(config.size(), Config.size()) << "never cut after a failed write";
        EXPECT_NE(Hex(config), Hex(LampRemoving)) << "nothing had landed";
        continue;
      }
      EXPECT_EQ(Hex(config), Hex(LampRemoving));
      // The mark written, its sync failed: nothing was sent, and the next
      // start finishes the removal, Lamp answering at its DeviceId.
      if (EndsWith(said, DeletionLeft)) {
        StartAgain();
        EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(newConfig));
        for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), false, false))
          ADD_FAILURE() << why;
        continue;
      }
      // Forget and RosterRemove are out, the record is not removed: it keeps
      // its removal mark and the user is told. Lamp forgot its DeviceId, so
      // the next start keeps the mark too, and the delete dialog lists the
      // record (the Roster is empty now): the user's word removes it.
      EXPECT_EQ(Hex(config), Hex(LampRemoving));
      EXPECT_TRUE(EndsWith(said, std::string(DeletionWaitsLine) + "\n")) << said;
      StartAgain();
      EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(LampRemoving));
      for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), false, false)) ADD_FAILURE() << why;
      CloseDataFiles();
      FreshProcess();
      hub.Attach();
      ASSERT_TRUE(RunNetsetupSession("3\n1\ny\n0\n"));
      EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(newConfig));
      for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), false, false)) ADD_FAILURE() << why;
      continue;
    }
    EXPECT_EQ(config, Config);
    if (scenarios.substr(1) == Scenarios.substr(1)) {
      // The old set, at most pending again: the next push loads the same set.
      EXPECT_TRUE(EndsWith(said, ScenarioUnchanged)) << said;
      EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), "") << "nothing was loaded";
      continue;
    }
    if (EndsWith(said, std::string(ScenarioPartWayLine) + "\n")) {
      EXPECT_TRUE(c.inPlace);
      EXPECT_EQ(scenarios.size(), Scenarios.size()) << "never cut after a failed write";
      continue;
    }
    // The new set, loaded; only the push's clearing of the flag may have
    // failed.
    EXPECT_EQ(scenarios.substr(1), newScenarios.substr(1));
    EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), Evening);
  }
}

// An edit's save (Lamp's status set to 7) with every file change from the
// n-th on failing: the record is its old or its new image, never a part of
// one; where the save could not be written the program ends with the line
// that says so, and nothing was sent.
// (The fixture's deletion parameter only sets up the files; no deletion runs.)
class FailingSave : public FailingWrites {};

TEST_P(FailingSave, LeavesTheOldOrTheNewRecordOrEndsWithTheFileLine) {
  const std::string input = "1\n3\n7\n0\n0\n";
  Prepare();
  FileFailChangesFromForTest(0);
  RunWithInput(input, EditDevice);
  const uint32_t whole = FileChangesForTest();
  const std::string saved = ReadFile("config.xex");
  ASSERT_NE(saved, Config);
  ASSERT_GT(whole, 0u);
  const std::string edited = Lamp.substr(0, 10) + Bytes({0x07, SyncInSync});
  ASSERT_EQ(Hex(saved.substr(0, 12)), Hex(edited));
  for (uint32_t n = 1; n <= whole; ++n) {
    SCOPED_TRACE("every change from " + std::to_string(n) + " of " + std::to_string(whole) + " fails");
    Prepare();
    FileFailChangesFromForTest(n);
    ConsoleCaptureOutput(true);
    RunWithInput(input, EditDevice);
    ConsoleCaptureOutput(false);
    FileFailChangesFromForTest(0);
    uint32_t length = 0;
    const char* captured = ConsoleCapturedOutput(&length);
    const std::string said(captured, length);
    const std::string config = ReadFile("config.xex");
    EXPECT_EQ(config.substr(12), Config.substr(12));
    if (config == Config) {
      EXPECT_TRUE(EndsWith(said, std::string(EditUnsavedLine) + "\n")) << said;
      EXPECT_EQ(Hex(std::string(hub.Devices()[3].Image.begin(), hub.Devices()[3].Image.end())), Hex(LampImage));
      continue;
    }
    // Saved pending, or sent and in sync; a pending one is sent by the next
    // start.
    const std::string pending = Lamp.substr(0, 10) + Bytes({0x07, SyncPending});
    EXPECT_TRUE(config.substr(0, 12) == edited || config.substr(0, 12) == pending) << Hex(config);
    if (config.substr(0, 12) == pending) {
      EXPECT_TRUE(EndsWith(said, ChangeLeft)) << said;
      StartAgain();
      EXPECT_EQ(Hex(ReadFile("config.xex").substr(0, 12)), Hex(edited));
    }
    EXPECT_EQ(hub.Devices()[3].Image[10], 0x07);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FailingSave, ::testing::Values(deletionCases[0]),
                         [](const auto&) { return std::string("RadioSocketEditor"); });

INSTANTIATE_TEST_SUITE_P(Files, FailingWrites, ::testing::ValuesIn(deletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// PushScenarios: loads the whole scenario set into the hub when its
// PendingFlag says it changed, then clears the flag. The frames themselves
// are the link's; when a push is due is decided by start-up and the menu.
#include "ending/ending.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/files.h"
#include "scenario/scenario.h"
#include "scenario/scenario_file.h"
#include "state.h"

namespace {

// LoadScenarios data goes out in pieces of at most this many bytes and ends
// with a frame holding the single byte 0x00.
constexpr uint32_t LoadPieceSize = 50;
constexpr uint8_t LoadEnd = 0x00;

bool FlagSaysPending() {
  uint8_t flag = 0;
  FileSeek(State.Files.ScenarioFile, PendingFlagAt, FileFrom::Begin);
  // An empty file has no flag byte and so nothing pending.
  return FileRead(State.Files.ScenarioFile, &flag, 1) == 1 && flag == ScenarioPending;
}

// Gathers every whole record, in file order, into the data buffer; the count.
uint32_t GatherScenarioData() {
  ScenarioWalk walk;
  StartScenarioWalk(&walk);
  while (WalkNextRecord(&walk, State.Scenario.Data.data() + walk.Next) != 0) {
  }
  return walk.Next;
}

// LoadScenarios, the data pieces and the closing frame; false when
// LoadScenarios was held back and nothing went out. Once it is out, the hub
// takes every Frame up to the closing one as scenario data: they all follow.
bool SendScenarioData(uint32_t count) {
  if (!SendLocalCommand(LoadScenarios)) return false;
  for (uint32_t at = 0; at < count; at += LoadPieceSize) {
    uint32_t piece = count - at < LoadPieceSize ? count - at : LoadPieceSize;
    SendFollowingDataFrame(State.Scenario.Data.data() + at, piece);
  }
  SendFollowingDataFrame(&LoadEnd, 1);
  return true;
}

}  // namespace

void PushScenarios() {
  bool sent = true;
  // A load a cut left open was closed with whatever the hub had of it.
  const bool reload = State.Network.ReloadScenarios;
  State.Network.ReloadScenarios = false;
  if (reload || FlagSaysPending()) {
    uint32_t count = GatherScenarioData();
    // With no record nothing is sent: no command empties the hub's set, so
    // it keeps the set it holds, and the flag stays pending, as the file and
    // the hub differ until a load replaces that set.
    sent = count > 0 && SendScenarioData(count);
  }
  // A set that did not reach the hub stays pending for the next start.
  // A flag that cannot be cleared leaves the set pending: the next start
  // loads the same set again, and the program ends here with the file's line.
  if (sent) {
    ConfirmFramesSent();
    FileSeek(State.Files.ScenarioFile, PendingFlagAt, FileFrom::Begin);
    if (!FileWrite(State.Files.ScenarioFile, &ScenarioInSync, 1) || !FileSync(State.Files.ScenarioFile))
      EndOnFileFailure(ScenarioChangeLeftLine);
  }
  SettleDelay();
}

// DeleteDevice, the dialog of main-menu choice "3": the user picks a present
// device; it is told to forget its DeviceId, the hub drops it from its Roster,
// its record leaves config.xex and the Roster is fetched again.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "ending/ending.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state.h"

namespace {

constexpr int16_t PromptColumn = 38;  // right behind the prompt on row 0
constexpr int16_t DeviceListRow = 5;

void DrawSelectionScreen() {
  ClearScreen(FillNul);
  WriteText("Select number of device for deleting: \r\n");
  WriteText("0. Exit\r\n");
  SetCursor(0, DeviceListRow);
  WriteText("LIST OF DEVICES:\r\n");
  ListDevices();
}

// Roster entry n for n from 1 to the count; 0 for "leave"; -1 asks again.
int32_t SelectDevice() {
  for (;;) {
    DrawSelectionScreen();
    SetCursor(PromptColumn, 0);
    int32_t number = ReadNumber();
    if (number < 0 || number > int32_t(State.Network.Roster.Count)) continue;
    return number;
  }
}

}  // namespace

void DeleteDevice() {
  int32_t number = SelectDevice();
  if (number == 0) return;
  // The Roster is fetched again below; keep the DeviceId apart from it.
  uint8_t deviceId[DeviceIdSize];
  std::memcpy(deviceId, RosterEntry(uint32_t(number)), DeviceIdSize);
  const uint32_t recordSize = ImageLength(DeviceTypeOf(deviceId[1])) + 1;

  // An end asked for from here on waits until the removal is through,
  // unless a wait for CTS comes first.
  ProcessHoldEnd();
  // No record (an invalid DeviceType or the end of the file on the way): the
  // messages still go out and the file stays as it is.
  int64_t recordAt = 0;
  const bool found = LocateRecord(deviceId, &recordAt);
  const int64_t flagAt = recordAt + int64_t(recordSize) - 1;
  uint8_t oldFlag = SyncInSync;
  // The record is marked as a removal under way before Forget goes out: a cut
  // from here on leaves a mark the next start finishes (Forget and
  // RosterRemove once more, then the record goes), so no record outlives a
  // device that forgot its DeviceId.
  if (found) {
    if (!ReadRecordFlag(flagAt, &oldFlag) || !WriteRecordFlag(flagAt, SyncRemoving))
      EndOnFileFailure(ConfigUnchangedLine);
    // Written but maybe not on disk: where the mark stands, the next start
    // finishes the removal the user asked for.
    if (!FileSync(State.Files.ConfigFile)) EndOnFileFailure(DeletionLeftLine);
  }
  // Forget held back: the device keeps its DeviceId, so nothing is removed;
  // no RosterRemove, and the record gets its old flag back.
  if (!SendRelayedMessage(deviceId, Forget, nullptr, 0)) {
    if (found && !MarkRecord(flagAt, oldFlag)) EndOnFileFailure(DeletionLeftLine);
    ProcessAllowEnd();
    return;
  }
  // The device has forgotten its DeviceId: the hub's Roster must drop it
  // too, or its walk would stop at the ghost entry and hide every device
  // behind it. RosterRemove waits for CTS as long as it takes.
  SendFollowingLocalCommandWithData(RosterRemove, deviceId, DeviceIdSize);
  // A record that cannot be removed keeps its mark: the device is no longer
  // listed, so deleting again could not reach it, and the next start
  // finishes the removal instead. The user is told so.
  if (found) {
    // Only once RosterRemove's DeviceId Frame is out: a converter pulled out
    // behind it leaves the mark for the next start.
    ConfirmFramesSent();
    const RemoveResult removed = RemoveRecord(recordAt, recordSize);
    if (removed == RemoveResult::Failed) EndOnFileFailure(DeletionLeftLine);
    if (removed == RemoveResult::FailedPartWay) EndOnFileFailure(DeletionPartWayLine);
  }
  ProcessAllowEnd();
  if (found) RefreshRoster();
}

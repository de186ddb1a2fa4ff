// DeleteDevice, the dialog of main-menu choice "3": the user picks a present
// device (or a record of a change under way); a device that answers is told
// to forget its DeviceId, the hub drops it from its Roster, its record leaves
// config.xex and the Roster is fetched again. One that does not answer keeps
// a removal mark for the next start.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "editors/settings_reply.h"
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
constexpr int16_t NoticeRow = 3;
constexpr int16_t DeviceListRow = 5;
// Typed numbers name at most this many devices, the Roster's first.
constexpr uint32_t LastListNumber = ControlledDeviceEntries - 1;

// A record marked as a change under way whose DeviceId the Roster does not
// list (a registration whose device was away, a removal whose RosterRemove
// went out): no listing of the Roster reaches it, so the dialog lists it
// behind the Roster's entries.
bool IsUnlistedMark(const uint8_t* record, uint32_t length) {
  const uint8_t flag = record[length];
  return (flag == SyncRemoving || IsRegisteringFlag(flag)) && !RosterHolds(record + DeviceIdAt);
}

// Fills MarkedDeviceTable with those records in file order, numbered from
// the Roster count plus one, and lists each by its name; gives their count.
uint32_t ListUnlistedMarks() {
  uint8_t* record = State.Config.RecordScratch.data();
  uint32_t marks = 0;
  ReachableWalk walk;
  BeginReachableWalk(&walk);
  uint32_t length = 0;
  while (NextWholeRecord(&walk, record, &length) && State.Network.Roster.Count + marks < LastListNumber) {
    ReadRecordRest(record, length);
    if (!IsUnlistedMark(record, length)) continue;
    if (marks == 0) WriteText("\r\n");
    std::memcpy(State.Config.MarkedDeviceTable.data() + DeviceIdSize * marks, record + DeviceIdAt, DeviceIdSize);
    ++marks;
    // As the Roster's lines show a record: its bytes from the DeviceId on.
    WriteListNumber(int32_t(State.Network.Roster.Count + marks));
    WriteText(". ");
    WriteBytes(record, NameAt + NameSize);
    WriteText(" (change under way)\r\n");
  }
  State.Config.MarkedDeviceCount = marks;
  return marks;
}

uint32_t DrawSelectionScreen() {
  ClearScreen(FillNul);
  WriteText("Select number of device for deleting: \r\n");
  WriteText("0. Exit\r\n");
  SetCursor(0, DeviceListRow);
  WriteText("LIST OF DEVICES:\r\n");
  ListDevices();
  return ListUnlistedMarks();
}

// The DeviceId of entry n: a Roster entry for n from 1 to the count, then a
// marked record the Roster does not list. False for "leave".
bool SelectDevice(uint8_t* deviceId) {
  for (;;) {
    const uint32_t marks = DrawSelectionScreen();
    SetCursor(PromptColumn, 0);
    const int32_t number = ReadNumber();
    const uint32_t count = State.Network.Roster.Count;
    if (number < 0 || uint32_t(number) > count + marks) continue;
    if (number == 0) return false;
    const uint8_t* id = uint32_t(number) <= count
                            ? RosterEntry(uint32_t(number))
                            : State.Config.MarkedDeviceTable.data() + DeviceIdSize * (uint32_t(number) - count - 1);
    std::memcpy(deviceId, id, DeviceIdSize);
    return true;
  }
}

// The user's word for a record whose device still does not answer after an
// earlier deletion kept it: its removal is finished without the device,
// which keeps its DeviceId and settings until it is reset by hand.
bool RemoveWithoutTheDevice() {
  for (;;) {
    ClearScreen(FillNul);
    WriteText("No answer: the device keeps its DeviceId. Remove its record anyway? (y/n):");
    ReadLine();
    switch (State.Screen.InputBuffer[0]) {
      case 'y':
      case 'Y': return true;
      case 'n':
      case 'N': return false;
      default: break;
    }
  }
}

// The hub held CTS low past the wait's bound: nothing went out, and the
// device stays listed.
void SayNothingDeleted() {
  SetCursor(0, NoticeRow);
  WriteText("The hub did not take the command: nothing was deleted\r\n");
}

}  // namespace

void DeleteDevice() {
  // The Roster is fetched again below; keep the DeviceId apart from it.
  uint8_t deviceId[DeviceIdSize];
  if (!SelectDevice(deviceId)) return;
  const uint32_t recordSize = ImageLength(DeviceTypeOf(deviceId[1])) + 1;

  // No record (an invalid DeviceType or the end of the file on the way): the
  // messages still go out and the file stays as it is.
  int64_t recordAt = 0;
  const bool found = LocateRecord(deviceId, &recordAt);
  const int64_t flagAt = recordAt + int64_t(recordSize) - 1;
  uint8_t oldFlag = SyncInSync;
  if (found && !ReadRecordFlag(flagAt, &oldFlag)) EndOnFileFailure(ConfigUnchangedLine);
  // Forget to a device that is switched off or away goes unheard: it would
  // come back bearing a DeviceId and settings that nothing knows and go on
  // acting on them. Such a record keeps a removal mark that the next start
  // finishes when the device answers; a record already so marked goes on
  // the user's word.
  // ReadSettings held back (CTS) reached nothing: nothing is changed.
  if (!SendRelayedMessage(deviceId, ReadSettings, nullptr, 0)) {
    SayNothingDeleted();
    return;
  }
  const bool answers = FetchDeviceReply() == 0 && SettingsReplyFits(deviceId);
  if (found && !answers && oldFlag == SyncRemoving && !RemoveWithoutTheDevice()) return;

  // An end asked for from here on waits until the removal is through,
  // unless a wait for CTS comes first.
  ProcessHoldEnd();
  // The record is marked as a removal under way before Forget goes out: a cut
  // from here on leaves a mark the next start finishes (Forget and
  // RosterRemove once more, then the record goes), so no record outlives a
  // device that forgot its DeviceId.
  if (found) {
    if (!WriteRecordFlag(flagAt, SyncRemoving)) EndOnFileFailure(ConfigUnchangedLine);
    // Written but maybe not on disk: where the mark stands, the next start
    // finishes the removal the user asked for.
    if (!FileSync(State.Files.ConfigFile)) EndOnFileFailure(DeletionLeftLine);
  }
  if (found && !answers && oldFlag != SyncRemoving) {
    ++State.Config.RemovalsWaiting;
    ProcessAllowEnd();
    SetCursor(0, NoticeRow);
    WriteText("The device does not answer: its record goes once it answers\r\n");
    return;
  }
  // Forget held back: the device keeps its DeviceId, so nothing is removed;
  // no RosterRemove, and the record gets its old flag back.
  if (!SendRelayedMessage(deviceId, Forget, nullptr, 0)) {
    if (found && !MarkRecord(flagAt, oldFlag)) EndOnFileFailure(DeletionLeftLine);
    ProcessAllowEnd();
    SayNothingDeleted();
    return;
  }
  // The device has forgotten its DeviceId: the hub's Roster must drop it
  // too, or its walk would stop at the ghost entry and hide every device
  // behind it. RosterRemove waits for CTS as long as it takes.
  SendFollowingLocalCommandWithData(RosterRemove, deviceId, DeviceIdSize);
  // A record that cannot be removed keeps its mark. Its device forgot its
  // DeviceId and will not answer the next start, so the dialog lists the
  // record among the marked ones, and deleting it again removes it. The
  // user is told so.
  if (found) {
    // Only once RosterRemove's DeviceId Frame is out: a converter pulled out
    // behind it leaves the mark.
    ConfirmFramesSent();
    const RemoveResult removed = RemoveRecord(recordAt, recordSize);
    if (removed == RemoveResult::Failed) EndOnFileFailure(DeletionWaitsLine);
    if (removed == RemoveResult::FailedPartWay) EndOnFileFailure(DeletionPartWayLine);
  }
  ProcessAllowEnd();
  if (found) RefreshRoster();
}

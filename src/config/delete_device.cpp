// DeleteDevice, the dialog of main-menu choice "3": the user picks a present
// device; it is told to forget its DeviceId, the hub drops it from its Roster,
// its record leaves config.xex and the Roster is fetched again.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "frontend/screen.h"
#include "link/commands.h"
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

// Moves every byte behind the record forward by its size, in blocks of that
// size, and cuts the file by it. Each block lands on bytes already read (the
// record itself or the block before), so nothing is overwritten unread; but a
// crash part way leaves a record doubled or cut, so this is only the way out
// when no replacement file can be made beside config.xex.
void MoveTailInPlace(int64_t recordAt, uint32_t recordSize) {
  int file = State.Files.ConfigFile;
  uint8_t* block = State.Config.RecordScratch.data();
  int64_t from = recordAt + recordSize;
  for (;;) {
    FileSeek(file, from, FileFrom::Begin);
    uint32_t got = FileRead(file, block, recordSize);
    if (got == 0) break;
    FileSeek(file, from - recordSize, FileFrom::Begin);
    FileWrite(file, block, got);
    from += recordSize;
    if (got < recordSize) break;
  }
  FileSeek(file, -int64_t(recordSize), FileFrom::End);
  FileTruncateHere(file);
  FileSync(file);
}

// Writes config.xex without the record (the records in front of it, then
// those behind it: the bytes the move in place leaves) to a new file and
// renames that over the old one. A crash at any point leaves the whole old
// file or the whole new one, never a record doubled or cut. False when the
// new file could not be made or written; config.xex is then as it was.
bool ReplaceWithoutRecord(int64_t recordAt, uint32_t recordSize) {
  int file = State.Files.ConfigFile;
  int64_t size = FileSize(file);
  int64_t behind = recordAt + recordSize;
  if (size < behind) return false;
  int replacement = -1;
  if (!FileReplaceBegin(file, &replacement)) return false;
  if (!FileCopy(file, 0, recordAt, replacement) || !FileCopy(file, behind, size - behind, replacement)) {
    FileReplaceAbandon(file, replacement);
    return false;
  }
  return FileReplaceCommit(file, replacement);
}

void RemoveRecord(int64_t recordAt, uint32_t recordSize) {
  if (!ReplaceWithoutRecord(recordAt, recordSize)) MoveTailInPlace(recordAt, recordSize);
}

}  // namespace

void DeleteDevice() {
  int32_t number = SelectDevice();
  if (number == 0) return;
  // The Roster is fetched again below; keep the DeviceId apart from it.
  uint8_t deviceId[DeviceIdSize];
  std::memcpy(deviceId, RosterEntry(uint32_t(number)), DeviceIdSize);

  // An end asked for from here on waits until the removal is through,
  // unless a wait for CTS comes first.
  ProcessHoldEnd();
  // Forget held back: the device keeps its DeviceId, so nothing is removed;
  // no RosterRemove, and the record stays.
  if (!SendRelayedMessage(deviceId, Forget, nullptr, 0)) {
    ProcessAllowEnd();
    return;
  }
  // The device has forgotten its DeviceId: the hub's Roster must drop it
  // too, or its walk would stop at the ghost entry and hide every device
  // behind it. RosterRemove waits for CTS as long as it takes. Until it is
  // out the record stays, so that deleting again finishes the job.
  SendFollowingLocalCommandWithData(RosterRemove, deviceId, DeviceIdSize);

  int64_t recordAt = 0;
  // No record (an invalid DeviceType or the end of the file on the way): the
  // file stays as it is.
  bool found = LocateRecord(deviceId, &recordAt);
  if (found) RemoveRecord(recordAt, ImageLength(DeviceTypeOf(deviceId[1])) + 1);
  ProcessAllowEnd();
  if (found) RefreshRoster();
}

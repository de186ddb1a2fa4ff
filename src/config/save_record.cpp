// SaveRecord: an editor's save. It rewrites the edited record in config.xex,
// marked pending, and runs the push that sends it; the record walk it finds
// the record by belongs to records.cpp, the push to push.cpp.
#include "config/config.h"
#include "config/records.h"
#include "ending/ending.h"
#include "platform/files.h"
#include "state.h"

bool SaveRecord(uint8_t* record) {
  int64_t offset = 0;
  if (!LocateRecord(record, &offset)) return false;
  uint32_t length = ImageLength(DeviceTypeOf(record[DeviceIdAt + 1]));
  int file = State.Files.ConfigFile;
  // A removal under way keeps its mark: the deletion the user asked for
  // must not turn into a pending edit. (A registration's mark on a record
  // the Roster lists, the only one an editor reaches, lacks only its 0x00:
  // pending is right for it.)
  uint8_t flag = SyncInSync;
  const bool removing = ReadRecordFlag(offset + int64_t(length), &flag) && flag == SyncRemoving;
  record[length] = removing ? SyncRemoving : SyncPending;
  // Bytes 0 and 1 stay as they are: LocateRecord matched them.
  FileSeek(file, offset + int64_t(NameAt), FileFrom::Begin);
  // A write that fails may have left part of the record behind: the program
  // ends rather than push or go on with a record it no longer knows.
  if (!FileWrite(file, record + NameAt, length - 1)) EndOnFileFailure(EditUnsavedLine);
  // Written, pending, maybe not on disk: the next start's push sends it.
  if (!FileSync(file)) EndOnFileFailure(ConfigChangeLeftLine);
  ForgetSentThisRun(record + DeviceIdAt);
  PushPendingRecords();
  return true;
}

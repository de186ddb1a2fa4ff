// The config.xex record walk every walker shares, LocateRecord, the walk of
// every record reachable, and the append, cut and mark of one record. What a
// walker does with each record (send it, list it, move it, save it) belongs
// to push.cpp, listings.cpp, save_record.cpp and the dialogs.
#include "config/records.h"

#include <cstring>

#include "platform/files.h"
#include "state.h"

RecordStep ReadRecordHead(int64_t offset, int64_t fileEnd, uint8_t* record, uint32_t* imageLength) {
  int file = State.Files.ConfigFile;
  FileSeek(file, offset, FileFrom::Begin);
  if (FileRead(file, record + DeviceIdAt, DeviceIdSize) < DeviceIdSize) return RecordStep::End;
  uint32_t length = ImageLength(DeviceTypeOf(record[DeviceIdAt + 1]));
  *imageLength = length;
  if (length == 0) return RecordStep::InvalidType;
  // A record cut short by the end of the file ends the walk there: its image
  // would be read from nothing, and a flag written behind it would add a byte.
  if (offset + int64_t(length) + 1 > fileEnd) return RecordStep::End;
  return RecordStep::Record;
}

void ReadRecordRest(uint8_t* record, uint32_t imageLength) {
  FileRead(State.Files.ConfigFile, record + DeviceIdSize, imageLength - 1);
}

bool LocateRecord(const uint8_t* deviceId, int64_t* offset) {
  int64_t fileEnd = FileSize(State.Files.ConfigFile);
  uint8_t* head = State.Config.RecordScratch.data();
  int64_t at = 0;
  for (;;) {
    uint32_t length = 0;
    // The end of the file ends the walk, as an invalid DeviceType does.
    if (ReadRecordHead(at, fileEnd, head, &length) != RecordStep::Record) return false;
    if (SameDeviceId(head, deviceId)) {
      *offset = at;
      return true;
    }
    at += length + 1;
  }
}

void BeginReachableWalk(ReachableWalk* walk) {
  walk->At = 0;
  walk->FileEnd = FileSize(State.Files.ConfigFile);
  walk->RecordsEnd = 0;
  walk->MetInvalidPair = false;
  walk->RecordBehindInvalidPair = false;
  walk->FirstInvalidPairAt = -1;
}

bool NextReachableRecord(ReachableWalk* walk, uint8_t* record, uint32_t* imageLength) {
  for (;;) {
    RecordStep step = ReadRecordHead(walk->At, walk->FileEnd, record, imageLength);
    if (step == RecordStep::End) return false;
    if (step == RecordStep::Record) {
      walk->At += *imageLength + 1;
      walk->RecordsEnd = walk->At;
      if (walk->MetInvalidPair) walk->RecordBehindInvalidPair = true;
      walk->MetInvalidPair = false;
      return true;
    }
    // No length to step by: the next two bytes are taken as a DeviceId.
    if (walk->FirstInvalidPairAt < 0) walk->FirstInvalidPairAt = walk->At;
    walk->MetInvalidPair = true;
    walk->At += DeviceIdSize;
  }
}

bool NextWholeRecord(ReachableWalk* walk, uint8_t* record, uint32_t* imageLength) {
  if (walk->FirstInvalidPairAt >= 0) return false;
  RecordStep step = ReadRecordHead(walk->At, walk->FileEnd, record, imageLength);
  if (step == RecordStep::End) return false;
  if (step == RecordStep::InvalidType) {
    walk->FirstInvalidPairAt = walk->At;
    walk->MetInvalidPair = true;
    return false;
  }
  walk->At += *imageLength + 1;
  walk->RecordsEnd = walk->At;
  return true;
}

namespace {

// The whole walk, DeviceIds only, into a buffer of its own (an image to be
// appended may lie in the record scratch space or the frame buffer): it ends
// knowing where the records end and whether one lies behind an invalid pair.
void WalkToTheEnd(ReachableWalk* walk) {
  BeginReachableWalk(walk);
  uint8_t head[DeviceIdSize];
  uint32_t length = 0;
  while (NextReachableRecord(walk, head, &length)) {
  }
}

}  // namespace

bool ConfigDamagedInside() {
  ReachableWalk walk;
  WalkToTheEnd(&walk);
  return walk.RecordBehindInvalidPair;
}

bool AnyRecordBears(const uint8_t* deviceId) {
  ReachableWalk walk;
  BeginReachableWalk(&walk);
  uint8_t head[DeviceIdSize];
  uint32_t length = 0;
  while (NextReachableRecord(&walk, head, &length))
    if (SameDeviceId(head, deviceId)) return true;
  return false;
}

bool AppendRecord(const uint8_t* image, uint8_t syncFlag, int64_t* at) {
  const uint32_t length = ImageLength(DeviceTypeOf(image[DeviceIdAt + 1]));
  if (length == 0) return false;
  int file = State.Files.ConfigFile;
  ReachableWalk walk;
  WalkToTheEnd(&walk);
  // Cutting at the end of the records in front of an invalid pair would take
  // the records behind it with it, and appending behind them would put the
  // new record where only the push reaches it.
  if (walk.RecordBehindInvalidPair) return false;
  const int64_t end = walk.RecordsEnd;
  // The unreadable tail is cut, and the cut made durable, before the record
  // is written: a crash then never leaves the record followed by what is
  // left of the damage, which a walk could take for a record.
  if (walk.FileEnd > end && !CutRecordAt(end)) return false;
  uint8_t* record = State.Config.RecordScratch.data();
  std::memmove(record, image, length);
  record[length] = syncFlag;
  FileSeek(file, end, FileFrom::Begin);
  if (!FileWrite(file, record, length + 1) || !FileSync(file)) {
    // A part written would be a record cut short, or stray bytes.
    CutRecordAt(end);
    return false;
  }
  *at = end;
  return true;
}

bool CutRecordAt(int64_t at) {
  int file = State.Files.ConfigFile;
  if (FileSeek(file, at, FileFrom::Begin) != at) return false;
  if (!FileTruncateHere(file)) return false;
  return FileSync(file);
}

bool WriteRecordFlag(int64_t flagOffset, uint8_t syncFlag) {
  int file = State.Files.ConfigFile;
  if (FileSeek(file, flagOffset, FileFrom::Begin) != flagOffset) return false;
  return FileWrite(file, &syncFlag, 1);
}

bool MarkRecord(int64_t flagOffset, uint8_t syncFlag) {
  return WriteRecordFlag(flagOffset, syncFlag) && FileSync(State.Files.ConfigFile);
}

bool ReadRecordFlag(int64_t flagOffset, uint8_t* syncFlag) {
  int file = State.Files.ConfigFile;
  if (FileSeek(file, flagOffset, FileFrom::Begin) != flagOffset) return false;
  return FileRead(file, syncFlag, 1) == 1;
}

namespace {

// Moves every byte behind the record forward by its size, in blocks of that
// size, and cuts the file by it. Each block lands on bytes already read (the
// record itself or the block before), so nothing is overwritten unread; but a
// crash part way leaves a record doubled or cut, so this is only the way out
// when no replacement file can be made beside config.xex. A write that fails
// ends the move at once: the file is not cut behind a block that did not land.
RemoveResult MoveTailInPlace(int64_t recordAt, uint32_t recordSize) {
  int file = State.Files.ConfigFile;
  uint8_t* block = State.Config.RecordScratch.data();
  const int64_t size = FileSize(file);
  int64_t from = recordAt + recordSize;
  if (size < from) return RemoveResult::Failed;
  for (;;) {
    FileSeek(file, from, FileFrom::Begin);
    uint32_t got = FileRead(file, block, recordSize);
    if (got == 0) break;
    const RemoveResult failed = from > recordAt + recordSize ? RemoveResult::FailedPartWay : RemoveResult::Failed;
    if (FileSeek(file, from - recordSize, FileFrom::Begin) != from - recordSize) return failed;
    if (!FileWrite(file, block, got)) return failed;
    from += recordSize;
    if (got < recordSize) break;
  }
  // Every block landed: the last recordSize bytes now stand twice.
  const RemoveResult failed = size > recordAt + recordSize ? RemoveResult::FailedPartWay : RemoveResult::Failed;
  if (FileSeek(file, size - int64_t(recordSize), FileFrom::Begin) != size - int64_t(recordSize)) return failed;
  if (!FileTruncateHere(file)) return failed;
  // Cut but maybe not on disk: the record may come back, marked as a removal
  // under way, which the next start finishes.
  if (!FileSync(file)) return RemoveResult::Failed;
  return RemoveResult::Removed;
}

enum class Replaced { Yes, NoRoom, Failed };

// Writes config.xex without the record (the records in front of it, then
// those behind it: the bytes the move in place leaves) to a new file and
// renames that over the old one. A crash at any point leaves the whole old
// file or the whole new one, never a record doubled or cut. NoRoom when the
// new file could not be made; Failed when it could not be written or put in
// place. config.xex is then as it was.
Replaced ReplaceWithoutRecord(int64_t recordAt, uint32_t recordSize) {
  int file = State.Files.ConfigFile;
  int64_t size = FileSize(file);
  int64_t behind = recordAt + recordSize;
  if (size < behind) return Replaced::Failed;
  int replacement = -1;
  if (!FileReplaceBegin(file, &replacement)) return Replaced::NoRoom;
  if (!FileCopy(file, 0, recordAt, replacement) || !FileCopy(file, behind, size - behind, replacement)) {
    FileReplaceAbandon(file, replacement);
    return Replaced::Failed;
  }
  return FileReplaceCommit(file, replacement) ? Replaced::Yes : Replaced::Failed;
}

}  // namespace

RemoveResult RemoveRecord(int64_t recordAt, uint32_t recordSize) {
  switch (ReplaceWithoutRecord(recordAt, recordSize)) {
    case Replaced::Yes: return RemoveResult::Removed;
    case Replaced::Failed: return RemoveResult::Failed;
    case Replaced::NoRoom: break;
  }
  return MoveTailInPlace(recordAt, recordSize);
}

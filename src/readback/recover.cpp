// --recover: the records and Roster entries the devices can give back. A
// Roster device without a record gets one from its own DeviceImage, appended
// as in sync; a record whose device the Roster lost but which still answers
// as itself is registered again with RosterAdd. Nothing existing is changed
// but by the push that ends the run, as a start of netsetup would push.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "link/hub_sequence.h"
#include "link/commands.h"
#include "network/network.h"
#include "platform/files.h"
#include "platform/process.h"
#include "readback/readback.h"
#include "readback/readback_steps.h"
#include "state.h"

namespace {

constexpr const char* ConfigFileName = "config.xex";

// DeviceIds handled in this run (a record appended, a Roster entry
// restored or a device found not to answer), so that each is handled and
// told once even when the file holds it twice.
uint8_t restored[RosterMaxEntries * DeviceIdSize];
uint32_t restoredCount;

bool Restored(const uint8_t* deviceId) {
  for (uint32_t i = 0; i < restoredCount; ++i)
    if (SameDeviceId(restored + DeviceIdSize * i, deviceId)) return true;
  return false;
}

void Remember(const uint8_t* deviceId) {
  if (restoredCount < RosterMaxEntries) {
    restored[DeviceIdSize * restoredCount] = deviceId[0];
    restored[DeviceIdSize * restoredCount + 1] = deviceId[1];
    ++restoredCount;
  }
}

void PrintSkipped(FILE* out, const uint8_t* deviceId, SettingsResult result) {
  std::fputs("skipped ", out);
  PrintDeviceId(out, deviceId);
  std::fprintf(out, " %s: %s\n", KindText(DeviceTypeOf(deviceId[1])),
               result == SettingsResult::NoReply ? "no reply" : "its reply is not its own image");
}

// A mark the settle kept (its device does not answer): a removal under way
// must never be listed again (RosterAdd would undo it), and a registration
// under way is tried again by the next start, which knows the fresh address.
void PrintLeftToTheStart(FILE* out, const uint8_t* deviceId, uint8_t flag) {
  std::fputs("left ", out);
  PrintDeviceId(out, deviceId);
  std::fprintf(out, " %s: %s under way; the next start of netsetup finishes it\n",
               KindText(DeviceTypeOf(deviceId[1])), flag == SyncRemoving ? "a removal" : "a registration");
}

// Registrations and removals under way in the file.
uint32_t CountChangesUnderWay() {
  uint32_t count = 0;
  ReachableWalk walk;
  uint8_t record[MaxRecordSize];
  uint32_t length = 0;
  BeginReachableWalk(&walk);
  while (NextReachableRecord(&walk, record, &length)) {
    ReadRecordRest(record, length);
    if (record[length] == SyncRemoving || IsRegisteringFlag(record[length])) ++count;
  }
  return count;
}

// The settle a start of netsetup runs, on the Roster that just came: every
// change a cut left under way is rolled forward where its device answers.
void SettleAndTell(FILE* out) {
  const uint32_t underWay = CountChangesUnderWay();
  if (underWay == 0) return;
  // The marks it keeps (a device switched off) are told one by one below.
  SettleUnfinishedChanges();
  const uint32_t kept = CountChangesUnderWay();
  if (underWay > kept)
    std::fprintf(out, "finished %u change%s a cut left under way, as a start of netsetup would\n", underWay - kept,
                 underWay - kept == 1 ? "" : "s");
}

// The records still pending, by the offset of their SyncFlag: taken before
// the push and looked at again after it, to tell what it sent.
int64_t pendingFlags[RosterMaxEntries];
uint32_t pendingCount;

void NotePendingRecords() {
  pendingCount = 0;
  ReachableWalk walk;
  uint8_t record[MaxRecordSize];
  uint32_t length = 0;
  BeginReachableWalk(&walk);
  while (NextReachableRecord(&walk, record, &length) && pendingCount < RosterMaxEntries) {
    ReadRecordRest(record, length);
    if (record[length] == SyncPending) pendingFlags[pendingCount++] = walk.At - 1;
  }
}

// The push a start of netsetup runs: the pending records of the devices
// present go out, so that one run leaves nothing for --verify to call
// pending where the devices answer. A record whose device did not confirm
// it stays pending and is named; the count of those is the result.
uint32_t PushAndTell(FILE* out) {
  NotePendingRecords();
  PushPendingRecords();
  uint32_t sent = 0, absent = 0, waiting = 0;
  uint8_t record[MaxRecordSize];
  for (uint32_t i = 0; i < pendingCount; ++i) {
    uint8_t flag = SyncPending;
    FileSeek(State.Files.ConfigFile, pendingFlags[i], FileFrom::Begin);
    if (FileRead(State.Files.ConfigFile, &flag, 1) != 1) continue;
    if (flag == SyncInSync) ++sent;
    if (flag == SyncAbsent) ++absent;
    if (flag != SyncPending) continue;
    ++waiting;
    // The record ends at its flag: its DeviceId and name lie before it.
    uint8_t head[DeviceIdSize];
    int64_t at = pendingFlags[i];
    int64_t start = -1;
    ReachableWalk walk;
    uint32_t length = 0;
    BeginReachableWalk(&walk);
    while (NextReachableRecord(&walk, head, &length))
      if (walk.At - 1 == at) start = walk.At - 1 - int64_t(length);
    if (start < 0) continue;
    FileSeek(State.Files.ConfigFile, start, FileFrom::Begin);
    if (FileRead(State.Files.ConfigFile, record, NameAt + NameSize) != NameAt + NameSize) continue;
    std::fputs("waiting ", out);
    PrintDeviceId(out, record);
    std::fprintf(out, " %s ", KindText(DeviceTypeOf(record[1])));
    PrintName(out, record + NameAt, NameSize);
    std::fputs(": a pending change its device did not confirm; the next start of netsetup sends it again\n", out);
  }
  if (sent > 0)
    std::fprintf(out, "sent %u pending record%s to %s device%s, each confirmed by reading it back\n", sent,
                 sent == 1 ? "" : "s", sent == 1 ? "its" : "their", sent == 1 ? "" : "s");
  if (absent > 0)
    std::fprintf(out, "%u pending record%s of devices not in the Roster now marked absent (0xFF)\n", absent,
                 absent == 1 ? "" : "s");
  return waiting;
}

}  // namespace

int RunRecover(const char* name, FILE* out, FILE* err) {
  restoredCount = 0;
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  if (!OpenReadbackLink(name, err)) return ReadbackBlocked;
  // A missing config.xex is created only for the first record to go in, so
  // that a run the hub kept from its work leaves the folder as it was.
  const DataFileOpen config = OpenExistingDataFile(ConfigFileName, &State.Files.ConfigFile, name, err);
  if (config == DataFileOpen::Failed) {
    EndReadback();
    return ReadbackBlocked;
  }
  // Records behind an invalid DeviceId pair are reached by the push alone: an
  // append would cut them or be reached by no other walk.
  if (config == DataFileOpen::Opened && ConfigDamagedInside()) {
    std::fprintf(err,
                 "%s: %s is damaged: netsetup-inspect --check shows where; nothing was changed\n",
                 name, ConfigFileName);
    EndReadback();
    return ReadbackBlocked;
  }
  // A sequence a cut left under way is finished before the hub is asked.
  OpenSequenceRecord(SequenceOpen::Existing);
  BringHubOutOfCutSequence(false);
  if (!FetchRoster()) {
    std::fprintf(err, "%s: the hub does not answer (no Roster)\n", name);
    CloseSequenceRecord();
    EndReadback();
    return ReadbackBlocked;
  }
  if (State.Files.ConfigFile >= 0) SettleAndTell(out);
  uint32_t missed = 0;
  ReplyTiming timing;
  // Roster devices without a record, in Roster order.
  const uint32_t rosterCount = State.Network.Roster.Count;
  for (uint32_t k = 1; k <= rosterCount; ++k) {
    const uint8_t* id = RosterEntry(k);
    const bool hasFile = State.Files.ConfigFile >= 0;
    if ((hasFile && AnyRecordBears(id)) || Restored(id)) continue;
    const SettingsResult result = ReadSettingsTimed(id, &timing);
    if (result != SettingsResult::Fits) {
      Remember(id);
      PrintSkipped(out, id, result);
      ++missed;
      continue;
    }
    if (!hasFile && !OpenOrCreateDataFile(ConfigFileName, &State.Files.ConfigFile, name, err)) {
      EndReadback();
      return ReadbackBlocked;
    }
    // The device holds this image, so its record is in sync.
    const uint8_t* image = SettingsReplyImage();
    int64_t at = 0;
    if (!AppendRecord(image, SyncInSync, &at)) {
      std::fprintf(err, "%s: %s: the record could not be written\n", name, ConfigFileName);
      EndReadback();
      return ReadbackBlocked;
    }
    Remember(id);
    std::fputs("added record ", out);
    PrintDeviceId(out, image);
    std::fprintf(out, " %s ", KindText(DeviceTypeOf(image[1])));
    PrintName(out, image + NameAt, NameSize);
    std::fputs("\n", out);
  }
  // Records whose device the Roster lacks: registered again when the device
  // answers with its own image. The walk is the one the push takes.
  ReachableWalk walk;
  uint8_t head[MaxRecordSize];
  uint32_t length = 0;
  if (State.Files.ConfigFile >= 0) BeginReachableWalk(&walk);
  while (State.Files.ConfigFile >= 0 && NextReachableRecord(&walk, head, &length)) {
    if (RosterHolds(head) || Restored(head)) continue;
    const uint8_t id[DeviceIdSize] = {head[0], head[1]};
    ReadRecordRest(head, length);
    Remember(id);
    const uint8_t flag = head[length];
    if (flag == SyncRemoving || IsRegisteringFlag(flag)) {
      PrintLeftToTheStart(out, id, flag);
      ++missed;
      continue;
    }
    const SettingsResult result = ReadSettingsTimed(id, &timing);
    if (result != SettingsResult::Fits) {
      PrintSkipped(out, id, result);
      ++missed;
      continue;
    }
    // An end asked for between RosterAdd and its data Frame waits for the
    // Frame: the hub would take the next run's first Frame for the DeviceId.
    ProcessHoldEnd();
    const bool added = SendLocalCommandWithData(RosterAdd, id, DeviceIdSize);
    ProcessAllowEnd();
    if (!added) {
      std::fputs("skipped ", out);
      PrintDeviceId(out, id);
      std::fputs(": the hub did not take RosterAdd (CTS stayed low)\n", out);
      ++missed;
      continue;
    }
    std::fputs("restored Roster entry ", out);
    PrintDeviceId(out, id);
    std::fprintf(out, " %s ", KindText(DeviceTypeOf(id[1])));
    PrintName(out, SettingsReplyImage() + NameAt, NameSize);
    std::fputs("\n", out);
  }
  const uint32_t waiting = State.Files.ConfigFile >= 0 ? PushAndTell(out) : 0;
  std::fputs("scenarios cannot be read back from the hub: scenario.xex is left as it is\n", out);
  if (missed == 0 && waiting == 0)
    std::fputs("every device has a record and a Roster entry\n", out);
  if (missed > 0)
    std::fprintf(out, "%u device%s did not answer as %s\n", missed, missed == 1 ? "" : "s",
                 missed == 1 ? "itself" : "themselves");
  if (waiting > 0)
    std::fprintf(out, "%u pending change%s still waiting for %s device%s\n", waiting, waiting == 1 ? "" : "s",
                 waiting == 1 ? "its" : "their", waiting == 1 ? "" : "s");
  CloseSequenceRecord();
  EndReadback();
  return missed == 0 && waiting == 0 ? ReadbackClean : ReadbackFindings;
}

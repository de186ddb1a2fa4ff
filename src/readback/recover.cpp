// --recover: the records and Roster entries the devices can give back. A
// Roster device without a record gets one from its own DeviceImage, appended
// as in sync; a record whose device the Roster lost but which still answers
// as itself is registered again with RosterAdd. Nothing existing is changed.
#include <cstring>

#include "config/records.h"
#include "link/commands.h"
#include "network/network.h"
#include "platform/files.h"
#include "readback/readback.h"
#include "readback/readback_steps.h"
#include "state.h"

namespace {

constexpr const char* ConfigFileName = "config.xex";

// Records appended and Roster entries restored in this run, so that a
// DeviceId is handled once even when the file holds it twice.
uint8_t restored[RosterMaxEntries * DeviceIdSize];
uint32_t restoredCount;
uint8_t record[MaxRecordSize];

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

// The add dialog's append: behind the last whole record, the leftover of an
// append a crash cut short removed first and the removal made durable, then
// the record written and synced. A crash at any step leaves the file as it
// was or with the whole record behind the others.
bool AppendInSync(const uint8_t* image, uint32_t length) {
  const int file = State.Files.ConfigFile;
  const int64_t end = WholeRecordsEnd();
  if (FileSize(file) > end) {
    FileSeek(file, end, FileFrom::Begin);
    if (!FileTruncateHere(file) || !FileSync(file)) return false;
  }
  std::memcpy(record, image, length);
  record[length] = SyncInSync;  // the device holds this image
  FileSeek(file, end, FileFrom::Begin);
  return FileWrite(file, record, length + 1) && FileSync(file);
}

// The bytes behind the whole records are the leftover of a cut-short append
// (a record or DeviceId cut by the end of the file), which the append
// removes; anything else there (an invalid DeviceType, records behind it)
// is the user's to look at, and --recover changes nothing.
bool TailIsCutAppend() {
  const int64_t end = WholeRecordsEnd();
  const int64_t size = FileSize(State.Files.ConfigFile);
  if (size == end) return true;
  uint8_t head[DeviceIdSize];
  uint32_t length = 0;
  return ReadRecordHead(end, size, head, &length) == RecordStep::End;
}

void PrintSkipped(FILE* out, const uint8_t* deviceId, SettingsResult result) {
  std::fputs("skipped ", out);
  PrintDeviceId(out, deviceId);
  std::fprintf(out, " %s: %s\n", KindText(DeviceTypeOf(deviceId[1])),
               result == SettingsResult::NoReply ? "no reply" : "its reply is not its own image");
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
  if (config == DataFileOpen::Opened && !TailIsCutAppend()) {
    std::fprintf(err,
                 "%s: %s: bytes at offset %lld are no record; nothing was changed (netsetup --verify shows the "
                 "records)\n",
                 name, ConfigFileName, static_cast<long long>(WholeRecordsEnd()));
    EndReadback();
    return ReadbackBlocked;
  }
  if (!FetchRoster()) {
    std::fprintf(err, "%s: the hub does not answer (no Roster)\n", name);
    EndReadback();
    return ReadbackBlocked;
  }
  uint32_t missed = 0;
  ReplyTiming timing;
  int64_t offset = 0;
  // Roster devices without a record, in Roster order.
  const uint32_t rosterCount = State.Network.Roster.Count;
  for (uint32_t k = 1; k <= rosterCount; ++k) {
    const uint8_t* id = RosterEntry(k);
    const bool hasFile = State.Files.ConfigFile >= 0;
    if ((hasFile && LocateRecord(id, &offset)) || Restored(id)) continue;
    const SettingsResult result = ReadSettingsTimed(id, &timing);
    if (result != SettingsResult::Fits) {
      PrintSkipped(out, id, result);
      ++missed;
      continue;
    }
    const uint32_t length = ImageLength(DeviceTypeOf(id[1]));
    if (!hasFile && !OpenOrCreateDataFile(ConfigFileName, &State.Files.ConfigFile, name, err)) {
      EndReadback();
      return ReadbackBlocked;
    }
    if (!AppendInSync(SettingsReplyImage(), length)) {
      std::fprintf(err, "%s: %s: the record could not be written\n", name, ConfigFileName);
      EndReadback();
      return ReadbackBlocked;
    }
    Remember(id);
    std::fputs("added record ", out);
    PrintDeviceId(out, record);
    std::fprintf(out, " %s ", KindText(DeviceTypeOf(record[1])));
    PrintName(out, record + NameAt, NameSize);
    std::fputs("\n", out);
  }
  // Records whose device the Roster lacks: registered again when the device
  // answers with its own image. The walk is the one the push takes.
  const int64_t fileEnd = State.Files.ConfigFile >= 0 ? FileSize(State.Files.ConfigFile) : 0;
  int64_t at = 0;
  uint8_t head[MaxRecordSize];
  while (State.Files.ConfigFile >= 0) {
    uint32_t length = 0;
    const RecordStep step = ReadRecordHead(at, fileEnd, head, &length);
    if (step == RecordStep::End) break;
    if (step == RecordStep::InvalidType) {
      at += DeviceIdSize;
      continue;
    }
    at += length + 1;
    if (RosterHolds(head) || Restored(head)) continue;
    const uint8_t id[DeviceIdSize] = {head[0], head[1]};
    const SettingsResult result = ReadSettingsTimed(id, &timing);
    if (result != SettingsResult::Fits) {
      PrintSkipped(out, id, result);
      ++missed;
      continue;
    }
    Remember(id);
    if (!SendLocalCommandWithData(RosterAdd, id, DeviceIdSize)) {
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
  std::fputs("scenarios cannot be read back from the hub: scenario.xex is left as it is\n", out);
  if (missed == 0)
    std::fputs("every device has a record and a Roster entry\n", out);
  else
    std::fprintf(out, "%u device%s did not answer as %s\n", missed, missed == 1 ? "" : "s",
                 missed == 1 ? "itself" : "themselves");
  EndReadback();
  return missed == 0 ? ReadbackClean : ReadbackFindings;
}

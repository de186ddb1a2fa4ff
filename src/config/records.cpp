// The config.xex record walk every walker shares, and LocateRecord. What a
// walker does with each record (send it, list it, move it, save it) belongs
// to push.cpp, listings.cpp, save_record.cpp and the dialogs.
#include "config/records.h"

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

namespace {

// The walk LocateRecord and WholeRecordsEnd share: whole records from the
// start of the file, up to the first that bears deviceId (none when null).
// True when one does: at is its offset and the position stands at its byte
// 2. Otherwise at is the offset behind the last whole record.
bool WalkWholeRecords(const uint8_t* deviceId, int64_t* at) {
  int64_t fileEnd = FileSize(State.Files.ConfigFile);
  uint8_t* head = State.Config.RecordScratch.data();
  *at = 0;
  for (;;) {
    uint32_t length = 0;
    // The end of the file ends the walk, as an invalid DeviceType does.
    if (ReadRecordHead(*at, fileEnd, head, &length) != RecordStep::Record) return false;
    if (deviceId && SameDeviceId(head, deviceId)) return true;
    *at += length + 1;
  }
}

}  // namespace

bool LocateRecord(const uint8_t* deviceId, int64_t* offset) {
  int64_t at = 0;
  if (!WalkWholeRecords(deviceId, &at)) return false;
  *offset = at;
  return true;
}

int64_t WholeRecordsEnd() {
  int64_t at = 0;
  WalkWholeRecords(nullptr, &at);
  return at;
}

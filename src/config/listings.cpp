// The two device listings: ListDevices (present devices in Roster order, each
// with its record) and ListControlledDevices (present devices of the
// controlled DeviceTypes in file order, numbered into ControlledDeviceTable).
// Both only read config.xex and the Roster; headings belong to the callers.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "frontend/screen.h"
#include "network/network.h"
#include "platform/files.h"
#include "state.h"

namespace {

// ListControlledDevices numbers from here; 0 and 1 are the callers' own menu
// choices, so table entries 0 and 1 are never filled.
constexpr int32_t FirstControlledNumber = 2;
constexpr int32_t LastControlledNumber = int32_t(ControlledDeviceEntries) - 1;
// The result after an invalid DeviceType: no shown number is accepted.
constexpr int32_t NoControlledChoice = 0;

constexpr uint8_t RemoteSocketAndTermosensorType = 3;
constexpr uint8_t FirstRemoteSocketType = 4;
constexpr uint8_t LastRemoteSocketType = 5;

bool IsControlledType(uint8_t deviceType) {
  return deviceType == RemoteSocketAndTermosensorType ||
         (deviceType >= FirstRemoteSocketType && deviceType <= LastRemoteSocketType);
}

bool IsNoDevice(const uint8_t* deviceId) { return deviceId[0] == 0x00 && deviceId[1] == 0x00; }

// The count goes out as the raw byte, not as digits.
void WriteTrailer() {
  WriteText("G:");
  WriteByte(State.Network.Roster.Count);
}

void WriteWrongDevice() {
  WriteText("Wrong device\r\nG:");
  WriteByte(State.Network.Roster.Count);
}

void WriteEntryLine(int32_t number, const uint8_t* image, uint32_t imageLength) {
  WriteListNumber(number);
  WriteText(". ");
  WriteBytes(image, imageLength);
  WriteText("\r\n");
}

}  // namespace

void ListDevices() {
  const uint8_t count = State.Network.Roster.Count;
  uint8_t* record = State.Config.RecordScratch.data();
  const int64_t fileEnd = FileSize(State.Files.ConfigFile);
  for (uint32_t shown = 0; shown < count;) {
    const uint8_t* wanted = RosterEntry(shown + 1);
    // Every Roster entry searches the file from its first record; the list
    // ends at the first entry that has no record.
    int64_t at = 0;
    for (;;) {
      uint32_t length = 0;
      RecordStep step = ReadRecordHead(at, fileEnd, record, &length);
      if (step == RecordStep::End || IsNoDevice(record)) {
        WriteTrailer();
        return;
      }
      if (step == RecordStep::InvalidType) {
        WriteWrongDevice();
        return;
      }
      ReadRecordRest(record, length);
      at += length + 1;
      if (SameDeviceId(record, wanted)) {
        ++shown;
        WriteEntryLine(int32_t(shown), record, length);
        break;
      }
    }
  }
  WriteTrailer();
}

int32_t ListControlledDevices() {
  if (State.Network.Roster.Count == 0) {
    WriteTrailer();
    return FirstControlledNumber - 1;
  }
  uint8_t* record = State.Config.RecordScratch.data();
  const int64_t fileEnd = FileSize(State.Files.ConfigFile);
  int32_t highest = FirstControlledNumber - 1;
  int64_t at = 0;
  for (;;) {
    uint32_t length = 0;
    RecordStep step = ReadRecordHead(at, fileEnd, record, &length);
    if (step == RecordStep::End || IsNoDevice(record)) {
      WriteTrailer();
      return highest;
    }
    if (step == RecordStep::InvalidType) {
      WriteWrongDevice();
      return NoControlledChoice;
    }
    ReadRecordRest(record, length);
    at += length + 1;
    if (!IsControlledType(DeviceTypeOf(record[DeviceIdAt + 1]))) continue;
    if (!RosterHolds(record)) continue;
    // The table ends at number 127: a device past it gets no number, so no
    // number shown ever names an entry beyond the table.
    if (highest == LastControlledNumber) continue;
    ++highest;
    uint8_t* entry = State.Config.ControlledDeviceTable.data() + DeviceIdSize * uint32_t(highest);
    std::memcpy(entry, record, DeviceIdSize);
    WriteEntryLine(highest, record, length);
  }
}

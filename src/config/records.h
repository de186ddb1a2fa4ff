// The config.xex record layout shared by every walk: the image length of
// each DeviceType, the fields common to every DeviceImage, the SyncFlag
// values, the record walks, LocateRecord and the append of a record. It calls
// nothing of the push.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t DeviceTypeCount = 16;
// DeviceImage length L by DeviceType; 0 marks an invalid DeviceType.
inline constexpr std::array<uint8_t, DeviceTypeCount> ImageLengthTable = {0, 54, 40, 25, 11, 11, 24, 24,
                                                                         0, 0,  0,  0,  0,  0,  0,  0};

// The DeviceType is the high four bits of DeviceId byte 1.
inline constexpr uint8_t DeviceTypeOf(uint8_t deviceIdByte1) { return uint8_t(deviceIdByte1 >> 4); }
inline constexpr uint32_t ImageLength(uint8_t deviceType) {
  return deviceType < DeviceTypeCount ? ImageLengthTable[deviceType] : 0;
}

// Fields common to every DeviceImage.
inline constexpr uint32_t DeviceIdAt = 0;
inline constexpr uint32_t DeviceIdSize = 2;
inline constexpr uint32_t NameAt = 2;
inline constexpr uint32_t NameSize = 8;
inline constexpr uint32_t SettingsAt = 10;

// SyncFlag values; only 0x01 means there is something to send.
inline constexpr uint8_t SyncInSync = 0x00;
inline constexpr uint8_t SyncPending = 0x01;
inline constexpr uint8_t SyncAbsent = 0xFF;
// A registration under way: the add appends its record with 0x10 | k, where k
// is the low four bits of the Discover address byte 1 (the DeviceType gives
// the high four), so that the fresh device's address 0x88, (DeviceType << 4 |
// k) can be rebuilt; it is marked 0x00 once RosterAdd is out. A removal under
// way: the delete writes 0x02 before Forget; the record leaves the file once
// RosterRemove is out. The push passes both over ("nothing to send") and
// never writes 0xFF over them; the start-up settle finishes them.
inline constexpr uint8_t SyncRegisteringBase = 0x10;
inline constexpr uint8_t SyncRegisteringMask = 0xF0;
inline constexpr uint8_t SyncRegisteringNumberMask = 0x0F;
inline constexpr uint8_t SyncRemoving = 0x02;
inline constexpr bool IsRegisteringFlag(uint8_t flag) {
  return (flag & SyncRegisteringMask) == SyncRegisteringBase;
}
inline constexpr uint8_t RegisteringFlag(uint8_t addressByte1) {
  return uint8_t(SyncRegisteringBase | (addressByte1 & SyncRegisteringNumberMask));
}

// One step of a record walk. A record that starts at offset o carries its
// DeviceId at o and o + 1, its SyncFlag at o + L and the next record at
// o + L + 1.
enum class RecordStep {
  Record,       // a whole record lies at the offset
  InvalidType,  // the DeviceId there decodes to no image length
  End,          // fewer than 2 bytes, or a record cut short by the end
};
// Reads the 2 DeviceId bytes at offset into record and gives the image length
// L. A record whose L + 1 bytes do not all lie before fileEnd ends the walk:
// no walk reads or writes past the end of the file.
RecordStep ReadRecordHead(int64_t offset, int64_t fileEnd, uint8_t* record, uint32_t* imageLength);
// Reads the rest of the record the head was read of: image bytes 2 to L - 1
// and the SyncFlag, into record from byte 2.
void ReadRecordRest(uint8_t* record, uint32_t imageLength);
inline bool SameDeviceId(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1]; }

// Finds the first record bearing the DeviceId. On true, offset is the
// record's start and the file position stands at its byte 2.
bool LocateRecord(const uint8_t* deviceId, int64_t* offset);

// The walk of the push: whole records from the start of the file, where a
// pair of an invalid DeviceType is passed over two bytes at a time and the
// next two bytes are taken as a DeviceId. It reaches every record any walk
// reaches, and records behind such a pair that only it reaches.
struct ReachableWalk {
  int64_t At;  // where the next step reads
  int64_t FileEnd;
  int64_t RecordsEnd;           // behind the last record reached so far
  bool MetInvalidPair;          // since that record
  bool RecordBehindInvalidPair;  // a record was reached behind such a pair
  int64_t FirstInvalidPairAt;   // where the first such pair lies; -1 while none met
};
void BeginReachableWalk(ReachableWalk* walk);
// The next whole record in front of the first pair of an invalid DeviceType:
// as NextReachableRecord, but the walk ends at that pair (FirstInvalidPairAt
// then names it). A walk that writes or sends uses this one: what lies behind
// such a pair may be the name bytes of a damaged record, and a flag written
// there would land inside the next record.
bool NextWholeRecord(ReachableWalk* walk, uint8_t* record, uint32_t* imageLength);
// The next record the walk reaches: its DeviceId read into record and its
// image length given; the file position stands at its byte 2, and walk->At
// behind the record. False at the end of the walk: fewer than 2 bytes left,
// or a record cut short by the end of the file.
bool NextReachableRecord(ReachableWalk* walk, uint8_t* record, uint32_t* imageLength);

// True when a record lies behind a pair of an invalid DeviceType: it is
// reached by the push alone, so the file is damaged inside and no record may
// be added to it. Such a pair with no record behind it is part of the
// unreadable tail.
bool ConfigDamagedInside();
// True when any record the push walk reaches bears the DeviceId.
bool AnyRecordBears(const uint8_t* deviceId);

// Appends a DeviceRecord: the image (its length from its DeviceId) followed
// by syncFlag, made durable before it returns. What no walk can read as a
// record behind the last record reached (a record cut short by the end of
// the file, stray bytes, invalid pairs) is cut first. False, with nothing
// written, when the file is damaged inside (ConfigDamagedInside) or the image
// has no length; false too when the write failed, after which the file is
// cut back to its old end. On true *at is the new record's offset. The image may lie anywhere, the record
// scratch space included. The add dialog appends its new record marked as a
// registration under way; a record read back from its device is appended in sync.
bool AppendRecord(const uint8_t* image, uint8_t syncFlag, int64_t* at);
// Cuts the file at the offset (the record appended there is taken back);
// false when the cut or its sync failed.
bool CutRecordAt(int64_t at);
// Writes one SyncFlag in place and makes it durable; false when the write or
// its sync failed (the flag may then still hold its old value).
bool MarkRecord(int64_t flagOffset, uint8_t syncFlag);
// Writes one SyncFlag in place, without the sync; false when the write failed.
bool WriteRecordFlag(int64_t flagOffset, uint8_t syncFlag);
// Reads the SyncFlag at the offset; false when it cannot be read.
bool ReadRecordFlag(int64_t flagOffset, uint8_t* syncFlag);

enum class RemoveResult {
  Removed,  // the file holds every other record, in order, and nothing else
  Failed,   // a write failed before any byte changed; the file is as it was
  // The move in place failed after some blocks had landed: nothing was cut
  // and nothing more was written, but a block of records stands twice.
  FailedPartWay,
};
// Removes the record at the offset: config.xex is written without it to a
// replacement that takes its place in one rename; where no replacement can
// be made, the later records move forward in place and the file is cut.
// Every write is checked: after a failed one the file is never cut, and
// Failed or FailedPartWay tells the caller to stop changing it.
RemoveResult RemoveRecord(int64_t recordAt, uint32_t recordSize);

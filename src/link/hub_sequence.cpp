// sequence.xex: the one record of a sequence under way (its kind and the
// DeviceId it carries), written before its first Frame and cleared behind
// its last, and what a run gives a hub that a cut left waiting.
#include "link/hub_sequence.h"

#include "link/commands.h"
#include "link/link.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "state.h"

namespace {

// The record: the sequence's kind, then DeviceId byte 0 and byte 1.
constexpr uint32_t RecordSize = 3;
constexpr uint32_t KindAt = 0;
constexpr uint32_t DeviceIdAt = 1;

// A Frame cut in the middle of its write leaves its first bytes in the hub's
// receiver, which takes the next bytes as its rest. Empty Frames (two zero
// bytes each) fill any such Frame up, whatever its length byte (at most 255
// payload bytes and the checksum still to come); the one-byte Frame 0x00
// behind them closes a stray single zero byte as a Frame that fails its
// checksum, or is taken whole itself. Either way the receiver then stands at
// the start of a Frame, and none of these is a LocalCommand.
constexpr uint32_t FillerFrames = 129;
constexpr uint8_t ClosingByte = 0x00;

constexpr int YearBase = 2000;
constexpr uint32_t ReadSettingsPayload = MessageDataAt;

uint8_t Bcd(int value) { return uint8_t((value / 10 % 10) << 4 | value % 10); }

bool WriteRecord(const uint8_t* bytes) {
  NetworkState& network = State.Network;
  if (!network.SequenceFileOpen) return false;
  return FileSeek(network.SequenceFile, 0, FileFrom::Begin) == 0 &&
         FileWrite(network.SequenceFile, bytes, RecordSize) && FileSync(network.SequenceFile);
}

// False when the first filler Frame was held back (CTS low): the hub takes
// nothing now, and the rest would only wait as long again.
bool BringReceiverToAFrameStart() {
  for (uint32_t i = 0; i < FillerFrames; ++i) {
    if (!SendFrame(0)) return false;
  }
  State.Link.FrameBuffer[1] = ClosingByte;
  return SendFrame(1);
}

bool SendFreshClockImage() {
  const LocalTime now = ReadLocalTime();
  uint8_t* clock = State.Link.FrameBuffer.data() + 1;
  clock[ClockSecond] = Bcd(now.Second);
  clock[ClockMinute] = Bcd(now.Minute);
  clock[ClockHour] = Bcd(now.Hour);
  clock[ClockDayOfWeek] = uint8_t(now.DayOfWeek);
  clock[ClockDay] = Bcd(now.Day);
  clock[ClockMonth] = Bcd(now.Month);
  clock[ClockYear] = Bcd(((now.Year - YearBase) % 100 + 100) % 100);
  clock[ClockEighth] = State.Network.ClockImage[ClockEighth];
  if (!SendFrame(ClockImageSize)) return false;
  SettleDelay();
  return true;
}

bool SendReadSettingsTo(const uint8_t* deviceId) {
  uint8_t* payload = State.Link.FrameBuffer.data() + 1;
  payload[MessageCountAt] = MessageHeaderCount;
  payload[MessageDestinationAt] = deviceId[0];
  payload[MessageDestinationAt + 1] = deviceId[1];
  payload[MessageCodeAt] = CommandTable[ReadSettings][0];
  payload[MessageCodeAt + 1] = CommandTable[ReadSettings][1];
  if (!SendFrame(ReadSettingsPayload)) return false;
  SettleDelay();
  return true;
}

}  // namespace

bool OpenSequenceRecord(SequenceOpen how) {
  CloseSequenceRecord();
  NetworkState& network = State.Network;
  network.Recorded = HubSequence::None;
  const char* reason = "";
  int handle = -1;
  if (how != SequenceOpen::Create) {
    if (FileOpenReadOnly(SequenceFileName, &handle, &reason) == FileOpenResult::Failed) return false;
    if (how == SequenceOpen::Existing) {
      FileClose(handle);
      if (FileOpenOrCreate(SequenceFileName, &handle, &reason) == FileOpenResult::Failed) return false;
    }
  } else if (FileOpenOrCreate(SequenceFileName, &handle, &reason) == FileOpenResult::Failed) {
    return false;
  }
  uint8_t record[RecordSize] = {};
  if (FileRead(handle, record, RecordSize) == RecordSize && record[KindAt] <= uint8_t(HubSequence::RosterRemove)) {
    network.Recorded = HubSequence(record[KindAt]);
    network.RecordedDeviceId[0] = record[DeviceIdAt];
    network.RecordedDeviceId[1] = record[DeviceIdAt + 1];
  }
  network.SequenceFile = handle;
  network.SequenceFileOpen = true;
  network.SequenceWritable = how != SequenceOpen::ReadOnly;
  return true;
}

void CloseSequenceRecord() {
  NetworkState& network = State.Network;
  if (!network.SequenceFileOpen) return;
  network.SequenceFileOpen = false;
  FileClose(network.SequenceFile);
}

bool RecordSequence(HubSequence sequence, const uint8_t* deviceId) {
  NetworkState& network = State.Network;
  if (!network.SequenceFileOpen || !network.SequenceWritable) return true;
  const uint8_t record[RecordSize] = {uint8_t(sequence), deviceId ? deviceId[0] : uint8_t(0),
                                      deviceId ? deviceId[1] : uint8_t(0)};
  // Not written (a full disk), the file holds no record of this sequence, or
  // the one of an earlier sequence: cut in the middle, the next start would
  // give the hub a Frame of another sequence, or none.
  if (!WriteRecord(record)) {
    network.Recorded = HubSequence::None;
    network.SequenceUnwritten = true;
    return false;
  }
  network.Recorded = sequence;
  network.RecordedDeviceId[0] = record[DeviceIdAt];
  network.RecordedDeviceId[1] = record[DeviceIdAt + 1];
  return true;
}

void ClearSequence() {
  NetworkState& network = State.Network;
  if (network.Recorded == HubSequence::None) return;
  network.Recorded = HubSequence::None;
  if (!network.SequenceWritable) return;
  // The sequence's Frames are out before its record goes.
  ConfirmFramesSent();
  const uint8_t record[RecordSize] = {};
  WriteRecord(record);
}

HubSequence RecordedSequence() { return State.Network.Recorded; }

bool FormsLocalCommand(const uint8_t* deviceId) {
  if (deviceId[0] != CommandLead) return false;
  for (uint32_t entry = ReadClock; entry <= LoadScenarios; ++entry)
    if (CommandTable[entry][1] == deviceId[1]) return true;
  return false;
}

void BringHubOutOfCutSequence(bool realign) {
  NetworkState& network = State.Network;
  const HubSequence cut = network.Recorded;
  if (cut == HubSequence::None && !realign) return;
  // Held back, the hub still waits: any other Frame would be taken for the
  // one it waits for (a GetRoster as a DeviceId, a query as scenario data).
  network.CutFrameOwed = cut != HubSequence::None;
  if (!BringReceiverToAFrameStart()) return;
  bool given = true;
  switch (cut) {
    case HubSequence::None: break;
    case HubSequence::Clock: given = SendFreshClockImage(); break;
    case HubSequence::Relay: given = SendReadSettingsTo(network.RecordedDeviceId); break;
    case HubSequence::Scenarios:
      State.Link.FrameBuffer[1] = ClosingByte;
      given = SendFrame(1);
      // What the hub took before the cut is a part of some set: the whole
      // set goes again.
      network.ReloadScenarios = given;
      break;
    case HubSequence::RosterAdd:
    case HubSequence::RosterRemove:
      if (FormsLocalCommand(network.RecordedDeviceId)) {
        network.HubMayWait = true;
        break;
      }
      State.Link.FrameBuffer[1] = network.RecordedDeviceId[0];
      State.Link.FrameBuffer[2] = network.RecordedDeviceId[1];
      given = SendFrame(2);
      break;
  }
  if (!given) return;
  network.CutFrameOwed = false;
  ClearSequence();
}

bool GiveOwedCutFrame() {
  if (!State.Network.CutFrameOwed) return true;
  BringHubOutOfCutSequence(false);
  return !State.Network.CutFrameOwed;
}

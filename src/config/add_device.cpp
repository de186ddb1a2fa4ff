// AddDevice, the dialog of main-menu choice "2": discovers one unregistered
// device, asks for confirmation and a name, gives it a free DeviceId and its
// first DeviceImage, registers it with the hub and appends its record to
// config.xex. The frames are built by link/commands; the Roster is network's.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/settings_reply.h"
#include "ending/ending.h"
#include "frontend/screen.h"
#include "link/link.h"
#include "link/commands.h"
#include "link/hub_sequence.h"
#include "network/network.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state.h"

namespace {

constexpr int16_t CommandColumn = 8;  // behind "COMMAND:"
// An unregistered device answers with this byte 0 (DiscoveryAddress's own).
constexpr uint8_t UnregisteredLead = DiscoveryAddress[0];
constexpr uint8_t FirstDeviceType = 1;
constexpr uint8_t LastDeviceType = 7;
constexpr uint8_t DeviceNumberMask = 0x0F;  // low four bits of address byte 1
constexpr uint8_t DeviceTypeMask = 0xF0;
// Discover reply: 0x01 0x01, then the answering device's address.
constexpr uint32_t AnswerAddressAt = 2;
constexpr uint32_t AnswerLength = AnswerAddressAt + DeviceIdSize;
// The entry list shows at most eight lines: numbers 1 to 8.
constexpr uint32_t LastEntryNumber = NewDeviceListEntries;
// The name read takes at most this many characters, its line end included.
constexpr uint32_t NameReadMax = 20;

enum class Answer { Register, Rediscover };

constexpr int16_t NoticeRow = 1;

// AssignId has no reply: the device is read back at its new DeviceId, and
// only a whole SettingsReply bearing it and the name it was given shows
// that it took the image.
bool AnswersWithItsImage(const uint8_t* image) {
  if (!ReadDeviceSettings(image + DeviceIdAt)) return false;
  const uint8_t* reply = State.Link.FrameBuffer.data() + 1 + ReplyImageAt;
  return std::memcmp(reply + NameAt, image + NameAt, NameSize) == 0;
}

// The device heard AssignId, or did not: it did not answer at its new
// DeviceId. The record keeps its registration mark and the hub's Roster
// does not learn the DeviceId; the next start gives the device its image
// again and registers it once it answers. The user is told so.
void KeepTheRegistrationMark() {
  ++State.Config.RegistrationsWaiting;
  SetCursor(0, NoticeRow);
  WriteText("The device does not answer: it is registered once it answers\r\n");
}

const uint8_t* EntryAddress(uint32_t number) {
  return State.Config.NewDeviceList.data() + DeviceIdSize * (number - 1);
}

bool HasImageLength(const uint8_t* address) {
  uint8_t deviceType = DeviceTypeOf(address[1]);
  return deviceType >= FirstDeviceType && deviceType <= LastDeviceType;
}

bool IsNewDevice(const uint8_t* address) { return address[0] == UnregisteredLead && HasImageLength(address); }

void WriteKindText(uint8_t deviceType) {
  switch (deviceType) {
    case 1: WriteText("ControlBlock & Interface "); break;
    case 2: WriteText("ControlBlock "); break;
    case 3: WriteText("RemoteSocket & termosensor "); break;
    case 4:
    case 5: WriteText("RemoteSocket "); break;
    default: WriteText("Termosensor "); break;
  }
}

void DrawDiscoveryScreen() {
  ClearScreen(FillNul);
  WriteText("COMMAND:\r\n");
  WriteText("0. Exit\r\n");
  WriteText("\r\nNEW DEVICES:\r\n");
  // Carriage return only: an entry line written next covers the notice.
  WriteText("No new devices \r");
}

// RelayNext, Discover to DiscoveryAddress, the settle delay, FetchReply and
// the reply: at most one device answers a pass.
void DiscoverNewDevices() {
  State.Config.NewDeviceCount = 0;
  // Discover held back reached no device: there is nothing to fetch.
  if (!SendRelayedMessage(DiscoveryAddress.data(), Discover, nullptr, 0)) return;
  if (FetchDeviceReply() != 0) return;
  // A Discover answer is 0x01 0x01 and the address, nothing more: a shorter
  // reply would list what earlier frames left in the buffer, and a longer
  // one is the late reply of another exchange (a SettingsReply of a device
  // that has a DeviceId), not a device asking for one.
  if (State.Link.ReceiveCount != AnswerLength) return;
  std::memcpy(State.Config.NewDeviceList.data(), State.Link.FrameBuffer.data() + 1 + AnswerAddressAt,
              DeviceIdSize);
  State.Config.NewDeviceCount = 1;
}

void WriteEntryLines() {
  for (uint32_t number = 1; number <= State.Config.NewDeviceCount && number <= LastEntryNumber; ++number) {
    const uint8_t* address = EntryAddress(number);
    WriteListNumber(int32_t(number));
    WriteText(". ");
    if (IsNewDevice(address)) {
      WriteKindText(DeviceTypeOf(address[1]));
      WriteListNumber(address[1] & DeviceNumberMask);
      WriteText("\r\n");
    } else {
      WriteText("\rEnd             \r\n");
    }
  }
}

Answer AskConfirmation(uint32_t number) {
  for (;;) {
    ClearScreen(FillNul);
    WriteText("Add device N");
    WriteListNumber(int32_t(number));
    WriteText(" to system? (y/n):");
    ReadLine();
    switch (State.Screen.InputBuffer[0]) {
      case 'y':
      case 'Y': return Answer::Register;
      case 'n':
      case 'N': return Answer::Rediscover;
      default: break;
    }
  }
}

// The candidate goes up by one in the low four bits of byte 1; a carry out of
// them goes into byte 0 instead, so the DeviceType, and with it the record's
// length, never changes.
void RaiseCandidate(uint8_t* candidate) {
  if ((candidate[1] & DeviceNumberMask) == DeviceNumberMask) {
    candidate[0] = uint8_t(candidate[0] + 1);
    candidate[1] = uint8_t(candidate[1] & DeviceTypeMask);
  } else {
    candidate[1] = uint8_t(candidate[1] + 1);
  }
}

// Every byte 0 with every value of the four low bits of byte 1: a search
// that tried them all has no DeviceId left to give.
constexpr uint32_t CandidateLimit = 256 * 16;

// The Roster table walked to the zero word that ends it, not to the count: a
// reply of another kind empties the count but leaves the entries of the last
// fetch, whose devices are still there.
bool RosterTableHolds(const uint8_t* deviceId) {
  const auto& table = State.Network.Roster.Table;
  for (uint32_t at = 0; at + 1 < RosterTableSize; at += DeviceIdSize) {
    if (table[at] == 0 && table[at + 1] == 0) return false;
    if (SameDeviceId(table.data() + at, deviceId)) return true;
  }
  return false;
}

// A registered device may be away from the Roster (its record flagged 0xFF,
// or still pending): its DeviceId stays taken as long as any record that a
// walk reaches bears it.
bool RecordHolds(const uint8_t* deviceId) { return AnyRecordBears(deviceId); }

// A Roster entry whose byte 0 is 0x00 ends the table the hub's reply is
// copied into, hiding every entry behind it: such a DeviceId is never given.
// Nor is one whose two bytes are a LocalCommand (a 17th device, byte 0
// 0x11): a start that gives a hub a cut RosterAdd its DeviceId again must
// be able to send it to a hub that may be idle.
bool CanBeGiven(const uint8_t* deviceId) { return deviceId[0] != 0x00 && !FormsLocalCommand(deviceId); }

// Chooses a DeviceId that neither the Roster table nor a record of
// config.xex has, starting from the raised Roster count. False when none is
// left. Each candidate is compared with every entry, so the order of the
// entries does not matter.
bool ChooseDeviceId(const uint8_t* address, uint8_t* deviceId) {
  deviceId[0] = uint8_t(State.Network.Roster.Count + 1);
  deviceId[1] = address[1];
  for (uint32_t tried = 0; tried < CandidateLimit; ++tried) {
    if (CanBeGiven(deviceId) && !RosterTableHolds(deviceId) && !RecordHolds(deviceId)) return true;
    RaiseCandidate(deviceId);
  }
  return false;
}

// What the read holds beyond the first eight characters typed is dropped; a
// longer line's rest stays queued for the next console read.
void ReadDeviceName(uint8_t* image) {
  WriteText("Name device: ");
  uint32_t count = ReadLine(NameReadMax);
  const uint8_t* line = State.Screen.InputBuffer.data();
  uint32_t typed = 0;
  while (typed < count && typed < NameSize && line[typed] != '\r' && line[typed] != '\n') ++typed;
  std::memcpy(image + NameAt, line, typed);
}

// AssignId went out, the end held: the device is read back at its new
// DeviceId. Answering with its image, it bears the DeviceId, and the hub's
// Roster must learn it (where it does not list it yet: RosterAdd was out
// before a cut), so RosterAdd waits for CTS as long as it takes; then the
// record is in sync. A device that does not answer keeps the registration
// mark for the next start. The hold ends either way.
void FinishRegistration(const uint8_t* image, int64_t flagAt) {
  const bool answers = AnswersWithItsImage(image);
  HoldEndThroughBoundedWaits(false);
  if (!answers) {
    KeepTheRegistrationMark();
    ProcessAllowEnd();
    return;
  }
  if (!RosterHolds(image + DeviceIdAt)) {
    SendFollowingLocalCommandWithData(RosterAdd, image + DeviceIdAt, DeviceIdSize);
    RosterAppend(image + DeviceIdAt);
  }
  // Only once the DeviceId Frame is out: a converter pulled out behind
  // RosterAdd leaves the mark for the settle, which finds the DeviceId in
  // the Roster. A mark that cannot be written is finished by it too.
  ConfirmFramesSent();
  if (!MarkRecord(flagAt, SyncInSync)) EndOnFileFailure(ConfigChangeLeftLine);
  ProcessAllowEnd();
}

// False when nothing was registered: no DeviceId was free, the record could
// not be written, or AssignId was held back (the device never heard of its
// DeviceId, and its record is taken back).
//
// The record goes to config.xex marked as a registration under way before
// AssignId goes out; the mark keeps the low four bits of the device's fresh
// address, so that its whole address can be rebuilt. The device is read
// back at its new DeviceId; only where it answers with the image do
// RosterAdd and the DeviceId follow, and the record is marked in sync only
// once they are out. A device that does not answer keeps the mark. An end at any moment then leaves no record and no
// DeviceId given, or a record under way, which the next start settles: it
// gives the device its DeviceId again where it still answers at its fresh
// address, and tells the hub's Roster; never a device with a DeviceId that
// neither a record nor the Roster knows.
bool RegisterDevice(const uint8_t* address) {
  const uint32_t length = ImageLength(DeviceTypeOf(address[1]));
  uint8_t* image = State.Config.NewRecord.data();
  std::memset(image, 0, length + 1);
  if (!ChooseDeviceId(address, image + DeviceIdAt)) return false;
  ReadDeviceName(image);
  // An end asked for from here on (Ctrl+C, a hang-up) waits until the
  // registration is through. The wait for CTS before AssignId is bounded:
  // an end asked inside it waits the bound out instead of ending the program
  // there, so that AssignId is either out or held back and the record taken
  // back; a wait without a bound still ends the program at once.
  ProcessHoldEnd();
  HoldEndThroughBoundedWaits(true);
  int64_t recordAt = 0;
  // The damage the append refuses was refused in front of the dialog: a
  // false here is a write that failed (a full disk), and the file was cut
  // back to its old end.
  if (!AppendRecord(image, RegisteringFlag(address[1]), &recordAt)) EndOnFileFailure(ConfigUnchangedLine);
  if (!SendRelayedMessage(address, AssignId, image, length)) {
    // The record cannot be taken back: the next start's settle gives the
    // device its DeviceId, which the user asked for.
    if (!CutRecordAt(recordAt)) EndOnFileFailure(ConfigChangeLeftLine);
    HoldEndThroughBoundedWaits(false);
    ProcessAllowEnd();
    return false;
  }
  // AddDevice made sure the Roster's table has room.
  FinishRegistration(image, recordAt + int64_t(length));
  return true;
}

// The fresh address of the device a registration mark was made for: 0x88,
// the DeviceType of its DeviceId and the k the mark keeps.
bool MarkedFor(const uint8_t* record, uint32_t length, const uint8_t* address) {
  const uint8_t flag = record[length];
  if (!IsRegisteringFlag(flag)) return false;
  const uint8_t byte1 = uint8_t((record[DeviceIdAt + 1] & DeviceTypeMask) | (flag & SyncRegisteringNumberMask));
  return address[0] == UnregisteredLead && address[1] == byte1;
}

// A record marked as a registration under way for the device at this fresh
// address (it was away when its add was cut): read into NewRecord, with the
// offset of its SyncFlag. The add goes on with that record.
bool FindMarkedRecord(const uint8_t* address, int64_t* flagAt) {
  uint8_t* record = State.Config.NewRecord.data();
  ReachableWalk walk;
  BeginReachableWalk(&walk);
  uint32_t length = 0;
  while (NextWholeRecord(&walk, record, &length)) {
    ReadRecordRest(record, length);
    if (!MarkedFor(record, length, address)) continue;
    *flagAt = walk.At - 1;
    return true;
  }
  return false;
}

// The add of a device whose earlier add left its record marked: that record
// (its DeviceId and name) is the device's, so a second record would leave
// the first one's DeviceId to a device that no longer answers it. The
// device gets the record's image with AssignId and the hub's Roster its
// DeviceId, as in RegisterDevice; the mark stands until then.
bool TakeOverMarkedRecord(const uint8_t* address, int64_t flagAt) {
  const uint8_t* image = State.Config.NewRecord.data();
  const uint32_t length = ImageLength(DeviceTypeOf(image[DeviceIdAt + 1]));
  ProcessHoldEnd();
  HoldEndThroughBoundedWaits(true);
  // Held back, the device never heard it: the mark is left for the next
  // start, which gives it the same image.
  if (!SendRelayedMessage(address, AssignId, image, length)) {
    HoldEndThroughBoundedWaits(false);
    ProcessAllowEnd();
    return false;
  }
  FinishRegistration(image, flagAt);
  return true;
}

// Where the walk that writes stops in front of a pair of an invalid
// DeviceType: -1 where it meets none. Such a pair inside the file hides the
// records behind it; one behind the last record is that record damaged (a
// DeviceType changed, say), and an append would cut it and its pending
// change away. Either way the add writes nothing.
int64_t DamageAt() {
  uint8_t* record = State.Config.RecordScratch.data();
  ReachableWalk walk;
  BeginReachableWalk(&walk);
  uint32_t length = 0;
  while (NextWholeRecord(&walk, record, &length)) {
  }
  return walk.FirstInvalidPairAt;
}

// An offset in decimal digits.
void WriteOffset(int64_t offset) {
  char digits[20];
  uint32_t count = 0;
  do {
    digits[count++] = char('0' + offset % 10);
    offset /= 10;
  } while (offset > 0 && count < sizeof digits);
  while (count > 0) WriteByte(uint8_t(digits[--count]));
}

// Such damage refuses the add before anything goes to the network, naming
// the offset. 0 leaves; anything else looks again.
bool RefusedForDamage() {
  for (int64_t at = DamageAt(); at >= 0; at = DamageAt()) {
    ClearScreen(FillNul);
    WriteText("COMMAND:\r\n");
    WriteText("0. Exit\r\n");
    WriteText("\r\nconfig.xex is damaged at offset ");
    WriteOffset(at);
    WriteText(": netsetup-inspect --check shows where\r\n");
    SetCursor(CommandColumn, 0);
    if (ReadNumber() == 0) return true;
  }
  return false;
}

}  // namespace

void AddDevice() {
  for (;;) {
    if (RefusedForDamage()) return;
    DrawDiscoveryScreen();
    DiscoverNewDevices();
    WriteEntryLines();
    SetCursor(CommandColumn, 0);
    int32_t number = ReadNumber();
    if (number == 0) return;
    if (number < 0 || uint32_t(number) > State.Config.NewDeviceCount) continue;
    uint8_t address[DeviceIdSize];
    std::memcpy(address, EntryAddress(uint32_t(number)), DeviceIdSize);
    // An entry that is not a new device (drawn as "End") may be a late reply
    // of a device that already has a DeviceId: AssignId would wipe its
    // settings, so choosing it only starts a new discovery pass.
    if (!IsNewDevice(address)) continue;
    if (AskConfirmation(uint32_t(number)) == Answer::Rediscover) continue;
    // A full Roster table has no room for another DeviceId and its zero word.
    if (State.Network.Roster.Count >= RosterMaxEntries) continue;
    int64_t markedFlagAt = 0;
    if (FindMarkedRecord(address, &markedFlagAt)) {
      if (!TakeOverMarkedRecord(address, markedFlagAt)) continue;
      return;
    }
    if (!RegisterDevice(address)) continue;
    return;
  }
}

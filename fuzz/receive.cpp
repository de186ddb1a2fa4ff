// Fuzz target "receive": arbitrary receive-queue contents and arrival
// patterns through ReceiveFrame and every caller that reads a reply (Roster,
// clock, the add dialog's Discover reply, the settings fetch and the editors
// it dispatches to). The bytes come from a scripted peer; the hub is not used.
//
// Input: op byte (for the add, its quotient by the op count: bit 0, a
// registration mark for 88 41 stands in config.xex; bit 1, a damaged last
// record follows), console-line count byte and that many bytes of console
// input, Roster preset byte, then reply actions: one is applied before the
// operation and one at each frame the program writes. An action is a control
// byte (bits 0-1 how the bytes arrive, bit 2 wrap them as a valid Frame,
// bits 3-7 a timing), a length byte and the bytes.
#include <cstring>

#include "config/config.h"
#include "editors/editor_steps.h"
#include "editors/editors.h"
#include "hubsim/virtual_ft232.h"
#include "link/link.h"
#include "network/network.h"
#include "support/harness.h"

using namespace fuzzing;

namespace {

constexpr uint64_t Millisecond = 1000000;

enum Op : uint8_t { OpReceive, OpRoster, OpClock, OpAdd, OpFetch, OpEdit, OpCount };

void QueueBytes(const std::string& bytes, uint64_t gapBefore) {
  vft::PeerSend(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), 0, gapBefore);
}

void ApplyAction(Input& in) {
  if (in.Empty()) return;
  uint8_t control = in.Byte();
  uint32_t timing = control >> 3;
  std::string bytes = in.Bytes(in.Byte());
  if (control & 4) bytes = FrameOf(bytes);
  switch (control & 3) {
    case 0:  // as the hub sends: while RTS is dropped, after an idle gap
      QueueBytes(bytes, timing * Millisecond);
      break;
    case 1:  // already in the queue, whatever RTS says
      vft::PeerInject(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
      break;
    case 2: {  // split by a pause of up to 62 ms (a settle delay is 16.8 ms)
      size_t half = bytes.size() / 2;
      QueueBytes(bytes.substr(0, half), 0);
      QueueBytes(bytes.substr(half), timing * 2 * Millisecond);
      break;
    }
    default:  // silence; at the top timing CTS drops past the send wait
      if (timing == 31) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + Millisecond);
      break;
  }
}

// What the add dialog wrote and received that decides its record's flag:
// the fresh address AssignId went to, the reply to the read-back at the new
// DeviceId (ReadSettings behind AssignId, then FetchReply: the Frame
// received before the next write, if any), and whether RosterAdd went out.
struct AddFrames {
  bool RelayNext = false;
  std::string AssignedAddress;
  bool ReadBackAsked = false;
  bool ReadBackFetched = false;
  bool ReplyTaken = false;
  uint32_t ReceivesAtFetch = 0;
  std::string ReadBackReply;
  bool RosterAddSent = false;
  uint32_t Frames = 0;  // every frame written
};
AddFrames addFrames;

void TakeReadBackReply() {
  if (!addFrames.ReadBackFetched || addFrames.ReplyTaken) return;
  addFrames.ReplyTaken = true;
  if (ReceiveCalls() > addFrames.ReceivesAtFetch) addFrames.ReadBackReply = LastReceivedPayload();
}

void WatchAddFrame(const uint8_t* bytes, uint32_t count) {
  ++addFrames.Frames;
  TakeReadBackReply();
  if (count < 3) return;
  const uint8_t* p = bytes + 1;
  const uint32_t n = count - 2;
  if (addFrames.RelayNext) {
    addFrames.RelayNext = false;
    // AddressedMessage: count, destination, 0x11, code (AssignId 0x16,
    // ReadSettings 0x18).
    if (n >= 5 && p[3] == 0x11 && p[4] == 0x16) {
      const uint32_t frames = addFrames.Frames;
      addFrames = AddFrames{};
      addFrames.Frames = frames;
      addFrames.AssignedAddress.assign(reinterpret_cast<const char*>(p + 1), 2);
    }
    if (n >= 5 && p[3] == 0x11 && p[4] == 0x18 && !addFrames.AssignedAddress.empty()) addFrames.ReadBackAsked = true;
    return;
  }
  if (n != 2 || p[0] != 0x11) return;
  if (p[1] == 0x15) addFrames.RelayNext = true;
  if (p[1] == 0x16 && addFrames.ReadBackAsked && !addFrames.ReadBackFetched) {
    addFrames.ReadBackFetched = true;
    addFrames.ReceivesAtFetch = ReceiveCalls();
  }
  if (p[1] == 0x17) addFrames.RosterAddSent = true;
}

void PeerWrite(const uint8_t* bytes, uint32_t count, void* context) {
  WatchAddFrame(bytes, count);
  ApplyAction(*static_cast<Input*>(context));
}

// Seven devices, one of each DeviceType, with records and Roster entries.
constexpr uint8_t EditTypes = 7;
std::string EditRecord(uint8_t type) {
  uint32_t length = ConfigImageLength(uint8_t(type << 4));
  std::string record{char(type), char(type << 4)};
  for (uint32_t i = 2; i < length; ++i) record.push_back(char('A' + (i + type) % 26));
  return record + '\0';
}

void PresetRoster(uint8_t count, bool editDevices) {
  RosterBlock& roster = State.Network.Roster;
  count = uint8_t(count % 128);
  for (uint32_t k = 0; k < count; ++k) {
    bool device = editDevices && k < EditTypes;
    roster.Table[2 * k] = uint8_t(device ? k + 1 : 0x20 + k);
    roster.Table[2 * k + 1] = uint8_t(device ? (k + 1) << 4 : 0x10 * (1 + k % 7) + (k % 16));
  }
  roster.Count = count;
}

void CheckRoster(const Snapshot& before) {
  const RosterBlock& roster = State.Network.Roster;
  const Region whole = STATE_REGION(Network.Roster);
  if (LastReceiveResult() != 0) {
    FUZZ_CHECK(RegionSame(before, whole), "a failed GetRoster changed the Roster");
    return;
  }
  const uint8_t* payload = State.Link.FrameBuffer.data() + 1;
  if (State.Link.ReceiveCount == 0 || payload[0] != 0x02) {
    FUZZ_CHECK(roster.Count == 0);
    FUZZ_CHECK(RegionSame(before, STATE_REGION(Network.Roster.Table)), "a reply of another kind changed the table");
    return;
  }
  uint32_t copied = 0;
  for (uint32_t i = 1; i < State.Link.ReceiveCount && payload[i] != 0; ++i) {
    FUZZ_CHECK(roster.Table[copied] == payload[i], "Roster byte " + std::to_string(copied));
    ++copied;
  }
  FUZZ_CHECK(roster.Table[copied] == 0 && roster.Table[copied + 1] == 0, "no zero word behind the Roster");
  FUZZ_CHECK(roster.Count == copied / 2);
  FUZZ_CHECK(roster.Count <= 39);
}

void CheckClock(const Snapshot& before) {
  const uint8_t* payload = State.Link.FrameBuffer.data() + 1;
  // The lead byte and the whole clock, or no reply.
  if (LastReceiveResult() == 0 && State.Link.ReceiveCount >= 1 + ClockImageSize && payload[0] == 0x01) {
    FUZZ_CHECK(std::memcmp(State.Network.ClockImage.data(), payload + 1, ClockImageSize) == 0);
  } else {
    FUZZ_CHECK(RegionSame(before, STATE_REGION(Network.ClockImage)), "a failed clock read changed the ClockImage");
  }
}

// The add dialog appends at most one whole record of the type the Discover
// reply named; nothing in front of it changes. Where the read-back at the
// new DeviceId got a SettingsReply bearing that DeviceId and the name given,
// RosterAdd goes out and the record is in sync; otherwise no RosterAdd, the
// record keeps the registration mark of its fresh address, and the
// registrations waiting count it.
void CheckAdded(const std::string& before, const std::string& after, uint32_t waitingBefore) {
  FUZZ_CHECK(after.compare(0, before.size(), before) == 0, "the add dialog changed existing records");
  if (after.size() == before.size()) {
    FUZZ_CHECK(!addFrames.RosterAddSent, "RosterAdd went out with no record added");
    FUZZ_CHECK(State.Config.RegistrationsWaiting == waitingBefore, "a registration waits with no record added");
    return;
  }
  std::string added = after.substr(before.size());
  uint8_t type = uint8_t(added.size() >= 2 ? uint8_t(added[1]) >> 4 : 0);
  FUZZ_CHECK(type >= 1 && type <= 7, "added record of no DeviceType");
  const uint32_t length = ConfigImageLength(uint8_t(added[1]));
  FUZZ_CHECK(added.size() == length + 1, "added record of the wrong size");
  FUZZ_CHECK(addFrames.AssignedAddress.size() == 2, "a record added with no AssignId");
  TakeReadBackReply();
  const std::string& reply = addFrames.ReadBackReply;
  const bool answered = reply.size() == 2 + length && reply[0] == 1 && reply[1] == 1 &&
                        reply.compare(2, 10, added, 0, 10) == 0;
  FUZZ_CHECK(addFrames.RosterAddSent == answered,
             answered ? "the device answered its read-back and RosterAdd did not go out"
                      : "RosterAdd went out behind no read-back bearing the new DeviceId and name");
  if (answered) {
    FUZZ_CHECK(added.back() == '\0', "added record not in sync");
    FUZZ_CHECK(State.Config.RegistrationsWaiting == waitingBefore, "a registration waits that went through");
  } else {
    FUZZ_CHECK(uint8_t(added.back()) == (0x10 | (uint8_t(addFrames.AssignedAddress[1]) & 0x0F)),
               "added record whose device did not answer lost its registration mark");
    FUZZ_CHECK(State.Config.RegistrationsWaiting == waitingBefore + 1, "the kept registration is not counted");
  }
  for (size_t i = 10; i + 1 < added.size(); ++i) FUZZ_CHECK(added[i] == '\0', "added settings not zero");
  FUZZ_CHECK(!ModelLocate(before, uint8_t(added[0]), uint8_t(added[1])).Found,
             "the new DeviceId is one that a record already has");
}

// A RemoteSocket's record (DeviceId 09 41, which no preset Roster entry
// bears) marked as a registration under way for the fresh address 88 41.
constexpr uint8_t MarkedFlag = 0x11;
std::string MarkedRecord() {
  std::string record("\x09\x41" "Fan\0\0\0\0\0", 10);
  record.append(ConfigImageLength(0x41) - 10, '\0');
  return record + char(MarkedFlag);
}

// Where the marked record stands: an add from another address appends as
// CheckAdded says; one from 88 41 takes the marked record over, so no record
// is added and only its flag may change. AssignId gives the device that
// record; where the read-back at its DeviceId bears it and its name,
// RosterAdd goes out and the record is in sync; otherwise it keeps its mark
// and is counted as a registration waiting.
void CheckTakenOver(const std::string& before, const std::string& after, uint32_t waitingBefore) {
  const bool fromMarked = addFrames.AssignedAddress == std::string("\x88\x41", 2);
  if (!fromMarked) {
    CheckAdded(before, after, waitingBefore);
    return;
  }
  FUZZ_CHECK(after.size() == before.size(), "an add from a marked registration's address added a second record");
  const size_t flagAt = before.size() - 1;
  FUZZ_CHECK(after.compare(0, flagAt, before, 0, flagAt) == 0, "the take-over changed more than the mark");
  TakeReadBackReply();
  const std::string& reply = addFrames.ReadBackReply;
  const std::string record = MarkedRecord();
  const bool answered = reply.size() == 2 + ConfigImageLength(0x41) && reply[0] == 1 && reply[1] == 1 &&
                        reply.compare(2, 10, record, 0, 10) == 0;
  FUZZ_CHECK(addFrames.RosterAddSent == answered,
             answered ? "the device answered its read-back and RosterAdd did not go out"
                      : "RosterAdd went out behind no read-back bearing the marked DeviceId and name");
  FUZZ_CHECK(uint8_t(after[flagAt]) == (answered ? 0x00 : MarkedFlag), "the taken-over record's flag");
  FUZZ_CHECK(State.Config.RegistrationsWaiting == waitingBefore + (answered ? 0 : 1),
             "the registrations waiting against the take-over");
}

void RunAdd() { AddDevice(); }
void RunEdit() { EditDevice(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t opByte = in.Byte();
  const Op op = Op(opByte % OpCount);
  // An add may meet a record its earlier, cut add left marked as a
  // registration under way for the fresh address 88 41.
  const bool marked = op == OpAdd && (opByte / OpCount) & 1;
  // Bit 1: the last record is damaged (its DeviceType reads as 9).
  const bool damaged = op == OpAdd && (opByte / OpCount) & 2;
  const std::string lines = in.Bytes(in.Byte());
  const uint8_t rosterPreset = in.Byte();

  StartInput();
  addFrames = AddFrames{};
  std::string config;
  const std::string scenarios = std::string("\x00\x01\x01NameOne\xFF\x01\x40\x11\x20\x01", 16);
  if (op == OpEdit || (op == OpAdd && (rosterPreset & 0x80)))
    for (uint8_t type = 1; type <= EditTypes; ++type) config += EditRecord(type);
  if (marked) config += MarkedRecord();
  if (damaged) config += std::string("\x04\x91" "Desk", 6);
  WriteWholeFile("config.xex", config);
  WriteWholeFile("scenario.xex", scenarios);
  StartLinkedProcess();
  PresetRoster(op == OpEdit ? uint8_t(EditTypes + rosterPreset % 8) : rosterPreset, op == OpEdit);
  vft::SetPeer(PeerWrite, &in);
  ApplyAction(in);

  const Snapshot before = TakeSnapshot();
  const uint32_t changes = FileChanges();
  switch (op) {
    case OpReceive:
      ReceiveFrame();
      ExpectOnlyChanged(before, {STATE_REGION(Link)}, "ReceiveFrame");
      break;
    case OpRoster:
      RefreshRoster();
      CheckRoster(before);
      ExpectOnlyChanged(before, {STATE_REGION(Link), STATE_REGION(Network.Roster)}, "RefreshRoster");
      break;
    case OpClock:
      ReadDeviceClock();
      CheckClock(before);
      ExpectOnlyChanged(before, {STATE_REGION(Link), STATE_REGION(Network.ClockImage)}, "ReadDeviceClock");
      break;
    case OpAdd: {
      const uint32_t waiting = State.Config.RegistrationsWaiting;
      RunDialog(lines, RunAdd);
      if (damaged) {
        // The add refuses a file it cannot read to its end: nothing goes
        // out and nothing is written.
        FUZZ_CHECK(addFrames.Frames == 0, "the add sent frames in front of a damaged last record");
        FUZZ_CHECK(ReadWholeFile("config.xex") == config, "the add wrote over a damaged last record");
      } else if (marked)
        CheckTakenOver(config, ReadWholeFile("config.xex"), waiting);
      else
        CheckAdded(config, ReadWholeFile("config.xex"), waiting);
      // The DeviceId search and the append walk config.xex in the record
      // scratch space.
      ExpectOnlyChanged(before,
                        {STATE_REGION(Link), STATE_REGION(Network.Roster), STATE_REGION(Config.NewRecord),
                         STATE_REGION(Config.RecordScratch),
                         STATE_REGION(Config.NewDeviceList), STATE_REGION(Config.NewDeviceCount),
                         STATE_REGION(Config.RegistrationsWaiting), STATE_REGION(Screen)},
                        "AddDevice");
      break;
    }
    case OpFetch: {
      uint8_t id[2] = {in.Byte(), in.Byte()};
      bool good = FetchSettings(id);
      if (good)
        FUZZ_CHECK(State.Link.ReceiveCount >= 2 && State.Link.FrameBuffer[1] == 1 && State.Link.FrameBuffer[2] == 1,
                   "settings reply accepted without its 0x01 0x01");
      ExpectOnlyChanged(before, {STATE_REGION(Link), STATE_REGION(Screen.CursorPosition)}, "FetchSettings");
      break;
    }
    case OpEdit: {
      RunDialog(lines, RunEdit);
      // Saves write inside records and pushes mark flags: the records stay
      // where they were, each with its own DeviceId.
      std::string after = ReadWholeFile("config.xex");
      FUZZ_CHECK(after.size() == config.size(), "the edit dialog changed the size of config.xex");
      size_t at = 0;
      for (uint8_t type = 1; type <= EditTypes; ++type) {
        FUZZ_CHECK(after.compare(at, 2, config, at, 2) == 0, "a DeviceId in config.xex changed");
        at += ConfigImageLength(uint8_t(type << 4)) + 1;
      }
      break;
    }
    default: break;
  }
  if (op != OpAdd && op != OpEdit) {
    FUZZ_CHECK(FileChanges() == changes, "an exchange without a save changed a file");
    FUZZ_CHECK(ReadWholeFile("config.xex") == config);
  }
  FUZZ_CHECK(ReadWholeFile("scenario.xex") == scenarios, "scenario.xex changed");
  CheckStateCanaries();
  EndProcess();
  return 0;
}

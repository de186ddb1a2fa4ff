// The record of a sequence under way: before the first Frame of a sequence
// after which the hub waits for more goes out, sequence.xex says which one
// it is and the DeviceId it carries; the record is cleared once the last
// Frame is out. A run cut in between leaves it for the next run, which
// gives the hub what it may still wait for before asking it anything.
#pragma once

#include <cstdint>

inline constexpr const char* SequenceFileName = "sequence.xex";

enum class HubSequence : uint8_t {
  None = 0,
  Clock = 1,         // SetClock, then the ClockImage
  Relay = 2,         // RelayNext, then the AddressedMessage
  Scenarios = 3,     // LoadScenarios, the data, then 0x00
  RosterAdd = 4,     // RosterAdd, then the DeviceId
  RosterRemove = 5,  // RosterRemove, then the DeviceId
};

// How a run takes sequence.xex: netsetup creates it; --recover writes it
// only where it exists (a run kept from its work leaves the folder as it
// was); --verify only reads a record another run left, writing nothing.
enum class SequenceOpen : uint8_t { Create, Existing, ReadOnly };
// Opens sequence.xex, held for the whole run as the data files are. False
// when it cannot be opened (or, but for Create, does not exist): sequences
// then go out unrecorded.
bool OpenSequenceRecord(SequenceOpen how);
void CloseSequenceRecord();

// Written and synced before the sequence's first Frame; a DeviceId of null
// records none. False when the record could not be written: a sequence that
// can still be held back is then not begun (State.Network.SequenceUnwritten
// says so at the end). With no record open, true: it goes out unrecorded.
bool RecordSequence(HubSequence sequence, const uint8_t* deviceId);
// The last Frame of the recorded sequence is out.
void ClearSequence();
HubSequence RecordedSequence();

// A DeviceId whose two bytes are a LocalCommand: a hub that is not waiting
// for a DeviceId would carry it out.
bool FormsLocalCommand(const uint8_t* deviceId);

// Before the first GetRoster of a run: when a sequence is still recorded
// (or realign is true), the hub's receiver is brought to the start of a
// Frame, then it gets the Frame the recorded sequence may still owe it:
// SetClock a fresh ClockImage, RelayNext a ReadSettings to the recorded
// DeviceId, LoadScenarios its closing 0x00 (the whole set then goes again,
// State.Network.ReloadScenarios), RosterAdd and RosterRemove the DeviceId.
// Each of these is a Frame an idle hub ignores. A DeviceId that forms a
// LocalCommand is not sent (State.Network.HubMayWait says so).
// Held back (CTS low past the bound), the Frame stays owed for the run.
void BringHubOutOfCutSequence(bool realign);
// The first Frame of every exchange comes behind this: true once nothing is
// owed any more (it gives an owed Frame now), false while the owed Frame is
// still held back, and the exchange is then held back too.
bool GiveOwedCutFrame();
inline constexpr const char* SequenceUnwrittenLine =
    "netsetup: sequence.xex: cannot be written; the changes that needed it were not sent to the hub";
inline constexpr const char* HubMayWaitLine =
    "netsetup: a cut left the hub maybe waiting for a DeviceId it could take for a command: "
    "switch the hub off and on before the next start";

// The virtual hub: the peer of the virtual FT232. It carries out LocalCommands,
// relays AddressedMessages to its radio devices (devices.h), keeps the Roster,
// the clock and the scenario set, injects faults for tests and keeps its
// network in a state file. Bytes on the line are the virtual FT232's business.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hubsim/devices.h"

namespace hubsim {

// What may go wrong with one reply the hub sends. Each reply takes the next
// fault from a queue; with the queue empty it goes out as it should.
enum class Fault {
  None,         // this reply is sound (keeps a place in the queue)
  Drop,         // not sent at all
  Delay,        // sent only after a receive's 30 status queries are over
  Split,        // its second half follows after a pause longer than a settle delay
  BadChecksum,  // checksum off by one
  BadLength,    // length byte off by one
  TwoFrames,    // a second frame right behind it, both queued together
  Overfill,     // padded to a sound frame longer than 81 bytes
  WrongKind,    // first payload byte of another reply kind
  Short,        // its last payload byte cut off, length byte and checksum to match
  CtsLow,       // not a reply fault: CTS goes low at once until ClearFaults
  // An error on the hub's line inside the reply, on its middle byte, as
  // ftdi_sio hands it over: a break's 0x00 before it, the byte garbled by a
  // framing or a parity error, or the byte and the one behind it lost to an
  // overrun (ftdi_sio's 0x00 for it at the packet's front).
  LineBreak,
  LineFraming,
  LineParity,
  LineOverrun,
};

struct FrameCounts {
  uint32_t Seen = 0;      // every write of the program
  uint32_t Ignored = 0;   // wrong length byte or checksum, or nothing the hub knows
  uint32_t Relayed = 0;   // AddressedMessages taken after RelayNext
  uint32_t Replies = 0;   // replies the hub meant to send, faulty ones included
};

using ClockBytes = std::array<uint8_t, 8>;

enum class LoadResult { Loaded, Missing, Damaged };

class VirtualHub {
 public:
  // A fresh network: seven unregistered devices, empty Roster, no scenarios,
  // the clock at the PC's local time.
  VirtualHub();

  // Becomes the peer of the virtual FT232 (after vft::Reset, which forgets it).
  void Attach();
  // Takes one write of the program, as the attached hub does: for a test's
  // own peer that passes every write on and then acts on the line itself.
  void Take(const uint8_t* bytes, uint32_t count);
  void Fresh();
  // The hub switched off and on again: an event of the network alone. The
  // hub has its own supply, so neither a program start, nor a kill, nor the
  // converter pulled out at the PC's end does this; only then does it start
  // again waiting for a command: a sequence cut off, a Frame half received
  // and an answer nobody fetched are dropped. Its Roster, devices, clock and
  // scenario set are stored and stay.
  void PowerCycle();

  // Strict (what a real hub does, as far as the program may rely on it): the
  // hub keeps what it waits for, and a part of a Frame, across program runs
  // (in the state file's waiting line) until PowerCycle, and takes the next
  // whole Frame as the data it waits for whatever its size. Lenient: every
  // Load starts it idle, and a data Frame of the wrong size is read as a
  // command.
  void SetStrict(bool strict) { strict_ = strict; }
  bool Strict() const { return strict_; }

  // The next write of the program reaches the hub only up to its first
  // `keep` bytes, as when the converter is pulled out in the middle of it;
  // the hub's receiver keeps those bytes as the start of a Frame.
  void CutNextWrite(uint32_t keep);
  // What the hub waits for, for a test: "command" when it is idle, else
  // "clock", "message", "roster-add", "roster-remove" or "scenarios".
  std::string Waiting() const;
  // Bytes of a Frame the receiver holds but has not had whole yet.
  const Bytes& PartFrame() const { return receiving_; }

  // --- State file ---------------------------------------------------------
  std::string Serialize() const;
  // Replaces the network by the text; on a fault the network is unchanged.
  bool Parse(const std::string& text, std::string* error);
  // Missing: a fresh network, silently. Damaged: a fresh network and the
  // reason in *error.
  LoadResult Load(const std::string& path, std::string* error);
  // The same from the file's text as read (Loaded or Damaged), for a test
  // that keeps the network in memory.
  LoadResult LoadText(const std::string& text, std::string* error);
  // Written beside the file and renamed over it, so a kill never leaves it
  // half written (not synced: a crash of the PC may lose the last changes).
  bool Save(const std::string& path) const;
  // Every change of the network from now on is saved to this file.
  void KeepStateIn(const std::string& path);

  // --- Faults -------------------------------------------------------------
  // The next `replies` replies get `fault` (CtsLow: CTS low until cleared,
  // or at the longest CtsLowLimitNs: the program waits for CTS without a
  // bound inside a sequence, and a test must come back even then).
  static constexpr uint64_t CtsLowLimitNs = 300ull * 1000000000ull;
  void InjectFault(Fault fault, uint32_t replies = 1);
  void ClearFaults();

  // --- Inspection and set-up for tests ------------------------------------
  const std::vector<Address>& Roster() const { return roster_; }
  const std::vector<RadioDevice>& Devices() const { return devices_; }
  // For a test that sets a device up directly; such a change is not saved.
  std::vector<RadioDevice>& Devices() { return devices_; }
  const RadioDevice* FindDevice(Address address) const;
  const Bytes& Scenarios() const { return scenarios_; }
  ClockBytes Clock() const;
  const FrameCounts& Counts() const { return counts_; }
  // The PC's local time as seconds since the epoch, from now on running
  // with the virtual FT232's clock.
  void SetPcTime(int64_t seconds);

 private:
  enum class Expect { Command, Message, ClockData, RosterAddId, RosterRemoveId, ScenarioData };

  static void OnWrite(const uint8_t* bytes, uint32_t count, void* context);
  void TakeWrite(const uint8_t* bytes, uint32_t count);
  void TakeWhole(const uint8_t* frame, uint32_t count);
  void TakeFrame(const uint8_t* payload, uint32_t n);
  bool TakeCommand(const uint8_t* payload, uint32_t n);
  bool TakeData(const uint8_t* payload, uint32_t n);
  void Relay(const uint8_t* payload, uint32_t n);
  void Reply(Bytes payload);
  void SetClock(const uint8_t* bytes);
  int64_t PcSeconds() const;
  void Changed();
  static const char* WaitName(Expect expect);
  static bool WaitFromName(const std::string& name, Expect* expect);
  std::string WaitingLine() const;

  std::vector<RadioDevice> devices_;
  std::vector<Address> roster_;
  Bytes scenarios_;
  int64_t clockOffset_ = 0;  // hub clock less the PC's local time, seconds
  int64_t clockPhaseNs_ = 0;  // and the part of a second the setting came in at (not saved)
  uint8_t clockEighth_ = 0;

  Expect expect_ = Expect::Command;
  Bytes loading_;  // scenario data until its closing frame
  Bytes answer_;   // the last device answer, until FetchReply takes it
  bool answerWaiting_ = false;
  Bytes receiving_;  // the first bytes of a Frame whose write was cut
  bool cutPending_ = false;
  uint32_t cutKeep_ = 0;
  bool dirty_ = false;  // a change not yet saved
  bool strict_ = true;

  std::deque<Fault> faults_;
  bool ctsHeldLow_ = false;
  FrameCounts counts_;
  int64_t pcBase_ = 0;     // the PC's local time at vftBase_
  uint64_t vftBase_ = 0;
  std::string statePath_;
};

}  // namespace hubsim

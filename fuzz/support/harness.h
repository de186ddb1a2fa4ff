// What every fuzz target shares: the scratch working folder, a fresh process
// per input, the checks that run inside the program (through linker-wrapped
// calls: console reads, frames, listings, saves, editors) and models of the
// two file walks that the targets compare the program against. The targets
// themselves decide what to drive and which results to compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "state.h"

namespace fuzzing {

// --- Failing --------------------------------------------------------------
// Prints the broken invariant and aborts, so libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& detail = "");
#define FUZZ_CHECK(cond, ...) \
  do {                        \
    if (!(cond)) ::fuzzing::Fail(#cond, ##__VA_ARGS__); \
  } while (0)

// --- The input ------------------------------------------------------------
// Reads the fuzz input front to back; past the end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to count bytes (fewer at the end).
  std::string Bytes(size_t count);
  std::string Rest() { return Bytes(size_ - at_); }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// --- Process and files ----------------------------------------------------
// Working folder in $NETSETUP_FUZZ_TMP (else /dev/shm, else /tmp), made on
// first use and removed at exit; every input starts with it empty.
void StartInput();
// Fresh state block, console and virtual FT232, link opened (for targets
// that call the program's steps one by one instead of RunNetsetup).
void StartLinkedProcess();
// Files closed, link closed.
void EndProcess();

std::string ReadWholeFile(const char* name);
void WriteWholeFile(const char* name, const std::string& bytes);
// A second name for the file: the program must then change it in place.
void AddHardLink(const char* name);
// File changes (writes, copies, truncations, renames, syncs) so far.
uint32_t FileChanges();

// Runs body with these console lines until it returns or the input ends;
// true when the program ended (choice "0" or the end of input).
bool RunDialog(const std::string& lines, void (*body)());

// --- State block comparison -----------------------------------------------
struct Region {
  const char* Name;
  size_t At;
  size_t Size;
};
#define STATE_REGION(field)                                                                                  \
  ::fuzzing::Region {                                                                                        \
    #field, size_t(reinterpret_cast<const uint8_t*>(&State.field) - reinterpret_cast<const uint8_t*>(&State)), \
        sizeof(State.field)                                                                                  \
  }

struct Snapshot {
  std::vector<uint8_t> Bytes;
};
Snapshot TakeSnapshot();
// Fails when a byte of the state block outside the allowed regions differs.
void ExpectOnlyChanged(const Snapshot& before, std::initializer_list<Region> allowed, const char* operation);
bool RegionSame(const Snapshot& before, const Region& region);

// Fields whose value is known whenever the program waits for input: the
// file and device handles, the never-filled ControlledDeviceTable entries 0
// and 1, the status words the virtual FT232 always reports as 0, the counts
// that bound the Roster, the steps and the new-device list. An overrun of
// the buffer in front of each shows here; ASan cannot see it inside State.
void CheckStateCanaries();

// --- Link observation -----------------------------------------------------
// A loop that runs without a console read must still end: the link
// operations (frames sent, receives, settle delays) between two reads are
// bounded by the longest legitimate run of them (a push of a file of many
// pending records).
inline constexpr uint32_t LinkOpsPerReadLimit = 6000;
uint32_t ConsoleReads();
int32_t LastReceiveResult();
// The payload of the last Frame received whole; empty when the last receive
// failed.
const std::string& LastReceivedPayload();
uint32_t ReceiveCalls();
// Frames the program wrote since StartInput, and the results of the relayed
// messages (one per call of SendRelayedMessage) and of the FetchReply sends.
const std::vector<bool>& RelayedResults();
const std::vector<bool>& FetchReplyResults();
// The given frame sends (SendFrame and SendFollowingFrame calls, counted
// from 1 since StartInput) meet CTS held low past the wait limit: a first
// frame of a sequence fails, a following one waits it out and goes; at most
// a few, as each costs a long wait.
void FailSendFrames(std::vector<uint32_t> calls);
// First frames that gave up on CTS so far.
uint32_t SendFailures();

// --- Models of the file walks ---------------------------------------------
inline constexpr uint32_t ConfigImageLength(uint8_t idByte1) {
  constexpr uint8_t lengths[16] = {0, 54, 40, 25, 11, 11, 24, 24, 0, 0, 0, 0, 0, 0, 0, 0};
  return lengths[idByte1 >> 4];
}
struct ModelLocated {
  bool Found = false;
  int64_t At = 0;
};
// The first record bearing the DeviceId, walking from 0 and giving up at an
// invalid DeviceType, at a record cut short, or at the end.
ModelLocated ModelLocate(const std::string& file, uint8_t id0, uint8_t id1);
bool RosterHas(const RosterBlock& roster, uint8_t id0, uint8_t id1);
// How a device of the reduced hub answers a ReadSettings after a
// WriteSettings: not at all, with the image it took, with that image where
// the device changed bytes of its own (readings, button statuses, the bytes
// no editor lays out), or with one field an editor sets changed.
enum class DeviceAnswer : uint8_t { Silent, Faithful, OwnBytesChanged, SetFieldChanged };
struct WritableDevice {
  uint8_t Id0, Id1;
  DeviceAnswer Answer;
};
// The first answer given for the DeviceId; Silent when none is.
DeviceAnswer AnswerOf(const std::vector<WritableDevice>& devices, uint8_t id0, uint8_t id1);

// What the link saw of a push: the result of each relayed message and of
// each FetchReply, in order, and how far the model has read them.
struct PushLinks {
  std::vector<bool> Relayed;
  std::vector<bool> Fetched;
  size_t RelayedUsed = 0;
  size_t FetchedUsed = 0;
};
// config.xex after the walk of PushPendingRecords with this Roster. Each
// pending record of a present device not sent this run yet goes out as
// WriteSettings; once that is out its device counts as sent this run (in
// *sentThisRun, DeviceId bytes) and is read back: ReadSettings, then
// FetchReply. Only a device that answers with the record on every field an
// editor sets has its record marked 0x00; anything else leaves it pending.
std::string ModelPush(const std::string& file, const RosterBlock& roster, const std::vector<WritableDevice>& devices,
                      PushLinks* links, std::vector<std::string>* sentThisRun);
// B of ListControlledDevices and the DeviceIds it numbers from 2.
int32_t ModelControlled(const std::string& file, const RosterBlock& roster, std::vector<std::string>* ids);

// The whole ScenarioRecords of scenario.xex (offsets in the file).
struct ModelScenario {
  uint32_t At;
  uint32_t Length;
};
std::vector<ModelScenario> ModelScenarios(const std::string& file);

// --- Peers ----------------------------------------------------------------
// A hub reduced to the exchanges the file targets need: GetRoster answers
// the Roster set here, FetchReply after ReadSettings answers the image set
// for the destination, ReadClock answers a fixed clock. A WriteSettings to
// one of the writable devices sets the image that device answers with, as
// its DeviceAnswer makes it. Everything else is taken silently.
struct SettingsImage {
  uint8_t Id0, Id1;
  std::string Image;  // L bytes, DeviceId first
};
void AttachFakeHub(const std::vector<std::string>& rosterIds, const std::vector<SettingsImage>& images,
                   const std::vector<WritableDevice>& writable = {});
// The GetRoster commands (counted from 1 as the reduced hub takes them) it
// answers with a whole Frame that is no Roster reply.
void FailRosterReplies(std::vector<uint32_t> asks);
// Roster replies the reduced hub gave since it was attached.
uint32_t FakeHubRosterReplies();

std::string FrameOf(const std::string& payload);

}  // namespace fuzzing

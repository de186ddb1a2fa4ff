// Random whole sessions on the virtual hub, each cut at a moment no table
// chooses (a kill or an unplug at a driver call, a kill between two frames or
// before a file change, a full disk, an end asked for), then ONE clean start
// and the check that files, Roster and devices agree. Each session comes from
// one seed; a failure prints the seed and the command that runs it again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "config/records.h"
#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/hub_sequence.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/process.h"
#include "readback/readback.h"
#include "scenario/scenario_file.h"
#include "state.h"
#include "support/config_walk.h"
#include "support/rng.h"
#include "support/session.h"
#include "support/settle_invariant.h"

using namespace testing_support;

namespace {

// --- Knobs -------------------------------------------------------------------

// Sessions the suite runs, spread over shards that ctest runs side by side.
// The sanitizer build runs fewer: each session costs several times as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif
constexpr uint32_t SuiteShards = 8;
// About two seconds a shard in a plain build, four under the sanitizers.
constexpr uint32_t SuiteSessionsPerShard = Sanitized ? 1000 : 4000;
// The suite's seeds are fixed, so that it fails the same way every time.
constexpr uint64_t SuiteFirstSeed = 0x5e55105e5e55105eull;

// Findings that wait for work elsewhere print as one line with their seed
// and fail the suite only once their switch is on; NETSETUP_SIM_STRICT=1
// (scripts/simulate's default) fails them all.
// --verify naming the marks of a change under way ("registration under way",
// "removal under way").
constexpr bool VerifyNamesTheMarks = true;

// The virtual hub in its strict mode: it keeps what it waits for, and a part
// of a Frame, across program runs until it is powered off (its own event).
// NETSETUP_SIM_HUB=lenient (scripts/simulate --lenient-hub) runs the hub
// that forgets at every start instead.
constexpr bool HubStrictByDefault = true;
bool StrictHub() {
  const char* hub = std::getenv("NETSETUP_SIM_HUB");
  if (hub && std::strcmp(hub, "strict") == 0) return true;
  if (hub && std::strcmp(hub, "lenient") == 0) return false;
  return HubStrictByDefault;
}

// A write to a device that was switched off is marked in sync only once a
// read-back confirms it: until the program does so, a record in sync whose
// device was off at some time and holds another image waits elsewhere.
constexpr bool PushConfirmsWrites = true;

// A child that runs longer than this hangs: it is killed and the seed fails.
constexpr unsigned ChildSecondsLimit = Sanitized ? 120 : 40;

constexpr const char* HubStateFile = "virtualhub.state";
// The oracle's record of what the user did (see "The witness").
constexpr const char* OracleFile = "oracle.log";
constexpr const char* VerifyFile = "verify.json";
// A replay keeps the wire trace of its runs here, one header line each.
constexpr const char* TraceFile = "session.log";
bool traceRuns = false;
// The PC's local time in every run, so that a seed replays byte for byte.
constexpr LocalTime FixedPcTime = {2026, 12, 5, 25, 9, 30, 0};
constexpr int64_t FixedPcSeconds = 1798191000;  // the same, as the hub counts it
constexpr uint64_t Millisecond = 1000000ull;

// The runs of the program go inside this process (see "The runs inside this
// process"); NETSETUP_SIM_RUNS=fork (scripts/simulate --fork) runs each in a
// child process instead.
bool runsInChildren = [] {
  const char* runs = std::getenv("NETSETUP_SIM_RUNS");
  return runs && std::strcmp(runs, "fork") == 0;
}();

// The hub's network and the oracle's record are kept beside the data files.
// Runs in child processes hand them over in files; runs inside this process
// keep them in its memory, where a kill of a run does not reach them either.
struct KeptFile {
  std::string Text;
  bool Exists = false;
};
KeptFile keptHub, keptOracle;
KeptFile& Kept(const char* name) { return std::strcmp(name, HubStateFile) == 0 ? keptHub : keptOracle; }
bool KeptExists(const char* name) { return runsInChildren ? FileExists(name) : Kept(name).Exists; }
std::string ReadKept(const char* name) { return runsInChildren ? ReadFile(name) : Kept(name).Text; }
void WriteKept(const char* name, const std::string& text) {
  if (runsInChildren) return WriteFile(name, text);
  Kept(name) = {text, true};
}
void ForgetKept() { keptHub = keptOracle = KeptFile{}; }
hubsim::LoadResult LoadHub(hubsim::VirtualHub& hub, std::string* error) {
  if (runsInChildren) return hub.Load(HubStateFile, error);
  if (!keptHub.Exists) {
    hub.Fresh();
    return hubsim::LoadResult::Missing;
  }
  return hub.LoadText(keptHub.Text, error);
}
void SaveHub(const hubsim::VirtualHub& hub) {
  if (runsInChildren) {
    hub.Save(HubStateFile);
    return;
  }
  keptHub = {hub.Serialize(), true};
}

// --- The generator -------------------------------------------------------------


// How the faulted session is cut.
enum class Cut : uint8_t {
  None,                  // it runs to its end
  KillAfterFrame,        // SIGKILL right after the hub took the n-th frame
  KillAtDriverCall,      // SIGKILL at the n-th driver call, where the program first sees it fail
  UnplugAtDriverCall,    // the converter pulled out from the n-th driver call on
  KillBeforeFileChange,  // SIGKILL right before the n-th file change
  EndAskedAfterFrame,    // SIGTERM (as Ctrl+C) right after the n-th frame
  DiskFullAtFileChange,  // every file change from the n-th on fails, as on a full disk
};
constexpr const char* CutNames[] = {"none",
                                    "kill after frame",
                                    "kill at driver call",
                                    "unplug at call",
                                    "kill before file change",
                                    "end asked after frame",
                                    "disk full from file change"};
constexpr uint32_t CutKinds = 7;

// CTS low for a while, from right after the program's n-th frame.
struct CtsDip {
  uint32_t AfterFrame;
  uint64_t Ns;
};

// A device switched off or on right after the program's n-th frame.
struct Switch {
  uint32_t AfterFrame;
  uint32_t Device;
  bool Off;
};

// One run of the program in the world: its console lines, the hub's faults
// by reply, CTS dips, devices switched in the middle of it, and its cut.
struct Round {
  std::string Input;
  std::vector<hubsim::Fault> Faults;  // one per hub reply, in order
  std::vector<CtsDip> Dips;
  std::vector<Switch> Switches;
  // Devices switched off before it starts (they stay off until switched on).
  std::vector<uint32_t> OffAtStart;
  // The hub switched off and on before it: its own event, never a start's.
  bool HubPowerCycled = false;
  Cut CutKind = Cut::None;
  uint64_t CutAt = 0;              // scaled to the measured count of the cut's kind
  bool EndInsideACtsWait = false;  // CTS low for 2.5 s from the asked end's frame
  // An unplug whose writes a driver's buffer still takes, as a tty's does.
  bool UnplugBuffersWrites = false;
};

struct Plan {
  uint64_t Seed = 0;
  std::vector<hubsim::RadioDevice> Devices;
  std::string Prep;  // a clean session that builds the world
  // The world as an earlier cut may leave it: the k-th record (from 1)
  // edited and saved but not yet sent, and the scenario set pending.
  uint32_t PendingRecord = 0;
  bool ScenariosPending = false;
  // Runs one after another, each faulted and cut; then every device on and
  // one clean start.
  std::vector<Round> Rounds;
};

std::string Name(Rng& rng) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
  // Now and then a byte of the console's upper half or a sign, as a name
  // typed on another keyboard holds them.
  static const char others[] = "\x81\x94\xe1\xff-_.,!?";
  std::string name;
  const uint32_t length = rng.OneIn(8) ? rng.Between(9, 12) : rng.Between(0, 8);
  for (uint32_t i = 0; i < length; ++i)
    name.push_back(rng.OneIn(20) ? others[rng.Below(sizeof others - 1)] : letters[rng.Below(sizeof letters - 1)]);
  return name + "\n";
}

std::string Digit(Rng& rng, uint32_t lo, uint32_t hi) { return std::to_string(rng.Between(lo, hi)) + "\n"; }

// One add at the screens: the first entry chosen, confirmed and named; at
// times left, answered no, or asked again.
std::string AddLines(Rng& rng) {
  std::string s = "2\n";
  switch (rng.Pick({14, 2, 2, 2})) {
    case 0:
      break;
    case 1:
      return s + "0\n";
    case 2:
      s += "\n";
      break;  // an empty line searches again
    case 3:
      s += "1\nn\n";
      break;  // no: a new discovery pass
  }
  s += "1\n";
  if (rng.OneIn(6)) s += "?\n";  // neither y nor n: asked again
  s += rng.OneIn(2) ? "y\n" : "Y\n";
  return s + Name(rng);
}

// The lines an editor may take, whatever kind of device it edits: menu
// choices, number fields, names and entries a screen does not take.
std::string EditorLines(Rng& rng) {
  std::string s;
  const uint32_t steps = rng.Between(0, 5);
  for (uint32_t i = 0; i < steps; ++i) {
    switch (rng.Pick({10, 4, 3, 1, 1})) {
      case 0:
        s += Digit(rng, 2, 8);
        break;
      case 1:
        s += Name(rng);
        break;
      case 2:
        s += Digit(rng, 0, 99);
        break;
      case 3:
        s += "\n";
        break;
      case 4:
        s += "x\n";
        break;
    }
  }
  // 0 saves, 1 leaves without saving; then 0 leaves the selection screen.
  return s + (rng.Below(3) ? "0\n" : "1\n") + "0\n";
}

std::string ScenarioLines(Rng& rng) {
  std::string s = "5\n";
  if (rng.OneIn(3)) return s + "2\n" + Digit(rng, 1, 3) + "0\n0\n";
  s += "1\n" + Name(rng);
  // At times a long one, so that the 51 steps of a scenario and the 1024
  // bytes of the set are reached.
  const uint32_t steps = rng.OneIn(10) ? rng.Between(20, 55) : rng.Between(0, 3);
  // The device choice numbers the sockets from 2; one it does not list keeps
  // the choice up and takes the next line as a choice again.
  for (uint32_t i = 0; i < steps; ++i)
    s += "1\n" + (rng.OneIn(6) ? Digit(rng, 1, 6) : Digit(rng, 2, 3)) + Digit(rng, 0, 9);
  // Save & Exit, or Exit without saving. A save with steps goes back to the
  // top menu, one without steps and the exit to the main menu.
  if (rng.OneIn(4)) return s + "3\n";
  return s + (steps ? "2\n0\n" : "2\n");
}

// A session's console lines: a few main-menu choices with their dialogs.
std::string SessionLines(Rng& rng, uint32_t actions) {
  std::string s;
  for (uint32_t i = 0; i < actions; ++i) {
    switch (rng.Pick({2, 8, 5, 8, 4, 3, 1})) {
      case 0:
        s += "1\n";
        break;
      case 1:
        s += AddLines(rng);
        break;
      // Mostly a device the Roster holds: a number above its count keeps the
      // selection screen up, and the lines meant for later screens land there.
      case 2:
        s += "3\n" + (rng.OneIn(5) ? Digit(rng, 0, 4) : Digit(rng, 1, 2));
        // Now and then the device deleted is added again at once; a kept
        // removal's record is deleted on the user's word.
        if (rng.OneIn(4)) s += rng.OneIn(2) ? "y\n" : "n\n";
        if (rng.OneIn(3)) s += AddLines(rng);
        break;
      case 3:
        s += "4\n" + (rng.OneIn(5) ? Digit(rng, 1, 4) : Digit(rng, 1, 2)) + EditorLines(rng);
        break;
      case 4:
        s += ScenarioLines(rng);
        break;
      case 5:
        s += "6\n";
        break;
      case 6:
        s += rng.OneIn(2) ? "\n" : "9\n";
        break;
    }
  }
  return s + "0\n";
}

// Line errors (a break, a framing or parity error, an overrun) come from a
// stream of their own, at replies the world's stream left sound: every
// seed keeps the inputs, cuts, dips and other faults it had before there
// were line errors. The fixed seed rows run without them, in the worlds
// they were found in.
bool lineErrorsAtRandom = true;
constexpr uint64_t LineErrorStream = 0x4c696e654572726full;
constexpr uint32_t LineErrorOneIn = 16;

Round MakeRound(Rng& rng, Rng* line, uint32_t devices, bool first) {
  Round r;
  r.Input = SessionLines(rng, rng.OneIn(6) ? rng.Between(8, 16) : rng.Between(1, 7));
  // The first replies come sound at times, so that a session gets past its
  // start before the faults begin.
  r.Faults.insert(r.Faults.end(), rng.Between(0, 12), hubsim::Fault::None);
  const uint32_t replies = rng.Between(0, 40);
  static constexpr hubsim::Fault replyFaults[] = {
      hubsim::Fault::Drop,        hubsim::Fault::Delay,     hubsim::Fault::Split,
      hubsim::Fault::BadChecksum, hubsim::Fault::BadLength, hubsim::Fault::TwoFrames,
      hubsim::Fault::Overfill,    hubsim::Fault::WrongKind, hubsim::Fault::Short};
  for (uint32_t i = 0; i < replies; ++i) {
    if (rng.OneIn(30)) {
      // A device or hub that does not answer for a while.
      r.Faults.insert(r.Faults.end(), rng.Between(3, 8), hubsim::Fault::Drop);
    } else if (rng.OneIn(5)) {
      r.Faults.push_back(replyFaults[rng.Below(std::size(replyFaults))]);
    } else {
      static constexpr hubsim::Fault lineFaults[] = {hubsim::Fault::LineBreak, hubsim::Fault::LineFraming,
                                                     hubsim::Fault::LineParity, hubsim::Fault::LineOverrun};
      r.Faults.push_back(line && line->OneIn(LineErrorOneIn) ? lineFaults[line->Below(std::size(lineFaults))]
                                                             : hubsim::Fault::None);
    }
  }
  const uint32_t dips = rng.Pick({6, 3, 2, 1});
  for (uint32_t i = 0; i < dips; ++i) {
    uint64_t ns = 0;
    switch (rng.Pick({5, 2, 3})) {
      case 0:
        ns = rng.Between(1, 20) * Millisecond;
        break;
      case 1:
        ns = rng.Between(100, 1500) * Millisecond;
        break;
      // Past the bound of the wait before a sequence: that sequence is held back.
      case 2:
        ns = CtsWaitLimitNs + rng.Between(1, 600) * Millisecond;
        break;
    }
    // A third of them among the first frames: the start's pushes and its
    // clock read, each a sequence of its own.
    r.Dips.push_back({rng.OneIn(3) ? rng.Between(1, 4) : rng.Between(1, 60), ns});
  }
  // Devices switched off and on while the program runs, as they are every
  // day (out of range, a flat battery, unplugged), and across its start.
  if (rng.OneIn(3)) {
    const uint32_t switches = rng.Between(1, 4);
    for (uint32_t i = 0; i < switches; ++i)
      r.Switches.push_back({rng.Between(1, 90), rng.Below(devices), !rng.OneIn(3)});
  }
  if (rng.OneIn(4)) r.OffAtStart.push_back(rng.Below(devices));
  r.HubPowerCycled = !first && rng.OneIn(6);
  r.CutKind = Cut(rng.Pick({1, 2, 2, 2, 2, 1, 1}));
  r.CutAt = rng.Next();
  // An end asked while the hub holds CTS low: the program is then inside a
  // wait for CTS, bounded or not, when the end comes.
  r.EndInsideACtsWait = r.CutKind == Cut::EndAskedAfterFrame && rng.OneIn(2);
  r.UnplugBuffersWrites = r.CutKind == Cut::UnplugAtDriverCall && rng.OneIn(2);
  return r;
}

Plan MakePlan(uint64_t seed) {
  Plan p;
  p.Seed = seed;
  Rng rng{seed};
  p.Devices = hubsim::FreshDevices();
  // At times a second fresh device of one DeviceType, answering behind the first.
  // Half of them a RemoteSocket: k = 2 is where the byte 1 of a RemoteSocket's
  // DeviceId goes when the add raises it.
  if (rng.OneIn(2)) {
    const uint8_t type = rng.OneIn(2) ? 4 : uint8_t(rng.Between(hubsim::FirstDeviceType, hubsim::LastDeviceType));
    p.Devices.push_back(hubsim::MakeDevice(type, 2));
  }
  // At times a fresh device of one type at a raised address, where a
  // DeviceId whose byte 1 the add raised may point.
  if (rng.OneIn(3)) {
    const uint8_t type = uint8_t(rng.Between(hubsim::FirstDeviceType, hubsim::LastDeviceType));
    p.Devices.push_back(hubsim::MakeDevice(type, uint8_t(rng.Between(3, 15))));
  }
  const uint32_t adds = rng.OneIn(8) ? 0 : rng.Between(1, 7);
  for (uint32_t i = 0; i < adds; ++i) p.Prep += "2\n1\ny\n" + Name(rng);
  if (adds > 0 && rng.OneIn(2)) p.Prep += ScenarioLines(rng);
  p.Prep += "0\n";
  if (adds > 0 && rng.OneIn(4)) p.PendingRecord = rng.Between(1, adds);
  p.ScenariosPending = rng.OneIn(6);
  const uint32_t rounds = rng.OneIn(3) ? rng.Between(2, 3) : 1;
  Rng line{seed ^ LineErrorStream};
  for (uint32_t i = 0; i < rounds; ++i)
    p.Rounds.push_back(MakeRound(rng, lineErrorsAtRandom ? &line : nullptr, uint32_t(p.Devices.size()), i == 0));
  return p;
}

std::string Printable(const std::string& lines) {
  std::string s;
  for (char c : lines) s += c == '\n' ? std::string("\\n") : std::string(1, c);
  return s;
}

// --- The witness: what the user did --------------------------------------------

// The oracle's record, kept beside the data files across every run of the
// world and read by the check. One line per event, in the order they came:
//   A t k            the user confirmed the add of the fresh device (t, k)
//   + t k XX YY NAME the add dialog came back to the main screen, the
//                    device (t, k) given the DeviceId XX YY and the name
//   D XX YY t k      the user chose XX YY (borne by device t k; 0 0: none)
//                    in the delete dialog
//   - XX YY t k      and the dialog came back to the main screen
//   ! TEXT           the program did something no dialog may (a finding)
//   W XX YY t k      the user's word: the record of XX YY goes although its
//                    device does not answer (it keeps its DeviceId)
//   ~ t k            device t k answered ReadSettings and was switched off
//                    before the Forget behind it: Forget has no reply, and
//                    no program can tell it went unheard (a limit of the
//                    protocol, counted apart)
// It is written from the screens the user saw and the lines the user typed,
// and from the frames the hub took: never from the program's files.

struct Witness {
  hubsim::VirtualHub* Hub = nullptr;
  enum class Dialog { None, Add, Delete } Open = Dialog::None;
  uint8_t Address[2] = {};  // the add's fresh device
  bool AssignSeen = false;
  std::string Assigned;  // DeviceId and name of the AssignId to Address
  uint8_t Deleted[2] = {};
  uint8_t Type = 0, Number = 0;  // the device that bore Deleted
  // The open delete: a Forget to Deleted went out, and the deletions kept
  // waiting (the dialog said so) when it was chosen.
  bool ForgetSeen = false;
  uint32_t WaitingBefore = 0;
  // DeviceIds that a device switched on answered ReadSettings at in this run.
  std::vector<hubsim::Address> Answered;
};
Witness witness;

void Note(const std::string& line) {
  if (!runsInChildren) {
    keptOracle.Text += line + "\n";
    keptOracle.Exists = true;
    return;
  }
  if (FILE* f = std::fopen(OracleFile, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string HexPair(const uint8_t* id) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x %02x", id[0], id[1]);
  return s;
}

// Every write of the program on its way to the hub: an AssignId to the
// device the open add dialog is for.
void WitnessFrame(const uint8_t* bytes, uint32_t count) {
  constexpr uint32_t AddressAt = 2, CodeAt = 4, ImageAt = 6;
  if (count > CodeAt + 1 && bytes[CodeAt] == 0x11 && witness.Hub &&
      (bytes[CodeAt + 1] == 0x18 || bytes[CodeAt + 1] == 0x17)) {
    const hubsim::Address id = {bytes[AddressAt], bytes[AddressAt + 1]};
    if (bytes[CodeAt + 1] == 0x17 && witness.Open == Witness::Dialog::Delete && id[0] == witness.Deleted[0] &&
        id[1] == witness.Deleted[1])
      witness.ForgetSeen = true;
    for (const hubsim::RadioDevice& d : witness.Hub->Devices()) {
      if (!d.Registered || d.Current != id) continue;
      if (bytes[CodeAt + 1] == 0x18 && !d.Off) witness.Answered.push_back(id);
      if (bytes[CodeAt + 1] == 0x17 && d.Off &&
          std::find(witness.Answered.begin(), witness.Answered.end(), id) != witness.Answered.end())
        Note("~ " + std::to_string(d.Type) + " " + std::to_string(d.Number));
    }
  }
  if (witness.Open != Witness::Dialog::Add || count < ImageAt + NameAt + NameSize) return;
  if (bytes[CodeAt] != 0x11 || bytes[CodeAt + 1] != 0x16) return;
  if (bytes[AddressAt] != witness.Address[0] || bytes[AddressAt + 1] != witness.Address[1]) return;
  witness.AssignSeen = true;
  witness.Assigned = HexPair(bytes + ImageAt) + " " +
                     Hex(std::string(reinterpret_cast<const char*>(bytes + ImageAt + NameAt), NameSize));
}

// Whether a row of the screen starts with the text, read from the console's
// cells (a check at every line the user types).
bool RowStartsWith(int row, const char* lead) {
  for (int column = 0; lead[column]; ++column) {
    const uint8_t cell = ConsoleCell(column, row);
    if ((cell ? cell : uint8_t(' ')) != uint8_t(lead[column])) return false;
  }
  return true;
}

// One or two digits, as the number entry takes them; -1 otherwise.
int LineNumber(const uint8_t* line, uint32_t length) {
  uint32_t digits = 0;
  while (digits < length && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits > 2) return -1;
  for (uint32_t i = digits; i < length; ++i)
    if (line[i] != '\r' && line[i] != '\n') return -1;
  return digits == 1 ? line[0] - '0' : (line[0] - '0') * 10 + (line[1] - '0');
}

// Each line the program takes, with the screen that asked for it.
void WitnessLine(const uint8_t* line, uint32_t length) {
  const char first = length ? char(line[0]) : '\0';
  const bool yes = first == 'y' || first == 'Y';
  if (RowStartsWith(2, "1. Renew list of device")) {
    // Back at the main screen: the dialog that was open is done.
    if (witness.Open == Witness::Dialog::Add) {
      const std::string device = std::to_string(witness.Address[1] >> 4) + " " + std::to_string(witness.Address[1] & 15);
      Note(witness.AssignSeen ? "+ " + device + " " + witness.Assigned
                              : "! the add of " + device + " came back to the main screen with no AssignId");
    }
    // A delete is done where Forget went out, or where it kept a removal
    // mark and said so; held back, nothing was deleted and the device stays
    // listed.
    if (witness.Open == Witness::Dialog::Delete &&
        (witness.ForgetSeen || State.Config.RemovalsWaiting > witness.WaitingBefore))
      Note("- " + HexPair(witness.Deleted) + " " + std::to_string(witness.Type) + " " + std::to_string(witness.Number));
    witness.Open = Witness::Dialog::None;
    return;
  }
  if (RowStartsWith(3, "NEW DEVICES:")) {
    // A new discovery pass: an add confirmed before it did not go through.
    witness.Open = Witness::Dialog::None;
    return;
  }
  if (RowStartsWith(0, "Add device N")) {
    if (!yes) return;
    witness.Open = Witness::Dialog::Add;
    std::memcpy(witness.Address, State.Config.NewDeviceList.data(), 2);
    witness.AssignSeen = false;
    Note("A " + std::to_string(witness.Address[1] >> 4) + " " + std::to_string(witness.Address[1] & 15));
    return;
  }
  if (RowStartsWith(0, "Select number of device for deleting:")) {
    witness.Open = Witness::Dialog::None;
    const int n = LineNumber(line, length);
    const uint32_t count = State.Network.Roster.Count;
    if (n < 1 || uint32_t(n) > count + State.Config.MarkedDeviceCount) return;
    const uint8_t* id = uint32_t(n) <= count ? State.Network.Roster.Table.data() + 2 * (n - 1)
                                             : State.Config.MarkedDeviceTable.data() + 2 * (uint32_t(n) - count - 1);
    std::memcpy(witness.Deleted, id, 2);
    witness.Type = witness.Number = 0;
    if (witness.Hub)
      for (const hubsim::RadioDevice& d : witness.Hub->Devices())
        if (d.Registered && d.Current[0] == id[0] && d.Current[1] == id[1]) {
          witness.Type = d.Type;
          witness.Number = d.Number;
        }
    witness.Open = Witness::Dialog::Delete;
    witness.ForgetSeen = false;
    witness.WaitingBefore = State.Config.RemovalsWaiting;
    Note("D " + HexPair(witness.Deleted) + " " + std::to_string(witness.Type) + " " + std::to_string(witness.Number));
    return;
  }
  if (RowStartsWith(0, "No answer: the device keeps its DeviceId.")) {
    if (!yes) {
      witness.Open = Witness::Dialog::None;
      return;
    }
    Note("W " + HexPair(witness.Deleted) + " " + std::to_string(witness.Type) + " " + std::to_string(witness.Number));
    return;
  }
}

void BeginWitness(hubsim::VirtualHub* hub) {
  witness = Witness{};
  witness.Hub = hub;
  ConsoleSetLineHookForTest(WitnessLine);
}

// --- The runs ------------------------------------------------------------------

// What a run of the faulted session counts, sent to the parent on its end.
struct Counts {
  uint32_t Frames = 0;
  uint32_t DriverCalls = 0;
  uint32_t FileChanges = 0;
  uint32_t LostLink = 0;
};

// The end of a run inside this process at the point of a kill (below).
[[noreturn]] void KillTheRun();

// The peer of the faulted session: every frame goes to the hub, CTS dips
// where the plan has them, and the cut after a frame.
struct SessionPeer {
  hubsim::VirtualHub* Hub = nullptr;
  const Round* P = nullptr;
  uint32_t Frames = 0;
  uint32_t SignalAfter = 0;  // 0: none
  int Signal = 0;
  bool DipAtSignal = false;
  // Runs inside this process (see below): a kill ends the run by a long jump.
  bool Here = false;
  bool Asked = false;  // the end was asked for
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* peer = static_cast<SessionPeer*>(self);
    WitnessFrame(bytes, count);
    peer->Hub->Take(bytes, count);
    ++peer->Frames;
    for (const CtsDip& dip : peer->P->Dips)
      if (dip.AfterFrame == peer->Frames) vft::SetCtsLowUntil(vft::Now() + dip.Ns);
    bool switched = false;
    for (const Switch& sw : peer->P->Switches) {
      if (sw.AfterFrame != peer->Frames || sw.Device >= peer->Hub->Devices().size()) continue;
      peer->Hub->Devices()[sw.Device].Off = sw.Off;
      switched = true;
    }
    // The world outlives the program: a kill must not take the switch back.
    // A run inside this process keeps its hub, switches and all.
    if (switched && !peer->Here) peer->Hub->Save(HubStateFile);
    if (peer->Frames != peer->SignalAfter) return;
    if (peer->DipAtSignal) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + CtsWaitLimitNs / 4);
    if (peer->Here && peer->Signal == SIGKILL) KillTheRun();
    if (peer->Signal == SIGTERM) peer->Asked = true;
    raise(peer->Signal);
  }
};

// The child's end: its counts into the pipe, or the kill its cut asks for.
struct ChildEnd {
  SessionPeer* Peer = nullptr;
  int ReportFd = -1;
  bool KillOnLostLink = false;
};
ChildEnd childEnd;

// The replay's trace gets the screen the run ended on.
void TraceTheLastScreen() {
  if (!traceRuns) return;
  if (FILE* f = std::fopen(TraceFile, "a")) {
    std::fprintf(f, "# the screen at the end:\n%s\n", ScreenText().c_str());
    std::fclose(f);
  }
}

// What the run counted, at its end.
Counts CountsAtTheEnd() {
  Counts c;
  c.Frames = childEnd.Peer ? childEnd.Peer->Frames : 0;
  c.DriverCalls = vft::DriverCalls();
  c.FileChanges = FileChangesForTest();
  c.LostLink = LinkWasLost() ? 1 : 0;
  return c;
}

void ReportAndExit(int status) {
  if (childEnd.KillOnLostLink && LinkWasLost()) raise(SIGKILL);
  TraceTheLastScreen();
  const Counts c = CountsAtTheEnd();
  if (childEnd.ReportFd >= 0 && write(childEnd.ReportFd, &c, sizeof c) != ssize_t(sizeof c)) _exit(3);
  _exit(status == 0 ? 0 : 4);
}

// A new process of the program: the state block, console and virtual FT232
// fresh, the hub of the state file attached (in a child process keeping
// every change there).
void StartTheProgram(hubsim::VirtualHub* hub) {
  FreshProcess();
  SetLocalTimeForTest(&FixedPcTime);
  std::string error;
  hub->SetStrict(StrictHub());
  LoadHub(*hub, &error);
  hub->SetPcTime(FixedPcSeconds);
  hub->Attach();
  if (runsInChildren) hub->KeepStateIn(HubStateFile);
  // Nothing here reads what the screens drew: the console keeps only its grid.
  ConsoleCaptureOutput(false);
  BeginWitness(hub);
  if (traceRuns) vft::TraceToFile(TraceFile);
  // Nothing reads the converter's lines: none are built.
  vft::KeepTraceLines(false);
}

void StartChildProcess(hubsim::VirtualHub* hub) {
  alarm(ChildSecondsLimit);
  StartTheProgram(hub);
}

// The faulted session's hub faults, its peer and its cut at n (0: none), and
// its console lines.
void ArmTheRun(hubsim::VirtualHub* hub, SessionPeer* peer, const Round& p, uint64_t n, int reportFd) {
  for (hubsim::Fault f : p.Faults) hub->InjectFault(f);
  peer->Hub = hub;
  peer->P = &p;
  vft::SetPeer(&SessionPeer::OnWrite, peer);
  childEnd = {peer, reportFd, false};
  if (n > 0) {
    switch (p.CutKind) {
      case Cut::None:
        break;
      case Cut::KillAfterFrame:
        peer->SignalAfter = uint32_t(n);
        peer->Signal = SIGKILL;
        break;
      case Cut::EndAskedAfterFrame:
        peer->SignalAfter = uint32_t(n);
        peer->Signal = SIGTERM;
        peer->DipAtSignal = p.EndInsideACtsWait;
        break;
      case Cut::KillAtDriverCall:
        childEnd.KillOnLostLink = true;
        vft::UnplugAtCall(uint32_t(n));
        break;
      case Cut::UnplugAtDriverCall:
        vft::BufferWritesPastTheUnplug(p.UnplugBuffersWrites);
        vft::UnplugAtCall(uint32_t(n));
        break;
      case Cut::KillBeforeFileChange:
      case Cut::DiskFullAtFileChange:
        break;
    }
  }
  // Both switches count the file changes from here.
  FileCrashBeforeChangeForTest(p.CutKind == Cut::KillBeforeFileChange ? uint32_t(n) : 0);
  FileFailChangesFromForTest(p.CutKind == Cut::DiskFullAtFileChange ? uint32_t(n) : 0);
  static std::string input;
  input = p.Input;
  ConsoleScriptInput(input.data(), uint32_t(input.size()));
}

struct ChildResult {
  int Status = -1;
  bool Reported = false;
  Counts C;
};

// The faulted session in a child, cut as the plan says with n the point of
// the cut (0: not cut). A run that ends by itself reports its counts.
ChildResult RunFaultedSession(const Round& p, uint64_t n) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    static hubsim::VirtualHub hub;
    StartChildProcess(&hub);
    static SessionPeer peer;
    ArmTheRun(&hub, &peer, p, n, pipeFds[1]);
    SetProcessExitHookForTest(ReportAndExit);
    RunNetsetup();
  }
  close(pipeFds[1]);
  ChildResult r;
  if (child > 0) {
    r.Reported = read(pipeFds[0], &r.C, sizeof r.C) == ssize_t(sizeof r.C);
    if (waitpid(child, &r.Status, 0) != child) r.Status = -1;
  }
  close(pipeFds[0]);
  return r;
}

// The next start with the converter in and no faults, ended at once by "0"
// on the main screen; then --verify as a new process runs it, its report in
// VerifyFile. The child's status: 0, or what went wrong.
constexpr int RestartDidNotEnd = 10;
constexpr int RestartLostTheLink = 11;
// The start and --verify of the started program: RestartDidNotEnd,
// RestartLostTheLink or 20 + --verify's status.
int StartAndVerify() {
  if (!RunNetsetupSession("0\n") || LastExitStatus() != 0) return RestartDidNotEnd;
  if (LinkWasLost()) return RestartLostTheLink;
  ResetState();
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  static FILE* out;
  static int status;
  out = std::fopen(VerifyFile, "w");
  status = -1;
  if (RunWithInput("", [] { status = RunVerify(true, "netsetup", out, out); })) status = 100 + LastExitStatus();
  std::fclose(out);
  return 20 + status;
}

// The hub stays on: it is not switched off for this start, and whatever a
// cut left it waiting for is still what it waits for.
ChildResult RestartAndVerify() {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    static hubsim::VirtualHub hub;
    StartChildProcess(&hub);
    _exit(StartAndVerify());
  }
  ChildResult r;
  if (child > 0 && waitpid(child, &r.Status, 0) != child) r.Status = -1;
  return r;
}

// --- The runs inside this process ------------------------------------------------
//
// The same runs without a child process: the program runs here and its end
// comes back by a long jump, from its exit, from an asked end or from the
// point of a kill. What the end of a process does is then done by hand:
// every descriptor the run opened is closed (its locks go with them) and the
// state a new process starts without is put back. The virtual hub lives on
// in this process as a real one lives on beside the PC, and its network goes
// to the state file once the run is over. A kill comes only between two
// steps of the hub (after a frame it took whole, at a driver call, before a
// file change), so the hub holds then exactly what it would have saved.
// NETSETUP_SIM_RUNS=fork (scripts/simulate --fork) runs every run in a child
// process instead; SessionSim.RunsHereMatchChildProcesses holds the two to
// the same results.

// A run that goes on past the limit hangs: with no child to kill, the seed
// is said and this process ends.
uint64_t seedUnderWay = 0;
void OnHangingRun(int) {
  char line[160];
  const int n = std::snprintf(line, sizeof line,
                              "\n[ session  ] seed 0x%016llx: FAILS: a run went on past %u s\n[ failing  ] 0x%016llx\n",
                              (unsigned long long)seedUnderWay, ChildSecondsLimit, (unsigned long long)seedUnderWay);
  if (n > 0 && write(STDOUT_FILENO, line, size_t(n)) < 0) _exit(2);
  _exit(1);
}
// A run that crashes takes this process with it: the seed is said first,
// then the signal goes on to whoever had it before (the default, or a
// sanitizer's report).
struct sigaction beforeCrash[NSIG];
void OnCrashingRun(int signal) {
  char line[96];
  const int n = std::snprintf(line, sizeof line, "\n[ session  ] seed 0x%016llx: FAILS: a run crashed\n",
                              (unsigned long long)seedUnderWay);
  if (n > 0 && write(STDOUT_FILENO, line, size_t(n)) < 0) _exit(2);
  sigaction(signal, &beforeCrash[signal], nullptr);
  if (signal == SIGABRT) raise(signal);  // a synchronous fault comes again by itself
}
void WatchTheRun() {
  static const bool crashesWatched = [] {
    struct sigaction sa {};
    sa.sa_handler = OnCrashingRun;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &sa, &beforeCrash[signal]);
    return true;
  }();
  (void)crashesWatched;
  signal(SIGALRM, OnHangingRun);
  alarm(ChildSecondsLimit);
}

sigjmp_buf runEnd;
enum RunEndKind { RunExited = 1, RunKilled = 2 };
int runExitStatus = 0;

[[noreturn]] void KillTheRun() { siglongjmp(runEnd, RunKilled); }
[[noreturn]] void EndTheRun(int status) {
  runExitStatus = status;
  siglongjmp(runEnd, RunExited);
}
void EndTheRunAsAsked() { EndTheRun(0); }

// A new process ends by these signals until the program installs its
// handlers; this one, between runs, too (Ctrl+C ends a simulation).
void DefaultEndingSignals() {
  for (int ending : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(ending, SIG_DFL);
}

// The descriptors open now among the lowest ones, where every descriptor the
// program opens lands (it holds a handful), as one poll finds them.
constexpr int DescriptorsLooked = 64;
std::vector<int> OpenDescriptors() {
  static pollfd all[DescriptorsLooked];
  for (int fd = 0; fd < DescriptorsLooked; ++fd) all[fd] = {fd, 0, 0};
  std::vector<int> fds;
  if (poll(all, DescriptorsLooked, 0) < 0) return fds;
  for (int fd = 0; fd < DescriptorsLooked; ++fd)
    if (!(all[fd].revents & POLLNVAL)) fds.push_back(fd);
  return fds;
}

// What the end of the run's process does: its descriptors closed, and the
// state of the layers below the program as a new process finds it.
void EndOfTheRunsProcess(const std::vector<int>& before) {
  ProcessStartAgainForTest();
  DefaultEndingSignals();
  for (int fd : OpenDescriptors())
    if (std::find(before.begin(), before.end(), fd) == before.end()) close(fd);
  FileForgetHandlesForTest();
  SetFileCrashHookForTest(nullptr);
  SetAskedEndHookForTest(nullptr);
  SetProcessExitHookForTest(nullptr);
  FileCrashBeforeChangeForTest(0);
  FileFailChangesFromForTest(0);
  SetReceiveHook(nullptr);
  SetLinkLostEnding(nullptr);
  SetCtsHeldNotice(nullptr);
  ConsoleSetLineHookForTest(nullptr);
  State.Network.SequenceFileOpen = false;
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  vft::SetPeer(nullptr, nullptr);
  SetLocalTimeForTest(nullptr);
}

// A wait status as waitpid gives it, for a run that exited or was killed.
int ExitedStatus(int code) { return (code & 0xff) << 8; }
constexpr int KilledStatus = SIGKILL;

// The run's end as the child reports it: its counts, or the kill its cut asks for.
void ReportHereAndEnd(int status) {
  if (childEnd.KillOnLostLink && LinkWasLost()) KillTheRun();
  TraceTheLastScreen();
  EndTheRun(status == 0 ? 0 : 4);
}

ChildResult RunFaultedSessionHere(const Round& p, uint64_t n) {
  static hubsim::VirtualHub hub;
  hub = hubsim::VirtualHub();
  StartTheProgram(&hub);
  static SessionPeer peer;
  peer = SessionPeer{};
  peer.Here = true;
  ArmTheRun(&hub, &peer, p, n, -1);
  SetFileCrashHookForTest(KillTheRun);
  SetAskedEndHookForTest(EndTheRunAsAsked);
  SetProcessExitHookForTest(ReportHereAndEnd);
  static std::vector<int> before;
  before = OpenDescriptors();
  ChildResult r;
  WatchTheRun();
  const int how = sigsetjmp(runEnd, 1);
  if (how == 0) RunNetsetup();
  alarm(0);
  if (how == RunKilled) {
    r.Status = KilledStatus;
  } else {
    r.Status = ExitedStatus(runExitStatus);
    // Only the program's own exit reports; an asked end ends without.
    r.Reported = !peer.Asked;
    r.C = CountsAtTheEnd();
  }
  EndOfTheRunsProcess(before);
  // The hub's network as the run left it, for the next run and the check.
  SaveHub(hub);
  return r;
}

// The next start and --verify, as RestartAndVerify runs them, here.
ChildResult RestartAndVerifyHere() {
  static hubsim::VirtualHub hub;
  hub = hubsim::VirtualHub();
  StartTheProgram(&hub);
  static std::vector<int> before;
  before = OpenDescriptors();
  ChildResult r;
  WatchTheRun();
  r.Status = ExitedStatus(StartAndVerify());
  alarm(0);
  EndOfTheRunsProcess(before);
  SaveHub(hub);
  return r;
}

ChildResult RunFaulted(const Round& p, uint64_t n) {
  return runsInChildren ? RunFaultedSession(p, n) : RunFaultedSessionHere(p, n);
}
ChildResult Restart() { return runsInChildren ? RestartAndVerify() : RestartAndVerifyHere(); }

// A line in the replay's trace saying which run follows.
void TraceHeading(const std::string& run) {
  if (!traceRuns) return;
  if (FILE* f = std::fopen(TraceFile, "a")) {
    std::fprintf(f, "# %s\n", run.c_str());
    std::fclose(f);
  }
}

std::string StatusText(int status) {
  if (status == -1) return "not started";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// --- The check -----------------------------------------------------------------

// One device entry of --verify's JSON report.
struct VerifiedDevice {
  hubsim::Address Id;
  std::string State;
};

// The device entries of the report: each "device_id" with the "state" behind it.
bool ParseVerify(const std::string& json, std::vector<VerifiedDevice>* devices, int* findings) {
  const std::string idKey = "\"device_id\": \"";
  const std::string stateKey = "\"state\": \"";
  for (size_t at = json.find(idKey); at != std::string::npos; at = json.find(idKey, at + 1)) {
    unsigned a = 0, b = 0;
    if (std::sscanf(json.c_str() + at + idKey.size(), "%2x %2x", &a, &b) != 2) return false;
    const size_t s = json.find(stateKey, at);
    if (s == std::string::npos) return false;
    const size_t end = json.find('"', s + stateKey.size());
    devices->push_back({{uint8_t(a), uint8_t(b)}, json.substr(s + stateKey.size(), end - s - stateKey.size())});
  }
  const size_t f = json.find("\"findings\": ");
  if (f == std::string::npos) return false;
  *findings = std::atoi(json.c_str() + f + 12);
  return true;
}

// States of --verify that name something the next start finishes or sends.
bool NamesPending(const std::string& state) {
  return state == "in sync" || state == "pending" || state.find("under way") != std::string::npos;
}

std::string SimIdText(const hubsim::Address& id) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X %02X", id[0], id[1]);
  return s;
}

bool Holds(const std::vector<hubsim::Address>& ids, const hubsim::Address& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// scenario.xex as whole records behind its flag byte, nothing behind the last.
std::string ScenarioDamage(const std::string& file) {
  if (file.empty()) return "";
  size_t at = ScenarioDataAt;
  while (at + RecordHeaderSize <= file.size() && file[at] != 0 && file[at + RecordStepCountAt] != 0) {
    const size_t length = RecordLength(uint8_t(file[at + RecordStepCountAt]));
    if (at + length > file.size()) return "scenario.xex: record at " + std::to_string(at) + " cut short";
    at += length;
  }
  if (at != file.size()) return "scenario.xex: " + std::to_string(file.size() - at) + " bytes behind the last record";
  if (at - ScenarioDataAt > 1024) return "scenario.xex: more than 1024 bytes of scenarios";
  return "";
}

// What the check found: faults of this branch's program, and those that
// wait elsewhere: --verify naming the marks of a change under way (the
// read-back's own work, not in this branch yet), and a removal settled while
// its device was switched off (a question for the settle).
struct WaitingFinding {
  std::string Text;
  bool Due;  // its switch is on: it fails the suite as well
};
struct Findings {
  std::vector<std::string> Always;
  std::vector<WaitingFinding> Waiting;
  // What no program can tell over this protocol: printed, never failed.
  std::vector<std::string> Limits;
  bool Any() const { return !Always.empty() || !Waiting.empty(); }
  bool AnyDue() const {
    return std::any_of(Waiting.begin(), Waiting.end(), [](const WaitingFinding& w) { return w.Due; });
  }
};

// One event of the oracle's record.
struct Event {
  char Kind = 0;  // 'A', '+', 'D', '-', '!'
  uint8_t Type = 0, Number = 0;
  hubsim::Address Id{};
  std::string Name;  // of '+': the name the add gave, hex
  std::string Text;  // of '!'
};

std::vector<Event> ReadOracle(const std::string& text) {
  std::vector<Event> events;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    Event e;
    e.Kind = line[0];
    unsigned t = 0, k = 0, a = 0, b = 0;
    if (e.Kind == 'A' || e.Kind == '~') {
      std::sscanf(line.c_str() + 2, "%u %u", &t, &k);
    } else if (e.Kind == '+') {
      int used = 0;
      std::sscanf(line.c_str() + 2, "%u %u %2x %2x %n", &t, &k, &a, &b, &used);
      e.Name = line.substr(2 + size_t(used));
    } else if (e.Kind == 'D' || e.Kind == '-' || e.Kind == 'W') {
      std::sscanf(line.c_str() + 2, "%2x %2x %u %u", &a, &b, &t, &k);
    } else {
      e.Text = line.substr(std::min<size_t>(2, line.size()));
    }
    e.Type = uint8_t(t);
    e.Number = uint8_t(k);
    e.Id = {uint8_t(a), uint8_t(b)};
    events.push_back(e);
  }
  return events;
}

// The device answered ReadSettings and was switched off before the Forget
// behind it.
bool MissedItsForget(const hubsim::RadioDevice& d, const std::vector<Event>& events) {
  return std::any_of(events.begin(), events.end(),
                     [&](const Event& e) { return e.Kind == '~' && e.Type == d.Type && e.Number == d.Number; });
}

// The user removed the record of the DeviceId the device bears although it
// did not answer: it keeps the DeviceId, which nothing else holds.
bool LeftOnTheUsersWord(const hubsim::RadioDevice& d, const std::vector<Event>& events,
                        const std::vector<ConfigRecord>& records, const hubsim::VirtualHub& hub) {
  const bool word = std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.Kind == 'W' && e.Id == d.Current; });
  const bool known = Holds(hub.Roster(), d.Current) ||
                     std::any_of(records.begin(), records.end(), [&](const ConfigRecord& r) { return r.Id == d.Current; });
  return word && !known;
}

// What the user did, against what the network and the files hold once every
// device is on and one clean start has run:
// - a device whose last completed dialog was its add, with no delete asked
//   after it, bears the DeviceId the add gave it, the Roster lists it and a
//   record bears it, marked as neither change under way;
// - a device whose last completed dialog deleted it, with no add asked
//   after it, bears no DeviceId: nothing the user deleted is back;
// - a device bears a DeviceId only where the user asked for its add;
// - no record is still pending or marked as a registration under way (every
//   device is on and answers): a removal may wait only for the user's word,
//   where no device bears its DeviceId.
void CheckWhatTheUserDid(const hubsim::VirtualHub& hub, const std::vector<ConfigRecord>& records,
                         const std::vector<Event>& events, Findings* f) {
  for (const Event& e : events)
    if (e.Kind == '!') f->Always.push_back("oracle: " + e.Text);
  auto recordOf = [&](const hubsim::Address& id) {
    return std::find_if(records.begin(), records.end(), [&](const ConfigRecord& r) { return r.Id == id; });
  };
  // A delete of a DeviceId no device bore at the time (its add's AssignId
  // went unheard) is the delete of the device the last add gave it to,
  // where no later add gave that device another. A later add asked for and
  // cut may have given it another too: the next start finishes such an add,
  // and the record left with the old DeviceId is then no longer the
  // device's.
  std::vector<Event> owned = events;
  for (size_t i = 0; i < owned.size(); ++i) {
    Event& e = owned[i];
    if ((e.Kind != 'D' && e.Kind != '-') || e.Type != 0) continue;
    for (size_t j = i; j-- > 0;) {
      if (owned[j].Kind != '+' || owned[j].Id != e.Id) continue;
      bool readded = false;
      for (size_t k = j + 1; k < i; ++k)
        readded |= (owned[k].Kind == '+' || owned[k].Kind == 'A') && owned[k].Type == owned[j].Type &&
                   owned[k].Number == owned[j].Number;
      if (!readded) {
        e.Type = owned[j].Type;
        e.Number = owned[j].Number;
      }
      break;
    }
  }
  for (const hubsim::RadioDevice& d : hub.Devices()) {
    int lastAdded = -1, lastDeleted = -1, lastAskedAdd = -1, lastAskedDelete = -1;
    for (size_t i = 0; i < owned.size(); ++i) {
      const Event& e = owned[i];
      if (e.Type != d.Type || e.Number != d.Number) continue;
      if (e.Kind == '+') lastAdded = int(i);
      if (e.Kind == '-') lastDeleted = int(i);
      if (e.Kind == 'A') lastAskedAdd = int(i);
      if (e.Kind == 'D') lastAskedDelete = int(i);
    }
    const std::string device = "device " + std::to_string(d.Type) + " " + std::to_string(d.Number);
    if (d.Registered && MissedItsForget(d, events)) {
      f->Limits.push_back(device + " was switched off between its answer and Forget: it bears " +
                          SimIdText(d.Current));
      continue;
    }
    if (d.Registered && LeftOnTheUsersWord(d, events, records, hub)) continue;
    if (lastAdded >= 0 && lastAdded > lastDeleted && lastAskedDelete < lastAdded) {
      const Event& e = owned[size_t(lastAdded)];
      const std::string what = "the user added " + device + " as " + SimIdText(e.Id) + ", but ";
      if (!d.Registered || d.Current != e.Id) {
        f->Always.push_back(what + (d.Registered ? "it bears " + SimIdText(d.Current) : "it bears no DeviceId"));
      } else if (!Holds(hub.Roster(), e.Id)) {
        f->Always.push_back(what + "the Roster does not list it");
      } else if (recordOf(e.Id) == records.end()) {
        f->Always.push_back(what + "no record bears it");
      }
    }
    if (lastDeleted >= 0 && lastDeleted > lastAskedAdd && d.Registered)
      f->Always.push_back("the user deleted " + device + ", but it bears " + SimIdText(d.Current) + " again");
    if (lastAskedAdd < 0 && d.Registered)
      f->Always.push_back(device + " bears " + SimIdText(d.Current) + ", but the user never added it");
  }
  for (const ConfigRecord& r : records) {
    const std::string where = "record " + SimIdText(r.Id) + " at " + std::to_string(r.At);
    if (r.Sync == SyncPending) f->Always.push_back(where + " is still pending with every device on");
    if (IsRegisteringFlag(r.Sync)) f->Always.push_back(where + " is still a registration under way with every device on");
  }
}

// Once every device is on and one clean start has run: the files whole,
// the invariant (files, Roster and devices agree), what the user did, and
// --verify's report.
void CheckWorld(const std::vector<uint32_t>& everOff, Findings* f) {
  hubsim::VirtualHub hub;
  std::string error;
  if (LoadHub(hub, &error) != hubsim::LoadResult::Loaded) {
    f->Always.push_back("the hub's state file does not load: " + error);
    return;
  }
  const std::string config = ReadFile("config.xex");
  const std::string scenarios = ReadFile("scenario.xex");
  const std::string scenarioDamage = ScenarioDamage(scenarios);
  if (!scenarioDamage.empty()) f->Always.push_back(scenarioDamage);
  // A set not pending is the hub's set; with no record left the hub keeps
  // the set it had, as a push of nothing sends nothing.
  const std::string hubSet(hub.Scenarios().begin(), hub.Scenarios().end());
  if (scenarioDamage.empty() && scenarios.size() > ScenarioDataAt &&
      scenarios[PendingFlagAt] != char(ScenarioPending) && hubSet != scenarios.substr(ScenarioDataAt))
    f->Always.push_back("scenario.xex is not pending, but the hub holds " + Hex(hubSet) + " for its " +
                        Hex(scenarios.substr(ScenarioDataAt)));
  if (scenarioDamage.empty() && scenarios.size() > ScenarioDataAt && scenarios[PendingFlagAt] == char(ScenarioPending))
    f->Always.push_back("scenario.xex is still pending after a clean start");

  // The invariant: files whole, every record borne, listed or a removal
  // kept for the user's word, every borne DeviceId known, no ghost Roster
  // entry, what is marked in sync what its device holds.
  std::vector<ConfigRecord> records;
  WalkConfig(config, &records);
  const std::vector<Event> events = ReadOracle(ReadKept(OracleFile));
  for (const std::string& b : InvariantBreaks(hub, config, false, false)) {
    // The device that missed its Forget is named once, as a limit; one left
    // on the user's word is what the user chose.
    const bool excused = std::any_of(hub.Devices().begin(), hub.Devices().end(), [&](const hubsim::RadioDevice& d) {
      return d.Registered && b == "a device bears " + IdText(d.Current) + ", which neither the Roster nor a record knows" &&
             (MissedItsForget(d, events) || LeftOnTheUsersWord(d, events, records, hub));
    });
    if (excused) continue;
    const bool offOnce = b.find("marked in sync but its device holds another image") != std::string::npos &&
                         std::any_of(everOff.begin(), everOff.end(), [&](uint32_t d) {
                           return d < hub.Devices().size() && hub.Devices()[d].Registered &&
                                  b.rfind("record " + IdText(hub.Devices()[d].Current) + " ", 0) == 0;
                         });
    if (offOnce)
      f->Waiting.push_back({b, PushConfirmsWrites});
    else
      f->Always.push_back(b);
  }
  CheckWhatTheUserDid(hub, records, events, f);

  std::vector<VerifiedDevice> verified;
  int findings = 0;
  if (!ParseVerify(ReadFile(VerifyFile), &verified, &findings))
    f->Always.push_back("--verify wrote no report: " + ReadFile(VerifyFile));
  std::vector<hubsim::Address> borne;
  for (const hubsim::RadioDevice& d : hub.Devices())
    if (d.Registered) borne.push_back(d.Current);

  // A mark the start kept must be named by --verify.
  for (const ConfigRecord& r : records) {
    if (!IsRegisteringFlag(r.Sync) && r.Sync != SyncRemoving) continue;
    const auto v =
        std::find_if(verified.begin(), verified.end(), [&](const VerifiedDevice& d) { return d.Id == r.Id; });
    if (v == verified.end() || v->State.find("under way") == std::string::npos)
      f->Waiting.push_back({"the record " + SimIdText(r.Id) + " is marked under way; --verify says " +
                                (v == verified.end() ? "nothing of it" : v->State),
                            VerifyNamesTheMarks});
  }
  // Each state --verify should not find, with what stands behind it.
  for (const VerifiedDevice& v : verified) {
    if (NamesPending(v.State)) continue;
    std::string what = "--verify: " + SimIdText(v.Id) + " " + v.State + " (";
    what += Holds(hub.Roster(), v.Id) ? "in the Roster" : "not in the Roster";
    const auto r = std::find_if(records.begin(), records.end(), [&](const ConfigRecord& c) { return c.Id == v.Id; });
    if (r == records.end()) {
      what += ", no record";
    } else {
      char flag[32];
      std::snprintf(flag, sizeof flag, ", a record marked %02X", r->Sync);
      what += flag;
    }
    what += Holds(borne, v.Id) ? ", a device bears it)" : ", no device bears it)";
    const bool marked = r != records.end() && (IsRegisteringFlag(r->Sync) || r->Sync == SyncRemoving);
    const bool offOnce = v.State == "differs" && std::any_of(everOff.begin(), everOff.end(), [&](uint32_t d) {
                           return d < hub.Devices().size() && hub.Devices()[d].Registered &&
                                  hub.Devices()[d].Current == v.Id;
                         });
    if (offOnce)
      f->Waiting.push_back({what, PushConfirmsWrites});
    else if (marked)
      f->Waiting.push_back({what, VerifyNamesTheMarks});
    else
      f->Always.push_back(what);
  }
}

// --- One session, whole ---------------------------------------------------------

struct RoundResult {
  Cut CutKind = Cut::None;
  uint64_t CutPoint = 0;
  Counts Measured;
  std::string CutEnd;  // how the cut run ended
};
struct SessionResult {
  Findings F;
  std::vector<RoundResult> Rounds;
  double Seconds = 0;
};

// Every file of the folder goes but the replay's trace and those in keep,
// which the caller writes over.
void ClearFolder(std::initializer_list<const char*> keep = {}) {
  DIR* folder = opendir(".");
  if (!folder) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    const bool kept = std::any_of(keep.begin(), keep.end(), [&](const char* k) { return k && name == k; });
    if (name != "." && name != ".." && name != TraceFile && !kept) names.push_back(name);
  }
  closedir(folder);
  for (const std::string& name : names) unlink(name.c_str());
  ForgetKept();
}

// The world as the plan's clean session leaves it: its hub's network in
// the state file, the data files beside it.
void BuildWorld(const Plan& p) {
  ClearFolder();
  FreshProcess();
  SetLocalTimeForTest(&FixedPcTime);
  hubsim::VirtualHub hub;
  hub.SetStrict(StrictHub());
  hub.Devices() = p.Devices;
  hub.SetPcTime(FixedPcSeconds);
  hub.Attach();
  BeginWitness(&hub);
  vft::SetPeer(
      [](const uint8_t* bytes, uint32_t count, void* self) {
        WitnessFrame(bytes, count);
        static_cast<hubsim::VirtualHub*>(self)->Take(bytes, count);
      },
      &hub);
  RunNetsetupSession(p.Prep);
  DefaultEndingSignals();
  ConsoleSetLineHookForTest(nullptr);
  SaveHub(hub);
  std::string config = ReadFile("config.xex");
  std::vector<ConfigRecord> records;
  WalkConfig(config, &records);
  if (p.PendingRecord > 0 && p.PendingRecord <= records.size()) {
    const ConfigRecord& r = records[p.PendingRecord - 1];
    // A name the device does not hold, so that only the push makes them agree.
    config.replace(r.At + NameAt, 4, "Sent");
    config[r.At + r.Image.size()] = char(SyncPending);
    WriteFile("config.xex", config);
  }
  std::string scenarios = ReadFile("scenario.xex");
  if (p.ScenariosPending && scenarios.size() > 1) {
    scenarios[PendingFlagAt] = char(ScenarioPending);
    WriteFile("scenario.xex", scenarios);
  }
  SetLocalTimeForTest(nullptr);
}

// The program's files (sequence.xex only while a sequence is under way),
// the hub's network and the oracle's record.
struct World {
  std::string Config, Scenario, Sequence, Hub, Oracle;
  bool HasSequence = false;
};
World Capture() {
  return {ReadFile("config.xex"), ReadFile("scenario.xex"), ReadFile(SequenceFileName), ReadKept(HubStateFile),
          ReadKept(OracleFile),   FileExists(SequenceFileName)};
}
void Restore(const World& w) {
  ClearFolder({"config.xex", "scenario.xex", w.HasSequence ? SequenceFileName : nullptr});
  WriteFile("config.xex", w.Config);
  WriteFile("scenario.xex", w.Scenario);
  if (w.HasSequence) WriteFile(SequenceFileName, w.Sequence);
  WriteKept(HubStateFile, w.Hub);
  WriteKept(OracleFile, w.Oracle);
}

// The world between two runs: devices switched off before the next one
// starts, every device on again, or the hub switched off and on.
void ChangeTheNetwork(const std::function<void(hubsim::VirtualHub&)>& change) {
  hubsim::VirtualHub hub;
  hub.SetStrict(StrictHub());
  std::string error;
  if (LoadHub(hub, &error) != hubsim::LoadResult::Loaded) return;
  change(hub);
  SaveHub(hub);
}

SessionResult RunSession(const Plan& p) {
  const auto start = std::chrono::steady_clock::now();
  SessionResult r;
  BuildWorld(p);
  for (size_t round = 0; round < p.Rounds.size() && r.F.Always.empty(); ++round) {
    const Round& q = p.Rounds[round];
    ChangeTheNetwork([&](hubsim::VirtualHub& hub) {
      for (uint32_t d : q.OffAtStart)
        if (d < hub.Devices().size()) hub.Devices()[d].Off = true;
      if (q.HubPowerCycled) hub.PowerCycle();
    });
    const World world = Capture();
    const std::string which = "run " + std::to_string(round + 1) + " of " + std::to_string(p.Rounds.size());
    // The run once whole gives the counts the cut is scaled to.
    TraceHeading(which + ", whole");
    ChildResult whole = RunFaulted(q, 0);
    RoundResult rr;
    rr.CutKind = q.CutKind;
    if (!whole.Reported || !WIFEXITED(whole.Status) || WEXITSTATUS(whole.Status) != 0) {
      r.F.Always.push_back(which + " without a cut ended with " + StatusText(whole.Status));
      r.Rounds.push_back(rr);
      break;
    }
    rr.Measured = whole.C;
    uint64_t count = 0;
    switch (q.CutKind) {
      case Cut::None:
        break;
      case Cut::KillAfterFrame:
      case Cut::EndAskedAfterFrame:
        count = whole.C.Frames;
        break;
      case Cut::KillAtDriverCall:
      case Cut::UnplugAtDriverCall:
        count = whole.C.DriverCalls;
        break;
      case Cut::KillBeforeFileChange:
      case Cut::DiskFullAtFileChange:
        count = whole.C.FileChanges;
        break;
    }
    rr.CutPoint = count ? 1 + q.CutAt % count : 0;
    Restore(world);
    TraceHeading(which + ", cut: " + CutNames[int(q.CutKind)] + " at " + std::to_string(rr.CutPoint));
    ChildResult cut = RunFaulted(q, rr.CutPoint);
    rr.CutEnd = StatusText(cut.Status);
    const bool killed = WIFSIGNALED(cut.Status) && WTERMSIG(cut.Status) == SIGKILL;
    const bool ended = WIFEXITED(cut.Status) && WEXITSTATUS(cut.Status) == 0;
    if (!killed && !ended) r.F.Always.push_back(which + ", cut, ended with " + rr.CutEnd);
    // The same session takes the same steps, so a kill at its n-th frame or
    // file change comes. A driver call's failure that the program does not
    // look at (the link's set-up, the close) kills nothing: the converter
    // is then gone from that call on, as for an unplug.
    const bool mustKill = q.CutKind == Cut::KillAfterFrame || q.CutKind == Cut::KillBeforeFileChange;
    if (rr.CutPoint && mustKill && !killed) r.F.Always.push_back(which + " was not killed at its cut: " + rr.CutEnd);
    r.Rounds.push_back(rr);
    TraceHeading("sequence.xex as the cut left it: " +
                 (FileExists(SequenceFileName) ? Hex(ReadFile(SequenceFileName)) : std::string("none")));
  }
  if (r.F.Always.empty()) {
    // Every device on, and one clean start: what the user did must now be
    // in effect.
    ChangeTheNetwork([](hubsim::VirtualHub& hub) {
      for (hubsim::RadioDevice& d : hub.Devices()) d.Off = false;
    });
    TraceHeading("config.xex as the cuts left it: " + Hex(ReadFile("config.xex")));
    TraceHeading("every device on: the next start, then --verify");
    ChildResult restart = Restart();
    const int verifyStatus = WIFEXITED(restart.Status) ? WEXITSTATUS(restart.Status) - 20 : -1;
    if (!WIFEXITED(restart.Status) || verifyStatus < 0 || verifyStatus > ReadbackFindings)
      r.F.Always.push_back("the restart and --verify ended with " + StatusText(restart.Status) +
                           " (10: the start did not end, 11: it lost the link, 20 + --verify's status)");
    std::vector<uint32_t> everOff;
    for (const Round& q : p.Rounds) {
      everOff.insert(everOff.end(), q.OffAtStart.begin(), q.OffAtStart.end());
      for (const Switch& sw : q.Switches)
        if (sw.Off) everOff.push_back(sw.Device);
    }
    CheckWorld(everOff, &r.F);
  }
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

bool Strict() {
  const char* strict = std::getenv("NETSETUP_SIM_STRICT");
  return strict && std::strcmp(strict, "0") != 0;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string("session_sim_test");
}

std::string ReplayCommand(uint64_t seed) {
  char s[32];
  std::snprintf(s, sizeof s, "0x%016llx", (unsigned long long)seed);
  return std::string("NETSETUP_SIM_SEED=") + s + " " + SelfPath() + " --gtest_filter=SessionSim.Replay";
}

void Describe(const Plan& p, const SessionResult& r) {
  std::printf("  world: %zu devices; clean session: %s; record %u pending%s\n", p.Devices.size(),
              Printable(p.Prep).c_str(), p.PendingRecord, p.ScenariosPending ? ", scenarios pending" : "");
  for (size_t i = 0; i < p.Rounds.size(); ++i) {
    const Round& q = p.Rounds[i];
    std::printf("  run %zu%s: %s\n", i + 1, q.HubPowerCycled ? " (the hub switched off and on before it)" : "",
                Printable(q.Input).c_str());
    std::string faults;
    for (hubsim::Fault f : q.Faults) faults += std::to_string(int(f)) + " ";
    std::printf("    hub faults by reply (Fault values): %s\n", faults.c_str());
    for (const CtsDip& d : q.Dips)
      std::printf("    CTS low %.3f ms after frame %u\n", double(d.Ns) / double(Millisecond), d.AfterFrame);
    for (uint32_t d : q.OffAtStart) std::printf("    device %u off at its start\n", d);
    for (const Switch& sw : q.Switches)
      std::printf("    device %u switched %s after frame %u\n", sw.Device, sw.Off ? "off" : "on", sw.AfterFrame);
    if (i >= r.Rounds.size()) continue;
    const RoundResult& rr = r.Rounds[i];
    std::printf("    whole run: %u frames, %u driver calls, %u file changes%s\n", rr.Measured.Frames,
                rr.Measured.DriverCalls, rr.Measured.FileChanges, rr.Measured.LostLink ? ", link lost" : "");
    std::printf("    cut: %s at %llu%s: %s\n", CutNames[int(q.CutKind)], (unsigned long long)rr.CutPoint,
                q.EndInsideACtsWait     ? ", CTS held low from there"
                : q.UnplugBuffersWrites ? ", writes past it buffered and lost"
                                        : "",
                rr.CutEnd.c_str());
  }
  std::printf("  what the user did:\n%s", ReadKept(OracleFile).c_str());
  if (traceRuns) {
    std::printf("  the wire, run by run:\n%s", ReadFile(TraceFile).c_str());
    std::printf("  config.xex: %s\n  scenario.xex: %s\n  the hub:\n%s  --verify:\n%s",
                Hex(ReadFile("config.xex")).c_str(), Hex(ReadFile("scenario.xex")).c_str(),
                ReadKept(HubStateFile).c_str(), ReadFile(VerifyFile).c_str());
  }
}

// Runs the sessions of the seeds first, first + 1, ...; a failure names its
// seed and its replay command. Returns the failing seeds.
struct Tally {
  uint32_t Sessions = 0;
  uint32_t WaitingOnly = 0;
  uint32_t Limits = 0;  // sessions where only what no program can tell went wrong
  double Longest = 0;
  uint32_t ByCut[CutKinds] = {};
  std::vector<uint64_t> Failing;
};

// The sessions' working folder. The program syncs every change of its files:
// on a memory file system that costs no disk flush, so the folder is in
// /dev/shm where there is one.
class SimFolder {
 public:
  SimFolder() {
    char shm[] = "/dev/shm/netsetup-sim-XXXXXX";
    const char* made = mkdtemp(shm);
    if (made && chdir(made) == 0) shm_ = made;
  }
  ~SimFolder() {
    if (shm_.empty()) return;
    ClearFolder();
    unlink(TraceFile);
    if (chdir(fallback_.Path().c_str()) == 0) rmdir(shm_.c_str());
  }
  SimFolder(const SimFolder&) = delete;
  SimFolder& operator=(const SimFolder&) = delete;

 private:
  WorkFolder fallback_;  // entered first; the folder when /dev/shm is not there
  std::string shm_;
};

// One line a session of what it found and left: every run's counts, its cut
// and how the cut ended, the findings, and a digest of the files the end left.
// Two builds that give the same lines for the same seeds ran the same worlds.
uint64_t Digest(const std::string& text, uint64_t h = 0xcbf29ce484222325ull) {
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string SummaryLine(uint64_t seed, const SessionResult& r) {
  std::string line;
  for (const RoundResult& rr : r.Rounds)
    line += " [" + std::to_string(rr.Measured.Frames) + " " + std::to_string(rr.Measured.DriverCalls) + " " +
            std::to_string(rr.Measured.FileChanges) + " " + std::to_string(rr.Measured.LostLink) + " " +
            CutNames[int(rr.CutKind)] + " " + std::to_string(rr.CutPoint) + " " + rr.CutEnd + "]";
  uint64_t h = 0xcbf29ce484222325ull;
  for (const std::string& s : r.F.Always) h = Digest(s + "\n", h);
  for (const WaitingFinding& w : r.F.Waiting) h = Digest(w.Text + (w.Due ? " due\n" : "\n"), h);
  for (const std::string& s : r.F.Limits) h = Digest(s + "\n", h);
  uint64_t files = 0xcbf29ce484222325ull;
  for (const char* name : {"config.xex", "scenario.xex", SequenceFileName, HubStateFile, VerifyFile, OracleFile}) {
    const bool kept = std::strcmp(name, HubStateFile) == 0 || std::strcmp(name, OracleFile) == 0;
    const bool exists = kept ? KeptExists(name) : FileExists(name);
    files = Digest(std::string(name) + "=" + (exists ? (kept ? ReadKept(name) : ReadFile(name)) : std::string("none")) +
                       "\n",
                   files);
  }
  char head[160];
  std::snprintf(head, sizeof head, "[ summary  ] 0x%016llx findings %zu/%zu/%zu %016llx files %016llx",
                (unsigned long long)seed, r.F.Always.size(), r.F.Waiting.size(), r.F.Limits.size(),
                (unsigned long long)h, (unsigned long long)files);
  return head + line;
}

Tally RunSessions(uint64_t first, uint32_t count, bool verbose) {
  Tally t;
  const bool strict = Strict();
  const bool summaries = std::getenv("NETSETUP_SIM_SUMMARY") != nullptr;
  const auto start = std::chrono::steady_clock::now();
  SimFolder folder;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t seed = first + i;
    seedUnderWay = seed;
    const Plan p = MakePlan(seed);
    const SessionResult r = RunSession(p);
    if (summaries) std::printf("%s\n", SummaryLine(seed, r).c_str());
    ++t.Sessions;
    for (const Round& q : p.Rounds) ++t.ByCut[int(q.CutKind)];
    t.Longest = std::max(t.Longest, r.Seconds);
    const bool fails = !r.F.Always.empty() || r.F.AnyDue() || (strict && !r.F.Waiting.empty());
    if (!fails && !verbose && !r.F.Waiting.empty()) {
      // Known and waiting elsewhere: one line, the seed and the finding.
      std::printf("[ waiting  ] seed 0x%016llx: %s\n", (unsigned long long)seed, r.F.Waiting.front().Text.c_str());
    } else if (fails || verbose) {
      std::printf("[ session  ] seed 0x%016llx: %s\n", (unsigned long long)seed,
                  !r.F.Any() ? "sound"
                  : fails    ? "FAILS"
                             : "fails only where a finding waits elsewhere");
      for (const std::string& s : r.F.Always) std::printf("  %s\n", s.c_str());
      for (const WaitingFinding& w : r.F.Waiting)
        std::printf("  %s%s\n", strict || w.Due ? "" : "(waiting) ", w.Text.c_str());
      Describe(p, r);
      std::printf("  replay: %s\n", ReplayCommand(seed).c_str());
    }
    if (!r.F.Limits.empty()) {
      ++t.Limits;
      if (!fails) std::printf("[ limit    ] seed 0x%016llx: %s\n", (unsigned long long)seed, r.F.Limits.front().c_str());
    }
    if (fails) {
      t.Failing.push_back(seed);
      ADD_FAILURE() << "seed 0x" << std::hex << seed << " fails; replay: " << ReplayCommand(seed);
    } else if (r.F.Any()) {
      ++t.WaitingOnly;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ sim      ] %u sessions in %.2f s: %.1f sessions/s, longest %.3f s; cuts:", t.Sessions, seconds,
              double(t.Sessions) / seconds, t.Longest);
  for (uint32_t k = 0; k < CutKinds; ++k)
    std::printf(" %s %u%s", CutNames[k], t.ByCut[k], k + 1 < CutKinds ? "," : "\n");
  std::printf("[ sim      ] %zu failing, %u failing only where a finding waits elsewhere, %u with a device switched "
              "off between its answer and Forget\n",
              t.Failing.size(), t.WaitingOnly, t.Limits);
  for (uint64_t seed : t.Failing) std::printf("[ failing  ] 0x%016llx\n", (unsigned long long)seed);
  return t;
}

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : otherwise;
}

class SessionSim : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SessionSim, EveryCutSessionLeavesFilesRosterAndDevicesAgreeingAfterOneStart) {
  const uint32_t shard = GetParam();
  // On a disk every sync of the program costs a flush: a tenth of the
  // sessions keeps the shard inside its time.
  const bool memory = access("/dev/shm", W_OK) == 0;
  if (!memory) std::printf("[ sim      ] no /dev/shm: a tenth of the sessions, in the test's folder\n");
  const uint64_t first = SuiteFirstSeed + uint64_t(shard) * SuiteSessionsPerShard;
  const uint32_t count = memory ? SuiteSessionsPerShard : SuiteSessionsPerShard / 10;
  std::printf("[ sim      ] seeds 0x%016llx to 0x%016llx\n", (unsigned long long)first,
              (unsigned long long)(first + count - 1));
  RunSessions(first, count, false);
}

INSTANTIATE_TEST_SUITE_P(Shards, SessionSim, ::testing::Range(0u, SuiteShards),
                         [](const auto& info) { return "Shard" + std::to_string(info.param); });

// --- The checker's own test ----------------------------------------------------

// A world as the end of a session may leave it, made by hand: Lamp (4 1)
// added by the user as 01 41, in the Roster, its record in sync; and what
// one kind of loss changes in it. The checker must name each loss, and find
// nothing in the sound world.
struct LossCase {
  const char* name;
  std::function<void(hubsim::VirtualHub&, std::vector<hubsim::Address>& roster, std::string& config,
                     std::string& scenarios, std::string& oracle)>
      lose;
  const char* named;  // a finding must contain this; "" where none is due
  bool limit = false;  // a limit is printed, never failed
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const std::string LampImage = Bytes({0x01, 0x41}) + "Lamp" + std::string(5, '\0');
const std::string LampAdded = "A 4 1\n+ 4 1 01 41 " + Hex(LampImage.substr(NameAt, NameSize)) + "\n";
const std::string FanImage = Bytes({0x02, 0x51}) + "Fan" + std::string(6, '\0');
const std::string LampAddedAgain = Bytes({0x02, 0x41}) + "Lamp" + std::string(5, '\0');
const std::string LampScenario = Bytes({0x01, 0x01}) + "Morning1" + Bytes({0x01, 0x41, 0x11, 0x20, 0xFE});

void Bear(hubsim::VirtualHub& hub, uint8_t type, const std::string& image) {
  for (hubsim::RadioDevice& d : hub.Devices()) {
    if (d.Type != type || d.Number != 1) continue;
    d.Registered = true;
    d.Current = {uint8_t(image[0]), uint8_t(image[1])};
    d.Image.assign(image.begin(), image.end());
  }
}

const LossCase lossCases[] = {
    {"SoundWorld", [](auto&, auto&, auto&, auto&, auto&) {}, ""},
    {"DeletedDeviceBack",
     [](auto&, auto&, auto&, auto&, std::string& oracle) { oracle += "D 01 41 4 1\n- 01 41 4 1\n"; },
     "the user deleted device 4 1, but it bears 01 41 again"},
    {"AddedDeviceBearsNoDeviceId",
     [](hubsim::VirtualHub& hub, auto&, auto&, auto&, auto&) { hub.Devices()[3].ResetToFactory(); },
     "the user added device 4 1 as 01 41, but it bears no DeviceId"},
    {"AddedDeviceNotInTheRoster", [](auto&, std::vector<hubsim::Address>& roster, auto&, auto&, auto&) { roster.clear(); },
     "the Roster does not list it"},
    {"AddedDeviceWithoutARecord", [](auto&, auto&, std::string& config, auto&, auto&) { config.clear(); },
     "no record bears it"},
    {"ADeviceTheUserNeverAdded",
     [](hubsim::VirtualHub& hub, std::vector<hubsim::Address>& roster, std::string& config, auto&, auto&) {
       Bear(hub, 5, FanImage);
       roster.push_back({0x02, 0x51});
       config += FanImage + char(SyncInSync);
     },
     "device 5 1 bears 02 51, but the user never added it"},
    {"ADeviceBearingADeviceIdNothingKnows",
     [](hubsim::VirtualHub& hub, auto&, auto&, auto&, std::string& oracle) {
       Bear(hub, 5, FanImage);
       oracle += "A 5 1\n";
     },
     "a device bears 02 51, which neither the Roster nor a record knows"},
    {"InSyncButTheDeviceHoldsAnotherImage",
     [](hubsim::VirtualHub& hub, auto&, auto&, auto&, auto&) { hub.Devices()[3].Image[NameAt] = 'D'; },
     "marked in sync but its device holds another image"},
    {"StillPendingWithEveryDeviceOn",
     [](auto&, auto&, std::string& config, auto&, auto&) { config.back() = char(SyncPending); },
     "is still pending with every device on"},
    {"ARegistrationLeftUnderWay",
     [](auto&, auto&, std::string& config, auto&, auto&) { config.back() = char(RegisteringFlag(0x41)); },
     "is still a registration under way with every device on"},
    {"ARemovalLeftWhereItsDeviceAnswers",
     [](auto&, auto&, std::string& config, auto&, auto&) { config.back() = char(SyncRemoving); },
     "is still marked as a removal under way"},
    {"AScenarioSetTheHubDoesNotHold",
     [](auto&, auto&, auto&, std::string& scenarios, auto&) { scenarios = Bytes({ScenarioInSync}) + LampScenario; },
     "scenario.xex is not pending, but the hub holds"},
    {"AScenarioSetStillPending",
     [](auto&, auto&, auto&, std::string& scenarios, auto&) { scenarios = Bytes({ScenarioPending}) + LampScenario; },
     "scenario.xex is still pending after a clean start"},
    {"AnAddThatCameBackWithNoAssignId",
     [](auto&, auto&, auto&, auto&, std::string& oracle) {
       oracle += "! the add of 5 1 came back to the main screen with no AssignId\n";
     },
     "oracle: the add of 5 1"},
    // What the user chose: the record of a device that did not answer
    // removed on the user's word; the device keeps its DeviceId.
    {"ARecordRemovedOnTheUsersWord",
     [](auto&, std::vector<hubsim::Address>& roster, std::string& config, auto&, std::string& oracle) {
       roster.clear();
       config.clear();
       oracle += "D 01 41 0 0\nW 01 41 0 0\n- 01 41 0 0\n";
     },
     ""},
    // Lamp's delete cut, Lamp added again and that add cut too, then
    // finished by the next start as 02 41; the record left with 01 41
    // removed on the user's word is no longer Lamp's.
    {"AnOldRecordOfADeviceAddedAgainRemovedOnTheUsersWord",
     [](hubsim::VirtualHub& hub, std::vector<hubsim::Address>& roster, std::string& config, auto&,
        std::string& oracle) {
       Bear(hub, 4, LampAddedAgain);
       roster = {{0x02, 0x41}};
       config = LampAddedAgain + char(SyncInSync);
       oracle += "D 01 41 4 1\nA 4 1\nD 01 41 0 0\nW 01 41 0 0\n- 01 41 0 0\n";
     },
     ""},
    // The same world with no add asked after the delete: Lamp is back.
    {"ADeviceBackUnderAnotherDeviceIdAfterItsDelete",
     [](hubsim::VirtualHub& hub, std::vector<hubsim::Address>& roster, std::string& config, auto&,
        std::string& oracle) {
       Bear(hub, 4, LampAddedAgain);
       roster = {{0x02, 0x41}};
       config = LampAddedAgain + char(SyncInSync);
       oracle += "D 01 41 4 1\nD 01 41 0 0\nW 01 41 0 0\n- 01 41 0 0\n";
     },
     "the user deleted device 4 1, but it bears 02 41 again"},
    // Forget has no reply: a device switched off between its answer and
    // Forget keeps its DeviceId, and no program can tell.
    {"ADeviceOffBetweenItsAnswerAndForget",
     [](auto&, std::vector<hubsim::Address>& roster, std::string& config, auto&, std::string& oracle) {
       roster.clear();
       config.clear();
       oracle += "D 01 41 4 1\n~ 4 1\n- 01 41 4 1\n";
     },
     "", true},
};

class SimChecker : public ::testing::TestWithParam<LossCase> {};

TEST_P(SimChecker, NamesEachKindOfLossAndNothingInASoundWorld) {
  const LossCase& c = GetParam();
  SimFolder folder;
  hubsim::VirtualHub hub;
  Bear(hub, 4, LampImage);
  std::vector<hubsim::Address> roster = {{0x01, 0x41}};
  std::string config = LampImage + char(SyncInSync);
  std::string scenarios = Bytes({ScenarioInSync});
  std::string oracle = LampAdded;
  c.lose(hub, roster, config, scenarios, oracle);
  std::string text = hub.Serialize();
  const size_t at = text.find("\nroster");
  std::string line = "\nroster";
  for (const hubsim::Address& id : roster) line += " " + Hex(std::string(id.begin(), id.end())).erase(2, 1);
  text.replace(at, text.find('\n', at + 1) - at, line);
  std::string error;
  ASSERT_TRUE(hub.Parse(text, &error)) << error;
  SaveHub(hub);
  WriteFile("config.xex", config);
  WriteFile("scenario.xex", scenarios);
  WriteKept(OracleFile, oracle);
  WriteFile(VerifyFile, "{\"devices\": [], \"findings\": 0}\n");
  Findings f;
  CheckWorld({}, &f);
  std::string all;
  for (const std::string& a : f.Always) all += a + "\n";
  if (std::string(c.named).empty()) {
    EXPECT_TRUE(f.Always.empty()) << all;
  } else {
    EXPECT_NE(all.find(c.named), std::string::npos) << "found:\n" << all;
  }
  EXPECT_EQ(!f.Limits.empty(), c.limit);
}

INSTANTIATE_TEST_SUITE_P(Losses, SimChecker, ::testing::ValuesIn(lossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Seeds that found a fault from random seeds alone, on the program before
// its mend (each comment names what the world did), kept as fixed rows.
const uint64_t onceFailingSeeds[] = {
    // A removal mark left by a wrong-kind GetRoster reply after a delete (a
    // world of one run then; the seed makes a world of today's generator).
    0x18f7a2675d0ced38ull,
    // The settle finished a removal whose device did not answer (switched
    // off after RosterRemove was out, or answering nowhere): Forget went
    // unheard and the device came back bearing a DeviceId nothing knows.
    0x4c908full, 0x4cee3bull, 0x4d296dull, 0x4d96c9ull, 0x5c2a58ull,
    // The add of a device whose earlier add was cut while it was away wrote
    // a second record: the first one's registration mark stayed for good,
    // ready to give a device the user deletes its old DeviceId again.
    0x4c538dull, 0x4c70f7ull, 0x4c9728ull, 0x4cabc0ull, 0x4d0a70ull, 0x4d0eddull, 0x4d2cabull, 0x5b8f95ull,
    0x5ba716ull, 0x5bc70bull, 0x5c2cb2ull, 0x5c358eull,
    // A pending change to a device switched off marked sent (the write not
    // read back), and lost.
    0x6ad021ull, 0x6ad075ull, 0x6ad0fcull,
    // A hub that stayed on through a cut took the next start's GetRoster as
    // the DeviceId it waited for (a ghost Roster entry), or its frames as
    // scenario data.
    0x6acfdeull, 0x6acfe5ull, 0x6ad005ull, 0x6ad147ull, 0x6ad19cull, 0x6ad1afull,
    // The start's Frame for a hub a cut left waiting was held back (CTS low
    // past the bound) and the start went on: its GetRoster or ReadClock
    // reached the hub as the DeviceId it waited for (a ghost Roster entry),
    // as scenario data, or as a ClockImage, after which the hub no longer
    // answered.
    0x18f7a8cba448ccdeull, 0x18f7a8cba44987cfull, 0x18f7a8cba449d1f2ull, 0x18f7a8cba44a76a6ull,
    0x18f7a8cba447df3full, 0x18f7a8cba447fa81ull, 0x18f7a8cba447fa9bull, 0x18f7a8cba4481321ull, 0x18f7a8cba448249eull,
    0x18f7a8cba4482fd4ull, 0x18f7a8cba4483678ull, 0x18f7a8cba44843b5ull, 0x18f7a8cba4484806ull, 0x18f7a8cba448480aull,
    0x18f7a8cba4484980ull, 0x18f7a8cba448551cull, 0x18f7a8cba4485a57ull, 0x18f7a8cba4486052ull, 0x18f7a8cba448708full,
    0x18f7a8cba4487750ull, 0x18f7a8cba4487944ull, 0x18f7a8cba448863eull, 0x18f7a8cba448867aull, 0x18f7a8cba4488869ull,
    0x18f7a8cba4489a7full, 0x18f7a8cba448a0deull, 0x18f7a8cba448ae5bull, 0x18f7a8cba448af1cull, 0x18f7a8cba448bbeaull,
    0x18f7a8cba448c24cull, 0x18f7a8cba448ca13ull, 0x18f7a8cba448ccaeull, 0x18f7a8cba448d8b0ull, 0x18f7a8cba448d9eeull,
    0x18f7a8cba448dc10ull, 0x18f7a8cba448e127ull, 0x18f7a8cba448e743ull, 0x18f7a8cba448ead8ull, 0x18f7a8cba448ebffull,
    0x18f7a8cba448f16aull, 0x18f7a8cba448f1d1ull, 0x18f7a8cba4490673ull, 0x18f7a8cba4490f99ull, 0x18f7a8cba4491748ull,
    0x18f7a8cba4491f5eull, 0x18f7a8cba44927a1ull, 0x18f7a8cba449287cull, 0x18f7a8cba44928a7ull, 0x18f7a8cba4492eb5ull,
    0x18f7a8cba4493008ull, 0x18f7a8cba4493adbull, 0x18f7a8cba4494c82ull, 0x18f7a8cba4495b2aull, 0x18f7a8cba4498632ull,
    0x18f7a8cba4498820ull, 0x18f7a8cba44996beull, 0x18f7a8cba4499831ull, 0x18f7a8cba4499b53ull, 0x18f7a8cba449aaf5ull,
    0x18f7a8cba449ac74ull, 0x18f7a8cba449acf7ull, 0x18f7a8cba449bfabull, 0x18f7a8cba449c4dcull, 0x18f7a8cba449d2b8ull,
    0x18f7a8cba449e35dull, 0x18f7a8cba449eb4dull, 0x18f7a8cba44a1d05ull, 0x18f7a8cba44a1ebfull, 0x18f7a8cba44a333aull,
    0x18f7a8cba44a33d2ull, 0x18f7a8cba44a4893ull, 0x18f7a8cba44a48ddull, 0x18f7a8cba44a53d5ull, 0x18f7a8cba44a58dfull,
    0x18f7a8cba44a71bdull, 0x18f7a8cba44a725aull, 0x18f7a8cba44a734full, 0x18f7a8cba44a7350ull, 0x18f7a8cba44a76b4ull,
    0x18f7a8cba44a7b0full, 0x18f7a8cba44a8453ull, 0x18f7a8cba44a8a32ull, 0x18f7a8cba44a8eafull, 0x18f7a8cba44aa3edull,
    0x18f7a8cba44aa4a0ull, 0x18f7a8cba44aabddull, 0x18f7a8cba44aad3bull, 0x18f7a8cba44aad9cull, 0x18f7a8cba44ac031ull,
    0x18f7a8cba44ac4aeull, 0x18f7a8cba44ac65bull, 0x18f7a8cba44acba1ull, 0x18f7a8cba44ad46eull, 0x18f7a8cba44ad4e8ull,
};

// Seeds that failed in worlds with line errors at random.
constexpr uint64_t onceFailingSeedsWithLineErrors[] = {
    // A record left with the DeviceId of a device's first add, deleted on
    // the user's word after an add of the same device again was cut and
    // then finished by the next start: the checker took that delete for
    // the device's own.
    0x18f7ab10fe30201dull,
};

// Every finding counts here, the ones that wait elsewhere too.
TEST(SessionSim, SeedsThatOnceFailedStaySound) {
  setenv("NETSETUP_SIM_STRICT", "1", 1);
  lineErrorsAtRandom = false;
  for (uint64_t seed : onceFailingSeeds) {
    const Tally t = RunSessions(seed, 1, false);
    EXPECT_TRUE(t.Failing.empty()) << "seed 0x" << std::hex << seed;
  }
  lineErrorsAtRandom = true;
  for (uint64_t seed : onceFailingSeedsWithLineErrors) {
    const Tally t = RunSessions(seed, 1, false);
    EXPECT_TRUE(t.Failing.empty()) << "seed 0x" << std::hex << seed;
  }
  unsetenv("NETSETUP_SIM_STRICT");
}

// A run inside this process ends as a child process's run does: for the
// same seeds, every run's counts, its cut and how it ended, the findings and
// the files left come out the same, whichever way the runs go. The seeds
// cover every kind of cut.
TEST(SessionSim, RunsHereMatchChildProcesses) {
  SimFolder folder;
  setenv("NETSETUP_SIM_STRICT", "1", 1);
  bool cutKinds[CutKinds] = {};
  const bool asAsked = runsInChildren;
  constexpr uint64_t First = SuiteFirstSeed + 0x100000;
  for (uint64_t seed = First; seed < First + (Sanitized ? 16 : 60); ++seed) {
    const Plan p = MakePlan(seed);
    runsInChildren = true;
    const std::string inChildren = SummaryLine(seed, RunSession(p));
    runsInChildren = false;
    const std::string here = SummaryLine(seed, RunSession(p));
    EXPECT_EQ(here, inChildren);
    for (const Round& q : p.Rounds) cutKinds[int(q.CutKind)] = true;
  }
  runsInChildren = asAsked;
  unsetenv("NETSETUP_SIM_STRICT");
  for (uint32_t k = 0; k < CutKinds; ++k) EXPECT_TRUE(cutKinds[k]) << "no seed cut by " << CutNames[k];
}

// The same seed takes the same steps: the files, the hub's network and
// --verify's report come out byte for byte the same, so that a failing
// seed replays what failed.
TEST(SessionSim, ASeedReplaysByteForByte) {
  SimFolder folder;
  for (uint64_t seed = SuiteFirstSeed; seed < SuiteFirstSeed + 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Plan p = MakePlan(seed);
    const SessionResult once = RunSession(p);
    const World first = Capture();
    const std::string firstVerify = ReadFile(VerifyFile);
    const SessionResult again = RunSession(p);
    ASSERT_EQ(again.Rounds.size(), once.Rounds.size());
    for (size_t i = 0; i < once.Rounds.size(); ++i) {
      EXPECT_EQ(again.Rounds[i].CutPoint, once.Rounds[i].CutPoint);
      EXPECT_EQ(again.Rounds[i].Measured.DriverCalls, once.Rounds[i].Measured.DriverCalls);
      EXPECT_EQ(again.Rounds[i].CutEnd, once.Rounds[i].CutEnd);
    }
    EXPECT_EQ(ReadKept(OracleFile), first.Oracle);
    const World second = Capture();
    EXPECT_EQ(Hex(second.Config), Hex(first.Config));
    EXPECT_EQ(Hex(second.Scenario), Hex(first.Scenario));
    EXPECT_EQ(second.Hub, first.Hub);
    EXPECT_EQ(ReadFile(VerifyFile), firstVerify);
  }
}

// Two runs that exist only when asked for by their variable, so that the
// suite neither runs nor lists them.
// NETSETUP_SIM_SEED=S: that one session, with all it did.
void ReplayOne() {
  traceRuns = true;
  RunSessions(EnvNumber("NETSETUP_SIM_SEED", 0), 1, true);
  traceRuns = false;
}

// NETSETUP_SIM_SESSIONS=N: N sessions from NETSETUP_SIM_FIRST_SEED (or from
// a seed taken from the clock, printed first), as scripts/simulate runs them.
void RunMany() {
  const uint64_t first =
      EnvNumber("NETSETUP_SIM_FIRST_SEED", uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
  std::printf("[ sim      ] seeds from 0x%016llx%s\n", (unsigned long long)first, Strict() ? ", strict" : "");
  RunSessions(first, uint32_t(EnvNumber("NETSETUP_SIM_SESSIONS", 0)), false);
}

class AskedRun : public ::testing::Test {
 public:
  explicit AskedRun(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

const bool askedRunsRegistered = [] {
  if (std::getenv("NETSETUP_SIM_SEED"))
    ::testing::RegisterTest("SessionSim", "Replay", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new AskedRun(ReplayOne); });
  if (std::getenv("NETSETUP_SIM_SESSIONS"))
    ::testing::RegisterTest("SessionSim", "Run", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new AskedRun(RunMany); });
  return true;
}();

}  // namespace

// Random whole sessions on the virtual hub, each cut at a moment no table
// chooses (a kill or an unplug at a driver call, a kill between two frames or
// before a file change, a full disk, an end asked for), then ONE clean start
// and the check that files, Roster and devices agree. Each session comes from
// one seed; a failure prints the seed and the command that runs it again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "config/records.h"
#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/process.h"
#include "readback/readback.h"
#include "scenario/scenario_file.h"
#include "state.h"
#include "support/config_walk.h"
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
constexpr uint32_t SuiteSessionsPerShard = Sanitized ? 150 : 1200;
// The suite's seeds are fixed, so that it fails the same way every time.
constexpr uint64_t SuiteFirstSeed = 0x5e55105e5e55105eull;

// Findings that wait for work elsewhere print as one line with their seed
// and fail the suite only once their switch is on; NETSETUP_SIM_STRICT=1
// (scripts/simulate's default) fails them all.
// --verify naming the marks of a change under way ("registration under way",
// "removal under way").
constexpr bool VerifyNamesTheMarks = true;

// A child that runs longer than this hangs: it is killed and the seed fails.
constexpr unsigned ChildSecondsLimit = Sanitized ? 120 : 40;

constexpr const char* HubStateFile = "virtualhub.state";
constexpr const char* VerifyFile = "verify.json";
// A replay keeps the wire trace of its runs here, one header line each.
constexpr const char* TraceFile = "session.log";
bool traceRuns = false;
// The PC's local time in every run, so that a seed replays byte for byte.
constexpr LocalTime FixedPcTime = {2026, 12, 5, 25, 9, 30, 0};
constexpr int64_t FixedPcSeconds = 1798191000;  // the same, as the hub counts it
constexpr uint64_t Millisecond = 1000000ull;

// --- The generator -------------------------------------------------------------

// splitmix64: small, fast and the same on every platform.
struct Rng {
  uint64_t S;
  uint64_t Next() {
    uint64_t z = (S += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  // An index into weights, each chosen in proportion to its weight.
  template <size_t N>
  size_t Pick(const uint32_t (&weights)[N]) {
    uint32_t total = 0;
    for (uint32_t w : weights) total += w;
    uint32_t r = Below(total);
    for (size_t i = 0; i < N; ++i) {
      if (r < weights[i]) return i;
      r -= weights[i];
    }
    return N - 1;
  }
};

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

struct Plan {
  uint64_t Seed = 0;
  std::vector<hubsim::RadioDevice> Devices;
  std::string Prep;                   // a clean session that builds the world
  std::string Input;                  // the session that is faulted and cut
  std::vector<hubsim::Fault> Faults;  // one per hub reply, in order
  std::vector<CtsDip> Dips;
  // The world as an earlier cut may leave it: the k-th record (from 1)
  // edited and saved but not yet sent, and the scenario set pending.
  uint32_t PendingRecord = 0;
  bool ScenariosPending = false;
  // A device switched off across the next start (-1: none), on again for --verify.
  int OffDevice = -1;
  Cut CutKind = Cut::None;
  uint64_t CutAt = 0;              // scaled to the measured count of the cut's kind
  bool EndInsideACtsWait = false;  // CTS low for 2.5 s from the asked end's frame
  // An unplug whose writes a driver's buffer still takes, as a tty's does.
  bool UnplugBuffersWrites = false;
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

Plan MakePlan(uint64_t seed) {
  Plan p;
  p.Seed = seed;
  Rng rng{seed};
  p.Devices = hubsim::FreshDevices();
  // At times a second fresh device of one DeviceType, answering behind the first.
  if (rng.OneIn(2)) {
    const uint8_t type = uint8_t(rng.Between(hubsim::FirstDeviceType, hubsim::LastDeviceType));
    p.Devices.push_back(hubsim::MakeDevice(type, 2));
  }
  const uint32_t adds = rng.OneIn(8) ? 0 : rng.Between(1, 7);
  for (uint32_t i = 0; i < adds; ++i) p.Prep += "2\n1\ny\n" + Name(rng);
  if (adds > 0 && rng.OneIn(2)) p.Prep += ScenarioLines(rng);
  p.Prep += "0\n";
  p.Input = SessionLines(rng, rng.OneIn(6) ? rng.Between(8, 16) : rng.Between(1, 7));
  if (adds > 0 && rng.OneIn(4)) p.PendingRecord = rng.Between(1, adds);
  p.ScenariosPending = rng.OneIn(6);
  if (rng.OneIn(5)) p.OffDevice = int(rng.Below(uint32_t(p.Devices.size())));

  // The first replies come sound at times, so that a session gets past its
  // start before the faults begin.
  p.Faults.insert(p.Faults.end(), rng.Between(0, 12), hubsim::Fault::None);
  const uint32_t replies = rng.Between(0, 40);
  static constexpr hubsim::Fault replyFaults[] = {
      hubsim::Fault::Drop,        hubsim::Fault::Delay,     hubsim::Fault::Split,
      hubsim::Fault::BadChecksum, hubsim::Fault::BadLength, hubsim::Fault::TwoFrames,
      hubsim::Fault::Overfill,    hubsim::Fault::WrongKind, hubsim::Fault::Short};
  for (uint32_t i = 0; i < replies; ++i) {
    if (rng.OneIn(30)) {
      // A device or hub that does not answer for a while.
      p.Faults.insert(p.Faults.end(), rng.Between(3, 8), hubsim::Fault::Drop);
    } else if (rng.OneIn(5)) {
      p.Faults.push_back(replyFaults[rng.Below(std::size(replyFaults))]);
    } else {
      p.Faults.push_back(hubsim::Fault::None);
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
    p.Dips.push_back({rng.OneIn(3) ? rng.Between(1, 4) : rng.Between(1, 60), ns});
  }
  p.CutKind = Cut(rng.Pick({1, 2, 2, 2, 2, 1, 1}));
  p.CutAt = rng.Next();
  // An end asked while the hub holds CTS low: the program is then inside a
  // wait for CTS, bounded or not, when the end comes.
  p.EndInsideACtsWait = p.CutKind == Cut::EndAskedAfterFrame && rng.OneIn(2);
  p.UnplugBuffersWrites = p.CutKind == Cut::UnplugAtDriverCall && rng.OneIn(2);
  return p;
}

std::string Printable(const std::string& lines) {
  std::string s;
  for (char c : lines) s += c == '\n' ? std::string("\\n") : std::string(1, c);
  return s;
}

// --- The runs ------------------------------------------------------------------

// What a run of the faulted session counts, sent to the parent on its end.
struct Counts {
  uint32_t Frames = 0;
  uint32_t DriverCalls = 0;
  uint32_t FileChanges = 0;
  uint32_t LostLink = 0;
};

// The peer of the faulted session: every frame goes to the hub, CTS dips
// where the plan has them, and the cut after a frame.
struct SessionPeer {
  hubsim::VirtualHub* Hub = nullptr;
  const Plan* P = nullptr;
  uint32_t Frames = 0;
  uint32_t SignalAfter = 0;  // 0: none
  int Signal = 0;
  bool DipAtSignal = false;
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* peer = static_cast<SessionPeer*>(self);
    peer->Hub->Take(bytes, count);
    ++peer->Frames;
    for (const CtsDip& dip : peer->P->Dips)
      if (dip.AfterFrame == peer->Frames) vft::SetCtsLowUntil(vft::Now() + dip.Ns);
    if (peer->Frames != peer->SignalAfter) return;
    if (peer->DipAtSignal) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + CtsWaitLimitNs / 4);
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

void ReportAndExit(int status) {
  if (childEnd.KillOnLostLink && LinkWasLost()) raise(SIGKILL);
  if (traceRuns) {
    if (FILE* f = std::fopen(TraceFile, "a")) {
      std::fprintf(f, "# the screen at the end:\n%s\n", ScreenText().c_str());
      std::fclose(f);
    }
  }
  Counts c;
  c.Frames = childEnd.Peer ? childEnd.Peer->Frames : 0;
  c.DriverCalls = vft::DriverCalls();
  c.FileChanges = FileChangesForTest();
  c.LostLink = LinkWasLost() ? 1 : 0;
  if (childEnd.ReportFd >= 0 && write(childEnd.ReportFd, &c, sizeof c) != ssize_t(sizeof c)) _exit(3);
  _exit(status == 0 ? 0 : 4);
}

// A new process of the program: the state block, console and virtual FT232
// fresh, the hub of the state file attached and keeping every change there.
void StartChildProcess(hubsim::VirtualHub* hub) {
  alarm(ChildSecondsLimit);
  FreshProcess();
  SetLocalTimeForTest(&FixedPcTime);
  std::string error;
  hub->Load(HubStateFile, &error);
  hub->SetPcTime(FixedPcSeconds);
  hub->Attach();
  hub->KeepStateIn(HubStateFile);
  ConsoleCaptureOutput(true);
  if (traceRuns) vft::TraceToFile(TraceFile);
}

struct ChildResult {
  int Status = -1;
  bool Reported = false;
  Counts C;
};

// The faulted session in a child, cut as the plan says with n the point of
// the cut (0: not cut). A run that ends by itself reports its counts.
ChildResult RunFaultedSession(const Plan& p, uint64_t n) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    static hubsim::VirtualHub hub;
    StartChildProcess(&hub);
    for (hubsim::Fault f : p.Faults) hub.InjectFault(f);
    static SessionPeer peer;
    peer.Hub = &hub;
    peer.P = &p;
    vft::SetPeer(&SessionPeer::OnWrite, &peer);
    childEnd = {&peer, pipeFds[1], false};
    if (n > 0) {
      switch (p.CutKind) {
        case Cut::None:
          break;
        case Cut::KillAfterFrame:
          peer.SignalAfter = uint32_t(n);
          peer.Signal = SIGKILL;
          break;
        case Cut::EndAskedAfterFrame:
          peer.SignalAfter = uint32_t(n);
          peer.Signal = SIGTERM;
          peer.DipAtSignal = p.EndInsideACtsWait;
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
ChildResult RestartAndVerify(int offDevice) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    static hubsim::VirtualHub hub;
    StartChildProcess(&hub);
    hub.PowerCycle();
    if (offDevice >= 0) hub.Devices()[size_t(offDevice)].Off = true;
    if (!RunNetsetupSession("0\n") || LastExitStatus() != 0) _exit(RestartDidNotEnd);
    if (LinkWasLost()) _exit(RestartLostTheLink);
    if (offDevice >= 0) {
      hub.Devices()[size_t(offDevice)].Off = false;
      hub.Save(HubStateFile);
    }
    ResetState();
    State.Files.ConfigFile = -1;
    State.Files.ScenarioFile = -1;
    static FILE* out;
    static int status;
    out = std::fopen(VerifyFile, "w");
    status = -1;
    if (RunWithInput("", [] { status = RunVerify(true, "netsetup", out, out); })) status = 100 + LastExitStatus();
    std::fclose(out);
    _exit(20 + status);
  }
  ChildResult r;
  if (child > 0 && waitpid(child, &r.Status, 0) != child) r.Status = -1;
  return r;
}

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
  bool Any() const { return !Always.empty() || !Waiting.empty(); }
  bool AnyDue() const {
    return std::any_of(Waiting.begin(), Waiting.end(), [](const WaitingFinding& w) { return w.Due; });
  }
};

// offDevice: the index of the device that was switched off across the
// start (-1: none). It missed that start's push, which awaits no reply and
// cannot tell: that its image then differs from a record marked in sync is
// no fault of the program's.
void CheckWorld(int offDevice, Findings* f) {
  hubsim::VirtualHub hub;
  std::string error;
  if (hub.Load(HubStateFile, &error) != hubsim::LoadResult::Loaded) {
    f->Always.push_back("the hub's state file does not load: " + error);
    return;
  }
  const hubsim::RadioDevice* off = offDevice >= 0 ? &hub.Devices()[size_t(offDevice)] : nullptr;
  auto missedThePush = [&](const hubsim::Address& id) { return off && off->Registered && off->Current == id; };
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

  // The invariant: files whole, every record borne, listed or a registration
  // or removal kept for a device that was away, every borne DeviceId known, no ghost
  // Roster entry, what is marked in sync what its device holds.
  std::vector<ConfigRecord> records;
  WalkConfig(config, &records);
  for (const std::string& b : InvariantBreaks(hub, config, off != nullptr, false)) {
    const bool missed = b.find("marked in sync but its device") != std::string::npos &&
                        std::any_of(records.begin(), records.end(), [&](const ConfigRecord& r) {
                          return missedThePush(r.Id) && b.find("record " + IdText(r.Id) + " ") == 0;
                        });
    if (!missed) f->Always.push_back(b);
  }

  std::vector<VerifiedDevice> verified;
  int findings = 0;
  if (!ParseVerify(ReadFile(VerifyFile), &verified, &findings))
    f->Always.push_back("--verify wrote no report: " + ReadFile(VerifyFile));
  std::vector<hubsim::Address> borne;
  for (const hubsim::RadioDevice& d : hub.Devices())
    if (d.Registered) borne.push_back(d.Current);

  // A mark a start kept (its device was away) must be named by --verify.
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
    if (v.State == "differs" && missedThePush(v.Id)) continue;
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
    if (marked)
      f->Waiting.push_back({what, VerifyNamesTheMarks});
    else
      f->Always.push_back(what);
  }
}

// --- One session, whole ---------------------------------------------------------

struct SessionResult {
  Findings F;
  Cut CutKind = Cut::None;
  uint64_t CutPoint = 0;
  Counts Measured;
  std::string CutEnd;  // how the cut run ended
  double Seconds = 0;
};

void ClearFolder() {
  DIR* folder = opendir(".");
  if (!folder) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != TraceFile) names.push_back(name);
  }
  closedir(folder);
  for (const std::string& name : names) unlink(name.c_str());
}

// The world as the plan's clean session leaves it: its hub's network in
// the state file, the data files beside it.
void BuildWorld(const Plan& p) {
  ClearFolder();
  FreshProcess();
  SetLocalTimeForTest(&FixedPcTime);
  hubsim::VirtualHub hub;
  hub.Devices() = p.Devices;
  hub.SetPcTime(FixedPcSeconds);
  hub.Attach();
  RunNetsetupSession(p.Prep);
  hub.Save(HubStateFile);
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

struct World {
  std::string Config, Scenario, Hub;
};
World Capture() { return {ReadFile("config.xex"), ReadFile("scenario.xex"), ReadFile(HubStateFile)}; }
void Restore(const World& w) {
  ClearFolder();
  WriteFile("config.xex", w.Config);
  WriteFile("scenario.xex", w.Scenario);
  WriteFile(HubStateFile, w.Hub);
}

SessionResult RunSession(const Plan& p) {
  const auto start = std::chrono::steady_clock::now();
  SessionResult r;
  r.CutKind = p.CutKind;
  BuildWorld(p);
  const World world = Capture();

  // The session run once whole gives the counts the cut is scaled to.
  TraceHeading("the session, whole");
  ChildResult whole = RunFaultedSession(p, 0);
  if (!whole.Reported || !WIFEXITED(whole.Status) || WEXITSTATUS(whole.Status) != 0) {
    r.F.Always.push_back("the session without a cut ended with " + StatusText(whole.Status));
  } else {
    r.Measured = whole.C;
    uint64_t count = 0;
    switch (p.CutKind) {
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
    r.CutPoint = count ? 1 + p.CutAt % count : 0;
    Restore(world);
    TraceHeading(std::string("the session, cut: ") + CutNames[int(p.CutKind)] + " at " + std::to_string(r.CutPoint));
    ChildResult cut = RunFaultedSession(p, r.CutPoint);
    r.CutEnd = StatusText(cut.Status);
    const bool killed = WIFSIGNALED(cut.Status) && WTERMSIG(cut.Status) == SIGKILL;
    const bool ended = WIFEXITED(cut.Status) && WEXITSTATUS(cut.Status) == 0;
    if (!killed && !ended) r.F.Always.push_back("the cut session ended with " + r.CutEnd);
    // The same session takes the same steps, so a kill at its n-th frame or
    // file change comes. A driver call's failure that the program does not
    // look at (the link's set-up, the close) kills nothing: the converter
    // is then gone from that call on, as for an unplug.
    const bool mustKill = p.CutKind == Cut::KillAfterFrame || p.CutKind == Cut::KillBeforeFileChange;
    if (r.CutPoint && mustKill && !killed) r.F.Always.push_back("the session was not killed at its cut: " + r.CutEnd);
  }
  if (r.F.Always.empty()) {
    TraceHeading("config.xex as the cut left it: " + Hex(ReadFile("config.xex")));
    TraceHeading("the next start, then --verify");
    ChildResult restart = RestartAndVerify(p.OffDevice);
    const int verifyStatus = WIFEXITED(restart.Status) ? WEXITSTATUS(restart.Status) - 20 : -1;
    if (!WIFEXITED(restart.Status) || verifyStatus < 0 || verifyStatus > ReadbackFindings)
      r.F.Always.push_back("the restart and --verify ended with " + StatusText(restart.Status) +
                           " (10: the start did not end, 11: it lost the link, 20 + --verify's status)");
    CheckWorld(p.OffDevice, &r.F);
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
  std::printf("  world: %zu devices; clean session: %s; record %u pending%s; device %d off across the next start\n",
              p.Devices.size(), Printable(p.Prep).c_str(), p.PendingRecord,
              p.ScenariosPending ? ", scenarios pending" : "", p.OffDevice);
  std::printf("  session: %s\n", Printable(p.Input).c_str());
  std::string faults;
  for (hubsim::Fault f : p.Faults) faults += std::to_string(int(f)) + " ";
  std::printf("  hub faults by reply (Fault values): %s\n", faults.c_str());
  for (const CtsDip& d : p.Dips)
    std::printf("  CTS low %.3f ms after frame %u\n", double(d.Ns) / double(Millisecond), d.AfterFrame);
  std::printf("  whole run: %u frames, %u driver calls, %u file changes%s\n", r.Measured.Frames, r.Measured.DriverCalls,
              r.Measured.FileChanges, r.Measured.LostLink ? ", link lost" : "");
  std::printf("  cut: %s at %llu%s: %s\n", CutNames[int(p.CutKind)], (unsigned long long)r.CutPoint,
              p.EndInsideACtsWait     ? ", CTS held low from there"
              : p.UnplugBuffersWrites ? ", writes past it buffered and lost"
                                      : "",
              r.CutEnd.c_str());
  if (traceRuns) {
    std::printf("  the wire, run by run:\n%s", ReadFile(TraceFile).c_str());
    std::printf("  config.xex: %s\n  scenario.xex: %s\n  the hub:\n%s  --verify:\n%s",
                Hex(ReadFile("config.xex")).c_str(), Hex(ReadFile("scenario.xex")).c_str(),
                ReadFile(HubStateFile).c_str(), ReadFile(VerifyFile).c_str());
  }
}

// Runs the sessions of the seeds first, first + 1, ...; a failure names its
// seed and its replay command. Returns the failing seeds.
struct Tally {
  uint32_t Sessions = 0;
  uint32_t WaitingOnly = 0;
  double Longest = 0;
  uint32_t ByCut[CutKinds] = {};
  std::vector<uint64_t> Failing;
};

// The sessions' working folder. The hub's state file is saved at every
// change of the network: on a memory file system that costs no disk flush,
// so the folder is in /dev/shm where there is one.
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

Tally RunSessions(uint64_t first, uint32_t count, bool verbose) {
  Tally t;
  const bool strict = Strict();
  const auto start = std::chrono::steady_clock::now();
  SimFolder folder;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t seed = first + i;
    const Plan p = MakePlan(seed);
    const SessionResult r = RunSession(p);
    ++t.Sessions;
    ++t.ByCut[int(p.CutKind)];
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
  std::printf("[ sim      ] %zu failing, %u failing only where a finding waits elsewhere\n", t.Failing.size(),
              t.WaitingOnly);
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
  // On a disk the hub's every change costs a flush: a tenth of the sessions
  // keeps the shard inside its time.
  const bool memory = access("/dev/shm", W_OK) == 0;
  if (!memory) std::printf("[ sim      ] no /dev/shm: a tenth of the sessions, in the test's folder\n");
  RunSessions(SuiteFirstSeed + uint64_t(shard) * SuiteSessionsPerShard,
              memory ? SuiteSessionsPerShard : SuiteSessionsPerShard / 10, false);
}

INSTANTIATE_TEST_SUITE_P(Shards, SessionSim, ::testing::Range(0u, SuiteShards),
                         [](const auto& info) { return "Shard" + std::to_string(info.param); });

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
    EXPECT_EQ(again.CutPoint, once.CutPoint);
    EXPECT_EQ(again.Measured.DriverCalls, once.Measured.DriverCalls);
    EXPECT_EQ(again.CutEnd, once.CutEnd);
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

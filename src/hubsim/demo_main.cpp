// Entry of netsetup-demo: netsetup on the virtual FT232, with the virtual hub
// and its network, kept in virtualhub.state, behind it. Everything after the
// hub is attached is netsetup's own start-up and main loop. The options
// (--help, --version) are read before any file is touched; the hub's own lock
// on its network is taken before anything is written, and a network that
// could not be kept (a folder the demo may not write) keeps the demo from
// starting at all.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/trace_header.h"
#include "readback/readback.h"
#include "scenario/scenario_file.h"
#include "version.h"

namespace {

constexpr const char* ProgramName = "netsetup-demo";
constexpr const char* StateFile = "virtualhub.state";
constexpr const char* TraceFile = "virtualhub.log";
constexpr const char* DataFiles[] = {"config.xex", "scenario.xex"};
constexpr int UsageStatus = 2;

constexpr const char* Synopsis =
    "Usage: netsetup-demo\n"
    "       netsetup-demo --verify [--json] | --recover | --set-clock | --apply FILE\n"
    "       netsetup-demo --help | --version\n";
// One rule for every refusal: a demo that does not start (a second demo in
// the folder, a folder it cannot keep its network in, a data file it cannot
// open, an unknown option) ends with 2, as a read-back option that is not
// run does; a demo that ran ends with netsetup's own 0.
constexpr int InUseStatus = 2;
constexpr int DataFileStatus = 2;
constexpr int StateTroubleStatus = 2;
constexpr size_t ShownPathMax = 200;

void PrintHelp() {
  std::printf("%s"
               "\n"
               "netsetup on a virtual hub with seven radio devices, for trying it without\n"
               "hardware. The virtual network is kept in virtualhub.state and the wire trace\n"
               "in virtualhub.log, beside config.xex and scenario.xex in the current directory.\n"
               "\n"
               "  --verify [--json]  compare the virtual network with the data files. Exit\n"
               "                     status 0 all in sync, 1 a finding, 2 not run\n"
               "  --recover          read lost records and Roster entries back from the\n"
               "                     devices. Exit status 0, 1 some did not answer, 2 not run\n"
               "  --set-clock        set the hub's clock to the PC's and read it back. Exit\n"
               "                     status 0 within 2 s, 1 no or another read-back, 2 not run\n"
               "  --apply FILE       bring the set-up text FILE (netsetup-inspect --export)\n"
               "                     to the devices and scenarios. Exit status 0 done, 1 a\n"
               "                     device did not answer or confirm, 2 not run\n"
               "  --help             show this help and exit\n"
               "  --version          show the version and exit\n"
               "\n"
               "Exit status 0 once the demo has run; 2 when it does not start: an unknown\n"
               "option, a folder where it cannot keep its virtual network and trace, a\n"
               "folder another netsetup uses, a data file it cannot open.\n",
               Synopsis);
}

// A path as it may be shown back: controls as '?', cut short.
std::string Shown(const std::string& path) {
  std::string shown;
  for (char c : path) {
    if (shown.size() >= ShownPathMax) return shown + "...";
    unsigned char b = static_cast<unsigned char>(c);
    shown += b >= 0x20 && b != 0x7F ? c : '?';
  }
  return shown;
}

// The demo's folder (its working directory) as a whole path, for the lines
// that name it.
std::string WorkingFolder() {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof path, path);
  return n > 0 && n < sizeof path ? Shown(path) : std::string(".");
#else
  char path[4096];
  return getcwd(path, sizeof path) ? Shown(path) : std::string(".");
#endif
}

// What goes before a file's name in a line about it: nothing when the demo
// runs in the folder the user is in, else the way from there to the demo's
// folder ("demo-network/", as scripts/demo starts it), so that the user
// knows which config.xex is meant. The user's folder is the PWD the demo was
// started with; a PWD that is not above the demo's folder was left by a
// program that changed folders without saying so, and names nothing. It
// only decides how a name is shown.
const std::string& FolderPrefix() {
  static const std::string prefix = [] {
#ifdef _WIN32
    return std::string();
#else
    const char* pwd = std::getenv("PWD");
    char here[4096], user[4096];
    if (!pwd || !getcwd(here, sizeof here) || !realpath(pwd, user)) return std::string();
    std::string h = here, u = user;
    if (u == "/") u.clear();
    if (h.size() <= u.size() + 1 || h.compare(0, u.size(), u) != 0 || h[u.size()] != '/') return std::string();
    return Shown(h.substr(u.empty() ? 0 : u.size() + 1)) + "/";
#endif
  }();
  return prefix;
}

// The folder as a line names it: as the user would type it from where they
// stand, or whole when they stand in it.
std::string FolderShown() {
  const std::string& prefix = FolderPrefix();
  return prefix.empty() ? WorkingFolder() : prefix;
}

void SayAboutFile(const char* file, const std::string& what) {
  std::fprintf(stderr, "%s: %s%s: %s\n", ProgramName, FolderPrefix().c_str(), file, what.c_str());
}

// Every argument is an option of its own; a wrong one is named, controls
// shown as '?'.
int ReadOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s %s\n", ProgramName, NETSETUP_VERSION);
      return 0;
    }
    std::string shown;
    for (const char* c = arg; *c && shown.size() < 60; ++c) {
      unsigned char b = static_cast<unsigned char>(*c);
      shown += b >= 0x20 && b != 0x7F ? char(b) : '?';
    }
    std::fprintf(stderr, "netsetup-demo: %s '%s'\n", arg[0] == '-' ? "unknown option" : "unexpected argument",
                 shown.c_str());
    std::fputs("Try 'netsetup-demo --help' for more.\n", stderr);
    return UsageStatus;
  }
  return -1;
}

enum class LockResult { Taken, InUse, Failed };

// The virtual hub's lock on its network, held until the process ends. The
// hub replaces virtualhub.state by rename at every change, so a lock on the
// file itself would be left on the old one: on Linux the lock is on the
// folder that holds it, on Windows on a companion file that no other process
// may open and that goes when the process ends.
#ifdef _WIN32
LockResult LockState(std::string* why) {
  HANDLE lock = CreateFileA("virtualhub.state.lock", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (lock != INVALID_HANDLE_VALUE) return LockResult::Taken;
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) return LockResult::InUse;
  // Another demo's lock is a sharing violation; access denied is a folder
  // this user may not write (Program Files, for one).
  *why = error == ERROR_ACCESS_DENIED ? "the folder " + FolderShown() + " cannot be written (the demo keeps its network there)"
                                      : "cannot be locked (error " + std::to_string(error) + ")";
  return LockResult::Failed;
}
#else
LockResult LockState(std::string* why) {
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    *why = std::string("cannot be locked: ") + std::strerror(errno);
    return LockResult::Failed;
  }
  if (flock(folder, LOCK_EX | LOCK_NB) == 0) return LockResult::Taken;
  int error = errno;
  close(folder);
  if (error == EWOULDBLOCK) return LockResult::InUse;
  *why = std::string("cannot be locked: ") + std::strerror(error);
  return LockResult::Failed;
}
#endif

bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr || errno != ENOENT;
}

// Moves a damaged network out of the way, to
// virtualhub.state.damaged-<local time>, so that the fresh network saved in
// its place does not overwrite it. The name taken, or empty when it could
// not be moved (why says why).
std::string SetAside(std::string* why) {
  LocalTime now = ReadLocalTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.Year, now.Month, now.Day, now.Hour, now.Minute,
                now.Second);
  std::string base = std::string(StateFile) + ".damaged-" + stamp, name = base;
  for (int n = 2; Exists(name); ++n) name = base + "-" + std::to_string(n);
  if (std::rename(StateFile, name.c_str()) == 0) return name;
  *why = std::strerror(errno);
  return "";
}

// Whether a data file holds anything of a network: a record in config.xex,
// a scenario in scenario.xex (whose first byte is only the pending flag).
bool HoldsNetworkData(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  unsigned char head[ScenarioDataAt + RecordHeaderSize] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (std::strcmp(name, DataFiles[0]) == 0) return n > 0;
  const unsigned char* record = head + ScenarioDataAt;
  return n == sizeof head && record[RecordNumberAt] != 0 && record[RecordStepCountAt] != 0;
}

// A network made new (no virtualhub.state yet, or a damaged one set aside)
// beside data files that an earlier network filled: their records and
// scenarios name devices this network does not have, so --verify and the
// screens would show them absent. Said before the terminal is taken, with
// how to begin clean; the demo goes on with the files as they are.
void SayEarlierData() {
  const bool devices = HoldsNetworkData(DataFiles[0]), scenarios = HoldsNetworkData(DataFiles[1]);
  if (!devices && !scenarios) return;
  const std::string& in = FolderPrefix();
  std::string held = devices && scenarios ? in + DataFiles[0] + " and " + in + DataFiles[1] +
                                                " still hold an earlier network's devices and scenarios"
                     : devices ? in + DataFiles[0] + " still holds an earlier network's devices"
                               : in + DataFiles[1] + " still holds an earlier network's scenarios";
  std::fprintf(stderr,
               "%s: the virtual network is new, but %s; to begin clean, end the demo and remove the folder %s\n",
               ProgramName, held.c_str(), FolderShown().c_str());
}

// Opened for appending and closed again: made empty when absent, else
// unchanged.
bool CanAppend(const char* path) {
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return false;
  return std::fclose(f) == 0;
}

// The refusal of a folder in which the network cannot be kept: the virtual
// hub is the network, so a run whose changes it could not keep would report
// a clock set or records recovered that the next run no longer has.
int RefuseFolder(const char* file, const char* why) {
  std::fprintf(stderr, "%s: cannot keep the virtual network in %s (%s: %s), so the demo does not start\n",
               ProgramName, FolderShown().c_str(), file, why);
  return StateTroubleStatus;
}

// The virtual hub and its network behind the virtual FT232, locked for this
// demo alone. -1 when it is attached, else the exit status for what kept it.
int SetUpHub() {
  vft::Reset(vft::TimeMode::Wall);
  // Before anything is written: a second demo in the folder adds nothing to
  // the first one's trace or network.
  std::string why;
  switch (LockState(&why)) {
    case LockResult::Taken: break;
    case LockResult::InUse: SayAboutFile(DataFiles[0], "in use by another netsetup"); return InUseStatus;
    case LockResult::Failed: SayAboutFile(StateFile, why); return StateTroubleStatus;
  }

  // A folder that would not keep the run's changes or its trace is refused
  // before anything in it changes (a damaged network set aside, say): a
  // network the demo may not read (another user's) is not damaged, and is
  // left as it is; then the trace is opened for appending, and below the
  // network as loaded or made is saved once.
  if (std::FILE* f = std::fopen(StateFile, "rb")) {
    std::fclose(f);
  } else if (errno != ENOENT) {
    return RefuseFolder(StateFile, std::strerror(errno));
  }
  if (!CanAppend(TraceFile)) return RefuseFolder(TraceFile, std::strerror(errno));
  // Lives until the process ends: the virtual FT232 calls it on every write.
  static hubsim::VirtualHub hub;
  std::string error;
  bool fresh = false;
  switch (hub.Load(StateFile, &error)) {
    case hubsim::LoadResult::Loaded:
      break;
    case hubsim::LoadResult::Missing:
      fresh = true;
      break;
    case hubsim::LoadResult::Damaged: {
      // Said before netsetup takes the terminal, so it is left on the screen
      // the program returns to.
      std::string kept = SetAside(&why);
      if (kept.empty()) {
        SayAboutFile(StateFile, error + "; it cannot be set aside (" + why + "), so the demo does not start");
        return StateTroubleStatus;
      }
      SayAboutFile(StateFile, error + "; kept as " + kept + ", starting with a fresh network");
      fresh = true;
      break;
    }
  }
  if (!hub.Save(StateFile)) return RefuseFolder(StateFile, std::strerror(errno));
  char variant[64];
  FormatLinkVariant(variant, sizeof variant, "virtual hub", SettleCount);
  if (!AppendTraceHeader(TraceFile, ProgramName, variant))
    return RefuseFolder(TraceFile, std::strerror(errno));
  if (fresh) SayEarlierData();
  vft::TraceToFile(TraceFile);
  hub.KeepStateIn(StateFile);
  hub.Attach();
  return -1;
}

// The data files that exist, opened as netsetup opens them before it takes
// the terminal: one it cannot open would end it with a line about it, which
// the demo says first, in its own name and with its folder. Opened and
// closed again at once; netsetup opens them for itself right after, and
// creates the missing ones itself (a file it created starts without a push).
int CheckDataFiles() {
  for (const char* name : DataFiles) {
    if (!Exists(name)) continue;
    int handle = -1;
    const char* reason = "";
    if (FileOpenOrCreate(name, &handle, &reason) == FileOpenResult::Failed) {
      SayAboutFile(name, reason);
      return DataFileStatus;
    }
    FileClose(handle);
  }
  return -1;
}

// The read-back options run on the same virtual network; a hub that cannot
// be set up keeps them from running.
void AttachHubForReadback() {
  if (SetUpHub() >= 0) std::exit(ReadbackBlocked);
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = RunReadbackOptions(argc, argv, ProgramName, AttachHubForReadback); status >= 0)
    return status;
  if (int status = ReadOptions(argc, argv); status >= 0) return status;
  if (int status = SetUpHub(); status >= 0) return status;
  if (int status = CheckDataFiles(); status >= 0) return status;
  RunNetsetup();
}

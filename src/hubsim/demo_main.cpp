// Entry of netsetup-demo: netsetup on the virtual FT232, with the virtual hub
// and its network, kept in virtualhub.state, behind it. Everything after the
// hub is attached is netsetup's own start-up and main loop. The options
// (--help, --version) are read before any file is touched; the hub's own lock
// on its network is taken before anything is written.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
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
#include "platform/localtime.h"
#include "platform/trace_header.h"
#include "readback/readback.h"
#include "version.h"

namespace {

constexpr const char* StateFile = "virtualhub.state";
constexpr const char* TraceFile = "virtualhub.log";
constexpr int UsageStatus = 2;

constexpr const char* Synopsis =
    "Usage: netsetup-demo\n"
    "       netsetup-demo --verify [--json] | --recover | --set-clock\n"
    "       netsetup-demo --help | --version\n";
// The refusal a second netsetup in the folder meets, word for word: to the
// user it is the same folder in use.
constexpr const char* InUseLine = "netsetup: config.xex: in use by another netsetup\n";
constexpr int InUseStatus = 0;
constexpr int StateTroubleStatus = 1;

void PrintHelp() {
  std::printf("%s"
               "\n"
               "netsetup on a virtual hub with seven radio devices, for trying it without\n"
               "hardware. The virtual network is kept in virtualhub.state and the wire trace\n"
               "in virtualhub.log, beside config.xex and scenario.xex in the current directory.\n"
               "\n"
               "  --verify [--json]  compare the virtual network with the data files\n"
               "  --recover          read lost records and Roster entries back from the devices\n"
               "  --set-clock        set the hub's clock to the PC's and read it back\n"
               "  --help             show this help and exit\n"
               "  --version          show the version and exit\n",
               Synopsis);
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
      std::printf("netsetup-demo %s\n", NETSETUP_VERSION);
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
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return LockResult::InUse;
  *why = "cannot be locked (error " + std::to_string(error) + ")";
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

// The virtual hub and its network behind the virtual FT232, locked for this
// demo alone. -1 when it is attached, else the exit status for what kept it.
int SetUpHub() {
  vft::Reset(vft::TimeMode::Wall);
  // Before anything is written: a second demo in the folder adds nothing to
  // the first one's trace or network.
  std::string why;
  switch (LockState(&why)) {
    case LockResult::Taken: break;
    case LockResult::InUse: std::fputs(InUseLine, stderr); return InUseStatus;
    case LockResult::Failed:
      std::fprintf(stderr, "netsetup-demo: %s: %s\n", StateFile, why.c_str());
      return StateTroubleStatus;
  }

  // Lives until the process ends: the virtual FT232 calls it on every write.
  static hubsim::VirtualHub hub;
  std::string error;
  switch (hub.Load(StateFile, &error)) {
    case hubsim::LoadResult::Loaded:
      break;
    case hubsim::LoadResult::Missing:
      hub.Save(StateFile);
      break;
    case hubsim::LoadResult::Damaged: {
      // Said before netsetup takes the terminal, so it is left on the screen
      // the program returns to.
      std::string kept = SetAside(&why);
      if (kept.empty()) {
        std::fprintf(stderr, "netsetup-demo: %s: %s; it cannot be set aside (%s), so the demo does not start\n",
                     StateFile, error.c_str(), why.c_str());
        return StateTroubleStatus;
      }
      std::fprintf(stderr, "netsetup-demo: %s: %s; kept as %s, starting with a fresh network\n", StateFile,
                   error.c_str(), kept.c_str());
      hub.Save(StateFile);
      break;
    }
  }
  char variant[64];
  FormatLinkVariant(variant, sizeof variant, "virtual hub", SettleCount);
  AppendTraceHeader(TraceFile, "netsetup-demo", variant);
  vft::TraceToFile(TraceFile);
  hub.KeepStateIn(StateFile);
  hub.Attach();
  return -1;
}

// The read-back options run on the same virtual network; a hub that cannot
// be set up keeps them from running.
void AttachHubForReadback() {
  if (SetUpHub() >= 0) std::exit(ReadbackBlocked);
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = RunReadbackOptions(argc, argv, "netsetup-demo", AttachHubForReadback); status >= 0)
    return status;
  if (int status = ReadOptions(argc, argv); status >= 0) return status;
  if (int status = SetUpHub(); status >= 0) return status;
  RunNetsetup();
}

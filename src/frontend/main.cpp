// netsetup's entry: the options, read before anything else happens (no
// device opened, no file created, the terminal not taken); then the program
// itself, which the options only hand a converter and a trace file, or one
// of the read-back options, which print to standard output and never take
// the screen. Portable: the Windows build compiles this file as it is.
#include <cstdio>
#include <cstring>

#include "apply/apply.h"
#include "frontend/netsetup.h"
#include "platform/usb_ports.h"
#include "readback/readback.h"
#include "version.h"

namespace {

constexpr int UsageStatus = 2;
constexpr int TraceFailedStatus = 1;
constexpr int NoConverterStatus = 1;

struct Options {
  const char* Port = nullptr;
  const char* Trace = nullptr;
  bool ListPorts = false;
  ReadbackRequest Readback;
};

constexpr const char* ExeSuffix = ".exe";
constexpr size_t ProgramNameMax = 64;

bool EndsWithExe(const char* name, size_t n) {
  const size_t s = std::strlen(ExeSuffix);
  if (n <= s) return false;
  for (size_t i = 0; i < s; ++i) {
    char c = name[n - s + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != ExeSuffix[i]) return false;
  }
  return true;
}

// The name the program was started by (netsetup or netsetup-short), for its
// messages, without the ".exe" Windows adds, so that both systems name it
// alike; anything but a plain file name falls back to "netsetup".
const char* ProgramName(const char* argv0) {
  static char shown[ProgramNameMax];
  if (!argv0) return "netsetup";
  const char* name = argv0;
  for (const char* c = argv0; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  if (*name == '\0') return "netsetup";
  size_t n = 0;
  for (const char* c = name; *c; ++c, ++n) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                 *c == '-' || *c == '_' || *c == '.';
    if (!plain || n + 1 >= ProgramNameMax) return "netsetup";
  }
  if (EndsWithExe(name, n)) n -= std::strlen(ExeSuffix);
  std::memcpy(shown, name, n);
  shown[n] = '\0';
  return shown;
}

void PrintSynopsis(FILE* to, const char* name) {
  std::fprintf(to,
               "Usage: %s [--port DEVICE] [--trace FILE]\n"
               "       %s [--port DEVICE] [--trace FILE] (--verify [--json] | --recover | --set-clock |\n"
               "           --apply FILE)\n"
               "       %s --list-ports | --help | --version\n",
               name, name, name);
}

void PrintHelp(const char* name) {
  PrintSynopsis(stdout, name);
  std::printf("\n"
               "Sets up and maintains the home-automation radio network through its hub on\n"
               "the FT232 USB-serial converter. The data files config.xex and scenario.xex\n"
               "are in the current directory.\n"
               "\n"
               "  --port DEVICE  use this converter instead of the first one found; DEVICE is\n"
               "                 %s\n"
               "  --list-ports   list the converters found (the default first) and exit.\n"
               "                 Exit status 0, 1 no FT232 converter found\n"
               "  --trace FILE   append what goes over the wire to FILE: tx, rx, settle, rts\n"
               "                 and cts, one line each with the seconds since the start\n"
               "  --verify       compare the devices, the hub clock and the scenario set with\n"
               "                 config.xex and scenario.xex, without the screens; reads\n"
               "                 only. Exit status 0 all in sync, 1 a finding, 2 not run\n"
               "  --json         with --verify: the same as one JSON object\n"
               "  --recover      add the missing records of devices in the Roster from the\n"
               "                 devices themselves, and put answering devices of records\n"
               "                 back into the Roster. Exit status 0, 1 some did not answer,\n"
               "                 2 not run\n"
               "  --set-clock    set the hub clock from the PC clock and read it back. Exit\n"
               "                 status 0 within 2 s, 1 no or another read-back, 2 not run\n"
               "  --apply FILE   bring the set-up text FILE (netsetup-inspect --export) to\n"
               "                 the devices and the scenario set, as the dialogs would.\n"
               "                 Exit status 0 done, 1 a device did not answer or confirm,\n"
               "                 2 not run: a wrong line, the files in use, no hub\n"
               "  --help         show this help and exit\n"
               "  --version      show the version and exit\n",
               UsbPortForm());
}

// An argument as it may be shown back: controls as '?', cut at 60 bytes.
void Shown(const char* arg, char (&out)[64]) {
  size_t n = 0;
  for (; arg[n] && n < sizeof out - 4; ++n) {
    unsigned char c = static_cast<unsigned char>(arg[n]);
    out[n] = c >= 0x20 && c != 0x7F ? char(c) : '?';
  }
  if (arg[n]) {
    for (int i = 0; i < 3; ++i) out[n++] = '.';
  }
  out[n] = '\0';
}

// The rest of the usage line for --list-ports beside a read-back option:
// it names the option it cannot join, not itself.
const char* CannotBeCombined(ReadbackMode mode) {
  switch (mode) {
    case ReadbackMode::Verify: return " cannot be combined with --verify";
    case ReadbackMode::Recover: return " cannot be combined with --recover";
    case ReadbackMode::SetClock: return " cannot be combined with --set-clock";
    case ReadbackMode::Apply: return " cannot be combined with --apply";
    case ReadbackMode::None: break;
  }
  return "";
}

// One line naming what is wrong (before and after the argument), one line
// pointing to --help; nothing has been opened or created yet.
int UsageError(const char* name, const char* before, const char* arg, const char* after) {
  char shown[64];
  Shown(arg, shown);
  std::fprintf(stderr, "%s: %s'%s'%s\n", name, before, shown, after);
  std::fprintf(stderr, "Try '%s --help' for more.\n", name);
  return UsageStatus;
}

// "--port DEVICE" or "--port=DEVICE": true when argv[*i] is this option;
// *value is its argument, null when it has none.
bool TakesValue(const char* option, int argc, char** argv, int* i, const char** value) {
  const char* arg = argv[*i];
  size_t n = std::strlen(option);
  if (std::strncmp(arg, option, n) != 0) return false;
  if (arg[n] == '=') {
    *value = arg[n + 1] ? arg + n + 1 : nullptr;
    return true;
  }
  if (arg[n] != '\0') return false;
  *value = *i + 1 < argc && argv[*i + 1][0] ? argv[++*i] : nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = ProgramName(argc > 0 ? argv[0] : nullptr);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    const char* problem = "";
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintHelp(name);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s %s\n", name, NETSETUP_VERSION);
      return 0;
    }
    if (std::strcmp(arg, "--list-ports") == 0) {
      options.ListPorts = true;
    } else if (ReadbackTake take = TakeApplyOption(argc, argv, &i, &options.Readback, &problem);
               take != ReadbackTake::NotOurs) {
      if (take == ReadbackTake::Refused) return UsageError(name, "option ", "--apply", problem);
    } else if (ReadbackTake take = TakeReadbackOption(arg, &options.Readback, &problem);
               take != ReadbackTake::NotOurs) {
      if (take == ReadbackTake::Refused) return UsageError(name, "option ", arg, problem);
    } else if (TakesValue("--port", argc, argv, &i, &value)) {
      if (!value) return UsageError(name, "option ", "--port", " needs a DEVICE");
      options.Port = value;
    } else if (TakesValue("--trace", argc, argv, &i, &value)) {
      if (!value) return UsageError(name, "option ", "--trace", " needs a FILE");
      options.Trace = value;
    } else if (arg[0] == '-') {
      return UsageError(name, "unknown option ", arg, "");
    } else {
      return UsageError(name, "unexpected argument ", arg, "");
    }
  }

  const bool readback = options.Readback.Mode != ReadbackMode::None;
  if (const char* problem = ReadbackRequestProblem(options.Readback))
    return UsageError(name, "option ", "--json", problem);
  if (readback && options.ListPorts)
    return UsageError(name, "option ", "--list-ports", CannotBeCombined(options.Readback.Mode));

  // As lsusb -d does when nothing matches: a script can tell "none attached"
  // from the list of those that are.
  if (options.ListPorts) return UsbListPorts() > 0 ? 0 : NoConverterStatus;
  if (options.Trace) {
    const char* reason = "";
    if (!UsbTraceTo(options.Trace, &reason)) {
      char shown[64];
      Shown(options.Trace, shown);
      std::fprintf(stderr, "%s: --trace %s: %s\n", name, shown, reason);
      // A read-back option that could not run ends as one: the script that
      // started it tells "not run" from a finding.
      char line[160];
      std::snprintf(line, sizeof line, "--trace %s: %s", shown, reason);
      return readback ? ReadbackNotRun(options.Readback, line, stdout) : TraceFailedStatus;
    }
  }
  if (options.Port) UsbUsePort(options.Port);
  if (readback) return RunReadback(options.Readback, name, stdout, stderr);
  RunNetsetup();
}

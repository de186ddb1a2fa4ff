// netsetup's entry: the options, read before anything else happens (no
// device opened, no file created, the terminal not taken); then the program
// itself, which the options only hand a converter and a trace file.
// Portable: the Windows build compiles this file as it is.
#include <cstdio>
#include <cstring>

#include "frontend/netsetup.h"
#include "platform/usb_ports.h"
#include "version.h"

namespace {

constexpr int UsageStatus = 2;
constexpr int TraceFailedStatus = 1;

struct Options {
  const char* Port = nullptr;
  const char* Trace = nullptr;
  bool ListPorts = false;
};

// The name the program was started by (netsetup or netsetup-short), for its
// messages; anything but a plain file name falls back to "netsetup".
const char* ProgramName(const char* argv0) {
  if (!argv0) return "netsetup";
  const char* name = argv0;
  for (const char* c = argv0; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  if (*name == '\0') return "netsetup";
  for (const char* c = name; *c; ++c) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                 *c == '-' || *c == '_' || *c == '.';
    if (!plain) return "netsetup";
  }
  return name;
}

void PrintSynopsis(FILE* to, const char* name) {
  std::fprintf(to,
               "Usage: %s [--port DEVICE] [--trace FILE]\n"
               "       %s --list-ports | --help | --version\n",
               name, name);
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
               "  --list-ports   list the converters found (the default first) and exit\n"
               "  --trace FILE   append what goes over the wire to FILE: tx, rx, settle, rts\n"
               "                 and cts, one line each with the seconds since the start\n"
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

// One line naming what is wrong (before and after the argument), the usage.
int UsageError(const char* name, const char* before, const char* arg, const char* after) {
  char shown[64];
  Shown(arg, shown);
  std::fprintf(stderr, "%s: %s'%s'%s\n", name, before, shown, after);
  PrintSynopsis(stderr, name);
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

  if (options.ListPorts) {
    UsbListPorts();
    return 0;
  }
  if (options.Trace) {
    const char* reason = "";
    if (!UsbTraceTo(options.Trace, &reason)) {
      char shown[64];
      Shown(options.Trace, shown);
      std::fprintf(stderr, "%s: --trace %s: %s\n", name, shown, reason);
      return TraceFailedStatus;
    }
  }
  if (options.Port) UsbUsePort(options.Port);
  RunNetsetup();
}

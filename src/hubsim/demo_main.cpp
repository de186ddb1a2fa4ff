// Entry of netsetup-demo: netsetup on the virtual FT232, with the virtual hub
// and its network, kept in virtualhub.state, behind it. Everything after the
// hub is attached is netsetup's own start-up and main loop. The options
// (--help, --version) are read before any file is touched.
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "version.h"

namespace {

constexpr const char* StateFile = "virtualhub.state";
constexpr const char* TraceFile = "virtualhub.log";
constexpr int UsageStatus = 2;

constexpr const char* Synopsis = "Usage: netsetup-demo [--help | --version]\n";

void PrintHelp() {
  std::printf("%s"
               "\n"
               "netsetup on a virtual hub with seven radio devices, for trying it without\n"
               "hardware. The virtual network is kept in virtualhub.state and the wire trace\n"
               "in virtualhub.log, beside config.xex and scenario.xex in the current directory.\n"
               "\n"
               "  --help     show this help and exit\n"
               "  --version  show the version and exit\n",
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
    std::fprintf(stderr, "%sTry 'netsetup-demo --help' for more.\n", Synopsis);
    return UsageStatus;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = ReadOptions(argc, argv); status >= 0) return status;
  vft::Reset(vft::TimeMode::Wall);
  vft::TraceToFile(TraceFile);

  // Lives until the process ends: the virtual FT232 calls it on every write.
  static hubsim::VirtualHub hub;
  std::string error;
  switch (hub.Load(StateFile, &error)) {
    case hubsim::LoadResult::Loaded:
      break;
    case hubsim::LoadResult::Missing:
      hub.Save(StateFile);
      break;
    case hubsim::LoadResult::Damaged:
      // Said before netsetup takes the terminal, so it is left on the screen
      // the program returns to.
      std::fprintf(stderr, "%s: %s; starting with a fresh network\n", StateFile, error.c_str());
      break;
  }
  hub.KeepStateIn(StateFile);
  hub.Attach();
  RunNetsetup();
}

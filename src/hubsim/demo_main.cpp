// Entry of netsetup-demo: netsetup on the virtual FT232, with the virtual hub
// and its network, kept in virtualhub.state, behind it. Everything after the
// hub is attached is netsetup's own start-up and main loop.
#include <cstdio>
#include <string>

#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"

namespace {

constexpr const char* StateFile = "virtualhub.state";
constexpr const char* TraceFile = "virtualhub.log";

}  // namespace

int main() {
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

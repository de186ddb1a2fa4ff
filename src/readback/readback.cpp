// The read-back options as the programs take them from the command line,
// and the one entry that runs whichever was asked for.
#include "readback/readback.h"

#include <cstring>

namespace {

struct ModeWord {
  const char* Word;
  ReadbackMode Mode;
};
constexpr ModeWord ModeWords[] = {
    {"--verify", ReadbackMode::Verify},
    {"--recover", ReadbackMode::Recover},
    {"--set-clock", ReadbackMode::SetClock},
};
constexpr const char* JsonWord = "--json";

// "--verify=..." names the option but gives it an argument it does not take.
bool GivesArgument(const char* arg, const char* word) {
  const size_t n = std::strlen(word);
  return std::strncmp(arg, word, n) == 0 && arg[n] == '=';
}

}  // namespace

ReadbackTake TakeReadbackOption(const char* arg, ReadbackRequest* request, const char** problem) {
  for (const ModeWord& m : ModeWords) {
    if (GivesArgument(arg, m.Word)) {
      *problem = " takes no argument";
      return ReadbackTake::Refused;
    }
    if (std::strcmp(arg, m.Word) != 0) continue;
    if (request->Mode != ReadbackMode::None) {
      *problem = " cannot be combined with --verify, --recover or --set-clock";
      return ReadbackTake::Refused;
    }
    request->Mode = m.Mode;
    return ReadbackTake::Taken;
  }
  if (GivesArgument(arg, JsonWord)) {
    *problem = " takes no argument";
    return ReadbackTake::Refused;
  }
  if (std::strcmp(arg, JsonWord) != 0) return ReadbackTake::NotOurs;
  if (request->Json) {
    *problem = " is given twice";
    return ReadbackTake::Refused;
  }
  request->Json = true;
  return ReadbackTake::Taken;
}

const char* ReadbackRequestProblem(const ReadbackRequest& request) {
  if (request.Json && request.Mode != ReadbackMode::Verify) return " goes with --verify only";
  return nullptr;
}

int RunReadback(const ReadbackRequest& request, const char* name, FILE* out, FILE* err) {
  int status = ReadbackBlocked;
  switch (request.Mode) {
    case ReadbackMode::Verify: status = RunVerify(request.Json, name, out, err); break;
    case ReadbackMode::Recover: status = RunRecover(name, out, err); break;
    case ReadbackMode::SetClock: status = RunSetClock(name, out, err); break;
    case ReadbackMode::None: break;
  }
  std::fflush(out);
  return status;
}

// The read-back options as the programs take them from the command line,
// and the one entry that runs whichever was asked for.
#include "readback/readback.h"

#include <cstring>

#include "apply/apply.h"
#include "link/link.h"
#include "platform/process.h"
#include "readback/readback_steps.h"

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

// The usage line's rest for a second mode names the one already given.
const char* CannotBeCombined(ReadbackMode given) {
  switch (given) {
    case ReadbackMode::Verify: return " cannot be combined with --verify";
    case ReadbackMode::Recover: return " cannot be combined with --recover";
    case ReadbackMode::SetClock: return " cannot be combined with --set-clock";
    case ReadbackMode::Apply: return " cannot be combined with --apply";
    case ReadbackMode::None: break;
  }
  return "";
}

bool AsksForHelpOrVersion(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--version") == 0;
}

// One line naming the word (controls shown as '?', cut at 60 bytes), one
// pointing to --help.
int UsageError(const char* name, const char* before, const char* arg, const char* after) {
  constexpr size_t ShownMax = 60;
  char shown[ShownMax + 4];
  size_t n = 0;
  for (; arg[n] && n < ShownMax; ++n) {
    const unsigned char c = static_cast<unsigned char>(arg[n]);
    shown[n] = c >= 0x20 && c != 0x7F ? char(c) : '?';
  }
  if (arg[n])
    for (int i = 0; i < 3; ++i) shown[n++] = '.';
  shown[n] = '\0';
  std::fprintf(stderr, "%s: %s'%s'%s\nTry '%s --help' for more.\n", name, before, shown, after, name);
  return ReadbackBlocked;
}

const char* runningName = "netsetup";

}  // namespace

ReadbackTake TakeReadbackOption(const char* arg, ReadbackRequest* request, const char** problem) {
  for (const ModeWord& m : ModeWords) {
    if (GivesArgument(arg, m.Word)) {
      *problem = " takes no argument";
      return ReadbackTake::Refused;
    }
    if (std::strcmp(arg, m.Word) != 0) continue;
    if (request->Mode == m.Mode) {
      *problem = " is given twice";
      return ReadbackTake::Refused;
    }
    if (request->Mode != ReadbackMode::None) {
      *problem = CannotBeCombined(request->Mode);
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

// A converter pulled out while an option runs keeps it from finishing: what
// it printed so far is no whole answer, so the run ends with the status of
// a run kept from its work, never with the one of a network found in sync.
[[noreturn]] void EndOnLostConverter() {
  std::fflush(nullptr);
  std::fprintf(ReadbackErrorStream(), "%s: the converter was disconnected\n", runningName);
  EndReadback();
  FinishReadbackRun(ReadbackBlocked, "the converter was disconnected");
  ProcessExit(ReadbackBlocked);
}

int RunReadback(const ReadbackRequest& request, const char* name, FILE* out, FILE* err) {
  runningName = name;
  BeginReadbackRun(request, name, out, err, &out, &err);
  SetLinkLostEnding(EndOnLostConverter);
  // A signal (Ctrl+C, systemctl stop) gives the converter back, its lock
  // file included, and ends the option with its line and status 2; the data
  // files are only read or appended to in whole synced steps, so closing
  // them is the process end's.
  InstallSignalHandlers(EndReadbackOnSignal);
  int status = ReadbackBlocked;
  switch (request.Mode) {
    case ReadbackMode::Verify: status = RunVerify(request.Json, name, out, err); break;
    case ReadbackMode::Recover: status = RunRecover(name, out, err); break;
    case ReadbackMode::SetClock: status = RunSetClock(name, out, err); break;
    case ReadbackMode::Apply: status = RunApply(request.ApplyFile, name, out, err); break;
    case ReadbackMode::None: break;
  }
  return FinishReadbackRun(status, nullptr);
}

int RunReadbackOptions(int argc, char** argv, const char* name, void (*attach)()) {
  bool ours = false;
  for (int i = 1; i < argc; ++i) {
    if (AsksForHelpOrVersion(argv[i])) return -1;
    ReadbackRequest probe;
    const char* problem = "";
    if (IsApplyOption(argv[i]) || TakeReadbackOption(argv[i], &probe, &problem) != ReadbackTake::NotOurs) ours = true;
  }
  if (!ours) return -1;
  ReadbackRequest request;
  for (int i = 1; i < argc; ++i) {
    const char* problem = "";
    const char* word = IsApplyOption(argv[i]) ? "--apply" : argv[i];
    ReadbackTake take = TakeApplyOption(argc, argv, &i, &request, &problem);
    if (take == ReadbackTake::NotOurs) take = TakeReadbackOption(argv[i], &request, &problem);
    switch (take) {
      case ReadbackTake::Taken: break;
      case ReadbackTake::Refused: return UsageError(name, "option ", word, problem);
      case ReadbackTake::NotOurs:
        return UsageError(name, argv[i][0] == '-' ? "unknown option " : "unexpected argument ", argv[i], "");
    }
  }
  if (const char* problem = ReadbackRequestProblem(request)) return UsageError(name, "option ", "--json", problem);
  attach();
  return RunReadback(request, name, stdout, stderr);
}

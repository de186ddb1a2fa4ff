// How a read-back option ends before it is done (a signal, the converter
// pulled out): one line naming what was done and what was not, status 2;
// and --verify --json's one JSON object, which is written only once the
// run has its answer, so that a run kept from it still prints a whole one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#endif

#include "link/link.h"
#include "readback/readback.h"
#include "readback/readback_steps.h"

namespace {

struct RunningOption {
  const char* Name = "netsetup";
  ReadbackMode Mode = ReadbackMode::None;
  FILE* Out = stdout;  // where the report goes in the end
  FILE* Err = stderr;
  // --verify --json: the report and the error lines held until the run has
  // its answer; null when not held (or no scratch file could be made).
  FILE* HeldOut = nullptr;
  FILE* HeldErr = nullptr;
  uint32_t RecordsAdded = 0;
  uint32_t RosterEntriesRestored = 0;
  bool ClockSet = false;
};
RunningOption running;

constexpr size_t ReasonMax = 400;
constexpr size_t CopyChunk = 4096;

// A scratch stream, gone when closed. msvcrt's tmpfile() makes its files in
// the drive's root, where a user may not write: there, one in TEMP.
FILE* HeldStream() {
  if (FILE* held = std::tmpfile()) return held;
#ifdef _WIN32
  static unsigned made = 0;
  const char* folder = std::getenv("TEMP");
  if (!folder) return nullptr;
  char path[600];
  std::snprintf(path, sizeof path, "%s\\netsetup-%d-%u.tmp", folder, _getpid(), made++);
  return std::fopen(path, "w+bD");
#else
  return nullptr;
#endif
}

void CopyHeld(FILE* held, FILE* to) {
  std::fflush(held);
  std::rewind(held);
  char chunk[CopyChunk];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, held)) > 0;) std::fwrite(chunk, 1, got, to);
}

// The first line the run wrote to its error stream, without the program's
// name in front: the reason a run that could not be done gives.
void FirstHeldErrorLine(char* line, size_t size) {
  line[0] = '\0';
  if (!running.HeldErr) return;
  std::fflush(running.HeldErr);
  std::rewind(running.HeldErr);
  if (!std::fgets(line, int(size), running.HeldErr)) {
    line[0] = '\0';
    return;
  }
  line[std::strcspn(line, "\r\n")] = '\0';
  const size_t name = std::strlen(running.Name);
  if (std::strncmp(line, running.Name, name) == 0 && line[name] == ':' && line[name + 1] == ' ')
    std::memmove(line, line + name + 2, std::strlen(line + name + 2) + 1);
}

void PrintJsonText(FILE* out, const char* text) {
  std::fputc('"', out);
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (*c == '"' || *c == '\\')
      std::fprintf(out, "\\%c", *c);
    else if (*c < 0x20 || *c == 0x7F)
      std::fprintf(out, "\\u%04x", *c);
    else
      std::fputc(*c, out);
  }
  std::fputc('"', out);
}

void LineOfTheEnd(char* line, size_t size) {
  switch (running.Mode) {
    case ReadbackMode::Verify:
      std::snprintf(line, size, "--verify ended by a signal before it was done: the network was not checked to "
                                "the end; nothing was changed");
      return;
    case ReadbackMode::Recover: {
      const uint32_t added = running.RecordsAdded, restored = running.RosterEntriesRestored;
      std::snprintf(line, size,
                    "--recover ended by a signal before it was done: %u record%s added, %u Roster entr%s "
                    "restored; the rest was not read back",
                    added, added == 1 ? "" : "s", restored, restored == 1 ? "y" : "ies");
      return;
    }
    case ReadbackMode::SetClock:
      std::snprintf(line, size, "--set-clock ended by a signal before it was done: %s",
                    running.ClockSet ? "the hub was sent its clock; the hub's clock after it was not read"
                                     : "the hub's clock was not set");
      return;
    case ReadbackMode::Apply:
      // Each record and scenario goes in one whole synced step, so what the
      // files hold is the text applied up to some line, never half a change.
      std::snprintf(line, size, "--apply ended by a signal before it was done: the changes saved so far stay in "
                                "the data files; the rest of the text was not applied");
      return;
    case ReadbackMode::None: break;
  }
  std::snprintf(line, size, "ended by a signal");
}

}  // namespace

void BeginReadbackRun(const ReadbackRequest& request, const char* name, FILE* out, FILE* err, FILE** runOut,
                      FILE** runErr) {
  running = RunningOption{};
  running.Name = name;
  running.Mode = request.Mode;
  running.Out = out;
  running.Err = err;
  *runOut = out;
  *runErr = err;
  if (request.Mode != ReadbackMode::Verify || !request.Json) return;
  running.HeldOut = HeldStream();
  running.HeldErr = running.HeldOut ? HeldStream() : nullptr;
  if (!running.HeldErr) {
    if (running.HeldOut) std::fclose(running.HeldOut);
    running.HeldOut = nullptr;
    return;
  }
  *runOut = running.HeldOut;
  *runErr = running.HeldErr;
}

int FinishReadbackRun(int status, const char* reason) {
  if (running.HeldOut) {
    char firstLine[ReasonMax];
    FirstHeldErrorLine(firstLine, sizeof firstLine);
    CopyHeld(running.HeldErr, running.Err);
    if (status == ReadbackBlocked) {
      // What the run printed of its object is no whole answer: the object
      // says instead that it was not done, and why.
      std::fputs("{\n  \"status\": 2,\n  \"reason\": ", running.Out);
      PrintJsonText(running.Out, reason ? reason : firstLine[0] ? firstLine : "not done");
      std::fputs("\n}\n", running.Out);
    } else {
      CopyHeld(running.HeldOut, running.Out);
    }
    std::fclose(running.HeldOut);
    std::fclose(running.HeldErr);
    running.HeldOut = running.HeldErr = nullptr;
  }
  std::fflush(running.Out);
  std::fflush(running.Err);
  return status;
}

int ReadbackNotRun(const ReadbackRequest& request, const char* reason, FILE* out) {
  if (request.Mode == ReadbackMode::Verify && request.Json) {
    std::fputs("{\n  \"status\": 2,\n  \"reason\": ", out);
    PrintJsonText(out, reason);
    std::fputs("\n}\n", out);
    std::fflush(out);
  }
  return ReadbackBlocked;
}

FILE* ReadbackErrorStream() { return running.HeldErr ? running.HeldErr : running.Err; }

void NoteRecordAdded() { ++running.RecordsAdded; }
void NoteRosterEntryRestored() { ++running.RosterEntriesRestored; }
void NoteClockSet() { running.ClockSet = true; }

void EndReadbackOnSignal() {
  // The converter goes back first, its lock file with it, as on any end.
  CloseLinkFromSignal();
  char line[ReasonMax];
  LineOfTheEnd(line, sizeof line);
  std::fflush(nullptr);
  std::fprintf(ReadbackErrorStream(), "%s: %s\n", running.Name, line);
  FinishReadbackRun(ReadbackBlocked, line);
  // Not the program's usual end with status 0: a service manager and a
  // script must see that the option was not done.
  std::_Exit(ReadbackBlocked);
}

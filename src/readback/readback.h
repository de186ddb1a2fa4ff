// The options that work without the screens: --verify (the network against
// the data files), --recover (records and Roster entries read back from the
// devices) and --set-clock. Each prints to the stream it is given and gives
// the program's exit status; none takes the console.
#pragma once

#include <cstdint>
#include <cstdio>

enum class ReadbackMode : uint8_t { None, Verify, Recover, SetClock, Apply };

struct ReadbackRequest {
  ReadbackMode Mode = ReadbackMode::None;
  bool Json = false;  // --json, with --verify only
  const char* ApplyFile = nullptr;  // --apply FILE
};

// Exit statuses: everything as it should be; a finding; kept from running.
inline constexpr int ReadbackClean = 0;
inline constexpr int ReadbackFindings = 1;
inline constexpr int ReadbackBlocked = 2;

enum class ReadbackTake : uint8_t { NotOurs, Taken, Refused };
// Takes one command-line word when it is a read-back option. Refused for a
// second mode (the line names the mode already given), a mode or --json
// given twice, or an argument given to an option that takes none
// ("--verify=x"); *problem is then the rest of the usage line after the
// option's name, beginning with a blank.
ReadbackTake TakeReadbackOption(const char* arg, ReadbackRequest* request, const char** problem);
// After all the words: null when the request can run, else the rest of the
// usage line after "--json" (given without --verify).
const char* ReadbackRequestProblem(const ReadbackRequest& request);

// Runs the request on the link the program was built with (the converter
// named by --port, the virtual FT232 in netsetup-demo); out takes the report,
// err the lines about what kept it from running. name is the program's name.
int RunReadback(const ReadbackRequest& request, const char* name, FILE* out, FILE* err);

// The whole command line of a program whose own options are not these
// (netsetup-demo). -1 when it holds no read-back option, or asks for --help
// or --version: the program then reads it itself. Otherwise every word must
// be a read-back option (a bad one: one line naming it, one pointing to
// --help, status 2, nothing done); attach then sets up the link (for the
// demo, its virtual hub) and the option runs on standard output; the
// result is its exit status.
int RunReadbackOptions(int argc, char** argv, const char* name, void (*attach)());

// A run begun and finished: out and err as the option is to write to them
// (for --verify --json, held until the answer is known); the finish writes
// what was held, or for a run not done the one JSON object with its status
// and reason (reason null: the first error line). Gives the status back.
void BeginReadbackRun(const ReadbackRequest& request, const char* name, FILE* out, FILE* err, FILE** runOut,
                      FILE** runErr);
int FinishReadbackRun(int status, const char* reason);
FILE* ReadbackErrorStream();
// A request kept from running before it began (a --trace file that cannot be
// opened): for --verify --json the one JSON object with status 2 and the
// reason, the line said on standard error without the program's name.
// Gives ReadbackBlocked.
int ReadbackNotRun(const ReadbackRequest& request, const char* reason, FILE* out);
// What a run has done, for the line of an end asked before it is done.
void NoteRecordAdded();
void NoteRosterEntryRestored();
void NoteClockSet();
// The cleanup an asked end (a signal) runs: the converter given back, the
// line naming what was done and what was not, status 2.
[[noreturn]] void EndReadbackOnSignal();

int RunVerify(bool json, const char* name, FILE* out, FILE* err);
int RunRecover(const char* name, FILE* out, FILE* err);
int RunSetClock(const char* name, FILE* out, FILE* err);

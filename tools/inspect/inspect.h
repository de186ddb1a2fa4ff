// What netsetup-inspect's modes share: the exit statuses, the one-line error
// message, and the entries of the live view and of the trace decoder, each in
// its own file beside main.cpp.
#pragma once

#include <string>
#include <vector>

namespace inspect {

// 0: all is well. 1: damage in a file (--check), or frames the protocol does
// not expect (--trace). 2: the tool could not do its work (arguments, an
// unreadable file or folder). 3: --check found warnings and no damage.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFindings = 1;
inline constexpr int ExitTrouble = 2;
inline constexpr int ExitWarnings = 3;

// Writes "netsetup-inspect: message" on standard error; gives ExitTrouble.
int Fail(const std::string& message);

// The decoded view of both files in dir, one string per line, escaped.
std::vector<std::string> WatchView(const std::string& dir);
// Draws WatchView again after each change in dir until a signal ends it.
int RunWatch(const std::string& dir);

// The trace decoded frame by frame, one string per output line; flagged
// counts the frames and sequences the protocol does not expect.
std::vector<std::string> DecodeTrace(const std::string& text, unsigned* flagged);
int RunTrace(const std::string& path);

// config.xex or scenario.xex (told by the base name) as lines for git's diff.
int RunTextconv(const std::string& path);

// The set-up text of both files in dir, on standard output.
int RunExport(const std::string& dir);
// What applying the set-up text at path would change in dir's files and
// send: ExitOk with nothing to do, ExitFindings with changes, ExitTrouble
// for a wrong line (its line and column on standard error).
int RunPlan(const std::string& path, const std::string& dir);

}  // namespace inspect

// --set-clock: the hub's clock set from the PC's local time, as menu choice
// "6" sets it but on the PC's second boundary, with the clock before and
// after and the PC time printed, and the read-back held against the PC time.
#include "link/hub_sequence.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/localtime.h"
#include "platform/process.h"
#include "readback/readback.h"
#include "readback/readback_steps.h"
#include "state.h"

namespace {
constexpr int64_t ClockToleranceSeconds = 2;
}

int RunSetClock(const char* name, FILE* out, FILE* err) {
  if (!OpenReadbackLink(name, err)) return ReadbackBlocked;
  // Run where netsetup keeps its files, the setting is recorded as a
  // session records it, and a sequence a cut left under way is finished
  // before the hub is asked; elsewhere (the clock service's empty folder)
  // there is nothing to finish and nothing is written.
  OpenSequenceRecord(SequenceOpen::Existing);
  BringHubOutOfCutSequence(false);
  // The clock read first, as start-up reads it: SetDeviceClock sends the
  // eighth byte back as the hub last reported it.
  const bool before = FetchClock();
  std::fputs("hub clock before: ", out);
  if (before)
    PrintClockImage(out, State.Network.ClockImage.data());
  else
    std::fputs("no reply", out);
  std::fputs("\n", out);
  // The hub counts from the second it is given: sent as the PC's second
  // begins, its seconds and the PC's turn together, instead of the hub
  // running up to a second behind.
  WaitForTheNextSecond();
  // An end asked for between SetClock and its ClockImage waits for the
  // image: the hub would take the next run's first Frame for its clock.
  ProcessHoldEnd();
  SetDeviceClock();
  NoteClockSet();
  ProcessAllowEnd();
  // SetDeviceClock ends with its own read-back, which leaves the PC time in
  // the ClockImage when the hub does not answer; this second read tells a
  // silent hub from one that reports the time it was given.
  const bool after = FetchClock();
  const LocalTime pc = ReadLocalTime();
  std::fputs("PC time:          ", out);
  PrintLocalTime(out, pc);
  std::fputs("\nhub clock after:  ", out);
  int status = ReadbackFindings;
  if (!after) {
    std::fputs("no reply\n", out);
  } else {
    PrintClockImage(out, State.Network.ClockImage.data());
    int64_t hub = 0;
    if (ClockImageSeconds(State.Network.ClockImage.data(), &hub)) {
      const int64_t apart = hub - LocalTimeSeconds(pc);
      std::fprintf(out, " (%lld s from the PC)", static_cast<long long>(apart));
      if (apart <= ClockToleranceSeconds && -apart <= ClockToleranceSeconds) status = ReadbackClean;
    }
    std::fputs(status == ReadbackClean ? "\n" : "; not the time it was set to\n", out);
  }
  CloseSequenceRecord();
  EndReadback();
  // A hub that answered neither read is silent, which kept the setting from
  // being known to have happened at all.
  if (!before && !after) {
    std::fprintf(err, "%s: the hub does not answer (no clock)\n", name);
    return ReadbackBlocked;
  }
  return status;
}

// EndOnFileFailure and SayDamage: the program's end when a data file cannot
// be written, and the one line about damage a walk met. What a change leaves
// for the next start is the caller's; this only gives the terminal back.
#include "ending/ending.h"

#include "link/link.h"
#include "platform/console.h"
#include "platform/process.h"
#include "state.h"

// Damage inside config.xex that a walk met: the push and the add stopped in
// front of it, and the user learns where to look, once.
void SayDamage() {
  // A change under way whose device did not answer keeps its mark: the
  // user learns that it waits, at each run that kept it.
  if (State.Config.RemovalsWaiting > 0) ConsolePrintLine(RemovalWaitsLine);
  if (State.Config.RegistrationsWaiting > 0) ConsolePrintLine(RegistrationWaitsLine);
  State.Config.RemovalsWaiting = 0;
  State.Config.RegistrationsWaiting = 0;
  if (!State.Config.DamageMet) return;
  State.Config.DamageMet = false;
  ConsolePrintLine(ConfigDamagedLine);
}

void EndOnFileFailure(const char* line) {
  CloseLink();
  ConsoleRelease();
  SayDamage();
  ConsolePrintLine(line);
  ProcessExit(0);
}

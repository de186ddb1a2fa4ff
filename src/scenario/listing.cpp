// ListScenarios, the scenario list of the main screen, the scenario menu and
// the ControlBlockInterface editor, and the number lookup that editor's
// scenario choice makes. Where the list stands on the screen is the caller's.
#include "frontend/screen.h"
#include "scenario/scenario.h"
#include "scenario/scenario_file.h"
#include "state.h"

int32_t ListScenarios(int32_t start) {
  uint8_t* record = State.Screen.InputBuffer.data();
  int32_t line = start;
  ScenarioWalk walk;
  StartScenarioWalk(&walk);
  for (uint32_t length; (length = WalkNextRecord(&walk, record)) != 0;) {
    ++line;
    WriteListNumber(line);
    WriteText(". ");
    // The record goes to the console exactly as stored, header bytes too.
    WriteBytes(record, length);
    WriteText("\r\n");
  }
  return line;
}

bool ScenarioNumberAt(int32_t k, uint8_t* number) {
  uint8_t* record = State.Screen.InputBuffer.data();
  ScenarioWalk walk;
  if (k < 1 || WalkToRecord(k, &walk, record) == 0) return false;
  *number = record[RecordNumberAt];
  return true;
}

// Placeholders until the scenario subsystem is built: the main loop already
// calls these. Nothing here is finished behaviour.
#include "scenario/scenario.h"

int32_t ListScenarios(int32_t start) { return start; }
void PushScenarios() {}
void ScenarioMenu() {}
bool ScenarioNumberAt(int32_t, uint8_t*) { return false; }

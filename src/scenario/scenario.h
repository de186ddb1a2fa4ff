// Scenarios as the rest of the program uses them: the listing, the push and
// the scenario menu.
#pragma once

#include <cstdint>

// Writes one line per scenario record, numbered on from start; gives the
// number of the last line written (start when there is none).
int32_t ListScenarios(int32_t start);
void PushScenarios();
void ScenarioMenu();
// The number byte of the k-th record (from 1) in file order, by the walk
// every reader uses; false when the walk ends before it.
bool ScenarioNumberAt(int32_t k, uint8_t* number);

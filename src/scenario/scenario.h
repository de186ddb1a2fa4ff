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
// The menu's own make and delete, for changes given without its screens:
// the record (name and steps, 5 bytes each) goes in as "Save & Exit" puts
// it, with the smallest free number, and the set is loaded. The number it
// got, or 0 when it was not saved (no room left in the scenario data).
uint8_t SaveMadeScenario(const uint8_t* name, const uint8_t* steps, uint32_t stepCount);
// Deletes the k-th record in file order as the menu's deletion does.
void DeleteScenarioAt(int32_t k);

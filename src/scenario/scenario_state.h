// Scenario fields of the state block: the record being built in the scenario
// menu and the buffer in which the push and the delete hold scenario data.
#pragma once

#include <array>
#include <cstdint>

#include "scenario/scenario_file.h"

// The scenario data behind the PendingFlag byte never exceeds this.
inline constexpr uint32_t ScenarioDataMax = 1024;
// The step screen offers no more steps than the record being built holds.
inline constexpr uint32_t MaxSteps = 51;
// Number, step count, 8-byte name, 51 steps and the zero byte behind the last.
inline constexpr uint32_t BuildRecordSize = RecordStepsAt + StepSize * MaxSteps + 1;

struct ScenarioState {
  std::array<uint8_t, BuildRecordSize> Building;
  uint32_t StepCounter;
  std::array<uint8_t, ScenarioDataMax> Data;
  // The last scenario was deleted: the hub still holds it (its number), and
  // the scenario menu says so once. 0 when there is nothing to say.
  uint8_t HubKeepsNumber;
};

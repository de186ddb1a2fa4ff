// Scenario fields of the state block: the record being built in the scenario
// menu and the buffer in which the push gathers the whole scenario data.
#pragma once

#include <array>
#include <cstdint>

// The scenario data behind the PendingFlag byte never exceeds this.
inline constexpr uint32_t ScenarioDataMax = 1024;
// Number, step count, 8-byte name, then room for the steps and a zero byte.
inline constexpr uint32_t BuildRecordSize = 10 + 256;

struct ScenarioState {
  std::array<uint8_t, BuildRecordSize> Building;
  uint32_t StepCounter;
  std::array<uint8_t, ScenarioDataMax> Data;
};

// The scenario.xex layout (PendingFlag byte, ScenarioRecords, ScenarioSteps)
// and the one walk over its records that every reader uses. The listing, the
// push and the menu build on these; nothing else reads the file.
#pragma once

#include <cstdint>

// Byte 0 of the file; the scenario data follows it.
inline constexpr int64_t PendingFlagAt = 0;
inline constexpr int64_t ScenarioDataAt = 1;
// Only the value 1 marks the set as changed since the last push.
inline constexpr uint8_t ScenarioPending = 1;
inline constexpr uint8_t ScenarioInSync = 0;

// ScenarioRecord: number, step count, 8-byte name, then the steps.
inline constexpr uint32_t RecordNumberAt = 0;
inline constexpr uint32_t RecordStepCountAt = 1;
inline constexpr uint32_t RecordHeaderSize = 2;
inline constexpr uint32_t RecordNameAt = 2;
inline constexpr uint32_t RecordNameSize = 8;
inline constexpr uint32_t RecordStepsAt = 10;

// ScenarioStep: the DeviceId that performs the Action, then the Action.
inline constexpr uint32_t StepDeviceIdAt = 0;
inline constexpr uint32_t StepActionAt = 2;
inline constexpr uint32_t StepSize = 5;

inline constexpr uint32_t RecordLength(uint8_t stepCount) { return RecordStepsAt + StepSize * stepCount; }

// Position of a walk: the offset in the scenario data (behind the flag byte)
// of the next record. Each walk starts from the first record.
struct ScenarioWalk {
  uint32_t Next;
};

void StartScenarioWalk(ScenarioWalk* walk);
// Reads the next whole record into record (room for ScenarioDataMax bytes)
// and gives its length; 0 where the record sequence ends: fewer than 2
// header bytes, number 0, step count 0, a record cut short by the end of the
// file, or one that would reach beyond the 1024 bytes of scenario data.
uint32_t WalkNextRecord(ScenarioWalk* walk, uint8_t* record);
// Walks to the k-th record (from 1) and reads it into record; its length, or
// 0 when the walk ends before it. walk->Next is then the offset behind it.
uint32_t WalkToRecord(int32_t k, ScenarioWalk* walk, uint8_t* record);

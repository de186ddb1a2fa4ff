// The one walk over the ScenarioRecords of scenario.xex. Where the sequence
// ends, and what counts as a whole record, is decided here for every reader;
// what each reader does with the records is its own business.
#include "scenario/scenario_file.h"

#include "platform/files.h"
#include "state.h"

void StartScenarioWalk(ScenarioWalk* walk) {
  FileSeek(State.Files.ScenarioFile, ScenarioDataAt, FileFrom::Begin);
  walk->Next = 0;
}

uint32_t WalkNextRecord(ScenarioWalk* walk, uint8_t* record) {
  int file = State.Files.ScenarioFile;
  // The push reads records straight into its buffer, header bytes first.
  if (walk->Next + RecordHeaderSize > ScenarioDataMax) return 0;
  if (FileRead(file, record, RecordHeaderSize) < RecordHeaderSize) return 0;
  if (record[RecordNumberAt] == 0 || record[RecordStepCountAt] == 0) return 0;
  uint32_t length = RecordLength(record[RecordStepCountAt]);
  // A record beyond the data limit would not fit the push's buffer, and one
  // cut short by the end of a damaged file would be sent or listed with
  // whatever bytes lay in the buffer: the sequence ends before either.
  if (walk->Next + length > ScenarioDataMax) return 0;
  uint32_t rest = length - RecordHeaderSize;
  if (FileRead(file, record + RecordHeaderSize, rest) < rest) return 0;
  walk->Next += length;
  return length;
}

uint32_t WalkToRecord(int32_t k, ScenarioWalk* walk, uint8_t* record) {
  StartScenarioWalk(walk);
  uint32_t length = 0;
  for (int32_t i = 0; i < k; ++i) {
    length = WalkNextRecord(walk, record);
    if (length == 0) return 0;
  }
  return length;
}

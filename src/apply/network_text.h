// The network's set-up as a text a person edits: each registered device by
// name with its targets, Actions and limits, and the scenario set. Written
// from the bytes of config.xex and scenario.xex, read back against them into
// a plan of what an apply changes. It reads no file and sends nothing: the
// callers hand it the files' bytes (netsetup --apply, netsetup-inspect).
#pragma once

#include <cstdint>

#include "config/config_state.h"
#include "config/records.h"
#include "link/commands.h"
#include "scenario/scenario_file.h"
#include "scenario/scenario_state.h"

// The most records of config.xex the text covers, and so the bytes read of it.
inline constexpr uint32_t TextDevicesMax = 256;
inline constexpr uint32_t TextConfigMax = TextDevicesMax * MaxRecordSize;
// The flag byte and the scenario data every reader walks; bytes behind it
// are read by no one.
inline constexpr uint32_t TextScenarioFileMax = 1 + ScenarioDataMax;
// The most whole records that fit the scenario data (one step each).
inline constexpr uint32_t TextScenariosMax = ScenarioDataMax / RecordLength(1);
inline constexpr uint32_t TextFileMax = 256 * 1024;
// Room for the export of the largest files.
inline constexpr uint32_t TextExportMax = 512 * 1024;
inline constexpr uint32_t TextErrorsMax = 20;
inline constexpr uint32_t TextMessageSize = 200;
// A stored record may hold more steps than the menu makes (its data limit
// alone bounds it); the text keeps them all.
inline constexpr uint32_t StoredStepsMax = (ScenarioDataMax - RecordStepsAt) / StepSize;
inline constexpr uint32_t TextRecordMax = RecordStepsAt + StepSize * StoredStepsMax;
// The step lines of all the text's scenarios together.
inline constexpr uint32_t TextStepsMax = 1024;

// The fields of a record as the text has them, one step of its editor each:
// the name, the RadioSocket's status, a button slot, the up and low slots.
inline constexpr uint32_t FieldName = 0;
inline constexpr uint32_t FieldStatus = 1;
inline constexpr uint32_t FieldButton1 = 2;  // buttons 1 to 5: 2 to 6
inline constexpr uint32_t FieldUp = 7;
inline constexpr uint32_t FieldLow = 8;
inline constexpr uint32_t TextFieldCount = 9;

// Who gave a byte of the image an apply saves. Preset marks every byte the
// editor writes on entry, whether or not it differs from the stored one.
enum class ByteSource : uint8_t { Stored, File, Preset };

struct TextError {
  uint32_t Line;    // from 1; 0 for a fault of a data file
  uint32_t Column;  // from 1, in characters
  char Message[TextMessageSize];
};

// A reference to a device or a scenario as a line gives it.
struct TextRef {
  uint8_t Kind;  // RefNone ... below
  uint8_t Name[NameSize];
  uint8_t NameLength;
  uint8_t Id[DeviceIdSize];
  uint32_t Number;
  uint32_t Column;
};
inline constexpr uint8_t RefAbsent = 0;
inline constexpr uint8_t RefNoDevice = 1;
inline constexpr uint8_t RefName = 2;
inline constexpr uint8_t RefId = 3;
inline constexpr uint8_t RefScenarioName = 4;
inline constexpr uint8_t RefScenarioNumber = 5;

// What one slot, status or step line says.
struct TextSlot {
  uint32_t Line;  // 0 when the text does not name this field
  uint32_t Number;  // a limit or a status
  uint32_t NumberDigits;
  uint32_t NumberColumn;
  TextRef Target;
  uint8_t ActionKind;  // ActionAbsent ... below
  uint8_t Socket;      // 1 to 5
  uint8_t Raw[ActionSize];
  uint32_t ActionColumn;
};
inline constexpr uint8_t ActionAbsent = 0;
inline constexpr uint8_t ActionEnable = 1;
inline constexpr uint8_t ActionDisable = 2;
inline constexpr uint8_t ActionRaw = 3;

struct PlannedDevice {
  uint32_t RecordAt;  // offset of the record in config.xex
  uint8_t DeviceType;
  uint8_t Current[MaxRecordSize];  // the record as stored: image and SyncFlag
  uint8_t Wanted[MaxRecordSize];   // the image an apply saves
  ByteSource Source[MaxRecordSize];
  uint32_t Line;                       // its device line; 0 when the text leaves it out
  uint32_t NameColumn;
  uint8_t TextName[NameSize];          // the name as the text gives it, stored bytes
  uint8_t TextNameLength;
  TextSlot Fields[TextFieldCount];     // what the text says of each field
  uint32_t FieldLine[TextFieldCount];  // the line of each field the text changes, else 0
  bool Changed;
};

struct PlannedScenario {
  uint8_t Record[TextRecordMax];  // number, step count, name, steps
  uint32_t Length;
  uint32_t Line;  // its line in the text; 0 when the text leaves it out
};

// Why a record of scenario.xex goes.
inline constexpr uint8_t ScenarioKept = 0;
inline constexpr uint8_t ScenarioLeftOut = 1;
inline constexpr uint8_t ScenarioChanged = 2;

// A scenario as the text gives it, before it is matched and checked.
struct TextScenario {
  uint32_t Line;
  uint32_t Number;  // 0: a new one
  uint8_t Name[NameSize];
  uint8_t NameLength;
  uint32_t StepCount;  // a new or changed one above MaxSteps is refused
  uint32_t FirstStep;  // in NetworkPlan::Steps
  int32_t Matched;  // index of the record of scenario.xex it stands for, -1 none
  uint8_t FinalNumber;
};

struct NetworkPlan {
  // Where a walk of a file stops before its end (a record cut short, an
  // invalid DeviceType): -1 while the file reads whole.
  int64_t ConfigDamageAt;
  int64_t ScenarioDamageAt;
  int32_t PendingFlag;  // byte 0 of scenario.xex; -1 for an empty file
  uint32_t IgnoredScenarioBytes;  // behind the header that ends the records
  uint32_t DeviceCount;
  PlannedDevice Devices[TextDevicesMax];  // the first record of each DeviceId, in file order
  uint32_t ScenarioCount;
  PlannedScenario Scenarios[TextScenariosMax];  // the records of scenario.xex, in file order
  uint8_t Goes[TextScenariosMax];               // ScenarioKept, ScenarioLeftOut, ScenarioChanged
  uint32_t NewCount;
  PlannedScenario New[TextScenariosMax];  // made in this order; their numbers given
  uint32_t TextScenarioCount;
  TextScenario TextScenarios[TextScenariosMax];
  uint32_t StepCount;
  TextSlot Steps[TextStepsMax];
  uint32_t ErrorCount;
  TextError Errors[TextErrorsMax];
};

// Writes the text of both files into out, with work as its scratch (room for size bytes, a NUL
// behind the text); the text's length, or 0 when it does not fit. A file
// given as size 0 is an empty or a missing one.
uint32_t ExportNetworkText(const uint8_t* config, uint32_t configSize, const uint8_t* scenario,
                           uint32_t scenarioSize, NetworkPlan* work, char* out, uint32_t size);

// Reads the text against the files' bytes into plan. With plan->ErrorCount
// 0 the plan can be applied: Devices[k].Changed names the records to save
// (Wanted, their bytes), Goes the scenarios to delete and New those to
// make, in that order; otherwise nothing of it may be applied.
void PlanNetworkText(const char* text, uint32_t textSize, const uint8_t* config, uint32_t configSize,
                     const uint8_t* scenario, uint32_t scenarioSize, NetworkPlan* plan);

// One field of a record as the text writes it ("button 2 "Lamp" enable
// socket 1"), from the image given (a planned record's Current or Wanted),
// with the names of the stored files (wanted false) or of the plan (true).
// Empty when the record's DeviceType has no such field.
void FieldText(const NetworkPlan* plan, uint32_t device, uint32_t field, bool wanted, char* out, uint32_t size);
// A scenario record's head as the text writes it: scenario 2 "Evening".
void ScenarioHeadText(const uint8_t* record, char* out, uint32_t size);
// A name as the text writes it, quotes included.
void NameText(const uint8_t* name, uint32_t size, char* out, uint32_t outSize);
// Where the field's ControlSlot lies in the DeviceType's image; -1 for a
// field that is no slot or that the DeviceType lacks.
int32_t FieldSlotAt(uint8_t deviceType, uint32_t field);
// Whether the record's DeviceType has the field.
bool HasField(uint8_t deviceType, uint32_t field);
// The number of changes the plan makes: records saved and scenarios deleted
// and made.
uint32_t PlannedChangeCount(const NetworkPlan* plan);

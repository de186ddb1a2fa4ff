// ScenarioMenu: the top menu, making a scenario (number, name, steps on
// controlled devices, save) and deleting one. The device list comes from the
// configuration store, the loading into the hub from PushScenarios.
#include "config/config.h"
#include "config/records.h"
#include "ending/ending.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "platform/files.h"
#include "scenario/scenario.h"
#include "scenario/scenario_file.h"
#include "state.h"

namespace {

constexpr int16_t CommandColumn = 8;
constexpr int16_t ScenarioListRow = 15;
constexpr int16_t DeviceChoiceColumn = 14;
constexpr int16_t DeviceListRow = 5;
constexpr int16_t SocketChoiceColumn = 9;
constexpr int16_t DeleteChoiceColumn = 32;
constexpr int16_t HubKeepsRow = 5;

constexpr int32_t TopExit = 0;
constexpr int32_t TopMake = 1;
constexpr int32_t TopDelete = 2;
constexpr int32_t StepAdd = 1;
constexpr int32_t StepSave = 2;
constexpr int32_t StepDrop = 3;
constexpr int32_t ChoiceExit = 0;

// A name shorter than 8 characters is filled with 0xFF, as the editors'
// names are; a 0x00 filler would also end the step screen's record display.
constexpr uint8_t NameFiller = 0xFF;
// The delete reads the record and everything behind it in one read.
constexpr uint32_t DeleteReadMax = 1024;
static_assert(DeleteReadMax <= ScenarioDataMax, "the delete reads into the scenario data buffer");
// The zero byte that ends the step screen's display of the record.
constexpr uint8_t DisplayEnd = 0x00;
constexpr uint8_t HighestNumber = 255;

// The SocketMask each line of the socket choice stores, in menu order.
constexpr uint8_t SocketChoiceMask[] = {0xFE, 0x01, 0xFD, 0x02, 0xFB, 0x04, 0xEF, 0x10, 0xDF, 0x20};
constexpr int32_t SocketChoiceCount = sizeof SocketChoiceMask;

enum class MakeEnd { ToTopMenu, ToMainMenu };

int ScenarioFile() { return State.Files.ScenarioFile; }

// Marks the set pending before the records change, so that a crash between
// the two leaves a set that the next start still loads into the hub.
// False when the flag could not be written and made durable.
bool MarkPending() {
  if (FileSeek(ScenarioFile(), PendingFlagAt, FileFrom::Begin) != PendingFlagAt) return false;
  if (!FileWrite(ScenarioFile(), &ScenarioPending, 1)) return false;
  return FileSync(ScenarioFile());
}

bool NumberInUse(uint8_t candidate) {
  uint8_t* record = State.Screen.InputBuffer.data();
  ScenarioWalk walk;
  StartScenarioWalk(&walk);
  while (WalkNextRecord(&walk, record) != 0)
    if (record[RecordNumberAt] == candidate) return true;
  return false;
}

// The smallest number from 1 up that no record bears.
uint8_t FreeScenarioNumber() {
  uint8_t candidate = 1;
  while (candidate < HighestNumber && NumberInUse(candidate)) ++candidate;
  return candidate;
}

void StartRecord() {
  uint8_t* record = State.Scenario.Building.data();
  record[RecordNumberAt] = FreeScenarioNumber();
  record[RecordStepCountAt] = 0;
  State.Scenario.StepCounter = 0;
}

void EnterName() {
  ClearScreen(FillSpace);
  WriteText("Enter name of scenario (8 symbols): ");
  uint32_t count = ReadLine();
  const uint8_t* typed = State.Screen.InputBuffer.data();
  uint8_t* name = State.Scenario.Building.data() + RecordNameAt;
  uint32_t taken = 0;
  while (taken < RecordNameSize && taken < count && typed[taken] != '\r' && typed[taken] != '\n') {
    name[taken] = typed[taken];
    ++taken;
  }
  for (; taken < RecordNameSize; ++taken) name[taken] = NameFiller;
}

void DrawStepScreen() {
  ClearScreen(FillSpace);
  WriteText("COMMAND: \r\n");
  WriteText("\r\n1. Add action to scenario");
  WriteText("\r\n2. Save & Exit");
  WriteText("\r\n3. Exit without saving\r\n\r\n");
  const uint8_t* record = State.Scenario.Building.data();
  WriteByte(record[RecordNumberAt]);
  // Before the first step the zero step count ends the display.
  for (uint32_t i = RecordStepCountAt; i < BuildRecordSize && record[i] != DisplayEnd; ++i) WriteByte(record[i]);
}

// The device of the next step; false when the user goes back to the step
// screen (choice 0, or a number whose table entry holds no device).
bool ChooseDevice(uint8_t* deviceId) {
  for (;;) {
    ClearScreen(FillNul);
    WriteText("Select device:\r\n");
    WriteText("0. Exit\r\n");
    SetCursor(0, DeviceListRow);
    WriteText("List of controlled devices:\r\n");
    int32_t last = ListControlledDevices();
    SetCursor(DeviceChoiceColumn, 0);
    int32_t n = ReadNumber();
    if (n < 0 || n > last) continue;
    if (n == ChoiceExit) return false;
    const uint8_t* entry = State.Config.ControlledDeviceTable.data() + DeviceIdSize * uint32_t(n);
    if (entry[0] == 0 && entry[1] == 0) return false;
    deviceId[0] = entry[0];
    deviceId[1] = entry[1];
    return true;
  }
}

// The SocketMask of the chosen line; there is no way back but a choice.
uint8_t ChooseSocketAction() {
  for (;;) {
    ClearScreen(FillNul);
    WriteText("COMMAND:\r\n");
    WriteText("\r\n0. Enable socket 1");
    WriteText("\r\n1. Disable socket 1");
    WriteText("\r\n2. Enable socket 2");
    WriteText("\r\n3. Disable socket 2");
    WriteText("\r\n4. Enable socket 3");
    WriteText("\r\n5. Disable socket 3");
    WriteText("\r\n6. Enable socket 4");
    WriteText("\r\n7. Disable socket 4");
    WriteText("\r\n8. Enable socket 5");
    WriteText("\r\n9. Disable socket 5");
    SetCursor(SocketChoiceColumn, 0);
    int32_t n = ReadNumber();
    if (n >= 0 && n < SocketChoiceCount) return SocketChoiceMask[n];
  }
}

void AddStep() {
  uint8_t deviceId[DeviceIdSize];
  if (!ChooseDevice(deviceId)) return;
  uint8_t mask = ChooseSocketAction();
  uint8_t* record = State.Scenario.Building.data();
  uint8_t* step = record + RecordLength(uint8_t(State.Scenario.StepCounter));
  step[StepDeviceIdAt] = deviceId[0];
  step[StepDeviceIdAt + 1] = deviceId[1];
  step[StepActionAt] = CommandLead;
  step[StepActionAt + 1] = SwitchSockets;
  step[StepActionAt + 2] = mask;
  step[StepSize] = DisplayEnd;
  ++State.Scenario.StepCounter;
  record[RecordStepCountAt] = uint8_t(State.Scenario.StepCounter);
}

// Appends the record behind the last whole record and loads the set.
void SaveNewScenario() {
  int file = ScenarioFile();
  uint32_t length = RecordLength(uint8_t(State.Scenario.StepCounter));
  int64_t size = FileSize(file);
  int64_t data = size > ScenarioDataAt ? size - ScenarioDataAt : 0;
  // The data never grows past what the push gathers in its buffer.
  if (data + length > ScenarioDataMax) return;
  ScenarioWalk walk;
  StartScenarioWalk(&walk);
  while (WalkNextRecord(&walk, State.Screen.InputBuffer.data()) != 0) {
  }
  // The first save into an empty file writes the flag byte first, so the
  // record starts at byte 1.
  // A write that fails ends the program before anything is cut: the set
  // stays as it was (pending at most, which loads the same set again).
  if (!MarkPending()) EndOnFileFailure(ScenarioUnchangedLine);
  // Behind the last whole record rather than at the end of the file: the cut
  // tail of a damaged file would otherwise swallow the new record.
  FileSeek(file, ScenarioDataAt + walk.Next, FileFrom::Begin);
  if (!FileWrite(file, State.Scenario.Building.data(), length)) EndOnFileFailure(ScenarioUnchangedLine);
  if (!FileTruncateHere(file) || !FileSync(file)) EndOnFileFailure(ScenarioChangeLeftLine);
  PushScenarios();
}

MakeEnd MakeScenario() {
  StartRecord();
  EnterName();
  for (;;) {
    DrawStepScreen();
    SetCursor(CommandColumn, 0);
    switch (ReadNumber()) {
      case StepAdd:
        // The record being built has room for 51 steps; a 52nd is not taken.
        if (State.Scenario.StepCounter < MaxSteps) AddStep();
        break;
      case StepSave:
        if (State.Scenario.StepCounter == 0) return MakeEnd::ToMainMenu;
        SaveNewScenario();
        return MakeEnd::ToTopMenu;
      case StepDrop:
        return MakeEnd::ToMainMenu;
      default:
        break;
    }
  }
}

enum class Replaced { Yes, NoRoom, Failed };

// Writes scenario.xex without the record at start of the given length to a
// new file and renames that over the old one: the flag byte 1 (pending), the
// records in front, then what the delete's one read of up to 1024 bytes from
// the record's start gives behind it (the bytes the move in place leaves). A
// crash at any point leaves the whole old file or the whole new one, where
// the move in place could leave a record doubled behind the cut that never
// came. NoRoom when the new file could not be made; Failed when it could not
// be written or put in place. scenario.xex is then as it was.
Replaced ReplaceWithoutRecord(int64_t start, uint32_t length) {
  int file = ScenarioFile();
  int64_t size = FileSize(file);
  int64_t behind = start + length;
  if (start < ScenarioDataAt || size < behind) return Replaced::Failed;
  int64_t readEnd = size - start > DeleteReadMax ? start + DeleteReadMax : size;
  int replacement = -1;
  if (!FileReplaceBegin(file, &replacement)) return Replaced::NoRoom;
  // The flag comes with the new records in the one rename: pending before
  // the hub can have seen them.
  if (!FileWrite(replacement, &ScenarioPending, 1) ||
      !FileCopy(file, ScenarioDataAt, start - ScenarioDataAt, replacement) ||
      !FileCopy(file, behind, readEnd - behind, replacement)) {
    FileReplaceAbandon(file, replacement);
    return Replaced::Failed;
  }
  return FileReplaceCommit(file, replacement) ? Replaced::Yes : Replaced::Failed;
}

// Moves everything behind the record down over it and cuts the file; only
// the way out when no replacement file can be made, since a crash between
// the move and the cut leaves the last bytes doubled. A write that fails
// ends the program at once, with nothing cut behind it: the set as it was
// (pending at most) before the move landed, a scenario standing twice after.
void DeleteInPlace(int64_t start, uint32_t length) {
  int file = ScenarioFile();
  if (!MarkPending()) EndOnFileFailure(ScenarioUnchangedLine);
  uint8_t* rest = State.Scenario.Data.data();
  FileSeek(file, start, FileFrom::Begin);
  uint32_t got = FileRead(file, rest, DeleteReadMax);
  // The walk found the record whole, so the read holds all of it.
  uint32_t behind = got > length ? got - length : 0;
  if (FileSeek(file, start, FileFrom::Begin) != start) EndOnFileFailure(ScenarioUnchangedLine);
  if (!FileWrite(file, rest + length, behind)) EndOnFileFailure(ScenarioUnchangedLine);
  if (!FileTruncateHere(file)) EndOnFileFailure(behind > 0 ? ScenarioPartWayLine : ScenarioUnchangedLine);
  if (!FileSync(file)) EndOnFileFailure(ScenarioChangeLeftLine);
}

// Takes the k-th record out of the file and loads the set. A deletion that
// cannot be written ends the program with the file's line and leaves the old
// set, to be loaded again at most.
void DeleteRecordAt(int32_t k) {
  ScenarioWalk walk;
  uint32_t length = WalkToRecord(k, &walk, State.Screen.InputBuffer.data());
  if (length == 0) return;
  int64_t start = ScenarioDataAt + walk.Next - length;
  const uint8_t number = State.Screen.InputBuffer[RecordNumberAt];
  switch (ReplaceWithoutRecord(start, length)) {
    case Replaced::Yes: break;
    case Replaced::Failed: EndOnFileFailure(ScenarioUnchangedLine);
    case Replaced::NoRoom: DeleteInPlace(start, length); break;
  }
  PushScenarios();
  // The last one gone, nothing was loaded: the hub runs it still.
  ScenarioWalk after;
  StartScenarioWalk(&after);
  if (WalkNextRecord(&after, State.Screen.InputBuffer.data()) == 0) State.Scenario.HubKeepsNumber = number;
}

// Said once, on the menu's next drawing, under its commands.
void SayTheHubKeepsTheDeletedScenario() {
  const uint8_t number = State.Scenario.HubKeepsNumber;
  if (number == 0) return;
  State.Scenario.HubKeepsNumber = 0;
  SetCursor(0, HubKeepsRow);
  WriteText("The hub still holds scenario ");
  WriteListNumber(int32_t(number));
  WriteText(": no command of the hub empties its set\r\n");
}

void DeleteScenario() {
  for (;;) {
    ClearScreen(FillSpace);
    WriteText("Select scenario for deleting: \r\n");
    WriteText("0. Exit \r\n");
    SetCursor(0, ScenarioListRow);
    WriteText("SCENARIO:\r\n");
    int32_t count = ListScenarios(0);
    SetCursor(DeleteChoiceColumn, 0);
    int32_t k = ReadNumber();
    if (k < 0 || k > count) continue;
    if (k != ChoiceExit) DeleteRecordAt(k);
    return;
  }
}

}  // namespace

void ScenarioMenu() {
  for (;;) {
    ClearScreen(FillSpace);
    WriteText("COMMAND: \r\n");
    WriteText("0. Exit \r\n");
    WriteText("1. Make new scenario \r\n");
    WriteText("2. Delete scenario \r\n");
    SayTheHubKeepsTheDeletedScenario();
    SetCursor(0, ScenarioListRow);
    WriteText("SCENARIO:\r\n");
    ListScenarios(0);
    SetCursor(CommandColumn, 0);
    switch (ReadNumber()) {
      case TopExit:
        return;
      case TopMake:
        if (MakeScenario() == MakeEnd::ToMainMenu) return;
        break;
      case TopDelete:
        DeleteScenario();
        break;
      default:
        break;
    }
  }
}

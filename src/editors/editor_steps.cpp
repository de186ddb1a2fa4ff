// The steps every editor shares: copying the SettingsReply in, the name
// entry, the number field, the choice of a controlled device and the save.
// The record walk and the push behind the save belong to the config store.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "state.h"

namespace {
// "Delete controlling device" clears a slot's target to no device.
constexpr uint8_t NoDevice[DeviceIdSize] = {0x00, 0x00};
constexpr int32_t ChoiceBack = 0;
constexpr int32_t ChoiceNoDevice = 1;
constexpr int32_t FirstListedDevice = 2;
// A console line ends in CR LF, which is not part of the name.
constexpr uint32_t LineEndSize = 2;

constexpr uint32_t ButtonCount = 5;
// Each label is the same length, so one table holds all five.
constexpr char ButtonLabels[ButtonCount][sizeof "\r\n1. Socket1 ID:"] = {
    "\r\n1. Socket1 ID:", "\r\n2. Socket2 ID:", "\r\n3. Socket3 ID:", "\r\n4. Socket4 ID:", "\r\n5. Socket5 ID:",
};
}  // namespace

void CopySettingsReply(uint8_t* buffer, uint32_t imageLength) {
  std::memcpy(buffer, State.Link.FrameBuffer.data() + 1 + ReplyImageAt, imageLength);
}

void EditName(uint8_t* image, const NamePlace& place) {
  SetCursor(place.Column, place.Row);
  if (place.BlankFirst) {
    WriteText("        ");
    SetCursor(place.Column, place.Row);
  }
  uint32_t count = ReadLine();
  uint32_t typed = count < LineEndSize ? 0 : count - LineEndSize;
  uint8_t* line = State.Screen.InputBuffer.data();
  for (uint32_t i = typed; i < NameSize; ++i) line[i] = place.Pad;
  std::memcpy(image + NameAt, line, NameSize);
}

void EditNumberField(uint8_t* field, int16_t column, int16_t row) {
  SetCursor(column, row);
  int32_t number = ReadNumber();
  if (number >= 0) *field = uint8_t(number);
}

int32_t DrawControlledDeviceChoice() {
  ClearScreen(FillNul);
  WriteText("COMMAND:\r\n");
  WriteText("0. Exit\r\n");
  WriteText("1. Delete controlling device\r\n");
  SetCursor(0, ListRow);
  WriteText("List of controlled devices:\r\n");
  return ListControlledDevices();
}

const uint8_t* ControlledDeviceEntry(int32_t n) {
  return State.Config.ControlledDeviceTable.data() + uint32_t(n) * DeviceIdSize;
}

void SetDeviceId(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, DeviceIdSize); }

bool ChooseControlledDevice(uint8_t* deviceId) {
  for (;;) {
    int32_t highest = DrawControlledDeviceChoice();
    SetCursor(ListChoiceColumn, ChoiceRow);
    int32_t n = ReadNumber();
    if (n < 0) continue;
    if (n == ChoiceBack) return false;
    if (n == ChoiceNoDevice) {
      SetDeviceId(deviceId, NoDevice);
      return true;
    }
    if (n >= FirstListedDevice && n <= highest) {
      SetDeviceId(deviceId, ControlledDeviceEntry(n));
      return true;
    }
  }
}

void DrawButtonSlots(const uint8_t* image) {
  ClearScreen(FillNul);
  WriteText("COMMAND:\r\n");
  WriteText("0. Exit\r\n");
  SetCursor(0, ListRow);
  WriteText("Select button to change controlling ID");
  WriteText("\r\nControling devices:");
  for (uint32_t button = 0; button < ButtonCount; ++button) {
    WriteText(ButtonLabels[button]);
    // The line shows the target before the status although the slot
    // stores the status first.
    const uint8_t* slot = image + SettingsAt + button * SlotSize;
    WriteBytes(slot + SlotDeviceIdAt, DeviceIdSize);
    WriteText(" status:");
    WriteByte(slot[SlotParameterAt]);
    WriteText(" action:");
    WriteBytes(slot + SlotActionAt, ActionSize);
  }
}

void DrawControlBlockMenu() {
  ClearScreen(FillNul);
  WriteText("COMMAND:\r\n");
  WriteText("\r\n0. SaveExit");
  WriteText("\r\n1. Exit without saving");
  WriteText("\r\n2. Edit name");
  WriteText("\r\n3. Edit controlling devices");
}

uint8_t ReadMenuCharacter() {
  SetCursor(ChoiceColumn, ChoiceRow);
  ReadLine();
  return State.Screen.InputBuffer[0];
}

void SaveEdits(uint8_t* buffer) {
  // A buffer whose DeviceId has no record is neither written nor pushed;
  // the editor returns all the same.
  SaveRecord(buffer);
}

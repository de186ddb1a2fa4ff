// The ControlBlock editor (DeviceType 2): five button ControlSlots whose
// targets the user picks and whose Actions are preset, the main screen and
// the slot screen. The shared steps do the name, target choice and save.
#include <cstring>

#include "config/records.h"
#include "editors/editor_steps.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "state.h"

namespace {
constexpr uint32_t ControlBlockImageLength = 40;
static_assert(ControlBlockImageLength == ImageLength(2));
static_assert(sizeof(EditorsState::ControlBlockBuffer) == ControlBlockImageLength + 1);

constexpr int32_t ButtonCount = 5;
constexpr uint32_t ButtonSlotAt(int32_t button) { return SettingsAt + uint32_t(button - 1) * SlotSize; }

// Every button disables socket 1 of its target; the user picks only the target.
constexpr uint8_t ButtonAction[ActionSize] = {CommandLead, SwitchSockets, 0x01};

constexpr int16_t FieldsRow = 7;
constexpr NamePlace ControlBlockName = {5, 9, true, 0x00};

constexpr uint8_t SaveAndExit = '0';
constexpr uint8_t ExitWithoutSaving = '1';
constexpr uint8_t EditNameChoice = '2';
constexpr uint8_t EditControllingDevices = '3';
constexpr int32_t SlotScreenBack = 0;

void DrawControlBlockScreen(const uint8_t* image) {
  DrawControlBlockMenu();
  SetCursor(0, FieldsRow);
  WriteText("ControlBlock:");
  WriteText("\r\nID:");
  WriteByte(BlankCell);
  WriteBytes(image + DeviceIdAt, DeviceIdSize);
  WriteText("\r\nName:");
  WriteBytes(image + NameAt, NameSize);
}

void EditButtonTargets(uint8_t* image) {
  for (;;) {
    DrawButtonSlots(image);
    SetCursor(ChoiceColumn, ChoiceRow);
    int32_t button = ReadNumber();
    if (button == SlotScreenBack) return;
    if (button >= 1 && button <= ButtonCount)
      ChooseControlledDevice(image + ButtonSlotAt(button) + SlotDeviceIdAt);
  }
}
}  // namespace

void ControlBlockEditor() {
  uint8_t* image = State.Editors.ControlBlockBuffer.data();
  CopySettingsReply(image, ControlBlockImageLength);
  for (int32_t button = 1; button <= ButtonCount; ++button)
    std::memcpy(image + ButtonSlotAt(button) + SlotActionAt, ButtonAction, ActionSize);
  for (;;) {
    DrawControlBlockScreen(image);
    switch (ReadMenuCharacter()) {
      case SaveAndExit:
        SaveEdits(image);
        return;
      case ExitWithoutSaving:
        return;
      case EditNameChoice:
        EditName(image, ControlBlockName);
        break;
      case EditControllingDevices:
        EditButtonTargets(image);
        break;
      default:
        break;
    }
  }
}

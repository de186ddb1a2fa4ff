// The Termosensor editor (DeviceTypes 6 and 7): its image layout with the up
// and low ControlSlots, the preset Actions, its screen and its choices. The
// shared steps do the name, limits, target choice and save.
#include <cstring>

#include "config/records.h"
#include "editors/editor_steps.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "state.h"

namespace {
constexpr uint32_t TermosensorImageLength = 24;
static_assert(TermosensorImageLength == ImageLength(6) && TermosensorImageLength == ImageLength(7));
static_assert(sizeof(EditorsState::TermosensorBuffer) == TermosensorImageLength + 1);

constexpr uint32_t UpSlotAt = 10;
constexpr uint32_t UpLimitAt = UpSlotAt + SlotParameterAt;
constexpr uint32_t UpIdAt = UpSlotAt + SlotDeviceIdAt;
constexpr uint32_t UpActionAt = UpSlotAt + SlotActionAt;
constexpr uint32_t LowSlotAt = UpSlotAt + SlotSize;
constexpr uint32_t LowLimitAt = LowSlotAt + SlotParameterAt;
constexpr uint32_t LowIdAt = LowSlotAt + SlotDeviceIdAt;
constexpr uint32_t LowActionAt = LowSlotAt + SlotActionAt;
constexpr uint32_t TemperatureAt = 22;

// The Actions are not the user's to choose: going above UpLimit disables
// socket 1, going below LowLimit enables it.
constexpr uint8_t UpAction[ActionSize] = {CommandLead, SwitchSockets, 0x01};
constexpr uint8_t LowAction[ActionSize] = {CommandLead, SwitchSockets, 0xFE};

constexpr int16_t FieldsRow = 13;
constexpr NamePlace TermosensorName = {7, 15, false, 0xFF};
// Typing starts on the last cell of each label, not where the value stands.
constexpr int16_t UpLimitColumn = 8;
constexpr int16_t UpLimitRow = 17;
constexpr int16_t LowLimitColumn = 9;
constexpr int16_t LowLimitRow = 18;

// Choices 1 to 8 count only when typed as one digit; 0 counts either way.
constexpr uint32_t OneDigitLine = 3;

enum Choice : int32_t {
  SaveAndExit = 0,
  ExitWithoutSaving = 1,
  EditNameChoice = 2,
  EditUpLimit = 3,
  EditUpId = 4,
  EditUpAction = 5,
  EditLowLimit = 6,
  EditLowId = 7,
  EditLowAction = 8,
};

void DrawTermosensorScreen(const uint8_t* image) {
  ClearScreen(FillNul);
  WriteText("COMMAND:\r\n");
  WriteText("\r\n0. Save and Exit");
  WriteText("\r\n1. Exit without saving");
  WriteText("\r\n2. Edit name");
  WriteText("\r\n3. Edit UpLimit");
  WriteText("\r\n4. Edit UpID");
  WriteText("\r\n5. Edit UpAction");
  WriteText("\r\n6. Edit LowLimit");
  WriteText("\r\n7. Edit LowID");
  WriteText("\r\n8. Edit LowAction");
  SetCursor(0, FieldsRow);
  WriteText("Termosensor:");
  WriteText("\r\nID: ");
  WriteBytes(image + DeviceIdAt, DeviceIdSize);
  WriteText("\r\nName: ");
  WriteByte(BlankCell);
  WriteBytes(image + NameAt, NameSize);
  WriteText("\r\nActual Temperature: ");
  WriteBytes(image + TemperatureAt, TemperatureSize);
  WriteText("\r\nUpLimit: ");
  WriteByte(image[UpLimitAt]);
  WriteText(" UpID: ");
  WriteBytes(image + UpIdAt, DeviceIdSize);
  WriteText(" UpAction: ");
  WriteBytes(image + UpActionAt, ActionSize);
  WriteText("\r\nLowLimit: ");
  WriteByte(image[LowLimitAt]);
  WriteText(" LowID: ");
  WriteBytes(image + LowIdAt, DeviceIdSize);
  WriteText(" LowAction: ");
  WriteBytes(image + LowActionAt, ActionSize);
}
}  // namespace

void TermosensorEditor() {
  uint8_t* image = State.Editors.TermosensorBuffer.data();
  CopySettingsReply(image, TermosensorImageLength);
  std::memcpy(image + UpActionAt, UpAction, ActionSize);
  std::memcpy(image + LowActionAt, LowAction, ActionSize);
  for (;;) {
    DrawTermosensorScreen(image);
    SetCursor(ChoiceColumn, ChoiceRow);
    int32_t choice = ReadNumber();
    if (choice == SaveAndExit) {
      SaveEdits(image);
      return;
    }
    if (State.Screen.CharsRead != OneDigitLine) continue;
    switch (choice) {
      case ExitWithoutSaving:
        return;
      case EditNameChoice:
        EditName(image, TermosensorName);
        break;
      case EditUpLimit:
        EditNumberField(image + UpLimitAt, UpLimitColumn, UpLimitRow);
        break;
      case EditUpId:
        ChooseControlledDevice(image + UpIdAt);
        break;
      case EditLowLimit:
        EditNumberField(image + LowLimitAt, LowLimitColumn, LowLimitRow);
        break;
      case EditLowId:
        ChooseControlledDevice(image + LowIdAt);
        break;
      case EditUpAction:
      case EditLowAction:
      default:
        break;
    }
  }
}

// The ControlBlockInterface editor (DeviceType 1): five button slots and the
// up and low temperature slots, each aimed at a controlled device with a
// socket Action or at a scenario. The scenario walk belongs to scenario.
#include <cstring>

#include "config/records.h"
#include "editors/editor_steps.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "scenario/scenario.h"
#include "state.h"

namespace {
constexpr uint32_t ControlBlockInterfaceImageLength = 54;
static_assert(ControlBlockInterfaceImageLength == ImageLength(1));
static_assert(sizeof(EditorsState::ControlBlockInterfaceBuffer) == ControlBlockInterfaceImageLength + 1);

constexpr int32_t ButtonCount = 5;
constexpr uint32_t ButtonSlotAt(int32_t button) { return SettingsAt + uint32_t(button - 1) * SlotSize; }
// The temperature slots follow the buttons, laid out as a Termosensor's.
constexpr uint32_t UpSlotAt = ButtonSlotAt(ButtonCount + 1);
constexpr uint32_t UpLimitAt = UpSlotAt + SlotParameterAt;
constexpr uint32_t UpIdAt = UpSlotAt + SlotDeviceIdAt;
constexpr uint32_t UpActionAt = UpSlotAt + SlotActionAt;
constexpr uint32_t LowSlotAt = UpSlotAt + SlotSize;
constexpr uint32_t LowLimitAt = LowSlotAt + SlotParameterAt;
constexpr uint32_t LowIdAt = LowSlotAt + SlotDeviceIdAt;
constexpr uint32_t LowActionAt = LowSlotAt + SlotActionAt;
constexpr uint32_t TemperatureAt = 52;
static_assert(UpSlotAt == 40 && TemperatureAt == LowSlotAt + SlotSize);

// A slot that runs a scenario names this DeviceId as its target.
constexpr uint8_t ScenarioTarget[DeviceIdSize] = {0x01, 0x01};
constexpr uint8_t NoDevice[DeviceIdSize] = {0x00, 0x00};

// Socket choice k enables socket k + 1: every SocketMask bit but that
// socket's (sockets 4 and 5 are the bits 0x10 and 0x20; 0x08 is no socket).
constexpr int32_t SocketChoices = 5;
constexpr uint8_t EnableSocketMask[SocketChoices] = {0xFE, 0xFD, 0xFB, 0xEF, 0xDF};

constexpr int16_t FieldsRow = 7;
constexpr NamePlace ControlBlockInterfaceName = {5, 9, true, 0x00};
constexpr int16_t ScenarioListRow = 12;
// Typing starts on the last cell of each label, not where the value stands.
constexpr int16_t UpLimitColumn = 11;
constexpr int16_t UpLimitRow = 14;
constexpr int16_t LowLimitColumn = 12;
constexpr int16_t LowLimitRow = 15;

constexpr uint8_t SaveAndExit = '0';
constexpr uint8_t ExitWithoutSaving = '1';
constexpr uint8_t EditNameChoice = '2';
constexpr uint8_t EditControllingDevices = '3';

enum SlotChoice : int32_t {
  SlotScreenBack = 0,
  EditUpLimit = 6,
  ChooseUpTarget = 7,
  EditLowLimit = 8,
  ChooseLowTarget = 9,
};
constexpr int32_t TargetBack = 0;
constexpr int32_t TargetNoDevice = 1;
constexpr int32_t FirstListedDevice = 2;

void DrawControlBlockInterfaceScreen(const uint8_t* image) {
  DrawControlBlockMenu();
  SetCursor(0, FieldsRow);
  WriteText("ControlBlockInterface:");
  WriteText("\r\nID:");
  WriteByte(BlankCell);
  WriteBytes(image + DeviceIdAt, DeviceIdSize);
  WriteText("\r\nName:");
  WriteBytes(image + NameAt, NameSize);
  WriteText("\r\nActual Temperature: ");
  WriteBytes(image + TemperatureAt, TemperatureSize);
}

void DrawSlotScreen(const uint8_t* image) {
  DrawButtonSlots(image);
  WriteText("\r\nTermosensor:");
  WriteText("\r\nActual Temperature: ");
  WriteBytes(image + TemperatureAt, TemperatureSize);
  WriteText("\r\n6. UpLimit: ");
  WriteByte(image[UpLimitAt]);
  WriteText(" 7. UpID: ");
  WriteBytes(image + UpIdAt, DeviceIdSize);
  WriteText(" UpAction: ");
  WriteBytes(image + UpActionAt, ActionSize);
  WriteText("\r\n8. LowLimit: ");
  WriteByte(image[LowLimitAt]);
  WriteText(" 9. LowID: ");
  WriteBytes(image + LowIdAt, DeviceIdSize);
  WriteText(" LowAction: ");
  WriteBytes(image + LowActionAt, ActionSize);
}

// The socket of the chosen device that the slot's Action enables; there is
// no way back from this screen but a choice.
uint8_t ChooseSocket() {
  for (;;) {
    ClearScreen(FillNul);
    WriteText("COMMAND:\r\n");
    WriteText("\r\n0. Enable socket 1");
    WriteText("\r\n1. Enable socket 2");
    WriteText("\r\n2. Enable socket 3");
    WriteText("\r\n3. Enable socket 4");
    WriteText("\r\n4. Enable socket 5");
    SetCursor(ListChoiceColumn, ChoiceRow);
    int32_t k = ReadNumber();
    if (k >= 0 && k < SocketChoices) return EnableSocketMask[k];
  }
}

void SetAction(uint8_t* slot, uint8_t code, uint8_t argument) {
  slot[SlotActionAt] = CommandLead;
  slot[SlotActionAt + 1] = code;
  slot[SlotActionAt + 2] = argument;
}

// The target choice: no device, a controlled device with a socket Action,
// or a scenario, numbered on after the devices.
void ChooseSlotTarget(uint8_t* slot) {
  for (;;) {
    int32_t highestDevice = DrawControlledDeviceChoice();
    SetCursor(0, ScenarioListRow);
    WriteText("SCENARIO:\r\n");
    int32_t highestScenario = ListScenarios(highestDevice);
    SetCursor(ListChoiceColumn, ChoiceRow);
    int32_t n = ReadNumber();
    if (n < 0) continue;
    if (n == TargetBack) return;
    if (n == TargetNoDevice) {
      SetDeviceId(slot + SlotDeviceIdAt, NoDevice);
      return;
    }
    if (n >= FirstListedDevice && n <= highestDevice) {
      // The table entry is read before the socket screen; nothing there
      // lists devices again.
      const uint8_t* target = ControlledDeviceEntry(n);
      uint8_t mask = ChooseSocket();
      SetDeviceId(slot + SlotDeviceIdAt, target);
      SetAction(slot, SwitchSockets, mask);
      return;
    }
    if (n > highestDevice && n <= highestScenario) {
      uint8_t number = 0;
      // A walk that ends before the chosen record leaves the slot as it was.
      if (!ScenarioNumberAt(n - highestDevice, &number)) return;
      SetDeviceId(slot + SlotDeviceIdAt, ScenarioTarget);
      SetAction(slot, RunScenario, number);
      return;
    }
  }
}

void EditSlots(uint8_t* image) {
  for (;;) {
    DrawSlotScreen(image);
    SetCursor(ChoiceColumn, ChoiceRow);
    int32_t choice = ReadNumber();
    if (choice == SlotScreenBack) return;
    if (choice >= 1 && choice <= ButtonCount) {
      ChooseSlotTarget(image + ButtonSlotAt(choice));
    } else if (choice == EditUpLimit) {
      EditNumberField(image + UpLimitAt, UpLimitColumn, UpLimitRow);
    } else if (choice == ChooseUpTarget) {
      ChooseSlotTarget(image + UpSlotAt);
    } else if (choice == EditLowLimit) {
      EditNumberField(image + LowLimitAt, LowLimitColumn, LowLimitRow);
    } else if (choice == ChooseLowTarget) {
      ChooseSlotTarget(image + LowSlotAt);
    }
  }
}
}  // namespace

void ControlBlockInterfaceEditor() {
  uint8_t* image = State.Editors.ControlBlockInterfaceBuffer.data();
  // Nothing is preset: every slot keeps what the device reported.
  CopySettingsReply(image, ControlBlockInterfaceImageLength);
  for (;;) {
    DrawControlBlockInterfaceScreen(image);
    switch (ReadMenuCharacter()) {
      case SaveAndExit:
        SaveEdits(image);
        return;
      case ExitWithoutSaving:
        return;
      case EditNameChoice:
        EditName(image, ControlBlockInterfaceName);
        break;
      case EditControllingDevices:
        EditSlots(image);
        break;
      default:
        break;
    }
  }
}

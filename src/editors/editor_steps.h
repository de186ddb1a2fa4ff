// What the edit dialog and its four editors share inside this folder: the
// ControlSlot layout, the screen places, the settings fetch and the steps
// every editor takes (entry copy, name, number field, target choice, save).
#pragma once

#include <cstdint>

// ControlSlot: parameter byte (status or limit), target DeviceId, Action.
inline constexpr uint32_t SlotParameterAt = 0;
inline constexpr uint32_t SlotDeviceIdAt = 1;
inline constexpr uint32_t SlotActionAt = 3;
inline constexpr uint32_t SlotSize = 6;

// SettingsReply: 0x01 0x01, then the device's DeviceImage.
inline constexpr uint32_t ReplyImageAt = 2;
// The temperature reading a device reports is two bytes.
inline constexpr uint32_t TemperatureSize = 2;

// Every editor screen waits for its choice here; the lists one column on.
inline constexpr int16_t ChoiceColumn = 8;
inline constexpr int16_t ListChoiceColumn = 9;
inline constexpr int16_t ChoiceRow = 0;
// Device lists start on this row of their screens.
inline constexpr int16_t ListRow = 5;

// The cell between a label and its field, left as the cleared screen has it.
inline constexpr uint8_t BlankCell = 0x00;

// Where an editor takes a new name, and how it treats the old one.
struct NamePlace {
  int16_t Column;
  int16_t Row;
  bool BlankFirst;
  uint8_t Pad;
};

// RelayNext, ReadSettings, settle delay, FetchReply and one received Frame,
// with "No such device " on the screen meanwhile. True when a reply that
// begins 0x01 0x01 fills the frame buffer; nothing is fetched when the
// ReadSettings was held back.
bool FetchSettings(const uint8_t* deviceId);

// The SettingsReply's image into bytes 0 to L - 1 of an edit buffer.
void CopySettingsReply(uint8_t* buffer, uint32_t imageLength);
void EditName(uint8_t* image, const NamePlace& place);
// One or two typed digits become the byte; anything else leaves it.
void EditNumberField(uint8_t* field, int16_t column, int16_t row);

// The screen of ChooseControlledDevice without its reading: header, choices
// 0 and 1, and the list of controlled devices. Gives B.
int32_t DrawControlledDeviceChoice();
// The DeviceId that ControlledDeviceTable entry n holds.
const uint8_t* ControlledDeviceEntry(int32_t n);
// Copies a DeviceId (2 bytes).
void SetDeviceId(uint8_t* to, const uint8_t* from);
// The target device for a ControlSlot: 0x00 0x00 for choice 1, a listed
// device for 2 to B. False when the user went back with 0.
bool ChooseControlledDevice(uint8_t* deviceId);

// The slot screen's header and five button lines of the two ControlBlock
// kinds (their buttons lie at the same image offsets).
void DrawButtonSlots(const uint8_t* image);
// The main-screen menu of the two ControlBlock kinds, rows 0 to 5.
void DrawControlBlockMenu();
// Their main-screen choice: only the line's first character counts.
uint8_t ReadMenuCharacter();

// SaveRecord of the edit buffer, which marks it pending and pushes it.
void SaveEdits(uint8_t* buffer);

// The editors, each run with a valid SettingsReply in the frame buffer.
void ControlBlockInterfaceEditor();
void ControlBlockEditor();
void RadioSocketEditor();
void TermosensorEditor();

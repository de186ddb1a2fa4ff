// The edit dialog: the selection screen, the settings fetch from the chosen
// device and the dispatch of its SettingsReply to the editor of its
// DeviceType. The device list and the Roster belong to config and network.
#include "editors/editors.h"

#include <array>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "frontend/screen.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "state.h"

namespace {
constexpr int16_t SelectionColumn = 38;
constexpr int32_t SelectionExit = 0;
// The DeviceType sits in the high nibble of image byte 1, reply byte 3.
constexpr uint32_t ReplyDeviceTypeAt = ReplyImageAt + DeviceIdAt + 1;

using Editor = void (*)();

// DeviceType 3 has no editor: the dialog goes straight back.
void NoEditor() {}
// An invalid DeviceType: one settle delay before the selection screen.
void UnknownDevice() { SettleDelay(); }

constexpr std::array<Editor, DeviceTypeCount> EditorTable = {
    UnknownDevice,       ControlBlockInterfaceEditor, ControlBlockEditor, NoEditor,
    RadioSocketEditor,   RadioSocketEditor,           TermosensorEditor,  TermosensorEditor,
    UnknownDevice,       UnknownDevice,               UnknownDevice,      UnknownDevice,
    UnknownDevice,       UnknownDevice,               UnknownDevice,      UnknownDevice,
};

void DrawSelectionScreen() {
  ClearScreen(FillNul);
  WriteText("Select number of device for editing: \r\n");
  WriteText("0. Exit\r\n");
  SetCursor(0, ListRow);
  WriteText("LIST OF DEVICES:\r\n");
  ListDevices();
}

uint8_t ReplyByte(uint32_t at) { return State.Link.FrameBuffer[1 + at]; }
}  // namespace

bool FetchSettings(const uint8_t* deviceId) {
  ClearScreen(FillNul);
  WriteText("No such device \r\n");
  // A Frame that could not be sent shows as the missing reply that follows.
  SendRelayedMessage(deviceId, ReadSettings, nullptr, 0);
  return FetchDeviceReply() == 0;
}

void EditDevice() {
  for (;;) {
    DrawSelectionScreen();
    SetCursor(SelectionColumn, ChoiceRow);
    int32_t n = ReadNumber();
    if (n < 0) continue;
    if (n == SelectionExit) return;
    if (n > State.Network.Roster.Count) continue;

    // The number is a Roster position, whether or not the list showed it.
    std::array<uint8_t, DeviceIdSize> chosen;
    SetDeviceId(chosen.data(), RosterEntry(uint32_t(n)));
    if (!FetchSettings(chosen.data())) continue;

    // The reply's own DeviceId decides the editor and the record saved; a
    // reply that ends before its DeviceType byte would pick the editor from
    // its checksum or a byte an earlier Frame left, so it counts as no reply.
    if (State.Link.ReceiveCount <= ReplyDeviceTypeAt) continue;
    uint8_t type = DeviceTypeOf(ReplyByte(ReplyDeviceTypeAt));
    uint32_t imageLength = ImageLength(type);
    // A reply too short for its image would leave the missing bytes to
    // whatever earlier Frames put in the buffer, and a save would write
    // them into config.xex and send them to the device.
    if (imageLength > 0 && State.Link.ReceiveCount < ReplyImageAt + imageLength) continue;
    EditorTable[type]();
  }
}

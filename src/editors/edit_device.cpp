// The edit dialog: the selection screen, the settings fetch from the chosen
// device and the dispatch of its SettingsReply to the editor of its
// DeviceType. The device list and the Roster belong to config and network.
#include "editors/editors.h"

#include <array>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/settings_reply.h"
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

// A Roster entry whose DeviceType has no image length, answering with its
// own DeviceId: the dispatch's one settle delay. It has no image to fit.
bool ReplyOfUnknownDevice(const uint8_t* chosen) {
  if (ImageLength(DeviceTypeOf(chosen[1])) != 0) return false;
  if (State.Link.ReceiveCount <= ReplyDeviceTypeAt) return false;
  return SameDeviceId(State.Link.FrameBuffer.data() + 1 + ReplyImageAt + DeviceIdAt, chosen);
}
}  // namespace

bool FetchSettings(const uint8_t* deviceId) {
  ClearScreen(FillNul);
  WriteText("No such device \r\n");
  return RequestSettings(deviceId);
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

    // The editor and the save go by the reply's DeviceId, so a reply must be
    // the chosen device's whole image: a late reply of another device would
    // rename that device's record and send it the edits; one cut short would
    // fill the missing bytes from earlier Frames, and a save would store and
    // send them.
    if (!SettingsReplyFits(chosen.data())) {
      if (ReplyOfUnknownDevice(chosen.data())) UnknownDevice();
      continue;
    }
    EditorTable[DeviceTypeOf(ReplyByte(ReplyDeviceTypeAt))]();
  }
}

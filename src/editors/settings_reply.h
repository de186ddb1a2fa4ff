// A device's settings fetched over the radio: ReadSettings relayed to it and
// its SettingsReply taken only when it is that device's whole DeviceImage.
// The edit dialog and the read-back options share it; screens stay theirs.
#pragma once

#include <cstdint>

// True when the frame buffer holds a SettingsReply of the device asked:
// 0x01 0x01, then a DeviceImage that bears deviceId and is exactly as long
// as its DeviceType's image. A late reply of another device, or one cut
// short or padded, would otherwise edit or save the wrong record.
bool SettingsReplyFits(const uint8_t* deviceId);
// RelayNext, ReadSettings, settle delay, FetchReply and one received Frame,
// without a screen: true when a reply that begins 0x01 0x01 fills the frame
// buffer. Held back, nothing is fetched and the result is false.
bool RequestSettings(const uint8_t* deviceId);
// RequestSettings, and true only when the reply is a fitting SettingsReply.
bool ReadDeviceSettings(const uint8_t* deviceId);

// The settings fetch from one device and the test of its SettingsReply; what
// is shown meanwhile and what is done with the image belongs to the callers.
#include "editors/settings_reply.h"

#include "config/records.h"
#include "editors/editor_steps.h"
#include "link/commands.h"
#include "state.h"

bool SettingsReplyFits(const uint8_t* deviceId) {
  const LinkState& link = State.Link;
  uint32_t imageLength = ImageLength(DeviceTypeOf(deviceId[DeviceIdAt + 1]));
  if (imageLength == 0) return false;
  // ReceiveCount is the payload length of the Frame just received.
  if (link.ReceiveCount != ReplyImageAt + imageLength) return false;
  const uint8_t* image = link.FrameBuffer.data() + 1 + ReplyImageAt;
  return SameDeviceId(image + DeviceIdAt, deviceId);
}

bool RequestSettings(const uint8_t* deviceId) {
  // ReadSettings held back never reached the device: there is no reply to
  // fetch, and a late one of another exchange must not stand in for it.
  if (!SendRelayedMessage(deviceId, ReadSettings, nullptr, 0)) return false;
  return FetchDeviceReply() == 0;
}

bool ReadDeviceSettings(const uint8_t* deviceId) { return RequestSettings(deviceId) && SettingsReplyFits(deviceId); }

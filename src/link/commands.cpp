// The exchange patterns every caller uses to talk to the hub: a query, a
// LocalCommand with its data Frame, and a relayed AddressedMessage with its
// settle delay. Nothing is retried; a begun sequence goes out whole, and
// while it is under way sequence.xex records it (hub_sequence.h).
#include "link/commands.h"

#include <cstring>

#include "link/hub_sequence.h"
#include "link/link.h"
#include "state.h"

namespace {
constexpr uint32_t LocalCommandLength = 2;
constexpr uint8_t LoadEnd = 0x00;

void PutLocalCommand(CommandEntry command) {
  State.Link.FrameBuffer[1] = CommandTable[command][0];
  State.Link.FrameBuffer[2] = CommandTable[command][1];
}

// The sequence a LocalCommand opens: after it the hub waits for more.
HubSequence Opens(CommandEntry command) {
  switch (command) {
    case SetClock: return HubSequence::Clock;
    case RelayNext: return HubSequence::Relay;
    case LoadScenarios: return HubSequence::Scenarios;
    case RosterAdd: return HubSequence::RosterAdd;
    case RosterRemove: return HubSequence::RosterRemove;
    default: return HubSequence::None;
  }
}

// The first Frame of a sequence, recorded before it goes; a record of a
// command held back is cleared again, nothing having gone out. One whose
// record cannot be written is held back as well.
bool SendOpening(CommandEntry command, const uint8_t* deviceId) {
  if (!GiveOwedCutFrame()) return false;
  const HubSequence opens = Opens(command);
  if (opens != HubSequence::None && !RecordSequence(opens, deviceId)) return false;
  PutLocalCommand(command);
  if (SendFrame(LocalCommandLength)) return true;
  ClearSequence();
  return false;
}

}  // namespace

bool SendLocalCommand(CommandEntry command) { return SendOpening(command, nullptr); }

void DrainReceiveQueue() {
  // A late answer to an earlier exchange is read and thrown away.
  ReceiveFrame();
}

int32_t QueryHub(CommandEntry command) {
  // A command held back asked nothing: whatever lies in the queue now is a
  // late answer to an earlier exchange, and polling would take it for this
  // one's. The queue is left as it is, RTS too.
  if (!SendLocalCommand(command)) return -1;
  return ReceiveFrame();
}

void SendFollowingDataFrame(const uint8_t* payload, uint32_t n) {
  if (n > MaxPayload) return;
  std::memmove(State.Link.FrameBuffer.data() + 1, payload, n);
  SendFollowingFrame(n);
  // The last Frame of its sequence: the one data Frame, or a load's 0x00.
  const HubSequence recorded = RecordedSequence();
  if (recorded == HubSequence::Clock || recorded == HubSequence::RosterAdd || recorded == HubSequence::RosterRemove ||
      (recorded == HubSequence::Scenarios && n == 1 && payload[0] == LoadEnd))
    ClearSequence();
}

bool SendLocalCommandWithData(CommandEntry command, const uint8_t* data, uint32_t n) {
  // Without its command the hub would take the data for a command of its own.
  if (!SendOpening(command, n == DeviceIdBytes ? data : nullptr)) return false;
  SendFollowingDataFrame(data, n);
  return true;
}

void SendFollowingLocalCommandWithData(CommandEntry command, const uint8_t* data, uint32_t n) {
  const HubSequence opens = Opens(command);
  if (opens != HubSequence::None) RecordSequence(opens, n == DeviceIdBytes ? data : nullptr);
  PutLocalCommand(command);
  SendFollowingFrame(LocalCommandLength);
  SendFollowingDataFrame(data, n);
}

bool SendRelayedMessage(const uint8_t* destination, CommandEntry message, const uint8_t* data, uint32_t n) {
  // Held back, nothing went out, so there is nothing to settle either.
  if (!SendOpening(RelayNext, destination)) return false;
  uint8_t* payload = State.Link.FrameBuffer.data() + 1;
  if (n > 0) std::memmove(payload + MessageDataAt, data, n);
  payload[MessageCountAt] = uint8_t(MessageHeaderCount + n);
  payload[MessageDestinationAt] = destination[0];
  payload[MessageDestinationAt + 1] = destination[1];
  payload[MessageCodeAt] = CommandTable[message][0];
  payload[MessageCodeAt + 1] = CommandTable[message][1];
  SendFollowingFrame(MessageDataAt + n);
  ClearSequence();
  SettleDelay();
  return true;
}

int32_t FetchDeviceReply() {
  if (QueryHub(FetchReply) != 0) return -1;
  // A reply too short to hold its two lead bytes would be tested against what
  // earlier Frames left in the buffer.
  if (State.Link.ReceiveCount < 2) return -1;
  if (State.Link.FrameBuffer[1] != DeviceReplyLead || State.Link.FrameBuffer[2] != DeviceReplyLead) return -1;
  return 0;
}

// PushPendingRecords: brings the devices in line with config.xex. It sends
// every pending record of a present device with WriteSettings, reads the
// device back and clears the mark only when the device holds the record; the
// Roster fetch and the frames themselves belong to network/ and link/.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/settings_reply.h"
#include "ending/ending.h"
#include "link/commands.h"
#include "link/hub_sequence.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/files.h"
#include "readback/device_fields.h"
#include "state.h"

namespace {

bool SentThisRun(const uint8_t* deviceId) {
  const ConfigState& config = State.Config;
  for (uint32_t i = 0; i < config.SentCount; ++i)
    if (SameDeviceId(config.SentThisRun.data() + DeviceIdSize * i, deviceId)) return true;
  return false;
}

void NoteSent(const uint8_t* deviceId) {
  ConfigState& config = State.Config;
  if (SentThisRun(deviceId) || config.SentCount >= SentThisRunEntries) return;
  config.SentThisRun[DeviceIdSize * config.SentCount] = deviceId[0];
  config.SentThisRun[DeviceIdSize * config.SentCount + 1] = deviceId[1];
  ++config.SentCount;
}

// The device's SettingsReply right after the write: a whole image bearing
// the record's DeviceId whose every field an editor sets is the record's.
// The device's own bytes (readings, button statuses) may differ.
bool DeviceHoldsRecord(const uint8_t* record) {
  if (!ReadDeviceSettings(record + DeviceIdAt)) return false;
  const uint8_t* image = State.Link.FrameBuffer.data() + 1 + ReplyImageAt;
  const DeviceFieldList fields = FieldsOf(DeviceTypeOf(record[DeviceIdAt + 1]));
  for (uint32_t i = 0; i < fields.Count; ++i) {
    const DeviceField& f = fields.Fields[i];
    if (f.Compared && std::memcmp(image + f.At, record + f.At, f.Size) != 0) return false;
  }
  return true;
}

// The Roster the walk decides on. One that did not come says nothing of
// which devices the hub lists: after the queue is drained of a late answer
// and the hub brought out of a cut sequence, it is asked once more.
bool RosterCame() {
  if (RefreshRosterReplied()) return true;
  DrainReceiveQueue();
  BringHubOutOfCutSequence(true);
  return RefreshRosterReplied();
}

// The walk of the push over the Roster as it stands.
void PushWalk() {
  uint8_t* record = State.Config.RecordScratch.data();
  ReachableWalk walk;
  BeginReachableWalk(&walk);
  uint32_t length = 0;
  // The walk ends at the first pair of an invalid DeviceType: behind it the
  // bytes may be the name of a damaged record, and a flag written there
  // would land inside the record after it.
  while (NextWholeRecord(&walk, record, &length)) {
    ReadRecordRest(record, length);
    // Each mark is made durable before the walk goes on, so that a record
    // sent is never sent again after a crash, nor lost.
    const int64_t flagOffset = walk.At - 1;
    const uint8_t syncFlag = record[length];
    // A registration or a removal under way is the start-up settle's: its
    // device is not in the Roster yet, or no longer, and its mark is what
    // tells the settle what is left to do.
    if (IsRegisteringFlag(syncFlag) || syncFlag == SyncRemoving) continue;
    if (!RosterHolds(record)) {
      // A pending record keeps its mark while its device is away: marking it
      // 0xFF would drop a saved change that no later push would ever send.
      if (syncFlag != SyncPending && syncFlag != SyncAbsent && !MarkRecord(flagOffset, SyncAbsent))
        EndOnFileFailure(ConfigChangeLeftLine);
      continue;
    }
    if (syncFlag != SyncPending) continue;
    // A device that did not confirm the record this run is asleep or away:
    // its change waits for the next start rather than go out at every save.
    if (SentThisRun(record + DeviceIdAt)) continue;
    // WriteSettings carries the image without its DeviceId, which the
    // message names as its destination.
    bool sent = SendRelayedMessage(record + DeviceIdAt, WriteSettings, record + DeviceIdSize, length - DeviceIdSize);
    // RelayNext held back by the CTS wait: nothing of the record went out,
    // and it stays pending for the next push.
    if (!sent) continue;
    NoteSent(record + DeviceIdAt);
    ConfirmFramesSent();
    // WriteSettings has no reply: only the device read back says it took
    // the record. No answer, or another image, keeps the record pending.
    if (!DeviceHoldsRecord(record)) continue;
    // A mark that cannot be written leaves the record pending: it is sent
    // again by the next start's push, which is harmless.
    if (!MarkRecord(flagOffset, SyncInSync)) EndOnFileFailure(ConfigChangeLeftLine);
  }
  if (walk.FirstInvalidPairAt >= 0 && ConfigDamagedInside()) State.Config.DamageMet = true;
}

}  // namespace

void PushPendingRecords() {
  if (RosterCame()) PushWalk();
}

void SettleAndPushPendingRecords() {
  // The settle and the walk decide on the Roster: without one every mark
  // waits for the next start.
  if (!RosterCame()) return;
  SettleUnfinishedChanges();
  PushWalk();
}

void ForgetSentThisRun(const uint8_t* deviceId) {
  ConfigState& config = State.Config;
  for (uint32_t i = 0; i < config.SentCount; ++i) {
    if (!SameDeviceId(config.SentThisRun.data() + DeviceIdSize * i, deviceId)) continue;
    --config.SentCount;
    config.SentThisRun[DeviceIdSize * i] = config.SentThisRun[DeviceIdSize * config.SentCount];
    config.SentThisRun[DeviceIdSize * i + 1] = config.SentThisRun[DeviceIdSize * config.SentCount + 1];
    return;
  }
}

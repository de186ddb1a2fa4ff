// PushPendingRecords: brings the devices in line with config.xex. It sends
// every pending record of a present device with WriteSettings and clears its
// mark; the Roster fetch and the frames themselves belong to network/ and link/.
#include "config/config.h"
#include "config/records.h"
#include "ending/ending.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/files.h"
#include "state.h"

namespace {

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
    // WriteSettings carries the image without its DeviceId, which the
    // message names as its destination.
    bool sent = SendRelayedMessage(record + DeviceIdAt, WriteSettings, record + DeviceIdSize, length - DeviceIdSize);
    // RelayNext held back by the CTS wait: nothing of the record went out,
    // and it stays pending for the next push. Once RelayNext is out, its
    // WriteSettings always follows, and only then is the record marked.
    // A mark that cannot be written leaves the record pending: it is sent
    // again by the next start's push, which is harmless.
    if (!sent) continue;
    ConfirmFramesSent();
    if (!MarkRecord(flagOffset, SyncInSync)) EndOnFileFailure(ConfigChangeLeftLine);
  }
  if (walk.FirstInvalidPairAt >= 0 && ConfigDamagedInside()) State.Config.DamageMet = true;
}

}  // namespace

void PushPendingRecords() {
  RefreshRoster();
  PushWalk();
}

void SettleAndPushPendingRecords() {
  // The settle decides on the Roster: one that did not come says nothing of
  // which devices the hub lists, so the marks wait for the next start.
  if (RefreshRosterReplied()) SettleUnfinishedChanges();
  PushWalk();
}

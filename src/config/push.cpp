// PushPendingRecords: brings the devices in line with config.xex. It sends
// every pending record of a present device with WriteSettings and clears its
// mark; the Roster fetch and the frames themselves belong to network/ and link/.
#include "config/config.h"
#include "config/records.h"
#include "link/commands.h"
#include "network/network.h"
#include "platform/files.h"
#include "state.h"

void PushPendingRecords() {
  RefreshRoster();
  uint8_t* record = State.Config.RecordScratch.data();
  ReachableWalk walk;
  BeginReachableWalk(&walk);
  uint32_t length = 0;
  while (NextReachableRecord(&walk, record, &length)) {
    ReadRecordRest(record, length);
    // Each mark is made durable before the walk goes on, so that a record
    // sent is never sent again after a crash, nor lost.
    const int64_t flagOffset = walk.At - 1;
    const uint8_t syncFlag = record[length];
    if (!RosterHolds(record)) {
      // A pending record keeps its mark while its device is away: marking it
      // 0xFF would drop a saved change that no later push would ever send.
      if (syncFlag != SyncPending && syncFlag != SyncAbsent) MarkRecord(flagOffset, SyncAbsent);
      continue;
    }
    if (syncFlag != SyncPending) continue;
    // WriteSettings carries the image without its DeviceId, which the
    // message names as its destination.
    bool sent = SendRelayedMessage(record + DeviceIdAt, WriteSettings, record + DeviceIdSize, length - DeviceIdSize);
    // RelayNext held back by the CTS wait: nothing of the record went out,
    // and it stays pending for the next push. Once RelayNext is out, its
    // WriteSettings always follows, and only then is the record marked.
    if (sent) MarkRecord(flagOffset, SyncInSync);
  }
}

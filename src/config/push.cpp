// PushPendingRecords: brings the devices in line with config.xex. It sends
// every pending record of a present device with WriteSettings and clears its
// mark; the Roster fetch and the frames themselves belong to network/ and link/.
#include "config/config.h"
#include "config/records.h"
#include "link/commands.h"
#include "network/network.h"
#include "platform/files.h"
#include "state.h"

namespace {

// Writes one SyncFlag in place and makes it durable before the walk goes on,
// so that a record sent is never sent again after a crash, nor lost.
void MarkRecord(int64_t flagOffset, uint8_t syncFlag) {
  int file = State.Files.ConfigFile;
  FileSeek(file, flagOffset, FileFrom::Begin);
  FileWrite(file, &syncFlag, 1);
  FileSync(file);
}

}  // namespace

void PushPendingRecords() {
  RefreshRoster();
  uint8_t* record = State.Config.RecordScratch.data();
  const int64_t fileEnd = FileSize(State.Files.ConfigFile);
  int64_t at = 0;
  for (;;) {
    uint32_t length = 0;
    RecordStep step = ReadRecordHead(at, fileEnd, record, &length);
    if (step == RecordStep::End) return;
    // No length to step by: the next two bytes are taken as a DeviceId.
    if (step == RecordStep::InvalidType) {
      at += DeviceIdSize;
      continue;
    }
    ReadRecordRest(record, length);
    const int64_t flagOffset = at + length;
    const uint8_t syncFlag = record[length];
    at += length + 1;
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

// SettleUnfinishedChanges: the start-up's finishing of every registration
// and removal that a cut (a crash, a kill, a pulled converter) left marked
// under way in config.xex. It only ever rolls forward.
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/settings_reply.h"
#include "ending/ending.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "state.h"

namespace {

// An unregistered device answers at this byte 0 (DiscoveryAddress's own),
// with its DeviceType and its number k in byte 1.
constexpr uint8_t UnregisteredLead = DiscoveryAddress[0];
constexpr uint8_t DeviceTypeShift = 4;

enum class Settled { Done, Kept, RecordGone };

// The device answers ReadSettings at the record's DeviceId with its own
// image: a whole SettingsReply bearing that DeviceId and the record's name.
// The settings behind the name may carry readings the device fills in.
bool AnswersWithItsImage(const uint8_t* record) {
  if (!RequestSettings(record + DeviceIdAt) || !SettingsReplyFits(record + DeviceIdAt)) return false;
  const uint8_t* image = State.Link.FrameBuffer.data() + 1 + ReplyImageAt;
  return std::memcmp(image + NameAt, record + NameAt, NameSize) == 0;
}

// RosterAdd and the DeviceId, then the record in sync. Held back, or with
// no room left in the Roster, the mark stays for the next start.
Settled AddToRoster(const uint8_t* record, int64_t flagOffset) {
  if (State.Network.Roster.Count >= RosterMaxEntries) return Settled::Kept;
  if (!SendLocalCommandWithData(RosterAdd, record + DeviceIdAt, DeviceIdSize)) return Settled::Kept;
  RosterAppend(record + DeviceIdAt);
  ConfirmFramesSent();
  if (!MarkRecord(flagOffset, SyncInSync)) EndOnFileFailure(ConfigChangeLeftLine);
  return Settled::Done;
}

Settled SettleRegistration(const uint8_t* record, uint32_t length, int64_t flagOffset) {
  const uint8_t* id = record + DeviceIdAt;
  // RosterAdd went out before the cut: the device holds the image.
  if (RosterHolds(id)) {
    if (!MarkRecord(flagOffset, SyncInSync)) EndOnFileFailure(ConfigChangeLeftLine);
    return Settled::Done;
  }
  // AssignId went out before the cut: only the Roster is missing it.
  if (AnswersWithItsImage(record)) return AddToRoster(record, flagOffset);
  // AssignId may never have gone out: it goes now, to the fresh address the
  // mark keeps, with the image the record holds. A device that took it
  // earlier no longer answers there, so this changes nothing it holds.
  const uint8_t flag = record[length];
  const uint8_t address[DeviceIdSize] = {
      UnregisteredLead,
      uint8_t(DeviceTypeOf(id[1]) << DeviceTypeShift | (flag & SyncRegisteringNumberMask))};
  if (!SendRelayedMessage(address, AssignId, record, length)) return Settled::Kept;
  if (!AnswersWithItsImage(record)) return Settled::Kept;
  return AddToRoster(record, flagOffset);
}

Settled SettleRemoval(const uint8_t* record, int64_t recordAt, uint32_t length) {
  const uint8_t* id = record + DeviceIdAt;
  // The removal is finished only where its own device answers at its
  // DeviceId, so that it hears Forget now. A device switched off would not
  // hear it and come back bearing a DeviceId that neither the hub nor the
  // file knows; one that heard Forget before the cut is fresh again, and
  // what answers at a fresh address may be another device of its type. Both
  // keep the mark (the delete dialog lists the record) until the device
  // answers or the user deletes the record once more.
  if (!ReadDeviceSettings(id)) return Settled::Kept;
  // RosterRemove goes whatever the Roster shows: a Roster reply that lost an
  // entry must not leave the hub listing a device that forgot its DeviceId,
  // and the hub drops only an entry it has.
  if (!SendRelayedMessage(id, Forget, nullptr, 0)) return Settled::Kept;
  SendFollowingLocalCommandWithData(RosterRemove, id, DeviceIdSize);
  RosterForget(id);
  ConfirmFramesSent();
  const RemoveResult removed = RemoveRecord(recordAt, length + 1);
  if (removed == RemoveResult::Failed) EndOnFileFailure(DeletionWaitsLine);
  if (removed == RemoveResult::FailedPartWay) EndOnFileFailure(DeletionPartWayLine);
  return Settled::RecordGone;
}

}  // namespace

bool SettleUnfinishedChanges() {
  uint8_t* record = State.Config.SettleRecord.data();
  bool allSettled = true;
  State.Config.RegistrationsWaiting = 0;
  State.Config.RemovalsWaiting = 0;
  // A record removed moves the later ones forward: the walk starts again.
  for (bool again = true; again;) {
    again = false;
    ReachableWalk walk;
    BeginReachableWalk(&walk);
    uint32_t length = 0;
    // Nothing behind damage inside the file is touched, as in the push.
    while (!again && NextWholeRecord(&walk, record, &length)) {
      ReadRecordRest(record, length);
      const int64_t recordAt = walk.At - int64_t(length) - 1;
      const uint8_t flag = record[length];
      Settled settled = Settled::Done;
      if (IsRegisteringFlag(flag)) {
        settled = SettleRegistration(record, length, recordAt + int64_t(length));
      } else if (flag == SyncRemoving) {
        settled = SettleRemoval(record, recordAt, length);
      } else {
        continue;
      }
      if (settled == Settled::Kept) {
        allSettled = false;
        ++(flag == SyncRemoving ? State.Config.RemovalsWaiting : State.Config.RegistrationsWaiting);
      }
      if (settled == Settled::RecordGone) again = true;
    }
  }
  return allSettled;
}

// The registration and removal invariant that holds once a start has settled
// what a cut left: config.xex against the hub's network, for the crash,
// unplug and settle tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "config/records.h"
#include "hubsim/virtual_hub.h"
#include "support/config_walk.h"
#include "support/session.h"

namespace testing_support {

inline std::string IdText(hubsim::Address id) { return Hex(std::string(id.begin(), id.end())); }

// What breaks the invariant, one text each; empty when it holds:
// - config.xex is whole records only;
// - every record is borne by a registered device, or its DeviceId is in the
//   Roster, or it is a registration under way whose device is away
//   (keptMarksAllowed: a start keeps those for a device switched off);
//   a removal under way is allowed where removalsAllowed (before the start
//   that finishes it), or while no device that is on bears its DeviceId: a
//   start keeps it for a device switched off, which Forget would not reach,
//   and for one that forgot its DeviceId before the cut (until the user
//   deletes the record again), but finishes it where its device answers;
// - every device that bears a DeviceId has a record or a Roster entry;
// - every Roster entry has a record (no ghost entry).
inline std::vector<std::string> InvariantBreaks(const hubsim::VirtualHub& hub, const std::string& config,
                                                bool keptMarksAllowed, bool removalsAllowed) {
  std::vector<std::string> breaks;
  std::vector<ConfigRecord> walked;
  const std::string damage = WalkConfig(config, &walked);
  if (!damage.empty()) breaks.push_back(damage);
  auto inRoster = [&](hubsim::Address id) {
    return std::find(hub.Roster().begin(), hub.Roster().end(), id) != hub.Roster().end();
  };
  std::vector<hubsim::Address> records;
  for (const ConfigRecord& r : walked) {
    records.push_back(r.Id);
    const hubsim::RadioDevice* device = hub.FindDevice(r.Id);
    const bool borne = device && device->Registered;
    const std::string where = "record " + IdText(r.Id) + " at " + std::to_string(r.At);
    if (IsRegisteringFlag(r.Sync)) {
      if (!keptMarksAllowed) breaks.push_back(where + " is still marked as a registration under way");
      continue;
    }
    if (r.Sync == SyncRemoving) {
      if (!removalsAllowed && borne && !device->Off)
        breaks.push_back(where + " is still marked as a removal under way");
      continue;
    }
    if (!borne && !inRoster(r.Id)) breaks.push_back(where + " is borne by no device and not in the Roster");
    if (r.Sync == SyncInSync && borne && std::string(device->Image.begin(), device->Image.end()) != r.Image)
      breaks.push_back(where + " is marked in sync but its device holds another image");
  }
  auto known = [&](hubsim::Address id) { return std::find(records.begin(), records.end(), id) != records.end(); };
  for (const hubsim::RadioDevice& device : hub.Devices())
    if (device.Registered && !known(device.Current) && !inRoster(device.Current))
      breaks.push_back("a device bears " + IdText(device.Current) + ", which neither the Roster nor a record knows");
  for (const hubsim::Address& id : hub.Roster())
    if (!known(id)) breaks.push_back("Roster entry " + IdText(id) + " has no record");
  return breaks;
}

}  // namespace testing_support

// Every completed change to config.xex and scenario.xex is made durable: the
// program's fsync calls are counted here (this test program stands in for the
// C library's fsync), and each change must end in one, with one sync for each
// step the change completes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "editors/editors.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/files.h"
#include "scenario/scenario.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/session.h"

namespace {
// The file change count at each sync, from the file layer's own count.
std::vector<uint32_t> syncs;
}  // namespace

extern "C" int fsync(int fd) {
  syncs.push_back(FileChangesForTest());
  return int(syscall(SYS_fsync, fd));
}

using namespace testing_support;

namespace {

const std::string SocketId = Bytes({0x01, 0x41});
const std::string SocketImage = SocketId + "Lamp" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
// Records of two devices the hub does not hold.
const std::string AwayInSync = Bytes({0x02, 0x42}) + "Away----" + Bytes({0x07, SyncInSync});
const std::string AwayPending = Bytes({0x03, 0x42}) + "Pending-" + Bytes({0x07, SyncPending});
const std::string Morning = Bytes({0x01, 0x01}) + "Morning1" + Bytes({0x01, 0x41, 0x11, 0x20, 0xFE});
const std::string Evening = Bytes({0x02, 0x01}) + "Evening2" + Bytes({0x01, 0x41, 0x11, 0x20, 0x01});

struct SyncCase {
  const char* name;
  std::string config;
  std::string scenarios;
  bool noRoomForAReplacement;
  std::function<void()> change;
  // Steps the change completes, each of which must be synced: a record
  // appended or written, a mark, a flag, a replacement and its rename.
  size_t syncs;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

const std::string Socket = SocketImage + Bytes({SyncInSync});
const std::string PendingSocket = SocketImage + Bytes({SyncPending});

const SyncCase syncCases[] = {
    // The record appended under way before AssignId, then its mark once
    // RosterAdd is out.
    {"AddDeviceAppendsItsRecord", Socket, "", false, [] { RunWithInput("1\ny\nShelf\n", AddDevice); }, 2},
    // "1" the socket, "2" and a name, "0" saves, "0" leaves: the save, then
    // the push's mark.
    {"SaveRecordAndItsMark", Socket, "", false, [] { RunWithInput("1\n2\nDesk\n0\n0\n", EditDevice); }, 2},
    // Sent and marked 0x00; away and marked 0xFF; away and pending, kept.
    {"EveryMarkOfAPush", PendingSocket + AwayInSync + AwayPending, "", false, [] { PushPendingRecords(); }, 2},
    // The pending flag, the record, then the push's cleared flag.
    {"ScenarioSave", Socket, Bytes({0}) + Morning, false,
     [] { RunWithInput("1\nLamps\n1\n2\n0\n2\n0\n", ScenarioMenu); }, 3},
    // The removal's mark before Forget, then the replacement before its
    // rename and the folder after it.
    {"DeviceDeletion", Socket + AwayInSync, "", false, [] { RunWithInput("1\n", DeleteDevice); }, 3},
    {"DeviceDeletionInPlace", Socket + AwayInSync, "", true, [] { RunWithInput("1\n", DeleteDevice); }, 2},
    // The start's settle: a registration whose DeviceId the Roster lists
    // gets its mark; a removal under way, its replacement and rename, then
    // the push marks the record of the absent device.
    {"SettleOfARegistration", SocketImage + Bytes({RegisteringFlag(0x41)}), "", false,
     [] { SettleAndPushPendingRecords(); }, 1},
    {"SettleOfARemoval", SocketImage + Bytes({SyncRemoving}) + AwayInSync, "", false,
     [] { SettleAndPushPendingRecords(); }, 3},
    {"ScenarioDeletion", Socket, Bytes({0}) + Morning + Evening, false,
     [] { RunWithInput("2\n1\n0\n", ScenarioMenu); }, 3},
    {"ScenarioDeletionInPlace", Socket, Bytes({0}) + Morning + Evening, true,
     [] { RunWithInput("2\n1\n0\n", ScenarioMenu); }, 3},
};

class EveryChange : public testing_support::HubTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(EveryChange, EndsInASyncAndSyncsEachStepItCompletes) {
  const SyncCase& c = GetParam();
  hubsim::RadioDevice& socket = hub.Devices()[3];
  socket.Registered = true;
  socket.Current = {uint8_t(SocketId[0]), uint8_t(SocketId[1])};
  socket.Image.assign(SocketImage.begin(), SocketImage.end());
  SendLocalCommandWithData(RosterAdd, reinterpret_cast<const uint8_t*>(SocketId.data()), DeviceIdSize);
  WriteFile("config.xex", c.config);
  WriteFile("scenario.xex", c.scenarios);
  if (c.noRoomForAReplacement) {
    ASSERT_EQ(mkdir("config.xex.new", 0755), 0);
    ASSERT_EQ(mkdir("scenario.xex.new", 0755), 0);
  }
  OpenDataFiles();
  RefreshRoster();
  const std::string configBefore = ReadFile("config.xex");
  const std::string scenariosBefore = ReadFile("scenario.xex");
  FileCrashBeforeChangeForTest(0);
  syncs.clear();

  c.change();

  const uint32_t changes = FileChangesForTest();
  ASSERT_TRUE(ReadFile("config.xex") != configBefore || ReadFile("scenario.xex") != scenariosBefore)
      << "the change changed nothing";
  ASSERT_FALSE(syncs.empty()) << "no sync at all";
  EXPECT_EQ(syncs.back(), changes) << "the last of " << changes << " file changes is not a sync";
  EXPECT_EQ(syncs.size(), c.syncs);
}

INSTANTIATE_TEST_SUITE_P(Files, EveryChange, ::testing::ValuesIn(syncCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// config.xex records: how LocateRecord steps from record to record and where
// it stops, and what SaveRecord writes (bytes and offsets) before its push.
#include "config_fixture.h"

#include <algorithm>

#include "platform/files.h"

using namespace config_test;

namespace {

constexpr Id Block{0x01, 0x10};   // DeviceType 1, record of 55 bytes
constexpr Id Socket{0x02, 0x40};  // DeviceType 4, record of 12 bytes
constexpr Id Sensor{0x03, 0x60};  // DeviceType 6, record of 25 bytes
constexpr Id Invalid{0x05, 0x80};

struct LocateCase {
  const char* name;
  std::string file;
  Id wanted;
  bool found;
  int64_t offset;
};

const LocateCase locateCases[] = {
    {"SecondRecordStartsBehindTheFirstOfType1", Record(Block, 0) + Record(Socket, 0), Socket, true, 55},
    {"FirstOfTwoRecordsWithOneDeviceIdIsFound", Record(Sensor, 0) + Record(Socket, 0, 'a') + Record(Socket, 0, 'k'),
     Socket, true, 25},
    {"StrayByteAtTheEndIsNoRecord", Record(Socket, 0) + Bytes({0x04}), Sensor, false, 0},
    {"EndOfFileWithoutAMatchIsNotFound", Record(Block, 0) + Record(Socket, 0), Sensor, false, 0},
    {"EmptyFileIsNotFound", "", Socket, false, 0},
    {"InvalidDeviceTypeOnTheWayIsNotFound", Record(Block, 0) + IdBytes(Invalid) + Record(Socket, 0), Socket, false,
     0},
    {"RecordCutShortByTheEndIsNotFound", Record(Block, 0) + Record(Socket, 0).substr(0, 11), Socket, false, 0},
};

class LocateRecordCases : public ConfigTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateRecordCases, FindsTheFirstWholeRecordWithTheDeviceId) {
  const LocateCase& c = GetParam();
  OpenConfig(c.file);
  int64_t offset = -1;
  ASSERT_EQ(LocateRecord(c.wanted.data(), &offset), c.found);
  if (c.found) {
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(FileSeek(State.Files.ConfigFile, 0, FileFrom::Current), c.offset + 2);
  }
  EXPECT_EQ(ReadFile("config.xex"), c.file);
  EXPECT_TRUE(Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Walks, LocateRecordCases, ::testing::ValuesIn(locateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// AppendRecord on its own, as no dialog calls it: it refuses a file damaged
// inside (a record behind a pair of an invalid DeviceType) and an image that
// has no length, changing nothing; an unreadable tail is cut first.
struct AppendCase {
  const char* name;
  std::string file;
  std::string after;  // the file as the append leaves it; file when refused
  bool appended;
};

const std::string NewSensor = Image(Sensor, 'n');

const AppendCase appendCases[] = {
    {"BehindTheLastRecord", Record(Block, 0), Record(Block, 0) + NewSensor + char(SyncPending), true},
    {"IntoAnEmptyFile", "", NewSensor + char(SyncPending), true},
    {"OverARecordCutShort", Record(Block, 0) + Record(Socket, 0).substr(0, 7),
     Record(Block, 0) + NewSensor + char(SyncPending), true},
    {"OverAnInvalidPairWithNothingBehindIt", Record(Socket, 0) + IdBytes(Invalid),
     Record(Socket, 0) + NewSensor + char(SyncPending), true},
    {"RefusedWithARecordBehindAnInvalidPair", Record(Socket, 0) + IdBytes(Invalid) + Record(Block, 0),
     Record(Socket, 0) + IdBytes(Invalid) + Record(Block, 0), false},
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class AppendRecordCases : public ConfigTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendRecordCases, AppendsBehindTheRecordsOrRefusesDamageInside) {
  const AppendCase& c = GetParam();
  OpenConfig(c.file);
  int64_t at = -1;
  EXPECT_EQ(AppendRecord(reinterpret_cast<const uint8_t*>(NewSensor.data()), SyncPending, &at), c.appended);
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.after));
  if (c.appended) {
    EXPECT_EQ(at, int64_t(c.after.size() - NewSensor.size() - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, AppendRecordCases, ::testing::ValuesIn(appendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, AppendRecordOfAnImageWithoutLengthWritesNothing) {
  OpenConfig(Record(Socket, 0));
  const std::string image = IdBytes(Invalid) + std::string(9, 'x');
  int64_t at = -1;
  EXPECT_FALSE(AppendRecord(reinterpret_cast<const uint8_t*>(image.data()), SyncPending, &at));
  EXPECT_EQ(ReadFile("config.xex"), Record(Socket, 0));
}

// The editor's buffer: the record with a new name and settings, flag as kept.
std::string EditedSocket() { return Record(Socket, SyncInSync, 'p'); }

TEST_F(ConfigTest, SaveRecordRewritesBytes2ToTheFlagAndMarksItPendingWhileItsDeviceIsAway) {
  const std::string before = Record(Block, SyncAbsent) + Record(Socket, SyncInSync);
  OpenConfig(before);
  std::string buffer = EditedSocket();
  ASSERT_TRUE(SaveRecord(reinterpret_cast<uint8_t*>(buffer.data())));

  std::string after = ReadFile("config.xex");
  ASSERT_EQ(after.size(), 67u);
  EXPECT_EQ(after.substr(0, 57), before.substr(0, 57));
  EXPECT_EQ(after.substr(57, 9), buffer.substr(2, 9));
  EXPECT_EQ(uint8_t(after[66]), SyncPending);
  EXPECT_EQ(uint8_t(buffer[11]), SyncPending);
  // The push ran: the Roster was fetched, and the absent device got nothing.
  EXPECT_EQ(FrameEvents().front(), Tx(Bytes({0x11, 0x14})));
  EXPECT_EQ(vft::Writes().size(), 1u);
}

TEST_F(ConfigTest, SaveRecordOfAPresentDeviceSendsItAndLeavesItInSync) {
  HubRoster({Socket});
  // The socket is there to take the write and to be read back.
  for (hubsim::RadioDevice& device : hub.Devices()) {
    if (device.Type != DeviceTypeOf(Socket[1]) || device.Registered) continue;
    device.Registered = true;
    device.Current = {Socket[0], Socket[1]};
    device.Image[0] = Socket[0];
    device.Image[1] = Socket[1];
    break;
  }
  const std::string before = Record(Block, SyncAbsent) + Record(Socket, SyncInSync);
  OpenConfig(before);
  std::string buffer = EditedSocket();
  ASSERT_TRUE(SaveRecord(reinterpret_cast<uint8_t*>(buffer.data())));

  std::string expected = before.substr(0, 57) + buffer.substr(2, 9) + char(SyncInSync);
  EXPECT_EQ(ReadFile("config.xex"), expected);
  std::vector<std::string> events = Events();
  const std::vector<std::string> write = WriteSettingsEvents(buffer);
  EXPECT_NE(std::search(events.begin(), events.end(), write.begin(), write.end()), events.end());
}

TEST_F(ConfigTest, SaveRecordWithoutARecordWritesNothingAndPushesNothing) {
  HubRoster({Socket, Sensor});
  const std::string before = Record(Block, 0) + Record(Socket, 1);
  OpenConfig(before);
  std::string buffer = Record(Sensor, 0);
  EXPECT_FALSE(SaveRecord(reinterpret_cast<uint8_t*>(buffer.data())));
  EXPECT_EQ(ReadFile("config.xex"), before);
  EXPECT_TRUE(Events().empty());
}

}  // namespace

// --verify on the virtual hub: the state of each device against config.xex
// for a table of networks, the fields it names, the exit status, that only
// read commands go out and that the data files stay byte for byte the same.
#include <cctype>
#include <cstring>
#include <functional>

#include "config/records.h"
#include "link/link.h"
#include "platform/files.h"
#include "readback_fixture.h"

using namespace testing_support;

namespace {

// The hub's replies before the first device's: GetRoster and ReadClock,
// each asked once and timed on that one reply.
constexpr uint32_t HubReplies = 2;

// Offsets of the records in config.xex as the seven adds leave it.
constexpr size_t RecordAt[] = {0, 55, 96, 122, 134, 146, 171};

class Verify : public ReadbackTest {
 public:
  void SetUp() override {
    ReadbackTest::SetUp();
    BuildNetwork();
  }
  void ChangeRecord(int k, size_t at, const std::string& bytes) {
    std::string config = ReadFile("config.xex");
    config.replace(RecordAt[k] + at, bytes.size(), bytes);
    WriteFile("config.xex", config);
  }
  hubsim::RadioDevice& Device(int k) { return hub.Devices()[k]; }
};

// Only GetRoster, ReadClock, RelayNext, FetchReply and ReadSettings go out.
void ExpectOnlyReadCommands() {
  for (const std::string& p : SentPayloads()) {
    bool local = p.size() == 2 && p[0] == 0x11 && (p[1] == 0x14 || p[1] == 0x12 || p[1] == 0x15 || p[1] == 0x16);
    bool readSettings = p.size() == 5 && p[0] == 0x04 && p[3] == 0x11 && p[4] == 0x18;
    EXPECT_TRUE(local || readSettings) << "sent " << Pairs(p);
  }
}

struct NetworkCase {
  const char* Name;
  std::function<void(Verify&)> Arrange;
  int Device;  // Roster position from 0 of the device the case is about
  std::vector<std::string> Line;  // texts its line holds
  int Status;
};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.Name; }

class VerifyNetworks : public Verify, public ::testing::WithParamInterface<NetworkCase> {};

const NetworkCase networkCases[] = {
    {"AllInSync", [](Verify&) {}, 0, {"\"Hall\"  in sync"}, 0},
    // A device's own bytes: the temperature it reports and its button status.
    {"ButtonStatusIsTheDevicesOwn", [](Verify& t) { t.Device(0).Image[16] = 0x01; }, 0,
     {"in sync", "button 2 status 01"}, 0},
    {"RecordChangedByHand", [](Verify& t) { t.ChangeRecord(3, NameAt, "Lump"); }, 3,
     {"differs: name \"Lump\" in config.xex, \"Lamp\" on the device"}, 1},
    {"SocketStatusChangedOnTheDevice", [](Verify& t) { t.Device(3).Image[10] = 0x05; }, 3,
     {"differs: status 00 in config.xex, 05 on the device"}, 1},
    {"TwoTermosensorFieldsChanged",
     [](Verify& t) {
       t.Device(5).Image[10] = 0x19;
       t.Device(5).Image[17] = 0x04;
       t.Device(5).Image[18] = 0x41;
     },
     5, {"differs: UpLimit 00 in config.xex, 19 on the device; LowID 00 00 in config.xex, 04 41 on the device"}, 1},
    {"ButtonTargetChangedOnTheDevice", [](Verify& t) { t.Device(1).Image[17] = 0x04; }, 1,
     {"differs: button 2 ID 00 00 in config.xex, 04 00 on the device"}, 1},
    {"Pending", [](Verify& t) { t.ChangeRecord(4, 11, "\x01"); }, 4, {"\"Fan\"  pending"}, 1},
    {"NoRecord",
     [](Verify&) {
       std::string config = ReadFile("config.xex");
       WriteFile("config.xex", config.substr(0, RecordAt[6]));
     },
     6,
     {"Termosensor  \"Attic\"  no record (in the Roster, not in config.xex; the device answers)\n"
      "    netsetup --recover mends this: it appends the record the device gives back"},
     1},
    // A device that does not answer cannot be told to wait for its record.
    {"PendingButTheDeviceDoesNotAnswer",
     [](Verify& t) {
       t.ChangeRecord(4, 11, "\x01");
       t.hub.InjectFault(hubsim::Fault::None, HubReplies + 4);
       t.hub.InjectFault(hubsim::Fault::Drop);
     },
     4,
     {"\"Fan\"  no reply (a pending change waits for it: the next start of netsetup sends it; the device does "
      "not answer)"},
     1},
    // Gone from the radio network: the hub's FetchReply answer 01 00 says
    // that no device answered, which is no reply of 2 bytes.
    {"TheHubSaysNoDeviceAnswered", [](Verify& t) { t.Device(3).Current = {0x04, 0x4F}; }, 3,
     {"\"Lamp\"  no reply (the device does not answer)"}, 1},
    // A change cut short is named as such, even where the device answers
    // with the record's very image.
    {"RemovalUnderWay", [](Verify& t) { t.ChangeRecord(3, 11, std::string(1, char(SyncRemoving))); }, 3,
     {"\"Lamp\"  removal under way (a change cut short: the next start of netsetup finishes it; the device answers)"},
     1},
    {"RegistrationUnderWay", [](Verify& t) { t.ChangeRecord(3, 11, std::string(1, char(RegisteringFlag(0x41)))); },
     3, {"\"Lamp\"  registration under way (a change cut short: the next start of netsetup finishes it"}, 1},
    // The reading Hall reports, as its editor's screen shows it, then its bytes.
    {"TheTemperatureAsTheScreenShowsIt", [](Verify&) {}, 0, {"in sync", "actual temperature 21 (32 31)"}, 0},
    {"DeviceDoesNotAnswer", [](Verify& t) { t.hub.InjectFault(hubsim::Fault::None, HubReplies + 3); t.hub.InjectFault(hubsim::Fault::Drop); },
     3, {"\"Lamp\"  no reply (the device does not answer)"}, 1},
    {"ShortReply", [](Verify& t) { t.hub.InjectFault(hubsim::Fault::None, HubReplies + 3); t.hub.InjectFault(hubsim::Fault::Short); },
     3, {"no reply (a reply of 12 bytes that is not this device's image (13 bytes))"}, 1},
};

TEST_P(VerifyNetworks, StatesFieldsAndStatusWithOnlyReadsAndTheFilesUnchanged) {
  const NetworkCase& c = GetParam();
  c.Arrange(*this);
  const std::string id = RosterId(size_t(c.Device));
  const std::string config = ReadFile("config.xex"), scenarios = ReadFile("scenario.xex");
  vft::TraceClear();
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, c.Status) << run.Out << run.Err;
  const std::string line = DeviceLine(run.Out, id);
  for (const std::string& text : c.Line) EXPECT_NE(line.find(text), std::string::npos) << line;
  ExpectOnlyReadCommands();
  EXPECT_EQ(ReadFile("config.xex"), config);
  EXPECT_EQ(ReadFile("scenario.xex"), scenarios);
  EXPECT_EQ(run.Err, "");
}

INSTANTIATE_TEST_SUITE_P(Readback, VerifyNetworks, ::testing::ValuesIn(networkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Verify, AnAbsentDeviceFollowsTheRosterAndSaysWhetherItAnswers) {
  const std::string lamp = RosterId(3), fan = RosterId(4);
  DropFromRoster(lamp);
  DropFromRoster(fan);
  // Fan gone from the radio network too: the hub and six devices answer
  // before it.
  hub.InjectFault(hubsim::Fault::None, HubReplies + 6);
  hub.InjectFault(hubsim::Fault::Drop);
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1);
  const std::string lampLine = DeviceLine(run.Out, lamp), fanLine = DeviceLine(run.Out, fan);
  EXPECT_NE(lampLine.find("absent (a record, not in the Roster; the device answers)"), std::string::npos) << run.Out;
  EXPECT_NE(fanLine.find("absent (a record, not in the Roster; the device does not answer)"), std::string::npos);
  // Both after the five Roster devices, in file order.
  EXPECT_GT(run.Out.find(lampLine), run.Out.find(DeviceLine(run.Out, RosterId(4))));
  EXPECT_LT(run.Out.find(lampLine), run.Out.find(fanLine));
}

// The ReadSettings destinations of a run, in order.
std::vector<std::string> AskedForSettings() {
  std::vector<std::string> ids;
  for (const std::string& p : SentPayloads())
    if (p.size() == 5 && p[3] == 0x11 && p[4] == 0x18) ids.push_back(Pairs(p.substr(1, 2)));
  return ids;
}

TEST_F(Verify, DamageInsideConfigIsAFindingAndNothingBehindItIsAskedFor) {
  // Cellar's DeviceType byte set to 0x09: from there the push's walk would
  // take name bytes for DeviceIds ("4C 61", "41 48") and ask them.
  ChangeRecord(2, 1, "\x09");
  const std::string config = ReadFile("config.xex");
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("config.xex: damaged at offset 96: the pair 03 09 has no DeviceType, so the 100 bytes "
                         "from there on are not verified; netsetup-inspect --check shows where\n"),
            std::string::npos)
      << run.Out;
  // The records before the damage are verified; the Roster's devices behind
  // it are asked as Roster devices, and no DeviceId out of the file is.
  EXPECT_NE(DeviceLine(run.Out, RosterId(0)).find("in sync"), std::string::npos) << run.Out;
  EXPECT_NE(DeviceLine(run.Out, RosterId(1)).find("in sync"), std::string::npos);
  EXPECT_NE(DeviceLine(run.Out, RosterId(3)).find(
                "no record (in the Roster, not in config.xex before its damage at offset 96; the device answers)"),
            std::string::npos)
      << run.Out;
  std::vector<std::string> roster;
  for (size_t k = 0; k < 7; ++k) roster.push_back(Pairs(RosterId(k)));
  EXPECT_EQ(AskedForSettings(), roster);
  EXPECT_EQ(run.Out.find("absent"), std::string::npos) << run.Out;
  // --recover changes nothing in such a file, so it is not offered.
  EXPECT_EQ(run.Out.find("--recover mends"), std::string::npos) << run.Out;
  EXPECT_EQ(ReadFile("config.xex"), config);
  // The same as JSON, as one object.
  run = Run(ReadbackMode::Verify, true);
  EXPECT_NE(run.Out.find("\"config_damage\": {\"offset\": 96, \"kind\": \"invalid-device-type\", "
                         "\"bytes_not_verified\": 100}"),
            std::string::npos)
      << run.Out;
}

TEST_F(Verify, TheEndsOfTheWalkAndAnUnfinishedChangeAreFindingsAndStayAsTheyAre) {
  struct Case {
    const char* Name;
    std::string Config;  // appended to config.xex
    const char* SideFile;
    const char* Says;
  };
  const std::string full = ReadFile("config.xex");
  for (const Case& c : {
           Case{"CutShort", Bytes({0x04, 0x41, 'L', 'a', 'm'}), nullptr,
                "config.xex: damaged at offset 196: 5 bytes, too few for the record that begins there; "
                "netsetup-inspect --check shows where\n"},
           Case{"ZeroPair", Bytes({0, 0}) + full.substr(RecordAt[3], 12), nullptr,
                "config.xex: damaged at offset 196: DeviceId 00 00 stands for no device, so the 14 bytes from "
                "there on are not verified"},
           Case{"ConfigSideFile", "", "config.xex.new",
                "config.xex: an unfinished change: the next start of netsetup finishes it\n"},
           Case{"ScenarioSideFile", "", "scenario.xex.new",
                "scenario.xex: an unfinished change: the next start of netsetup finishes it\n"},
       }) {
    WriteFile("config.xex", full + c.Config);
    if (c.SideFile) WriteFile(c.SideFile, "half a change");
    const std::string config = ReadFile("config.xex"), scenarios = ReadFile("scenario.xex");
    OptionRun run = Run(ReadbackMode::Verify);
    EXPECT_EQ(run.Status, 1) << c.Name << "\n" << run.Out;
    EXPECT_NE(run.Out.find(c.Says), std::string::npos) << c.Name << "\n" << run.Out;
    EXPECT_EQ(ReadFile("config.xex"), config) << c.Name;
    EXPECT_EQ(ReadFile("scenario.xex"), scenarios) << c.Name;
    if (c.SideFile) {
      EXPECT_EQ(ReadFile(c.SideFile), "half a change") << c.Name;
      unlink(c.SideFile);
    }
    ExpectOnlyReadCommands();
  }
}

// CTS held low for longer than the link's bound right after the n-th frame
// the program writes, so the frame after it is held back.
uint32_t holdAfterFrame;
uint32_t framesSeen;
void HoldCtsAfter(const uint8_t* bytes, uint32_t count, void* hub) {
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
  if (++framesSeen == holdAfterFrame) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + CtsWaitLimitNs / 4);
}

TEST_F(Verify, AQueryHeldBackByCtsIsNoReplyAndTouchesNothing) {
  struct Case {
    const char* Name;
    uint32_t After;            // frames written before CTS drops
    std::string Retried;       // the payload written next, once CTS is back
    const char* Says;
  };
  for (const Case& c : {
           Case{"ReadClock", 1, Bytes({0x11, 0x15}), "; ReadClock no reply\n"},
           // The first device's RelayNext: neither its ReadSettings nor a
           // FetchReply goes out, and the next device's RelayNext follows.
           Case{"ReadSettings", 2, Bytes({0x11, 0x15}), "\"Hall\"  no reply (the device does not answer)\n02 21  "},
       }) {
    framesSeen = 0;
    holdAfterFrame = c.After;
    if (c.After == 0) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + CtsWaitLimitNs / 4);
    vft::SetPeer(HoldCtsAfter, &hub);
    vft::TraceClear();
    OptionRun run = Run(ReadbackMode::Verify);
    hub.Attach();
    EXPECT_NE(run.Out.find(c.Says), std::string::npos) << c.Name << "\n" << run.Out;
    // What the held-back query left: from the end of the last exchange
    // before it to the next frame, no RTS change and no frame at all; only
    // CTS going and coming.
    std::vector<std::string> events = Events();
    size_t at = 0;
    for (uint32_t written = 0; at < events.size() && written < c.After; ++at)
      written += events[at].rfind("tx ", 0) == 0;
    while (at < events.size() && events[at].rfind("tx ", 0) != 0 && events[at] != "rts 1" && c.After > 0) ++at;
    if (c.After > 0) ++at;  // the RTS raised at the end of that reply
    while (at < events.size() && events[at].rfind("cts ", 0) == 0) ++at;
    ASSERT_LT(at, events.size()) << c.Name;
    EXPECT_EQ(events[at], "tx " + Hex(Frame(c.Retried))) << c.Name << ": " << events[at];
  }
  // GetRoster is asked once: held back, there is no Roster to verify against.
  vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + CtsWaitLimitNs / 4);
  OptionRun run = Run(ReadbackMode::Verify);
  hub.Attach();
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("the hub does not answer (no Roster)"), std::string::npos) << run.Err;
}

TEST_F(Verify, MissingFilesAreReportedAndNotCreated) {
  unlink("config.xex");
  unlink("scenario.xex");
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("config.xex: missing (not created)"), std::string::npos);
  EXPECT_NE(run.Out.find("scenario.xex: missing (not created)"), std::string::npos);
  EXPECT_NE(DeviceLine(run.Out, RosterId(0)).find("no record"), std::string::npos);
  EXPECT_FALSE(FileExists("config.xex"));
  EXPECT_FALSE(FileExists("scenario.xex"));
}

TEST_F(Verify, TheScenarioSetIsPendingOrSentButNeverVerified) {
  // One scenario, pending: the flag byte 1, then number 1, one step.
  const std::string pending = Bytes({1, 1, 1}) + "Evening" + Bytes({0, 0x04, 0x41, 0x11, 0x20, 0xFE});
  WriteFile("scenario.xex", pending);
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("scenario set: pending"), std::string::npos);
  WriteFile("scenario.xex", std::string(1, '\0') + pending.substr(1));
  run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("scenario set: sent (the hub cannot report it back, so it is not verified)"),
            std::string::npos);
}

// What cannot be read back is never called in sync: a set the hub still
// holds after the last scenario was deleted (nothing could be sent), and a
// scenario.xex whose walk stops short of its end.
TEST_F(Verify, AScenarioSetTheHubKeepsOrADamagedFileIsAFinding) {
  const std::string evening = Bytes({1, 1}) + "Evening" + Bytes({0, 0x04, 0x41, 0x11, 0x20, 0xFE});
  struct Case {
    const char* name;
    std::string file;
    const char* says;
  } cases[] = {
      // The menu's delete of the only scenario leaves the flag pending.
      {"last scenario deleted", Bytes({1}), "scenario set: none in scenario.xex, but the hub still holds"},
      {"record cut short", Bytes({0}) + evening.substr(0, 9),
       "scenario set: scenario.xex: damaged at offset 1: 9 bytes the walk cannot read as a scenario"},
      {"stray bytes behind a record", Bytes({0}) + evening + Bytes({7}),
       "scenario set: scenario.xex: damaged at offset 16: 1 byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("scenario.xex", c.file);
    OptionRun run = Run(ReadbackMode::Verify);
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_NE(run.Out.find(c.says), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("everything in sync"), std::string::npos);
    EXPECT_EQ(ReadFile("scenario.xex"), c.file);
  }
}

// The only scenario deleted at the menu: nothing is sent, the hub runs it
// still, and --verify says so until a load replaces the set.
TEST_F(Verify, TheLastScenarioDeletedIsAFindingUntilALoadReplacesTheSet) {
  const std::string evening = Bytes({1, 1}) + "Evening" + Bytes({0, 0x04, 0x41, 0x11, 0x20, 0xFE});
  WriteFile("scenario.xex", Bytes({1}) + evening);
  FreshProcess();
  hub.Attach();
  ASSERT_TRUE(RunNetsetupSession("5\n2\n1\n0\n0\n"));
  EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), evening) << "the hub keeps it";
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1) << run.Out;
  EXPECT_NE(run.Out.find("the hub still holds the set it was loaded with last"), std::string::npos) << run.Out;

  // A load of a set replaces it: in sync again.
  WriteFile("scenario.xex", Bytes({1}) + evening);
  FreshProcess();
  hub.Attach();
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Out.find("still holds"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("scenario set: sent"), std::string::npos) << run.Out;
}

// The hub's clock at a second that does not roll over, and the PC's time
// apart from it by the given seconds.
void FixClocks(Verify& test, int apart) {
  hubsim::VirtualHub& hub = test.hub;
  test.syncHubClock = false;
  hub.SetPcTime(1780000000);
  hubsim::ClockBytes c = hub.Clock();
  auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  hub.SetPcTime(1780000000 - bcd(c[0]) + 20);
  c = hub.Clock();
  LocalTime pc{2000 + bcd(c[6]), bcd(c[5]), c[3], bcd(c[4]), bcd(c[2]), bcd(c[1]), bcd(c[0]) + apart};
  static LocalTime fixed;
  fixed = pc;
  SetLocalTimeForTest(&fixed);
}

TEST_F(Verify, TheClockCountsWhenMoreThanTwoSecondsApart) {
  for (auto [apart, status] : {std::pair{0, 0}, std::pair{2, 0}, std::pair{-2, 0}, std::pair{3, 1}, std::pair{-30, 1}}) {
    FixClocks(*this, apart);
    OptionRun run = Run(ReadbackMode::Verify);
    EXPECT_EQ(run.Status, status) << apart << "\n" << run.Out;
    EXPECT_NE(run.Out.find(std::to_string(-apart) + " s apart"), std::string::npos) << run.Out;
  }
  hub.InjectFault(hubsim::Fault::None, HubReplies - 1);
  hub.InjectFault(hubsim::Fault::Drop);  // the ReadClock reply the clock is taken from
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock (no reply)"), std::string::npos) << run.Out;
}

TEST_F(Verify, ASplitReplyTellsThatNetsetupShortWouldNotTakeItWhole) {
  hub.InjectFault(hubsim::Fault::None, HubReplies);
  hub.InjectFault(hubsim::Fault::Split);
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_NE(run.Out.find("netsetup-short would not take it whole"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("would take some replies before they are whole: use netsetup"), std::string::npos);
  EXPECT_NE(run.Out.find("netsetup-short takes it whole"), std::string::npos);
  // The hub's own replies are timed too: a split Roster reply is told, and
  // the Roster still comes from its own exchange.
  hub.InjectFault(hubsim::Fault::Split);
  run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("would take some replies before they are whole: use netsetup"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("hub replies: GetRoster time to the first byte"),
            std::string::npos);
}

// A strict reader of one JSON value: true when text is exactly one value
// with nothing but white space around it.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool Whole() {
    bool ok = Value();
    Space();
    return ok && at_ == s_.size();
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n')) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool Word(const char* w) {
    Space();
    size_t n = std::strlen(w);
    if (s_.compare(at_, n, w) != 0) return false;
    at_ += n;
    return true;
  }
  bool String() {
    if (!Take('"')) return false;
    while (at_ < s_.size() && s_[at_] != '"') {
      unsigned char c = uint8_t(s_[at_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (at_ >= s_.size() || std::strchr("\"\\/bfnrtu", s_[at_]) == nullptr) return false;
      }
      ++at_;
    }
    return Take('"');
  }
  bool Number() {
    Space();
    size_t start = at_;
    while (at_ < s_.size() && (std::isdigit(uint8_t(s_[at_])) || s_[at_] == '-' || s_[at_] == '.')) ++at_;
    return at_ > start;
  }
  bool Value() {
    Space();
    if (at_ >= s_.size()) return false;
    char c = s_[at_];
    if (c == '{') return Members('{', '}', true);
    if (c == '[') return Members('[', ']', false);
    if (c == '"') return String();
    if (c == 't') return Word("true");
    if (c == 'f') return Word("false");
    if (c == 'n') return Word("null");
    return Number();
  }
  bool Members(char open, char close, bool keyed) {
    Take(open);
    if (Take(close)) return true;
    do {
      if (keyed && !(String() && Take(':'))) return false;
      if (!Value()) return false;
    } while (Take(','));
    return Take(close);
  }
  const std::string& s_;
  size_t at_ = 0;
};

// The process descheduled for a while in the middle of the first device's
// reply: the poll stops for that long between two rounds while the bytes
// keep coming. That pause is the poll's, not the device's.
constexpr uint64_t HeldUpNs = 5000000;
// The poll is held up at the round behind the first one that finds the
// reply begun: its first bytes have come, not all. (A fixed count of rounds
// would depend on where in the converter's latency period the reply happens
// to start.)
void HoldThePollUp(void*) { vft::Advance(HeldUpNs); }
void HoldThePollUpOnceTheReplyHasBegun(void*) {
  vft::AtStatusQuery(1, vft::ReceiveQueueCount() == 0 ? HoldThePollUpOnceTheReplyHasBegun : HoldThePollUp,
                     nullptr);
}
bool heldUp;
void HoldUpAtTheFirstFetchReply(const uint8_t* bytes, uint32_t count, void* hub) {
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
  if (!heldUp && count == 4 && bytes[1] == 0x11 && bytes[2] == 0x16) {
    heldUp = true;
    vft::AtStatusQuery(1, HoldThePollUpOnceTheReplyHasBegun, nullptr);
  }
}

TEST_F(Verify, APollHeldUpByThePcIsNotTakenForAPauseOfTheDevice) {
  heldUp = false;
  vft::SetPeer(HoldUpAtTheFirstFetchReply, &hub);
  OptionRun run = Run(ReadbackMode::Verify);
  hub.Attach();
  EXPECT_EQ(run.Status, 0) << run.Out;
  const std::string hall = DeviceLine(run.Out, RosterId(0));
  EXPECT_NE(hall.find("whether netsetup-short takes it whole cannot be told: the PC held the poll up"),
            std::string::npos)
      << run.Out;
  // The pause is told as the span it may be anything in.
  const size_t pause = hall.find("longest pause between bytes ");
  ASSERT_NE(pause, std::string::npos) << hall;
  // It may be anything up to the hold-up and the poll round around it.
  const size_t upTo = hall.find(" to ", pause);
  ASSERT_NE(upTo, std::string::npos) << hall;
  EXPECT_GE(std::stod(hall.substr(upTo + 4)), HeldUpNs / 1e6) << hall;
  EXPECT_NE(run.Out.find("netsetup-short (takes a reply once no byte has come for 2.10 ms): cannot tell for 1 reply: "
                         "the PC held the poll up; run it again when the PC is idle\n"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Out.find("would take some replies before they are whole"), std::string::npos) << run.Out;
  EXPECT_NE(DeviceLine(run.Out, RosterId(1)).find("netsetup-short takes it whole"), std::string::npos);
  // In JSON the rule it cannot tell is null, and counted as such.
  heldUp = false;
  vft::SetPeer(HoldUpAtTheFirstFetchReply, &hub);
  run = Run(ReadbackMode::Verify, true);
  hub.Attach();
  EXPECT_TRUE(JsonReader(run.Out).Whole()) << run.Out;
  EXPECT_NE(run.Out.find("\"netsetup_rule_holds\": true, \"netsetup_short_rule_holds\": null}"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("\"netsetup_short_rule_cannot_tell\": 1,"), std::string::npos) << run.Out;
}

TEST_F(Verify, JsonIsOneObjectInEveryState) {
  // Absent, no record, no reply, a pending scenario set and no clock at once.
  DropFromRoster(RosterId(3));
  WriteFile("config.xex", ReadFile("config.xex").substr(0, RecordAt[6]));
  WriteFile("scenario.xex", Bytes({1}));
  hub.InjectFault(hubsim::Fault::None, HubReplies - 1);
  hub.InjectFault(hubsim::Fault::Drop);  // the clock
  hub.InjectFault(hubsim::Fault::Short);  // the first device
  OptionRun run = Run(ReadbackMode::Verify, true);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(JsonReader(run.Out).Whole()) << run.Out;
  for (const char* state : {"\"absent\"", "\"no record\"", "\"no reply\"", "\"reply_length\": 55", "\"hub\": null"})
    EXPECT_NE(run.Out.find(state), std::string::npos) << state;
  // And with no device at all.
  unlink("config.xex");
  while (!hub.Roster().empty()) DropFromRoster(RosterId(0));
  run = Run(ReadbackMode::Verify, true);
  EXPECT_TRUE(JsonReader(run.Out).Whole()) << run.Out;
  EXPECT_NE(run.Out.find("\"devices\": [],"), std::string::npos) << run.Out;
}

TEST_F(Verify, JsonHoldsTheSameFindings) {
  ChangeRecord(3, NameAt, std::string("L\x84mp\x01", 5));
  OptionRun run = Run(ReadbackMode::Verify, true);
  EXPECT_EQ(run.Status, 1);
  // The name by the one rule: pads off, CP437 through Unicode, controls escaped.
  EXPECT_NE(run.Out.find("\"config\": \"L\xC3\xA4mp\\u0001\", \"device\": \"Lamp\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"device_id\": \"04 41\""), std::string::npos);
  EXPECT_NE(run.Out.find("\"state\": \"differs\""), std::string::npos);
  EXPECT_NE(run.Out.find("\"findings\": 1,\n  \"status\": 1\n}\n"), std::string::npos);
}

TEST_F(Verify, DeviceBytesReachTheTerminalOnlyAsText) {
  ChangeRecord(3, NameAt, std::string("\x1b[2J\x9b\"\\", 7));
  OptionRun run = Run(ReadbackMode::Verify);
  EXPECT_NE(DeviceLine(run.Out, RosterId(3)).find("\"\\x1B[2J\\x9B\\\"\\\\\"  differs"), std::string::npos)
      << run.Out;
  for (char c : run.Out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

struct BlockedCase {
  const char* Name;
  std::function<void(Verify&)> Arrange;
  const char* Says;
};
void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.Name; }
class VerifyBlocked : public Verify, public ::testing::WithParamInterface<BlockedCase> {};

int heldConfig = -1;

const BlockedCase blockedCases[] = {
    {"NoConverter", [](Verify&) { vft::SetAttached(false); }, "netsetup: USBSerialConverter not found\n"},
    {"HubSilent", [](Verify& t) { t.hub.InjectFault(hubsim::Fault::Drop, 2); }, "netsetup: the hub does not answer (no Roster)\n"},
    {"FileHeld",
     [](Verify&) {
       const char* reason = "";
       ASSERT_NE(FileOpenOrCreate("config.xex", &heldConfig, &reason), FileOpenResult::Failed);
     },
     "netsetup: config.xex: "},
};

TEST_P(VerifyBlocked, EndsWithTwoAndOneLine) {
  const BlockedCase& c = GetParam();
  c.Arrange(*this);
  const std::string config = ReadFile("config.xex");
  vft::TraceClear();
  OptionRun run = Run(ReadbackMode::Verify);
  if (heldConfig >= 0) FileClose(heldConfig);
  heldConfig = -1;
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err.rfind(c.Says, 0), 0u) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(ReadFile("config.xex"), config);
  ExpectOnlyReadCommands();
}

INSTANTIATE_TEST_SUITE_P(Readback, VerifyBlocked, ::testing::ValuesIn(blockedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

// The converter pulled out in the middle of each option: the run is cut
// short, and its status must never be the one of a network found in order.
class ReadbackUnplugged : public ReadbackTest, public ::testing::WithParamInterface<ReadbackMode> {};

TEST_P(ReadbackUnplugged, EndsWithTwoAndSaysSo) {
  BuildNetwork();
  const std::string config = ReadFile("config.xex");
  // A whole run counts its driver calls; the second is cut halfway through.
  const uint32_t before = vft::DriverCalls();
  ASSERT_NE(Run(GetParam()).Status, 2);
  const uint32_t whole = vft::DriverCalls() - before;
  vft::UnplugAtCall(whole / 2);
  OptionRun run = Run(GetParam());
  EXPECT_EQ(run.Status, 2) << run.Out;
  EXPECT_NE(run.Err.find("netsetup: the converter was disconnected\n"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadFile("config.xex"), config);
}

INSTANTIATE_TEST_SUITE_P(EachOption, ReadbackUnplugged,
                         ::testing::Values(ReadbackMode::Verify, ReadbackMode::Recover, ReadbackMode::SetClock));

// --set-clock on the virtual hub: the frames it sends, the clock before and
// after, and the exit status when the hub answers, reports another time, or
// does not answer the read-back.
#include "link/hub_sequence.h"
#include "readback_fixture.h"
#include "support/scripted_peer.h"

using namespace testing_support;

namespace {

// A Sunday in spring, just after the change to summer time.
const LocalTime SetTime{2027, 3, 0, 28, 3, 30, 5};
const std::string SetTimeBcd = Bytes({0x05, 0x30, 0x03, 0x00, 0x28, 0x03, 0x27});

class SetClock : public ReadbackTest {
 public:
  void SetUp() override {
    ReadbackTest::SetUp();
    SetLocalTimeForTest(&SetTime);
  }
};

TEST_F(SetClock, SetsTheHubAndReadsItBack) {
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  std::vector<std::string> sent;
  for (const std::string& p : SentPayloads()) sent.push_back(Pairs(p));
  // ReadClock, SetClock and the ClockImage (its eighth byte as last read),
  // then the read-back and the read that tells whether it came.
  const std::string eighth = Pairs(std::string(1, char(hub.Clock()[7])));
  EXPECT_EQ(sent, (std::vector<std::string>{"11 12", "11 13", Pairs(SetTimeBcd) + " " + eighth, "11 12", "11 12"}));
  EXPECT_NE(run.Out.find("PC time:          2027-03-28 03:30:05\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("hub clock after:  2027-03-28 03:30:05 (0 s from the PC)\n"), std::string::npos);
  EXPECT_EQ(run.Out.rfind("hub clock before: 20", 0), 0u);
}

// The PC's second turns while --set-clock waits for it: the wait asks for
// the modem status once a turn, and the test's clock turns inside the n-th
// such query after the first ReadClock went out.
constexpr uint32_t TurnsBeforeTheSecond = 3;
const LocalTime NextSecond{2027, 3, 0, 28, 3, 30, 6};
void TurnTheSecond(void*) { SetLocalTimeForTest(&NextSecond); }
bool armed;
void TurnAfterTheFirstReadClock(const uint8_t* bytes, uint32_t count, void* hub) {
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
  if (!armed && count == 4 && bytes[1] == 0x11 && bytes[2] == 0x12) {
    armed = true;
    vft::AtModemQuery(TurnsBeforeTheSecond, TurnTheSecond, nullptr);
  }
}

TEST_F(SetClock, SetClockGoesOutAsThePcsSecondBegins) {
  armed = false;
  vft::SetPeer(TurnAfterTheFirstReadClock, &hub);
  OptionRun run = Run(ReadbackMode::SetClock);
  hub.Attach();
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  // The wait ended at the turn it saw the new second, one settle delay
  // after it, and the ClockImage carries that second.
  const std::vector<std::string> events = Events();
  const std::string setClock = "tx " + Hex(Frame(Bytes({0x11, 0x13})));
  size_t at = 0;
  while (at < events.size() && events[at].rfind("rx ", 0) != 0) ++at;  // the first ReadClock's reply
  while (at < events.size() && events[at] != "rts 1") ++at;             // taken
  uint32_t settles = 0;
  for (++at; at < events.size() && events[at] != setClock; ++at) settles += events[at] == "settle";
  ASSERT_LT(at, events.size());
  EXPECT_EQ(settles, TurnsBeforeTheSecond);
  const std::string image = Bytes({0x06, 0x30, 0x03, 0x00, 0x28, 0x03, 0x27});
  ASSERT_LT(at + 1, events.size());
  EXPECT_EQ(events[at + 1].rfind("tx " + Hex(Bytes({0x08}) + image), 0), 0u) << events[at + 1];
}

TEST_F(SetClock, ASilentReadBackEndsWithOneAndASilentHubWithTwo) {
  // The first read answers; the two after the setting do not.
  hub.InjectFault(hubsim::Fault::None);
  hub.InjectFault(hubsim::Fault::Drop, 2);
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock after:  no reply\n"), std::string::npos) << run.Out;

  // Silent throughout: it kept the option from running.
  hub.InjectFault(hubsim::Fault::Drop, 3);
  run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Out.find("hub clock before: no reply\n"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Err, "netsetup: the hub does not answer (no clock)\n");
}

TEST_F(SetClock, AHubThatReportsAnotherTimeEndsWithOne) {
  ScriptedPeer peer;
  peer.Answer(Bytes({0x11, 0x12}), Frame(Bytes({0x01, 0x00, 0x00, 0x12, 0x03, 0x01, 0x01, 0x20, 0x00})));
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock after:  2020-01-01 12:00:00 ("), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("not the time it was set to"), std::string::npos);
  // A clock that is no time at all is told as such.
  peer.Answer(Bytes({0x11, 0x12}), Frame(Bytes({0x01, 0x99, 0x00, 0x12, 0x03, 0x01, 0x01, 0x20, 0x00})));
  run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock after:  not a clock: 99 00 12 03 01 01 20 00"), std::string::npos) << run.Out;
}

TEST_F(SetClock, NoConverterEndsWithTwo) {
  vft::SetAttached(false);
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "netsetup: USBSerialConverter not found\n");
}

// Where netsetup keeps its files, --set-clock records its sequence as a
// session does: the record stands while the hub waits for the ClockImage,
// and a hub a cut left waiting for one gets a fresh image before the
// option's first ReadClock, which it would otherwise have dropped.
std::string recordWhileSet;
void SeeTheRecordAtSetClock(const uint8_t* bytes, uint32_t count, void* hub) {
  if (count == 4 && bytes[1] == 0x11 && bytes[2] == 0x13) recordWhileSet = ReadFile(SequenceFileName);
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
}

TEST_F(SetClock, WhereTheFilesAreItsSettingIsRecordedAndACutOneFinishedFirst) {
  hub.SetStrict(true);
  const std::string setClock = Frame(Bytes({0x11, 0x13}));
  hub.Take(reinterpret_cast<const uint8_t*>(setClock.data()), uint32_t(setClock.size()));
  ASSERT_EQ(hub.Waiting(), "clock");
  WriteFile(SequenceFileName, Bytes({uint8_t(HubSequence::Clock), 0, 0}));
  recordWhileSet.clear();
  vft::SetPeer(SeeTheRecordAtSetClock, &hub);
  OptionRun run = Run(ReadbackMode::SetClock);
  hub.Attach();
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Out.rfind("hub clock before: 20", 0), 0u) << "the first ReadClock was answered: " << run.Out;
  EXPECT_EQ(recordWhileSet, Bytes({uint8_t(HubSequence::Clock), 0, 0}));
  EXPECT_EQ(ReadFile(SequenceFileName), std::string(3, '\0'));
  EXPECT_EQ(hub.Waiting(), "command");
}

// The clock service runs in a folder of no netsetup's: nothing is written.
TEST_F(SetClock, ElsewhereItWritesNoRecord) {
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  EXPECT_FALSE(FileExists(SequenceFileName));
}

}  // namespace

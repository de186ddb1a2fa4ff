// The hub holding CTS low inside a sequence, seen by the user: past the bound
// of a first frame one line on the screen's last row, and a note in the
// trace; once CTS rises the row is as it was and the sequence goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr uint64_t SecondNs = 1000000000ull;
// Into the wait, in modem-status queries of the virtual converter: 2.5 s,
// past the 2 s after which the wait is said.
constexpr uint32_t QueriesIntoTheWait = 250000;
constexpr int LastRow = 24;

struct Peer {
  hubsim::VirtualHub* Hub;
  std::string RowBefore, RowDuring, RowAfter;
  bool SetClockSeen = false;
};
Peer* peer = nullptr;

void LookAtTheLastRow(void*) { peer->RowDuring = ScreenRow(LastRow); }

void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
  auto* p = static_cast<Peer*>(self);
  p->Hub->Take(bytes, count);
  // The frame behind SetClock: the row as the wait left it.
  if (p->SetClockSeen) {
    p->SetClockSeen = false;
    p->RowAfter = ScreenRow(LastRow);
  }
  // SetClock out: its clock frame must follow, and CTS drops for 3 s.
  if (std::string(reinterpret_cast<const char*>(bytes), count) != Frame(Bytes({0x11, 0x13}))) return;
  p->SetClockSeen = true;
  p->RowBefore = ScreenRow(LastRow);
  vft::SetCtsLowUntil(vft::Now() + 3 * SecondNs);
  vft::AtModemQuery(QueriesIntoTheWait, LookAtTheLastRow, nullptr);
}

TEST(CtsHeldNotice, IsOneLineOnTheLastRowWhileTheWaitLastsAndANoteInTheTrace) {
  WorkFolder folder;
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.Attach();
  Peer p{&hub, "", "", "", false};
  peer = &p;
  vft::SetPeer(OnWrite, &p);
  EXPECT_TRUE(RunNetsetupSession("6\n0\n"));
  const std::string line = std::string(CtsHeldLine + std::strlen("netsetup: "));
  EXPECT_EQ(p.RowDuring.substr(0, line.size()), line);
  EXPECT_EQ(p.RowDuring.find_first_not_of(' ', line.size()), std::string::npos) << "one line, nothing behind it";
  bool noted = false, clockFollowed = false;
  const std::vector<std::string> events = Events();
  for (size_t i = 0; i < events.size(); ++i) {
    noted = noted || events[i].rfind("note cts low", 0) == 0;
    if (events[i] == "cts 1" && i + 1 < events.size()) clockFollowed = events[i + 1].rfind("tx 08 ", 0) == 0;
  }
  EXPECT_TRUE(noted);
  EXPECT_EQ(p.RowAfter, p.RowBefore) << "the row comes back as it was once CTS rises";
  EXPECT_TRUE(clockFollowed) << "the clock frame went out once CTS rose";
  peer = nullptr;
}

}  // namespace

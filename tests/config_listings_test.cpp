// The two device listings on the screen: which devices get which numbers,
// where each listing ends, its trailer with the raw count byte, and the
// ControlledDeviceTable that turns a typed number back into a DeviceId.
#include "config_fixture.h"

#include "config/config.h"
#include "frontend/screen.h"
#include "platform/console.h"

using namespace config_test;

namespace {

// A device together with the seed of its image, from which both its record in the file and its
// expected row on the screen are built.
struct Device {
  Id id;
  char seed;
  std::string Rec() const { return Record(id, SyncInSync, seed); }
  // The number is one character counted up from '0', so 10 appears as ':' and 11 as ';'. The row
  // carries the image without the SyncFlag.
  std::string Line(int number) const { return std::string(1, char('0' + number)) + ". " + Image(id, seed); }
};

// The DeviceType in the high four bits of the second byte decides whether a device is controlled:
// here types 3, 4 and 5 are, 1 and 6 are not.
const Device A{{0x01, 0x10}, 'A'};  // ControlBlock & Interface: not controlled
const Device S{{0x02, 0x60}, 'F'};  // Termosensor: not controlled
const Device X{{0x03, 0x40}, 'a'};  // RemoteSocket
const Device Y{{0x04, 0x50}, 'f'};  // RemoteSocket
const Device Z{{0x05, 0x30}, 'k'};  // RemoteSocket & termosensor
const Device W{{0x06, 0x41}, 'p'};  // RemoteSocket, never present

std::string Trailer(int count) { return "G:" + std::string(1, char(count)); }
std::string WrongDevice() { return "Wrong device"; }

// One Roster and one file feed both listings. ListDevices follows the Roster and numbers from 1;
// ListControlledDevices follows the file and numbers from 2.
struct ListingCase {
  const char* name;
  std::vector<Device> roster;
  std::string file;
  std::vector<std::string> deviceRows;      // ListDevices, from row 0
  std::vector<std::string> controlledRows;  // ListControlledDevices
  // The last number given, so 1 when no device was listed and 3 after two. An invalid DeviceType
  // gives 0 instead, even when devices were listed before it.
  int32_t result;
  std::vector<Id> table;  // entries 2, 3, ... after the listing
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// The DeviceIds run 10 40, 11 40 and so on, each with its own seed, so neither a number nor an
// image can be taken for its neighbour's.
std::vector<Device> Sockets(int count) {
  std::vector<Device> sockets;
  for (int i = 0; i < count; ++i) sockets.push_back(Device{{uint8_t(0x10 + i), 0x40}, char('a' + i)});
  return sockets;
}
std::string RecordsOf(const std::vector<Device>& devices) {
  std::string file;
  for (const Device& d : devices) file += d.Rec();
  return file;
}
std::vector<std::string> LinesFrom(const std::vector<Device>& devices, int first) {
  std::vector<std::string> lines;
  for (const Device& d : devices) lines.push_back(d.Line(first++));
  return lines;
}
std::vector<Id> IdsOf(const std::vector<Device>& devices) {
  std::vector<Id> ids;
  for (const Device& d : devices) ids.push_back(d.id);
  return ids;
}
std::vector<std::string> With(std::vector<std::string> rows, const std::string& last) {
  rows.push_back(last);
  return rows;
}

const std::vector<Device> Eleven = Sockets(11);
// The two pairs end a listing differently: the invalid DeviceType adds a "Wrong device" row before
// the trailer, while the zero DeviceId ends it silently like the end of the file.
const std::string InvalidPair = Bytes({0x07, 0x90});
const std::string NoDevice = Bytes({0x00, 0x00});

// The trailer counts the Roster, not the rows shown, so X without a record still gives 1. When
// only Y lacks a record, the device list stops before Z, but the controlled listing still reaches
// Z. The record cut short lacks just its SyncFlag, and that is enough to leave it out.
const ListingCase listingCases[] = {
    {"EmptyRosterShowsOnlyTheTrailer", {}, X.Rec(), {Trailer(0)}, {Trailer(0)}, 1, {}},
    {"EmptyFileShowsOnlyTheTrailer", {X}, "", {Trailer(1)}, {Trailer(1)}, 1, {}},
    {"DeviceListEndsAtTheFirstEntryWithoutRecord", {X, Y, Z}, X.Rec() + Z.Rec(), {X.Line(1), Trailer(3)},
     {X.Line(2), Z.Line(3), Trailer(3)}, 3, {X.id, Z.id}},
    // A registration under way is not in the Roster until RosterAdd is out,
    // so neither listing shows it as a device in sync.
    {"ARegistrationUnderWayIsNotListed", {X}, Record(W.id, RegisteringFlag(0x41), 'p') + X.Rec(),
     {X.Line(1), Trailer(1)}, {X.Line(2), Trailer(1)}, 2, {X.id}},
    {"DevicesInRosterOrderControlledInFileOrder", {X, Y}, Y.Rec() + X.Rec(), {X.Line(1), Y.Line(2), Trailer(2)},
     {Y.Line(2), X.Line(3), Trailer(2)}, 3, {Y.id, X.id}},
    {"NumbersAfterNineAreTheCharactersAfterTheDigit", Eleven, RecordsOf(Eleven),
     With(LinesFrom(Eleven, 1), Trailer(11)), With(LinesFrom(Eleven, 2), Trailer(11)), 12, IdsOf(Eleven)},
    {"OnlyPresentDevicesOfControlledTypesGetNumbers", {A, X, Y, Z, S},
     A.Rec() + X.Rec() + W.Rec() + S.Rec() + Y.Rec() + Z.Rec(),
     {A.Line(1), X.Line(2), Y.Line(3), Z.Line(4), S.Line(5), Trailer(5)},
     {X.Line(2), Y.Line(3), Z.Line(4), Trailer(5)}, 4, {X.id, Y.id, Z.id}},
    {"InvalidDeviceTypeEndsBothWithWrongDevice", {X, Y, Z}, X.Rec() + Y.Rec() + InvalidPair + Z.Rec(),
     {X.Line(1), Y.Line(2), WrongDevice(), Trailer(3)}, {X.Line(2), Y.Line(3), WrongDevice(), Trailer(3)}, 0,
     {X.id, Y.id}},
    {"DeviceIdZeroEndsBothLikeTheEnd", {X, Y}, X.Rec() + NoDevice + Y.Rec(), {X.Line(1), Trailer(2)},
     {X.Line(2), Trailer(2)}, 2, {X.id}},
    {"RecordCutShortEndsBothLikeTheEnd", {X, Y}, X.Rec() + Y.Rec().substr(0, 11), {X.Line(1), Trailer(2)},
     {X.Line(2), Trailer(2)}, 2, {X.id}},
};

class ListingCases : public ConfigTest, public ::testing::WithParamInterface<ListingCase> {
 protected:
  // The screen is filled with zero cells first, so that any cell a listing writes past its
  // expected rows stands out in the last two checks.
  void Show(void (*listing)(), const std::vector<std::string>& rows) {
    ClearScreen(FillNul);
    listing();
    for (size_t r = 0; r < rows.size(); ++r)
      EXPECT_EQ(ScreenCells(0, int(r), int(rows[r].size())), rows[r]) << "row " << r;
    // Nothing behind the trailer's count byte.
    const std::string& last = rows.back();
    EXPECT_EQ(ConsoleCell(int(last.size()), int(rows.size() - 1)), 0);
    EXPECT_EQ(ScreenCells(0, int(rows.size()), 2), std::string(2, '\0'));
  }
};

// Show takes a function without a result, so this wrapper keeps the listing's return value for the
// check after it.
int32_t controlledResult;
void RunControlledListing() { controlledResult = ListControlledDevices(); }

TEST_P(ListingCases, NumbersDevicesAndEndsWithTheTrailer) {
  const ListingCase& c = GetParam();
  std::vector<Id> roster;
  for (const Device& d : c.roster) roster.push_back(d.id);
  // Only the program's own Roster is set, without a fetch, and OpenConfig empties the trace. An
  // event seen at the end can therefore come only from a listing.
  ProgramRoster(roster);
  OpenConfig(c.file);

  Show(ListDevices, c.deviceRows);
  Show(RunControlledListing, c.controlledRows);

  EXPECT_EQ(controlledResult, c.result);
  const auto& table = State.Config.ControlledDeviceTable;
  // Entries 0 and 1 stay zero because numbering starts at 2.
  EXPECT_EQ(std::string(table.begin(), table.begin() + 4), std::string(4, '\0'));
  for (size_t k = 0; k < c.table.size(); ++k) {
    // Entry n occupies bytes 2n and 2n + 1, so a typed number is the index itself: the first
    // listed device, number 2, lies in bytes 4 and 5.
    EXPECT_EQ(table[2 * (k + 2)], c.table[k][0]) << "entry " << k + 2;
    EXPECT_EQ(table[2 * (k + 2) + 1], c.table[k][1]) << "entry " << k + 2;
  }
  // Neither listing talks to the hub nor changes the file.
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(ReadFile("config.xex"), c.file);
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingCases, ::testing::ValuesIn(listingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Many records of one present socket would number past the table's last
// entry, 127; the listing stops numbering there.
TEST_F(ConfigTest, ControlledListingShowsNoNumberAbove127) {
  ProgramRoster({X.id});
  std::string file;
  // Unlimited numbering from 2 would take these 130 records up to 131.
  for (int i = 0; i < 130; ++i) file += X.Rec();
  OpenConfig(file);

  ClearScreen(FillNul);
  EXPECT_EQ(ListControlledDevices(), 127);
  // Numbers 2 to 127 fill 126 rows, so the last one is on row 125 and the trailer on row 126. The
  // trailer still says 1, the Roster's count, however many records were shown.
  EXPECT_EQ(ScreenCells(0, 125, 3), X.Line(127).substr(0, 3));
  EXPECT_EQ(ScreenCells(0, 126, 3), Trailer(1));
  const auto& table = State.Config.ControlledDeviceTable;
  // The last number given must also have its DeviceId in the table, at bytes 254 and 255.
  EXPECT_EQ(table[2 * 127], X.id[0]);
  EXPECT_EQ(table[2 * 127 + 1], X.id[1]);
}

}  // namespace

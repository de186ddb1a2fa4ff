// Fuzz target "config": arbitrary config.xex contents through the listings,
// LocateRecord, SaveRecord, PushPendingRecords, AppendRecord and the device
// deletion, each compared byte for byte with a model of its walk. The Roster
// and the devices' read-back answers come from a reduced hub; frames the CTS
// wait gives up on are chosen by the input.
//
// Input: flags (bit 0: config.xex has a second name, so the deletion must
// work in place; bits 1 to 6, two for each of Roster entries 0, 1 and 2 and
// on in turn: how the device answers its read-back; bit 7: the second and
// third GetRoster get a Frame that is no Roster reply), Roster length r and 2r DeviceId bytes, the number of a
// frame whose send fails, the deletion's typed number (the rest of 48) and
// its answer to "remove anyway" (bit 0 of the quotient), the save's choice
// byte, DeviceId and 52 image bytes (the append takes its DeviceId, flag and
// image from the same bytes behind the choice), then config.xex itself.
#include <array>
#include <cstring>

#include "config/config.h"
#include "config/records.h"
#include "network/network.h"
#include "support/harness.h"

using namespace fuzzing;

namespace {

constexpr uint32_t RosterIdsMax = 39;  // what one GetRoster reply carries

void ExpectFile(const std::string& expected, const char* after) {
  std::string actual = ReadWholeFile("config.xex");
  if (actual == expected) return;
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  Fail("config.xex differs from the model", std::string(after) + ": sizes " + std::to_string(actual.size()) + "/" +
                                                 std::to_string(expected.size()) + ", first difference at " +
                                                 std::to_string(i));
}

void CheckListings() {
  const std::string file = ReadWholeFile("config.xex");
  const uint32_t changes = FileChanges();
  Snapshot before = TakeSnapshot();
  ListDevices();
  ExpectOnlyChanged(before, {STATE_REGION(Config.RecordScratch)}, "ListDevices");

  before = TakeSnapshot();
  std::vector<std::string> ids;
  int32_t expected = ModelControlled(file, State.Network.Roster, &ids);
  int32_t highest = ListControlledDevices();
  FUZZ_CHECK(highest == expected, "ListControlledDevices gave " + std::to_string(highest) + ", the walk " +
                                      std::to_string(expected));
  for (size_t k = 0; k < ids.size(); ++k)
    FUZZ_CHECK(std::memcmp(State.Config.ControlledDeviceTable.data() + 2 * (k + 2), ids[k].data(), 2) == 0,
               "ControlledDeviceTable entry " + std::to_string(k + 2));
  ExpectOnlyChanged(before, {STATE_REGION(Config.RecordScratch), STATE_REGION(Config.ControlledDeviceTable)},
                    "ListControlledDevices");
  FUZZ_CHECK(FileChanges() == changes, "a listing changed config.xex");
  ExpectFile(file, "the listings");
}

void CheckLocate(const uint8_t* id) {
  const std::string file = ReadWholeFile("config.xex");
  Snapshot before = TakeSnapshot();
  int64_t at = -1;
  bool found = LocateRecord(id, &at);
  ModelLocated model = ModelLocate(file, id[0], id[1]);
  FUZZ_CHECK(found == model.Found, "LocateRecord found where the walk did not, or the other way");
  if (found) FUZZ_CHECK(at == model.At, "LocateRecord gave another offset");
  ExpectOnlyChanged(before, {STATE_REGION(Config.RecordScratch)}, "LocateRecord");
}

// The devices' answers to a read-back, and the DeviceIds sent to this run.
std::vector<WritableDevice> devices;
std::vector<std::string> sentThisRun;

// Where the link records stood before a push.
struct PushStart {
  size_t Relayed, Fetched;
  uint32_t RosterReplies;
};
PushStart BeforePush() { return {RelayedResults().size(), FetchReplyResults().size(), FakeHubRosterReplies()}; }

// The push's expected file: the walk runs only on a Roster that came (a
// Roster reply of the reduced hub), and then follows the
// outcome of each relayed message and FetchReply made since `from`, in walk
// order; every one of them must be the walk's.
std::string PushedModel(const std::string& file, const PushStart& from) {
  PushLinks links;
  links.Relayed.assign(RelayedResults().begin() + long(from.Relayed), RelayedResults().end());
  links.Fetched.assign(FetchReplyResults().begin() + long(from.Fetched), FetchReplyResults().end());
  std::string expected = file;
  if (FakeHubRosterReplies() != from.RosterReplies)
    expected = ModelPush(file, State.Network.Roster, devices, &links, &sentThisRun);
  FUZZ_CHECK(links.RelayedUsed == links.Relayed.size(),
             "the push relayed " + std::to_string(links.Relayed.size()) + " messages, the walk " +
                 std::to_string(links.RelayedUsed));
  FUZZ_CHECK(links.FetchedUsed == links.Fetched.size(),
             "the push sent " + std::to_string(links.Fetched.size()) + " FetchReply, the walk " +
                 std::to_string(links.FetchedUsed));
  return expected;
}

void CheckSave(Input& in) {
  std::array<uint8_t, MaxRecordSize> record{};
  uint8_t choice = in.Byte();
  record[0] = in.Byte();
  record[1] = in.Byte();
  // Mostly a DeviceId the Roster holds, so that the save finds its record.
  if ((choice & 1) && State.Network.Roster.Count > 0)
    std::memcpy(record.data(), RosterEntry(1u + choice / 2 % State.Network.Roster.Count), 2);
  std::string image = in.Bytes(MaxRecordSize - 3);
  std::memcpy(record.data() + 2, image.data(), image.size());

  const std::string file = ReadWholeFile("config.xex");
  ModelLocated model = ModelLocate(file, record[0], record[1]);
  const PushStart from = BeforePush();
  bool saved = SaveRecord(record.data());
  FUZZ_CHECK(saved == model.Found, "SaveRecord result against the walk");
  if (!saved) {
    ExpectFile(file, "a failed save");
    return;
  }
  uint32_t length = ConfigImageLength(record[1]);
  std::string expected = file;
  for (uint32_t i = 2; i < length; ++i) expected[size_t(model.At) + i] = char(record[i]);
  // A removal under way keeps its mark: the save does not turn it into a
  // pending edit, and the push leaves it alone.
  const size_t flagAt = size_t(model.At) + length;
  if (expected[flagAt] != 0x02) expected[flagAt] = 0x01;
  // A saved record goes out again, even to a device sent to this run.
  const std::string id{char(record[0]), char(record[1])};
  for (size_t k = 0; k < sentThisRun.size(); ++k)
    if (sentThisRun[k] == id) sentThisRun.erase(sentThisRun.begin() + long(k));
  ExpectFile(PushedModel(expected, from), "SaveRecord and its push");
}

void CheckPush() {
  const std::string file = ReadWholeFile("config.xex");
  const PushStart from = BeforePush();
  PushPendingRecords();
  ExpectFile(PushedModel(file, from), "PushPendingRecords");
}

// The append's model: the push's walk, which passes over a pair of an invalid
// DeviceType two bytes at a time. A record reached behind such a pair refuses
// the append; otherwise the record goes behind the last record reached, and
// whatever followed it is cut.
void CheckAppend(Input& in) {
  std::array<uint8_t, MaxRecordSize> image{};
  image[0] = in.Byte();
  image[1] = in.Byte();
  const uint8_t flag = in.Byte();
  const std::string file = ReadWholeFile("config.xex");
  size_t at = 0, end = 0;
  bool metInvalid = false, refused = false;
  while (at + 2 <= file.size()) {
    uint32_t length = ConfigImageLength(uint8_t(file[at + 1]));
    if (length == 0) {
      metInvalid = true;
      at += 2;
      continue;
    }
    if (at + length + 1 > file.size()) break;
    at += length + 1;
    end = at;
    refused = refused || metInvalid;
    metInvalid = false;
  }
  const uint32_t length = ConfigImageLength(image[1]);
  for (uint32_t i = 2; i < length; ++i) image[i] = in.Byte();
  Snapshot before = TakeSnapshot();
  int64_t appendedAt = -1;
  bool appended = AppendRecord(image.data(), flag, &appendedAt);
  ExpectOnlyChanged(before, {STATE_REGION(Config.RecordScratch)}, "AppendRecord");
  FUZZ_CHECK(appended == (length != 0 && !refused), "AppendRecord result against the walk");
  if (!appended) {
    ExpectFile(file, "a refused append");
    return;
  }
  FUZZ_CHECK(appendedAt == int64_t(end), "AppendRecord gave another offset");
  std::string expected = file.substr(0, end);
  expected.append(reinterpret_cast<const char*>(image.data()), length);
  expected.push_back(char(flag));
  ExpectFile(expected, "AppendRecord");
}

void RunDelete() { DeleteDevice(); }

// Records marked as a change under way (a removal, or a registration) whose
// DeviceId the Roster does not list, in file order: the delete lists them
// behind the Roster's entries, while the numbers last.
constexpr uint32_t LastListNumber = 127;
std::vector<std::string> UnlistedMarks(const std::string& file, const RosterBlock& roster) {
  std::vector<std::string> marks;
  size_t at = 0;
  while (at + 2 <= file.size() && roster.Count + marks.size() < LastListNumber) {
    const uint32_t length = ConfigImageLength(uint8_t(file[at + 1]));
    if (length == 0 || at + length + 1 > file.size()) break;
    const uint8_t flag = uint8_t(file[at + length]);
    const bool marked = flag == 0x02 || (flag & 0xF0) == 0x10;
    if (marked && !RosterHas(roster, uint8_t(file[at]), uint8_t(file[at + 1]))) marks.push_back(file.substr(at, 2));
    at += length + 1;
  }
  return marks;
}

// A device of the reduced hub answers ReadSettings once it took a
// WriteSettings, unless it is a silent one.
bool DeviceAnswers(const std::string& id) {
  bool written = false;
  for (const std::string& sent : sentThisRun) written = written || sent == id;
  return written && AnswerOf(devices, uint8_t(id[0]), uint8_t(id[1])) != DeviceAnswer::Silent;
}

// The deletion's model: the device is asked for its settings first. Held
// back, nothing changes. A device that answers is told to forget its
// DeviceId (Forget held back gives the record its old flag back) and its
// record goes. A record whose device does not answer is marked 0x02 and
// nothing more is sent; one already so marked goes on the user's word (the
// typed byte's answer), Forget included.
void CheckDelete(uint8_t typed) {
  const std::string file = ReadWholeFile("config.xex");
  const RosterBlock roster = State.Network.Roster;
  const uint32_t removalsBefore = State.Config.RemovalsWaiting;
  const int32_t number = typed % 48;
  const bool yes = (typed / 48) & 1;
  const std::string line = std::to_string(number) + "\n" + (yes ? "y\n" : "n\n");
  const std::vector<std::string> marks = UnlistedMarks(file, roster);
  const size_t relayedBefore = RelayedResults().size();
  const size_t fetchedBefore = FetchReplyResults().size();
  RunDialog(line, RunDelete);
  const std::vector<bool> relayed(RelayedResults().begin() + long(relayedBefore), RelayedResults().end());
  const std::vector<bool> fetched(FetchReplyResults().begin() + long(fetchedBefore), FetchReplyResults().end());

  std::string expected = file;
  size_t relayedExpected = 0, fetchedExpected = 0;
  uint32_t removalsKept = 0;
  std::string id;
  if (number >= 1 && uint32_t(number) <= roster.Count)
    id = std::string{char(roster.Table[2 * number - 2]), char(roster.Table[2 * number - 1])};
  else if (number >= 1 && uint32_t(number) <= roster.Count + marks.size())
    id = marks[size_t(number) - roster.Count - 1];
  if (!id.empty()) {
    relayedExpected = 1;  // ReadSettings
    FUZZ_CHECK(!relayed.empty(), "the deletion did not ask the device for its settings first");
    const ModelLocated model = ModelLocate(file, uint8_t(id[0]), uint8_t(id[1]));
    const size_t flagAt = size_t(model.At) + ConfigImageLength(uint8_t(id[1]));
    const uint8_t oldFlag = model.Found ? uint8_t(file[flagAt]) : 0x00;
    if (relayed[0]) {
      fetchedExpected = 1;
      FUZZ_CHECK(!fetched.empty(), "the deletion's ReadSettings had no FetchReply behind it");
      const bool answers = fetched[0] && DeviceAnswers(id);
      const bool onWord = model.Found && !answers && oldFlag == 0x02;
      if (!onWord || yes) {
        if (model.Found && !answers && oldFlag != 0x02) {
          expected[flagAt] = 0x02;
          removalsKept = 1;
        } else {
          relayedExpected = 2;  // Forget
          FUZZ_CHECK(relayed.size() >= 2, "the deletion sent no Forget");
          if (relayed[1] && model.Found) expected.erase(size_t(model.At), ConfigImageLength(uint8_t(id[1])) + 1);
        }
      }
    }
  }
  FUZZ_CHECK(relayed.size() == relayedExpected, "the deletion relayed " + std::to_string(relayed.size()) +
                                                    " messages, the model " + std::to_string(relayedExpected));
  FUZZ_CHECK(fetched.size() == fetchedExpected, "the deletion sent " + std::to_string(fetched.size()) +
                                                    " FetchReply, the model " + std::to_string(fetchedExpected));
  FUZZ_CHECK(State.Config.RemovalsWaiting == removalsBefore + removalsKept,
             "the removals waiting do not count the mark the deletion kept");
  ExpectFile(expected, "DeleteDevice");
  FUZZ_CHECK(ReadWholeFile("config.xex.new").empty(), "a replacement was left beside config.xex");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  std::vector<std::string> roster;
  for (uint32_t k = 0, r = in.Byte() % (RosterIdsMax + 1); k < r; ++k) roster.push_back(in.Bytes(2));
  std::vector<uint32_t> failing;
  // Each failed send costs the whole CTS wait in polls: one at most, and
  // only for a quarter of the inputs.
  if (uint8_t f = in.Byte(); (f & 0xC0) == 0xC0) failing.push_back(1u + f % 32);
  const uint8_t typed = in.Byte();
  std::string saveBytes = in.Bytes(3 + MaxRecordSize - 3);
  const std::string file = in.Rest();

  StartInput();
  WriteWholeFile("config.xex", file);
  WriteWholeFile("scenario.xex", "");
  if (flags & 1) AddHardLink("config.xex");
  StartLinkedProcess();
  devices.clear();
  sentThisRun.clear();
  for (size_t k = 0; k < roster.size() && roster[k].size() == 2; ++k)
    devices.push_back({uint8_t(roster[k][0]), uint8_t(roster[k][1]), DeviceAnswer((flags >> (1 + 2 * (k % 3))) & 3)});
  AttachFakeHub(roster, {}, devices);
  // The save's push then gets no Roster, not even when it asks again; the
  // next push does.
  if (flags & 0x80) FailRosterReplies({2, 3});
  FailSendFrames(failing);

  RefreshRoster();
  CheckListings();
  for (uint32_t k = 1; k <= State.Network.Roster.Count; ++k) CheckLocate(RosterEntry(k));
  Input save(reinterpret_cast<const uint8_t*>(saveBytes.data()), saveBytes.size());
  CheckSave(save);
  CheckListings();
  CheckPush();
  Input append(reinterpret_cast<const uint8_t*>(saveBytes.data()) + 1, saveBytes.empty() ? 0 : saveBytes.size() - 1);
  CheckAppend(append);
  CheckListings();
  CheckDelete(typed);
  CheckListings();
  FUZZ_CHECK(ReadWholeFile("scenario.xex").empty(), "scenario.xex changed");
  CheckStateCanaries();
  EndProcess();
  return 0;
}

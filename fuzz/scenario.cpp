// Fuzz target "scenario": arbitrary scenario.xex contents through the
// listing, the number lookup, PushScenarios, the scenario menu's delete and
// the ControlBlockInterface editor's scenario choice, each compared with a
// model of the record walk; then a free run of the scenario menu.
//
// Input: flags (bit 0: scenario.xex has a second name, so the delete must
// work in place), list start, the number of a frame whose send fails, the
// deleted number, the editor's slot and target numbers, a console-line count
// byte and that many bytes for the free run, then scenario.xex itself.
#include <cstring>

#include "editors/editors.h"
#include "hubsim/virtual_ft232.h"
#include "network/network.h"
#include "scenario/scenario.h"
#include "support/harness.h"

using namespace fuzzing;

namespace {

// config.xex: the ControlBlockInterface first, then controlled devices of
// types 4, 3 and 5 and a ControlBlock, all in the Roster.
constexpr uint8_t DeviceIds[][2] = {{0x01, 0x10}, {0x02, 0x40}, {0x03, 0x30}, {0x04, 0x50}, {0x05, 0x20}};

std::string Image(const uint8_t* id) {
  uint32_t length = ConfigImageLength(id[1]);
  std::string image{char(id[0]), char(id[1])};
  for (uint32_t i = 2; i < length; ++i) image.push_back(char('a' + (i + id[0]) % 26));
  return image;
}

void ExpectScenarioFile(const std::string& expected, const char* after) {
  std::string actual = ReadWholeFile("scenario.xex");
  if (actual == expected) return;
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  Fail("scenario.xex differs from the model", std::string(after) + ": sizes " + std::to_string(actual.size()) + "/" +
                                                   std::to_string(expected.size()) + ", first difference at " +
                                                   std::to_string(i));
}

void CheckListing(int32_t start) {
  const std::string file = ReadWholeFile("scenario.xex");
  const size_t records = ModelScenarios(file).size();
  const uint32_t changes = FileChanges();
  Snapshot before = TakeSnapshot();
  int32_t last = ListScenarios(start);
  FUZZ_CHECK(last == start + int32_t(records), "ListScenarios counted " + std::to_string(last - start) +
                                                   ", the walk " + std::to_string(records));
  for (int32_t k = 0; k <= int32_t(records) + 1; ++k) {
    uint8_t number = 0;
    bool found = ScenarioNumberAt(k, &number);
    FUZZ_CHECK(found == (k >= 1 && k <= int32_t(records)), "ScenarioNumberAt " + std::to_string(k));
    if (found) FUZZ_CHECK(number == uint8_t(file[ModelScenarios(file)[size_t(k - 1)].At]));
  }
  ExpectOnlyChanged(before, {STATE_REGION(Screen.InputBuffer)}, "ListScenarios");
  FUZZ_CHECK(FileChanges() == changes, "the scenario listing changed a file");
  ExpectScenarioFile(file, "the listing");
}

// The frames a push of this file puts on the wire, and the file after it.
std::vector<std::string> PushFrames(const std::string& file) {
  std::vector<std::string> frames;
  if (file.empty() || file[0] != 1) return frames;
  std::string data;
  for (const ModelScenario& r : ModelScenarios(file)) data += file.substr(r.At, r.Length);
  if (data.empty()) return frames;
  frames.push_back(FrameOf("\x11\x20"));
  for (size_t at = 0; at < data.size(); at += 50) frames.push_back(FrameOf(data.substr(at, 50)));
  frames.push_back(FrameOf(std::string(1, '\0')));
  return frames;
}

// The file after a push that went out whole. A pending set of no record
// sends nothing, since no command empties the hub's set: the hub keeps the
// set it holds and the flag stays pending.
std::string Pushed(const std::string& file) {
  if (file.empty()) return std::string(1, '\0');
  if (file[0] == 1 && ModelScenarios(file).empty()) return file;
  return '\0' + file.substr(1);
}

// A push from here on: the frames written, and the file as the sends went.
void CheckPushFrom(size_t writesBefore, uint32_t failuresBefore, const std::string& file, const char* after) {
  std::vector<std::string> expected = PushFrames(file);
  const auto& writes = vft::Writes();
  std::vector<std::string> written;
  for (size_t i = writesBefore; i < writes.size(); ++i) written.emplace_back(writes[i].begin(), writes[i].end());
  if (SendFailures() == failuresBefore) {
    FUZZ_CHECK(written == expected, std::string(after) + ": frames of the push");
    ExpectScenarioFile(Pushed(file), after);
  } else {
    // Only LoadScenarios can be held back, and then nothing of the set goes
    // out; the set stays pending.
    FUZZ_CHECK(written.empty(), std::string(after) + ": frames after a held-back LoadScenarios");
    ExpectScenarioFile(file, after);
  }
}

void CheckPush() {
  const std::string file = ReadWholeFile("scenario.xex");
  size_t writes = vft::Writes().size();
  uint32_t failures = SendFailures();
  PushScenarios();
  CheckPushFrom(writes, failures, file, "PushScenarios");
}

void RunMenu() { ScenarioMenu(); }
void RunEdit() { EditDevice(); }

void CheckDelete(uint8_t typed) {
  const std::string file = ReadWholeFile("scenario.xex");
  std::vector<ModelScenario> records = ModelScenarios(file);
  int32_t k = typed % 24;
  size_t writes = vft::Writes().size();
  uint32_t failures = SendFailures();
  RunDialog("2\n" + std::to_string(k) + "\n0\n0\n", RunMenu);
  if (k < 1 || k > int32_t(records.size())) {
    ExpectScenarioFile(file, "a delete of no record");
    return;
  }
  const ModelScenario& gone = records[size_t(k - 1)];
  // The delete reads at most 1024 bytes from the record's start.
  size_t end = std::min(file.size(), size_t(gone.At) + 1024);
  std::string removed = "\x01" + file.substr(1, gone.At - 1) + file.substr(gone.At + gone.Length, end - gone.At - gone.Length);
  CheckPushFrom(writes, failures, removed, "the delete");
  FUZZ_CHECK(ReadWholeFile("scenario.xex.new").empty(), "a replacement was left beside scenario.xex");
}

// Slot b of the ControlBlockInterface aimed at target n, then saved.
void CheckScenarioChoice(uint8_t slotByte, uint8_t targetByte) {
  constexpr int32_t Slots[] = {1, 2, 3, 4, 5, 7, 9};
  constexpr uint32_t SlotAt[] = {10, 16, 22, 28, 34, 40, 46};
  const uint32_t s = slotByte % 7;
  const int32_t n = targetByte % 24;
  const std::string scenarios = ReadWholeFile("scenario.xex");
  const std::string config = ReadWholeFile("config.xex");
  std::vector<std::string> devices;
  const int32_t highestDevice = ModelControlled(config, State.Network.Roster, &devices);
  const std::vector<ModelScenario> records = ModelScenarios(scenarios);
  const int32_t highestScenario = highestDevice + int32_t(records.size());

  std::string image = Image(DeviceIds[0]);
  char* slot = image.data() + SlotAt[s];
  if (n == 1) {
    slot[1] = slot[2] = 0;
  } else if (n >= 2 && n <= highestDevice) {
    std::memcpy(slot + 1, devices[size_t(n - 2)].data(), 2);
    std::memcpy(slot + 3, "\x11\x20\xFE", 3);
  } else if (n > highestDevice && n <= highestScenario && n > 1) {
    slot[1] = slot[2] = 1;
    slot[3] = 0x11;
    slot[4] = 0x21;
    slot[5] = scenarios[records[size_t(n - highestDevice - 1)].At];
  }
  std::string lines = "1\n3\n" + std::to_string(Slots[s]) + "\n" + std::to_string(n) + "\n0\n0\n0\n0\n0\n";
  const uint32_t failures = SendFailures();
  RunDialog(lines, RunEdit);
  ExpectScenarioFile(scenarios, "the scenario choice");
  // A frame the CTS wait gave up on loses the settings reply, and the lines
  // then answer other screens.
  if (SendFailures() != failures) return;
  std::string after = ReadWholeFile("config.xex");
  FUZZ_CHECK(after.size() == config.size() && after.compare(0, 54, image) == 0,
             "the saved ControlBlockInterface record is not the chosen slot's");
  // The device answers the read-back with the image it held before: a
  // changed slot stays pending, an unchanged record is in sync.
  const char flag = image == Image(DeviceIds[0]) ? 0x00 : 0x01;
  FUZZ_CHECK(after[54] == flag, "the saved ControlBlockInterface record's SyncFlag against the device's answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const int32_t start = int8_t(in.Byte());
  std::vector<uint32_t> failing;
  // Each failed send costs the whole CTS wait in polls: one at most, and
  // only for a quarter of the inputs.
  if (uint8_t f = in.Byte(); (f & 0xC0) == 0xC0) failing.push_back(1u + f % 32);
  const uint8_t deleted = in.Byte();
  const uint8_t slot = in.Byte();
  const uint8_t target = in.Byte();
  const std::string lines = in.Bytes(in.Byte());
  const std::string file = in.Rest();

  StartInput();
  std::string config;
  std::vector<std::string> roster;
  std::vector<SettingsImage> images;
  for (const uint8_t* id : DeviceIds) {
    config += Image(id) + '\0';
    roster.push_back(std::string{char(id[0]), char(id[1])});
    images.push_back({id[0], id[1], Image(id)});
  }
  WriteWholeFile("config.xex", config);
  WriteWholeFile("scenario.xex", file);
  if (flags & 1) AddHardLink("scenario.xex");
  StartLinkedProcess();
  AttachFakeHub(roster, images);
  RefreshRoster();
  FailSendFrames(failing);

  CheckListing(start);
  CheckPush();
  CheckListing(0);
  CheckScenarioChoice(slot, target);
  // The push that ran rewrote the flag; make the delete find it pending.
  std::string again = ReadWholeFile("scenario.xex");
  if (!again.empty() && (flags & 2)) {
    again[0] = 1;
    EndProcess();
    WriteWholeFile("scenario.xex", again);
    StartLinkedProcess();
    AttachFakeHub(roster, images);
    RefreshRoster();
  }
  CheckDelete(deleted);
  CheckListing(0);

  // The free run: any menu lines, checked by the invariants the harness
  // holds around every read, listing and frame.
  const std::string beforeRun = ReadWholeFile("scenario.xex");
  const std::string configBeforeRun = ReadWholeFile("config.xex");
  RunDialog(lines, RunMenu);
  const std::string afterRun = ReadWholeFile("scenario.xex");
  if (afterRun != beforeRun) FUZZ_CHECK(afterRun[0] == 0 || afterRun[0] == 1, "a scenario change left a flag of neither value");
  FUZZ_CHECK(ReadWholeFile("config.xex") == configBeforeRun, "the scenario menu changed config.xex");
  CheckStateCanaries();
  EndProcess();
  return 0;
}

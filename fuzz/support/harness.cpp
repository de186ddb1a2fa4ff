// The shared fuzz harness: working folder, fresh process per input, the
// checks placed around the program's own calls by the linker's --wrap (see
// fuzz/CMakeLists.txt), the file-walk models and the reduced hub peer.
// What each target drives and compares lives in its own file.
#include "support/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hubsim/virtual_ft232.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/files.h"
#include "support/session.h"

namespace fuzzing {
namespace {

// Empty until EnterFolder has made the directory, so it also tells whether there is anything to
// enter or remove.
std::string folder;

// Filled by the __wrap_ functions below and replaced as a whole by StartInput, so counts and
// results never carry over from one input to the next.
struct Observed {
  uint32_t consoleReads = 0;
  uint32_t opsAtLastRead = 0;  // frames + receives + settles at the last read
  uint32_t frames = 0;
  uint32_t receives = 0;
  // Starts at -1, the same value a failed receive gives, so before the first receive it reads as a
  // failure.
  int32_t lastReceive = -1;
  std::string lastPayload;  // of the last good Frame; empty behind a failed receive
  uint32_t sendCalls = 0;
  uint32_t sendFailures = 0;
  // Call numbers as counted in sendCalls, which both send wrappers advance; the first send is 1.
  std::vector<uint32_t> failSends;
  std::vector<bool> relayed;
  std::vector<bool> fetchReplies;
  // A handle of -1 means none has been recorded yet; CheckStateCanaries then takes over the first
  // valid one it sees.
  int configHandle = -1;
  int scenarioHandle = -1;
  // The editor running now, and the state block as it entered.
  const char* editor = nullptr;
  // The own region and the entry snapshot mean something only while editor is not null.
  Region editorOwn{};
  Snapshot editorEntry;
};
Observed seen;

uint32_t LinkOps() { return seen.frames + seen.receives + vft::SettleDelays(); }

// Called after each wrapped send and receive; settle delays are added in at the next of these
// calls. The subtraction is unsigned, so opsAtLastRead must never be ahead of LinkOps() or the
// difference wraps and trips the limit. 6000 operations pass, the 6001st fails.
void CheckLinkOps() {
  uint32_t since = LinkOps() - seen.opsAtLastRead;
  if (since > LinkOpsPerReadLimit)
    Fail("link operations without a console read", std::to_string(since) + " since the last read");
}

// Runs through atexit, so not after Fail, whose abort skips exit handlers. rmdir removes only an
// empty directory: a new file name the program writes must be added both here and in StartInput.
void RemoveFolder() {
  if (folder.empty()) return;
  for (const char* name : {"config.xex", "scenario.xex", "config.xex.new", "scenario.xex.new", "config.xex.link",
                           "scenario.xex.link", "sequence.xex"})
    unlink((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

// Works once per fuzzing process; later calls return at the first line. The program's files are
// opened by bare name, so the chdir is what places them in this folder.
void EnterFolder() {
  if (!folder.empty()) return;
  const char* base = std::getenv("NETSETUP_FUZZ_TMP");
  std::string root = base && *base ? base : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  std::string templ = root + "/netsetup-fuzz-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable copy that ends in
  // a zero byte.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) Fail("cannot make the working folder", templ);
  folder = name.data();
  if (chdir(folder.c_str()) != 0) Fail("cannot enter the working folder", folder);
  std::atexit(RemoveFolder);
}

// Every editor owns one buffer; while it runs the other three, and every
// part of the state block no editor step touches, stay as they were.
void CheckEditorConfinement() {
  // Outside an editor there is no entry snapshot to compare with.
  if (!seen.editor) return;
  const Region buffers[] = {STATE_REGION(Editors.ControlBlockInterfaceBuffer), STATE_REGION(Editors.ControlBlockBuffer),
                            STATE_REGION(Editors.RadioSocketBuffer), STATE_REGION(Editors.TermosensorBuffer)};
  // The running editor's own buffer is recognised by its offset in State, so it alone is passed
  // over.
  for (const Region& r : buffers)
    if (r.At != seen.editorOwn.At && !RegionSame(seen.editorEntry, r))
      Fail("an editor changed another editor's buffer", std::string(seen.editor) + " changed " + r.Name);
  // These regions belong to none of the four editors, so they are compared whichever one runs.
  for (const Region& r : {STATE_REGION(Scenario), STATE_REGION(Files), STATE_REGION(Config.NewRecord),
                          STATE_REGION(Config.NewDeviceList), STATE_REGION(Network.ClockImage)})
    if (!RegionSame(seen.editorEntry, r)) Fail("an editor changed state it does not own", std::string(seen.editor) + " changed " + r.Name);
}

}  // namespace

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n== netsetup fuzz invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Input::Bytes(size_t count) {
  // Compared with what is left rather than as at_ + count, which could overflow. at_ never passes
  // size_, so the subtraction cannot wrap: with 10 bytes, at_ 7 and count 65535 this gives 3.
  size_t n = count < size_ - at_ ? count : size_ - at_;
  std::string s(reinterpret_cast<const char*>(data_ + at_), n);
  at_ += n;
  return s;
}

// The order matters: the data files are closed while State.Files still holds their handles, then
// their names are removed, then the process state is made fresh.
void StartInput() {
  EnterFolder();
  testing_support::CloseDataFiles();
  for (const char* name : {"config.xex", "scenario.xex", "config.xex.new", "scenario.xex.new", "config.xex.link",
                           "scenario.xex.link", "sequence.xex"})
    unlink(name);
  testing_support::FreshProcess();
  FileCrashBeforeChangeForTest(0);
  // Comes last so nothing recorded during the clean-up counts. It also empties failSends, so
  // FailSendFrames must be called after StartInput.
  seen = Observed{};
}

void StartLinkedProcess() {
  if (OpenLink() != LinkOpenResult::Opened) Fail("the virtual link did not open");
  testing_support::OpenDataFiles();
  // Kept as the reference CheckStateCanaries compares State.Files with at every console read.
  seen.configHandle = State.Files.ConfigFile;
  seen.scenarioHandle = State.Files.ScenarioFile;
  if (seen.configHandle < 0 || seen.scenarioHandle < 0) Fail("the data files did not open");
}

void EndProcess() {
  testing_support::CloseDataFiles();
  CloseLink();
  seen.editor = nullptr;
}

// A file that does not exist gives the same empty string as an empty one; a caller that must tell
// them apart has to check separately.
std::string ReadWholeFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates and rewrites the existing file, so a second hard link shows the new bytes too. The
// stream's destructor flushes and closes before the caller goes on.
void WriteWholeFile(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file must exist and its .link name must not, as link never replaces one. StartInput clears
// the .link names of config.xex and scenario.xex only.
void AddHardLink(const char* name) {
  std::string second = std::string(name) + ".link";
  if (link(name, second.c_str()) != 0) Fail("cannot link", name);
}

uint32_t FileChanges() { return FileChangesForTest(); }

namespace {
// Set by RunDialog before each run; RunDialogBody calls through it without a null check.
void (*dialogBody)() = nullptr;
void RunDialogBody() { dialogBody(); }
}  // namespace

bool RunDialog(const std::string& lines, void (*body)()) {
  dialogBody = body;
  static std::string keep;  // the console reads from it until the next dialog
  keep = lines;
  bool ended = testing_support::RunWithInput(keep, RunDialogBody);
  // When the input ends inside an editor, the reset at the end of that editor's wrapper may not be
  // reached; a stale name would make later checks compare with an old snapshot.
  seen.editor = nullptr;
  return ended;
}

// Copies State as raw bytes, so a Region's offset indexes the snapshot and the live block alike.
Snapshot TakeSnapshot() {
  Snapshot s;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&State);
  s.Bytes.assign(p, p + sizeof State);
  return s;
}

// The snapshot must come from TakeSnapshot: an empty one has no bytes behind the offset and would
// be read out of bounds.
bool RegionSame(const Snapshot& before, const Region& region) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&State);
  return std::memcmp(before.Bytes.data() + region.At, p + region.At, region.Size) == 0;
}

// Stops at the first differing byte outside the allowed regions. A region covers At up to but not
// including At + Size: At 100 with Size 4 allows bytes 100 to 103. Allowed bytes may change but
// need not.
void ExpectOnlyChanged(const Snapshot& before, std::initializer_list<Region> allowed, const char* operation) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&State);
  for (size_t i = 0; i < sizeof State; ++i) {
    if (before.Bytes[i] == p[i]) continue;
    bool ok = false;
    for (const Region& r : allowed) ok = ok || (i >= r.At && i < r.At + r.Size);
    if (!ok) {
      char detail[160];
      std::snprintf(detail, sizeof detail, "%s changed state byte %zu (0x%02x -> 0x%02x) outside its own fields",
                    operation, i, before.Bytes[i], p[i]);
      Fail("state changed outside the operation's fields", detail);
    }
  }
}

void CheckStateCanaries() {
  // RunNetsetup opens the files itself: the handles it took at start-up.
  if (seen.configHandle < 0 && State.Files.ConfigFile >= 0) seen.configHandle = State.Files.ConfigFile;
  // A handle is adopted once; from then on any other value in State counts as an overwrite.
  if (seen.scenarioHandle < 0 && State.Files.ScenarioFile >= 0) seen.scenarioHandle = State.Files.ScenarioFile;
  if (seen.configHandle >= 0 && State.Files.ConfigFile != seen.configHandle)
    Fail("config.xex handle overwritten", std::to_string(State.Files.ConfigFile));
  if (seen.scenarioHandle >= 0 && State.Files.ScenarioFile != seen.scenarioHandle)
    Fail("scenario.xex handle overwritten", std::to_string(State.Files.ScenarioFile));
  // The virtual device's handle is 1; it is compared only while the link says the device is open.
  if (State.Link.DeviceOpen && State.Link.DeviceHandle != 1) Fail("device handle overwritten");
  if (State.Link.TransmitCount != 0 || State.Link.EventStatus != 0) Fail("status words behind the frame buffer overwritten");
  // Entries are DeviceIds of two bytes, so these four bytes are entries 0 and 1.
  for (uint32_t i = 0; i < 4; ++i)
    if (State.Config.ControlledDeviceTable[i] != 0) Fail("ControlledDeviceTable entry 0 or 1 filled");
  if (State.Network.Roster.Count > 127) Fail("Roster count past 127", std::to_string(State.Network.Roster.Count));
  if (State.Scenario.StepCounter > 51) Fail("scenario step count past 51", std::to_string(State.Scenario.StepCounter));
  if (State.Config.NewDeviceCount > 8) Fail("new-device count past its list");
  if (State.Screen.CharsRead > LineReadMax) Fail("console read longer than asked");
  CheckEditorConfinement();
}

uint32_t ConsoleReads() { return seen.consoleReads; }
int32_t LastReceiveResult() { return seen.lastReceive; }
const std::string& LastReceivedPayload() { return seen.lastPayload; }
uint32_t ReceiveCalls() { return seen.receives; }
const std::vector<bool>& RelayedResults() { return seen.relayed; }
const std::vector<bool>& FetchReplyResults() { return seen.fetchReplies; }
// Replaces the whole list rather than adding to it.
void FailSendFrames(std::vector<uint32_t> calls) { seen.failSends = std::move(calls); }
uint32_t SendFailures() { return seen.sendFailures; }

// --- Models ---------------------------------------------------------------

ModelLocated ModelLocate(const std::string& file, uint8_t id0, uint8_t id1) {
  int64_t at = 0;
  const int64_t size = int64_t(file.size());
  for (;;) {
    if (at + 2 > size) return {};
    uint8_t b0 = uint8_t(file[size_t(at)]), b1 = uint8_t(file[size_t(at) + 1]);
    uint32_t length = ConfigImageLength(b1);
    // Tested before the DeviceId is compared, so a record that bears the right DeviceId but is cut
    // short counts as not found.
    if (length == 0 || at + length + 1 > size) return {};
    if (b0 == id0 && b1 == id1) return {true, at};
    at += length + 1;
  }
}

bool RosterHas(const RosterBlock& roster, uint8_t id0, uint8_t id1) {
  // Table holds the DeviceIds back to back, entry k at bytes 2k and 2k + 1; Count must not exceed
  // what Table can hold.
  for (uint32_t k = 0; k < roster.Count; ++k)
    if (roster.Table[2 * k] == id0 && roster.Table[2 * k + 1] == id1) return true;
  return false;
}

DeviceAnswer AnswerOf(const std::vector<WritableDevice>& devices, uint8_t id0, uint8_t id1) {
  for (const WritableDevice& d : devices)
    if (d.Id0 == id0 && d.Id1 == id1) return d.Answer;
  return DeviceAnswer::Silent;
}

// Works on a copy and changes nothing but flag bytes, so the result has the file's length. The
// recorded link results are used up in walk order: two relayed results and one fetch result for a
// record whose steps all succeed, fewer when a step fails.
std::string ModelPush(const std::string& file, const RosterBlock& roster, const std::vector<WritableDevice>& devices,
                      PushLinks* links, std::vector<std::string>* sentThisRun) {
  std::string out = file;
  const size_t size = file.size();
  size_t at = 0;
  // A result that was never recorded reads as a failure, yet the position still advances; after
  // the walk it may stand past the end of the vector, which shows the model expected more sends
  // than were seen.
  auto next = [](const std::vector<bool>& results, size_t* used) {
    bool ok = *used < results.size() && results[*used];
    ++*used;
    return ok;
  };
  for (;;) {
    if (at + 2 > size) break;
    uint8_t b0 = uint8_t(file[at]), b1 = uint8_t(file[at + 1]);
    uint32_t length = ConfigImageLength(b1);
    // The walk ends at the first pair of an invalid DeviceType.
    if (length == 0) break;
    if (at + length + 1 > size) break;
    // The flag follows the image: a type 4 record at 0 has 11 image bytes, its flag at 11 and the
    // next record at 12.
    size_t flagAt = at + length;
    uint8_t flag = uint8_t(file[flagAt]);
    // Advanced before the flag is judged, because each continue below relies on at already
    // standing on the next record.
    at += length + 1;
    // A registration (0x10 to 0x1F) or a removal (0x02) under way is left alone.
    if ((flag & 0xF0) == 0x10 || flag == 0x02) continue;
    if (!RosterHas(roster, b0, b1)) {
      // A pending record keeps its mark while its device is away.
      if (flag != 0x01 && flag != 0xFF) out[flagAt] = char(0xFF);
      continue;
    }
    // Only 0x01 is sent. A record marked 0xFF keeps that mark even when its device is in the
    // Roster again.
    if (flag != 0x01) continue;
    const std::string id{char(b0), char(b1)};
    // A device sent to once this run waits for the next start.
    bool sentBefore = false;
    // The list outlives this call, so it covers earlier pushes of the run as well as an earlier
    // record with the same DeviceId in this file.
    for (const std::string& s : *sentThisRun) sentBefore = sentBefore || s == id;
    if (sentBefore) continue;
    // WriteSettings held back: nothing went out, the next push sends it.
    if (!next(links->Relayed, &links->RelayedUsed)) continue;
    // Noted before the read-back, so a device whose read-back fails is still not sent to again
    // this run, while one whose WriteSettings was held back is.
    sentThisRun->push_back(id);
    if (!next(links->Relayed, &links->RelayedUsed)) continue;  // ReadSettings
    if (!next(links->Fetched, &links->FetchedUsed)) continue;  // FetchReply
    const DeviceAnswer answer = AnswerOf(devices, b0, b1);
    // Silent and SetFieldChanged leave the flag at 0x01, so the record stays pending.
    if (answer == DeviceAnswer::Faithful || answer == DeviceAnswer::OwnBytesChanged) out[flagAt] = 0x00;
  }
  return out;
}

int32_t ModelControlled(const std::string& file, const RosterBlock& roster, std::vector<std::string>* ids) {
  ids->clear();
  if (roster.Count == 0) return 1;
  const size_t size = file.size();
  size_t at = 0;
  // Starts at 1 so that the first device found gets number 2; 1 is also the answer when none is
  // found.
  int32_t highest = 1;
  for (;;) {
    if (at + 2 > size) return highest;
    uint8_t b0 = uint8_t(file[at]), b1 = uint8_t(file[at + 1]);
    // Must come before the length test: 00 00 also has length 0, but it ends the list normally
    // with the highest number, while any other invalid type gives 0.
    if (b0 == 0 && b1 == 0) return highest;
    uint32_t length = ConfigImageLength(b1);
    if (length == 0) return 0;
    if (at + length + 1 > size) return highest;
    at += length + 1;
    uint8_t type = b1 >> 4;
    if (type < 3 || type > 5) continue;
    if (!RosterHas(roster, b0, b1)) continue;
    // A full table stops the numbering but not the walk, as an invalid type further on must still
    // turn the result into 0.
    if (highest == 127) continue;
    ++highest;
    ids->push_back(std::string{char(b0), char(b1)});
  }
}

std::vector<ModelScenario> ModelScenarios(const std::string& file) {
  std::vector<ModelScenario> records;
  uint32_t next = 0;
  for (;;) {
    // next counts from the start of the record area, which begins at file byte 1, so the two
    // differ by one.
    size_t at = 1 + size_t(next);
    if (next + 2 > 1024 || at + 2 > file.size()) break;
    uint8_t number = uint8_t(file[at]), steps = uint8_t(file[at + 1]);
    if (number == 0 || steps == 0) break;
    // Ten fixed bytes and five for each step: 2 steps make 20 bytes, so a first record at 1 is
    // followed by one at 21.
    uint32_t length = 10 + 5 * uint32_t(steps);
    // The record must fit both the 1024-byte area and the file. 255 steps would need 1285 bytes,
    // so such a record ends the walk.
    if (next + length > 1024 || at + length > file.size()) break;
    records.push_back({uint32_t(at), length});
    next += length;
  }
  return records;
}

// The checksum is the payload's sum modulo 256 without the length byte: payload 01 00 becomes 02
// 01 00 01. The length is a single byte, so a payload must not exceed 255 bytes.
std::string FrameOf(const std::string& payload) {
  std::string f(1, char(uint8_t(payload.size())));
  uint8_t sum = 0;
  for (char c : payload) sum = uint8_t(sum + uint8_t(c));
  return f + payload + char(sum);
}

// --- The reduced hub ------------------------------------------------------

namespace {
struct FakeHub {
  std::string rosterReply;
  std::vector<SettingsImage> images;
  std::vector<WritableDevice> writable;
  uint32_t rosterAsks = 0;
  uint32_t rosterReplies = 0;
  std::vector<uint32_t> failedAsks;
  // Set by the local command 0x11 0x15: the next frame written is then taken as a message for a
  // device instead of a command to the hub.
  bool relayNext = false;
  std::string answer;  // the last device answer, until FetchReply
};
FakeHub fake;

void Queue(const std::string& bytes) {
  vft::PeerSend(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

// The image a writable device answers with once it took a WriteSettings:
// the DeviceId it was sent to, then the data, as its DeviceAnswer changes it.
// The bytes a device changes on its own: DeviceType 1's button 1 status and
// actual temperature, DeviceType 2's button 1 status, DeviceType 3's first
// device byte, DeviceType 6 and 7's actual temperature; a DeviceType 4 or 5
// (a RadioSocket, whose status an editor sets) has none.
void TakeWrite(uint8_t id0, uint8_t id1, const uint8_t* data, uint32_t n) {
  // A Silent device keeps whatever image AttachFakeHub gave it, so a later ReadSettings may still
  // be answered with that.
  const DeviceAnswer answer = AnswerOf(fake.writable, id0, id1);
  if (answer == DeviceAnswer::Silent) return;
  std::string image{char(id0), char(id1)};
  image.append(reinterpret_cast<const char*>(data), n);
  // Flipping one bit guarantees a byte that differs; an offset past a short image is ignored.
  auto flip = [&image](size_t at) {
    if (at < image.size()) image[at] = char(image[at] ^ 0x01);
  };
  if (answer == DeviceAnswer::OwnBytesChanged) {
    switch (id1 >> 4) {
      // Offsets count from the DeviceId at 0. Type 1's image has 54 bytes, so 53 is its last, as
      // 23 is for the 24 bytes of types 6 and 7.
      case 1: flip(10); flip(53); break;
      case 2:
      case 3: flip(10); break;
      case 6:
      case 7: flip(23); break;
      default: break;
    }
  } else if (answer == DeviceAnswer::SetFieldChanged) {
    flip(2);  // the name's first byte
  }
  // Replaces the stored image if the DeviceId has one, so the next ReadSettings sees this write.
  for (SettingsImage& s : fake.images)
    if (s.Id0 == id0 && s.Id1 == id1) {
      s.Image = image;
      return;
    }
  fake.images.push_back({id0, id1, image});
}

void FakeHubWrite(const uint8_t* bytes, uint32_t count, void*) {
  // A frame needs a length byte, at least one payload byte and a checksum.
  if (count < 3) return;
  const uint8_t* p = bytes + 1;
  // Drops the length byte and the checksum. A WriteSettings for an 11-byte image arrives as 16
  // bytes: n is 14, five of them lead, and the 9 left follow the DeviceId in the image.
  uint32_t n = count - 2;
  if (fake.relayNext) {
    // Cleared before the message is looked at, so a message with another code uses up the relay
    // too.
    fake.relayNext = false;
    // AddressedMessage: count, destination, 0x11, code.
    if (n >= 5 && p[3] == 0x11 && p[4] == 0x19) TakeWrite(p[1], p[2], p + 5, n - 5);
    if (n >= 5 && p[3] == 0x11 && p[4] == 0x18) {
      // Emptied first, so a destination without an image leaves no older device's answer for
      // FetchReply.
      fake.answer.clear();
      for (const SettingsImage& s : fake.images)
        if (s.Id0 == p[1] && s.Id1 == p[2]) fake.answer = std::string("\x01\x01", 2) + s.Image;
    }
    return;
  }
  if (n != 2 || p[0] != 0x11) return;
  switch (p[1]) {
    // The length is given because the last byte is zero, which a plain C string would drop.
    case 0x12: Queue(FrameOf(std::string("\x01\x59\x58\x17\x03\x24\x12\x24\x00", 9))); break;
    case 0x14: {
      // Counted before the comparison, so the first GetRoster is number 1 in failedAsks.
      ++fake.rosterAsks;
      bool failed = false;
      for (uint32_t ask : fake.failedAsks) failed = failed || ask == fake.rosterAsks;
      // A Frame whose lead byte is no Roster reply's.
      if (failed) {
        Queue(FrameOf(std::string("\x01\x00", 2)));
        break;
      }
      ++fake.rosterReplies;
      Queue(fake.rosterReply);
      break;
    }
    case 0x15: fake.relayNext = true; break;
    case 0x16:
      Queue(FrameOf(fake.answer.empty() ? std::string("\x01\x00", 2) : fake.answer));
      // An answer is handed out once; a second FetchReply without a new ReadSettings gets 01 00.
      fake.answer.clear();
      break;
    default: break;
  }
}
}  // namespace

void AttachFakeHub(const std::vector<std::string>& rosterIds, const std::vector<SettingsImage>& images,
                   const std::vector<WritableDevice>& writable) {
  // Forgets the failed asks and all counts, so FailRosterReplies must be called after this.
  fake = FakeHub{};
  fake.writable = writable;
  std::string payload("\x02", 1);
  // Two bytes for each DeviceId after the lead byte: 127 of them make 255, the most the frame's
  // length byte can hold.
  for (const std::string& id : rosterIds) payload += id;
  fake.rosterReply = FrameOf(payload);
  fake.images = images;
  vft::SetPeer(FakeHubWrite, nullptr);
}

void FailRosterReplies(std::vector<uint32_t> asks) { fake.failedAsks = std::move(asks); }
uint32_t FakeHubRosterReplies() { return fake.rosterReplies; }

}  // namespace fuzzing

// --- Calls wrapped by the linker -------------------------------------------
// Each __wrap_X stands in for the program's X (mangled name) wherever another
// object file calls it, and calls the program's own through __real_X.
using fuzzing::Fail;
using fuzzing::seen;

extern "C" {
// The mangled name spells out the function's name and parameter types, so a change to either must
// be followed here and in the linker's --wrap list.
bool __real__Z15ConsoleReadLinePhjPj(uint8_t* buffer, uint32_t max, uint32_t* got);
bool __wrap__Z15ConsoleReadLinePhjPj(uint8_t* buffer, uint32_t max, uint32_t* got) {
  // Checked before the real read, so damage done by the step just finished is reported before new
  // input changes State.
  fuzzing::CheckStateCanaries();
  ++seen.consoleReads;
  seen.opsAtLastRead = fuzzing::LinkOps();
  return __real__Z15ConsoleReadLinePhjPj(buffer, max, got);
}

bool __real__Z9SendFramej(uint32_t n);
bool __wrap__Z9SendFramej(uint32_t n) {
  ++seen.sendCalls;
  // Holds CTS low a little longer than the program's wait limit, so this send runs into the limit.
  for (uint32_t call : seen.failSends)
    if (call == seen.sendCalls) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + 1000000);
  // FetchReply: the LocalCommand 0x11 0x16 alone in its Frame.
  const bool fetch = n == 2 && State.Link.FrameBuffer[1] == 0x11 && State.Link.FrameBuffer[2] == 0x16;
  // The frame was recognised before this call, so whatever the send does to FrameBuffer cannot
  // affect it.
  bool sent = __real__Z9SendFramej(n);
  // Failed sends are recorded too; ModelPush takes these results as its Fetched list.
  if (fetch) seen.fetchReplies.push_back(sent);
  if (sent) ++seen.frames;
  else ++seen.sendFailures;
  fuzzing::CheckLinkOps();
  return sent;
}

// A later frame of a sequence waits for CTS without a bound; the CTS the
// input holds low always comes back, so the wait ends and the frame goes out.
void __real__Z18SendFollowingFramej(uint32_t n);
void __wrap__Z18SendFollowingFramej(uint32_t n) {
  ++seen.sendCalls;
  for (uint32_t call : seen.failSends)
    if (call == seen.sendCalls) vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs + 1000000);
  __real__Z18SendFollowingFramej(n);
  // Counted without a test, as the function returns no result.
  ++seen.frames;
  fuzzing::CheckLinkOps();
}

int32_t __real__Z12ReceiveFramev();
int32_t __wrap__Z12ReceiveFramev() {
  int32_t result = __real__Z12ReceiveFramev();
  ++seen.receives;
  seen.lastReceive = result;
  const LinkState& link = State.Link;
  seen.lastPayload.clear();
  // The count is tested before the copy, so a wrong one is reported by the check below instead of
  // being used to read past the buffer.
  if (result == 0 && link.ReceiveCount <= MaxPayload)
    seen.lastPayload.assign(reinterpret_cast<const char*>(link.FrameBuffer.data()) + 1, link.ReceiveCount);
  if (result == 0) {
    // A good Frame: its length byte is the payload length, which fits.
    if (link.ReceiveCount > MaxPayload || link.FrameBuffer[0] != link.ReceiveCount)
      Fail("ReceiveFrame accepted a frame whose length is not its own", std::to_string(link.ReceiveCount));
    uint8_t sum = 0;
    // The payload is at 1 to ReceiveCount and the checksum right behind it, the same layout
    // FrameOf builds.
    for (uint32_t i = 1; i <= link.ReceiveCount; ++i) sum = uint8_t(sum + link.FrameBuffer[i]);
    if (sum != link.FrameBuffer[link.ReceiveCount + 1]) Fail("ReceiveFrame accepted a wrong checksum");
  } else if (result != -1) {
    Fail("ReceiveFrame gave neither 0 nor -1");
  }
  if (link.PollCounter > 30) Fail("ReceiveFrame polled past its 30 queries");
  fuzzing::CheckLinkOps();
  return result;
}

bool __real__Z18SendRelayedMessagePKh12CommandEntryS0_j(const uint8_t* destination, CommandEntry message,
                                                         const uint8_t* data, uint32_t n);
bool __wrap__Z18SendRelayedMessagePKh12CommandEntryS0_j(const uint8_t* destination, CommandEntry message,
                                                         const uint8_t* data, uint32_t n) {
  bool sent = __real__Z18SendRelayedMessagePKh12CommandEntryS0_j(destination, message, data, n);
  // One entry for each call, failures included; ModelPush reads them as WriteSettings and then
  // ReadSettings for each device.
  seen.relayed.push_back(sent);
  return sent;
}

// A listing only reads: no file change may happen inside it.
void __real__Z11ListDevicesv();
void __wrap__Z11ListDevicesv() {
  uint32_t before = FileChangesForTest();
  __real__Z11ListDevicesv();
  if (FileChangesForTest() != before) Fail("ListDevices changed a file");
}

int32_t __real__Z21ListControlledDevicesv();
int32_t __wrap__Z21ListControlledDevicesv() {
  uint32_t before = FileChangesForTest();
  int32_t highest = __real__Z21ListControlledDevicesv();
  if (FileChangesForTest() != before) Fail("ListControlledDevices changed a file");
  // 0 is allowed: it is the answer to an invalid type in the walk, as in ModelControlled.
  if (highest < 0 || highest > 127) Fail("ListControlledDevices numbered past its table", std::to_string(highest));
  return highest;
}

int32_t __real__Z13ListScenariosi(int32_t start);
int32_t __wrap__Z13ListScenariosi(int32_t start) {
  uint32_t before = FileChangesForTest();
  int32_t last = __real__Z13ListScenariosi(start);
  if (FileChangesForTest() != before) Fail("ListScenarios changed a file");
  // Equal is allowed, for a listing that finds nothing to number.
  if (last < start) Fail("ListScenarios went back");
  return last;
}

bool __real__Z12LocateRecordPKhPl(const uint8_t* deviceId, int64_t* offset);
bool __wrap__Z12LocateRecordPKhPl(const uint8_t* deviceId, int64_t* offset) {
  uint32_t before = FileChangesForTest();
  bool found = __real__Z12LocateRecordPKhPl(deviceId, offset);
  if (FileChangesForTest() != before) Fail("LocateRecord changed a file");
  return found;
}

// A save that finds no record writes nothing and pushes nothing.
bool __real__Z10SaveRecordPh(uint8_t* record);
bool __wrap__Z10SaveRecordPh(uint8_t* record) {
  uint32_t changes = FileChangesForTest();
  // Uses sendCalls rather than frames, so an attempt that failed on CTS counts as sending too.
  uint32_t frames = seen.sendCalls;
  bool saved = __real__Z10SaveRecordPh(record);
  if (!saved && FileChangesForTest() != changes) Fail("a failed SaveRecord changed a file");
  if (!saved && seen.sendCalls != frames) Fail("a failed SaveRecord sent frames");
  return saved;
}

// The snapshot is taken just before the editor runs. The closing check comes while seen.editor is
// still set, so changes made after the editor's last console read are compared as well.
#define FUZZ_WRAP_EDITOR(mangled, name, buffer)                                        \
  void __real_##mangled();                                                            \
  void __wrap_##mangled() {                                                           \
    seen.editor = name;                                                               \
    seen.editorOwn = STATE_REGION(Editors.buffer);                                    \
    seen.editorEntry = fuzzing::TakeSnapshot();                                       \
    __real_##mangled();                                                               \
    fuzzing::CheckStateCanaries();                                                    \
    seen.editor = nullptr;                                                            \
  }
FUZZ_WRAP_EDITOR(_Z27ControlBlockInterfaceEditorv, "ControlBlockInterfaceEditor", ControlBlockInterfaceBuffer)
FUZZ_WRAP_EDITOR(_Z18ControlBlockEditorv, "ControlBlockEditor", ControlBlockBuffer)
FUZZ_WRAP_EDITOR(_Z17RadioSocketEditorv, "RadioSocketEditor", RadioSocketBuffer)
FUZZ_WRAP_EDITOR(_Z17TermosensorEditorv, "TermosensorEditor", TermosensorBuffer)
}

// The set-up text: the walks of both files' bytes, the export, the reading of
// a text line by line and the plan it gives: each record's image with the
// text's edits and its editor's presets, the scenarios deleted and made.
// Every choice a line may make is one its dialog offers.
#include "apply/network_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/records.h"
#include "editors/editor_steps.h"
#include "link/commands.h"
#include "platform/cp437.h"

namespace {

// Offsets in this block count from the start of a record's image, which begins with the DeviceId.
// A ControlBlock & Interface image holds five button slots, then the up slot, the low slot and the
// temperature. A Termosensor image starts its settings with the up slot. The two static_asserts
// tie both sums to ImageLength, so a layout change in only one place does not build.
constexpr uint32_t ButtonCount = 5;
constexpr uint32_t InterfaceUpAt = SettingsAt + ButtonCount * SlotSize;
constexpr uint32_t InterfaceLowAt = InterfaceUpAt + SlotSize;
constexpr uint32_t InterfaceTemperatureAt = InterfaceLowAt + SlotSize;
constexpr uint32_t TermosensorUpAt = SettingsAt;
constexpr uint32_t TermosensorLowAt = TermosensorUpAt + SlotSize;
constexpr uint32_t TermosensorTemperatureAt = TermosensorLowAt + SlotSize;
constexpr uint32_t SocketStatusAt = SettingsAt;
static_assert(InterfaceTemperatureAt + TemperatureSize == ImageLength(1));
static_assert(TermosensorTemperatureAt + TemperatureSize == ImageLength(6));

constexpr uint8_t TypeInterface = 1;
constexpr uint8_t TypeControlBlock = 2;
constexpr uint8_t TypeSocketSensor = 3;
// Both Termosensor types share one layout, so offsets and presets are chosen through this test and
// not by comparing a single type.
bool IsTermosensor(uint8_t type) { return type == 6 || type == 7; }

// The editors' fill bytes behind a short name; the scenario menu's too.
constexpr uint8_t PadNul = 0x00;
// NamePad picks between this and PadNul by the DeviceType. Reading takes either byte as fill,
// whichever editor wrote the name.
constexpr uint8_t PadFF = 0xFF;
constexpr uint8_t ScenarioNamePad = 0xFF;

// A slot that runs a scenario names this DeviceId as its target.
constexpr uint8_t ScenarioTarget[DeviceIdSize] = {0x01, 0x01};
// This pair in a slot means that it has no target. The text writes it as the word none.
constexpr uint8_t NoDevice[DeviceIdSize] = {0x00, 0x00};

// The SocketMask that enables and that disables socket k (from 1).
constexpr uint32_t SocketCount = 5;
// Each mask is the complement of the DisableMask entry at the same place: 0xFE against 0x01 for
// socket 1, 0xEF against 0x10 for socket 4. Bit 0x08 belongs to no socket here, so a mask cannot
// be made by shifting 1 by the socket number; use the tables.
constexpr uint8_t EnableMask[SocketCount] = {0xFE, 0xFD, 0xFB, 0xEF, 0xDF};
constexpr uint8_t DisableMask[SocketCount] = {0x01, 0x02, 0x04, 0x10, 0x20};

// The Actions the ControlBlock and the Termosensor editors write on entry.
constexpr uint8_t ButtonPreset[ActionSize] = {CommandLead, SwitchSockets, 0x01};
constexpr uint8_t UpPreset[ActionSize] = {CommandLead, SwitchSockets, 0x01};
// The third byte is EnableMask for socket 1, while UpPreset and ButtonPreset carry DisableMask for
// socket 1. The two limit slots of a Termosensor therefore act in opposite directions.
constexpr uint8_t LowPreset[ActionSize] = {CommandLead, SwitchSockets, 0xFE};

// ReadNumber takes one or two digits: 0 to 99.
constexpr uint32_t TypedNumberMax = 99;
// CheckTyped holds a changed number to both limits, so 007 is refused for its three digits
// although its value is 7.
constexpr uint32_t TypedDigitsMax = 2;
constexpr uint32_t HighestScenarioNumber = 255;

// The longest correct line has eight words, such as a button line with a DeviceId and a raw
// Action, so 16 leaves room for a useful error on a line with words too many.
constexpr uint32_t TokensMax = 16;
constexpr uint32_t ShownWordMax = 24;
constexpr uint32_t FieldTextMax = 160;

// --- Text out --------------------------------------------------------------

struct Writer {
  char* Out;
  uint32_t Size;
  uint32_t Length;
  bool Full;
};

// A piece goes in whole or not at all. With Size 10 and Length 6, three more bytes fit (6 + 3 + 1
// = 10) and four set Full. Because Full then blocks shorter pieces too, the text ends at a piece
// boundary and has no gap in its middle. A Size of 0 sets Full at the first call and writes
// nothing.
void Put(Writer* w, const char* text, uint32_t n) {
  if (w->Full || w->Length + n + 1 > w->Size) {
    w->Full = true;
    return;
  }
  std::memcpy(w->Out + w->Length, text, n);
  w->Length += n;
  w->Out[w->Length] = '\0';
}
void Put(Writer* w, const char* text) { Put(w, text, uint32_t(std::strlen(text))); }

// Formats into a local piece first, so that Put can decide on the whole piece. Output above 223
// characters is cut to that length without setting Full; keep long or unbounded text out of here
// and give it to Put.
__attribute__((format(printf, 2, 3))) void PutF(Writer* w, const char* format, ...) {
  char piece[FieldTextMax + 64];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, which may exceed the buffer, so the count is brought
  // back to the bytes really there.
  Put(w, piece, uint32_t(n) < sizeof piece ? uint32_t(n) : uint32_t(sizeof piece - 1));
}

void PutId(Writer* w, const uint8_t* id) { PutF(w, "%02X %02X", id[0], id[1]); }

void PutHex(Writer* w, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) PutF(w, i == 0 ? "%02X" : " %02X", bytes[i]);
}

// Both fill bytes are accepted whatever the DeviceType, since the editors pad differently.
bool IsFill(uint8_t b) { return b == PadNul || b == PadFF; }

// The name without the fill bytes behind it.
uint32_t NameLength(const uint8_t* name, uint32_t size) {
  while (size > 0 && IsFill(name[size - 1])) --size;
  // Only fill at the end is cut off. The bytes 41 00 42 FF FF give 3, so the 0x00 in the middle
  // stays part of the name; a name of fill bytes alone gives 0.
  return size;
}

// A stored name byte as the screen shows it: 0x00 is a blank cell.
uint8_t Shown(uint8_t b) { return b == PadNul ? ' ' : b; }

// Writes the form ReadName reads back: quotes and backslashes escaped, other bytes turned from
// code page 437 into UTF-8. A 0x00 inside the name is written as a blank and comes back as 0x20,
// which SameShownName takes as equal, so an unedited name does not become a change.
void PutName(Writer* w, const uint8_t* name, uint32_t size) {
  uint32_t n = NameLength(name, size);
  Put(w, "\"");
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = Shown(name[i]);
    if (b == '"' || b == '\\') {
      char escaped[2] = {'\\', char(b)};
      Put(w, escaped, 2);
      continue;
    }
    char utf8[GlyphUtf8Max];
    Put(w, utf8, GlyphToUtf8(Cp437Table[b], utf8));
  }
  Put(w, "\"");
}

// Both names as the screens show them, fill bytes left off.
bool SameShownName(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
  // Lengths must already be without fill. A name padded with 0x00 and the same name padded with
  // 0xFF then compare equal, and so do 0x00 and 0x20 inside a name.
  if (aLength != bLength) return false;
  for (uint32_t i = 0; i < aLength; ++i)
    if (Shown(a[i]) != Shown(b[i])) return false;
  return true;
}

// --- The files' walks ------------------------------------------------------

int32_t FindDevice(const NetworkPlan* plan, const uint8_t* id) {
  // Searches the stored ids. The plan does not change a DeviceId, so the index found here serves
  // for Current and Wanted alike.
  for (uint32_t i = 0; i < plan->DeviceCount; ++i)
    if (SameDeviceId(plan->Devices[i].Current, id)) return int32_t(i);
  return -1;
}

// Splits the file into records of an image followed by one SyncFlag byte, with the length taken
// from the DeviceType that the DeviceId's second byte gives. Records carry no marker to find the
// next one by, so the walk stops at the first one it cannot measure and leaves its offset in
// ConfigDamageAt; the devices in front of it stay in the plan.
void WalkConfig(const uint8_t* config, uint32_t size, NetworkPlan* plan) {
  plan->DeviceCount = 0;
  plan->ConfigDamageAt = -1;
  uint32_t at = 0;
  while (at < size) {
    // Keeps the read of config[at + 1] inside the file when a single byte is left over.
    if (size - at < DeviceIdSize) {
      plan->ConfigDamageAt = at;
      return;
    }
    uint8_t type = DeviceTypeOf(config[at + 1]);
    uint32_t length = ImageLength(type);
    // Three cases end the walk here: a type without an image length, a record cut off by the end
    // of the file, and more devices than the plan has room for. The subtraction cannot wrap
    // because at is below size.
    if (length == 0 || size - at < length + 1 || plan->DeviceCount == TextDevicesMax) {
      plan->ConfigDamageAt = at;
      return;
    }
    // A second record of one DeviceId is one no dialog reaches: every
    // search finds the first.
    if (FindDevice(plan, config + at) < 0) {
      PlannedDevice* d = &plan->Devices[plan->DeviceCount++];
      // The plan is a reused buffer, so Line, Fields, FieldLine, Source and Changed must be
      // cleared for the record. Current and Wanted then start out equal, and later steps edit
      // Wanted alone.
      std::memset(d, 0, sizeof *d);
      d->RecordAt = at;
      d->DeviceType = type;
      std::memcpy(d->Current, config + at, length + 1);
      std::memcpy(d->Wanted, config + at, length + 1);
    }
    // Advances past a repeated DeviceId as well, or the walk would lose its place.
    at += length + 1;
  }
}

// Copies the scenario records into the plan in file order. A number or step count of 0 ends the
// data normally and the rest is counted as ignored, while a record that runs past the end, a
// record beyond TextScenariosMax or a tail shorter than a header is damage.
void WalkScenarios(const uint8_t* file, uint32_t size, NetworkPlan* plan) {
  plan->ScenarioCount = 0;
  plan->ScenarioDamageAt = -1;
  plan->IgnoredScenarioBytes = 0;
  // -1 stands for an empty file, which no byte value can be confused with.
  plan->PendingFlag = size > 0 ? file[PendingFlagAt] : -1;
  if (size > TextScenarioFileMax) size = TextScenarioFileMax;
  uint32_t at = ScenarioDataAt;
  while (at + RecordHeaderSize <= size) {
    const uint8_t* record = file + at;
    // Tested before the length is worked out, so leftover bytes behind the data are not measured
    // as a record.
    if (record[RecordNumberAt] == 0 || record[RecordStepCountAt] == 0) {
      plan->IgnoredScenarioBytes = size - at;
      return;
    }
    uint32_t length = RecordLength(record[RecordStepCountAt]);
    if (at + length > size || plan->ScenarioCount == TextScenariosMax) {
      plan->ScenarioDamageAt = at;
      return;
    }
    PlannedScenario* s = &plan->Scenarios[plan->ScenarioCount];
    // Kept is the starting state, which is right for an export. PlanScenarios overwrites it before
    // it reads the text's scenarios.
    plan->Goes[plan->ScenarioCount++] = ScenarioKept;
    std::memcpy(s->Record, record, length);
    s->Length = length;
    s->Line = 0;
    at += length;
  }
  // Reached with too few bytes left for a header. An empty file passes, since at is then not below
  // size.
  if (at < size) plan->ScenarioDamageAt = at;
}

// --- Names and references for the text ------------------------------------

const uint8_t* NameOf(const PlannedDevice& d, bool wanted) { return (wanted ? d.Wanted : d.Current) + NameAt; }

// The one device the shown name stands for; -1 for none, -2 for several.
int32_t DeviceNamed(const NetworkPlan* plan, const uint8_t* name, uint32_t length, bool wanted) {
  int32_t found = -1;
  for (uint32_t i = 0; i < plan->DeviceCount; ++i) {
    const uint8_t* n = NameOf(plan->Devices[i], wanted);
    if (!SameShownName(n, NameLength(n, NameSize), name, length)) continue;
    // The search goes on after a first hit just to find out whether the name is ambiguous, because
    // an index given for a shared name would pick a device by its place in the file.
    if (found >= 0) return -2;
    found = int32_t(i);
  }
  return found;
}

// A device target by its name where that name is its own, else by DeviceId.
void PutTarget(Writer* w, const NetworkPlan* plan, const uint8_t* id, bool wanted) {
  int32_t k = FindDevice(plan, id);
  if (k >= 0) {
    const uint8_t* name = NameOf(plan->Devices[k], wanted);
    // The name is used only if looking it up leads back to this same record. With two devices
    // called Lamp the lookup gives -2, and both are written by DeviceId, so the text stays
    // unambiguous when read again.
    if (DeviceNamed(plan, name, NameLength(name, NameSize), wanted) == k) {
      PutName(w, name, NameSize);
      return;
    }
  }
  PutId(w, id);
}

// The scenario set an image's references are read against: the stored
// one, or the one the plan leaves (kept records and the new ones).
struct ScenarioSetView {
  const NetworkPlan* Plan;
  bool Wanted;
};

// Counts places, not scenarios: deleted records are still included in the wanted view.
uint32_t SetSize(const ScenarioSetView& v) {
  return v.Wanted ? v.Plan->ScenarioCount + v.Plan->NewCount : v.Plan->ScenarioCount;
}
// Record k of the set; null for a stored record the plan deletes.
const uint8_t* SetRecord(const ScenarioSetView& v, uint32_t k) {
  if (k < v.Plan->ScenarioCount) {
    if (v.Wanted && v.Plan->Goes[k] != ScenarioKept) return nullptr;
    return v.Plan->Scenarios[k].Record;
  }
  return v.Plan->New[k - v.Plan->ScenarioCount].Record;
}

// Gives the first record with the number, or -1. While PlanScenarios hands out numbers, new
// records not yet numbered hold 0 and so do not match a candidate, which starts at 1.
int32_t ScenarioNumbered(const ScenarioSetView& v, uint32_t number) {
  for (uint32_t k = 0; k < SetSize(v); ++k) {
    const uint8_t* r = SetRecord(v, k);
    if (r && r[RecordNumberAt] == number) return int32_t(k);
  }
  return -1;
}

// Same results as DeviceNamed: an index, -1 for none, -2 for several. Records the plan deletes do
// not make a name ambiguous in the wanted view.
int32_t ScenarioNamedIn(const ScenarioSetView& v, const uint8_t* name, uint32_t length) {
  int32_t found = -1;
  for (uint32_t k = 0; k < SetSize(v); ++k) {
    const uint8_t* r = SetRecord(v, k);
    if (!r) continue;
    const uint8_t* n = r + RecordNameAt;
    if (!SameShownName(n, NameLength(n, RecordNameSize), name, length)) continue;
    if (found >= 0) return -2;
    found = int32_t(k);
  }
  return found;
}

// scenario "Evening" where the name is its own, else scenario 2.
void PutScenarioRef(Writer* w, const ScenarioSetView& v, uint8_t number) {
  int32_t k = ScenarioNumbered(v, number);
  if (k >= 0) {
    const uint8_t* name = SetRecord(v, uint32_t(k)) + RecordNameAt;
    // A name that two scenarios share falls through to the number, as does a number no record
    // bears. The second case must stay writable, so that an export of such a slot can be read back
    // unchanged.
    if (ScenarioNamedIn(v, name, NameLength(name, RecordNameSize)) == k) {
      Put(w, "scenario ");
      PutName(w, name, RecordNameSize);
      return;
    }
  }
  PutF(w, "scenario %u", number);
}

// Exact matches only, giving 1 to 5. A mask that touches two sockets, such as 0x03, gives -1 and
// is written by the callers as a raw Action.
int32_t SocketOf(const uint8_t* masks, uint8_t mask) {
  for (uint32_t k = 0; k < SocketCount; ++k)
    if (masks[k] == mask) return int32_t(k + 1);
  return -1;
}

bool IsSwitch(const uint8_t* action) { return action[0] == CommandLead && action[1] == SwitchSockets; }

// --- Fields of an image ----------------------------------------------------

// Where the field's slot lies in the DeviceType's image; -1 where it has none.
int32_t SlotAt(uint8_t type, uint32_t field) {
  // Button fields are consecutive, so button 3 lies at SettingsAt + 2 * SlotSize. The same offsets
  // serve both ControlBlock types.
  if (field >= FieldButton1 && field < FieldButton1 + ButtonCount)
    return type == TypeInterface || type == TypeControlBlock ? int32_t(SettingsAt + (field - FieldButton1) * SlotSize)
                                                             : -1;
  if (field == FieldUp)
    return type == TypeInterface ? int32_t(InterfaceUpAt) : IsTermosensor(type) ? int32_t(TermosensorUpAt) : -1;
  if (field == FieldLow)
    return type == TypeInterface ? int32_t(InterfaceLowAt) : IsTermosensor(type) ? int32_t(TermosensorLowAt) : -1;
  // Name and status have no slot and end up here. Code that casts the result to unsigned must
  // first know that the field has one.
  return -1;
}

bool IsSocket(uint8_t type) { return type == 4 || type == 5; }
// These are the types a slot or a step may newly point at; CheckControlled enforces it.
bool IsControlled(uint8_t type) { return type == TypeSocketSensor || IsSocket(type); }
// The editor's own choice of target and Action: only the ControlBlock &
// Interface editor sets a slot's Action; the others preset it.
bool ChoosesAction(uint8_t type) { return type == TypeInterface; }

// SetNames pads with this, so a renamed record carries the fill byte of its own editor.
uint8_t NamePad(uint8_t type) { return type == TypeInterface || type == TypeControlBlock ? PadNul : PadFF; }

const char* KindWords(uint8_t type) {
  switch (type) {
    case 1: return "ControlBlock & Interface";
    case 2: return "ControlBlock";
    case 3: return "RemoteSocket & termosensor";
    case 4:
    case 5: return "RemoteSocket";
    case 6:
    case 7: return "Termosensor";
    default: return "?";
  }
}

void PutFieldWord(Writer* w, uint32_t field) {
  if (field >= FieldButton1 && field < FieldButton1 + ButtonCount) PutF(w, "button %u", field - FieldButton1 + 1);
  else if (field == FieldUp) Put(w, "up");
  else if (field == FieldLow) Put(w, "low");
  else if (field == FieldStatus) Put(w, "status");
}

// The slot's target and Action as a ControlBlock & Interface line has them.
void PutChosenSlot(Writer* w, const NetworkPlan* plan, const uint8_t* slot, bool wanted) {
  // The order of the tests matters. No device comes first because the Action left behind it means
  // nothing in the line; PutFieldComment shows it instead. The scenario form needs both the
  // scenario target and the RunScenario command, and what matches just one of them is written as a
  // plain target with its bytes.
  const uint8_t* id = slot + SlotDeviceIdAt;
  const uint8_t* action = slot + SlotActionAt;
  if (SameDeviceId(id, NoDevice)) {
    Put(w, "none");
    return;
  }
  if (SameDeviceId(id, ScenarioTarget) && action[0] == CommandLead && action[1] == RunScenario) {
    PutScenarioRef(w, ScenarioSetView{plan, wanted}, action[2]);
    return;
  }
  PutTarget(w, plan, id, wanted);
  // Only the enable masks are tried, as ReadSlotWords does not allow disable in a slot. A stored
  // disable Action thus comes out as raw bytes, which read back as the same value.
  int32_t socket = IsSwitch(action) ? SocketOf(EnableMask, action[2]) : -1;
  if (socket > 0) {
    PutF(w, " enable socket %d", socket);
  } else {
    Put(w, " action ");
    PutHex(w, action, ActionSize);
  }
}

// For the editors that preset the Action. It is left out of the line because ReadSlotWords refuses
// one there.
void PutTargetOnly(Writer* w, const NetworkPlan* plan, const uint8_t* slot, bool wanted) {
  const uint8_t* id = slot + SlotDeviceIdAt;
  if (SameDeviceId(id, NoDevice)) Put(w, "none");
  else PutTarget(w, plan, id, wanted);
}

// The field's line without its comment.
void PutField(Writer* w, const NetworkPlan* plan, const PlannedDevice& d, const uint8_t* image, uint32_t field,
              bool wanted) {
  // Writes nothing for a field the device does not have, which is how FieldText leaves its output
  // empty in that case. The image is passed apart from wanted: image says which bytes to show,
  // wanted which names and scenario numbers to show them by.
  uint8_t type = d.DeviceType;
  if (field == FieldName) {
    Put(w, "name ");
    PutName(w, image + NameAt, NameSize);
    return;
  }
  if (field == FieldStatus) {
    if (IsSocket(type)) PutF(w, "status %u", image[SocketStatusAt]);
    return;
  }
  int32_t at = SlotAt(type, field);
  if (at < 0) return;
  const uint8_t* slot = image + at;
  PutFieldWord(w, field);
  // A button's SlotParameterAt byte is not written here but in the comment, since a button line
  // has no place to set it.
  if (field == FieldUp || field == FieldLow) PutF(w, " %u", slot[SlotParameterAt]);
  Put(w, " ");
  if (ChoosesAction(type)) PutChosenSlot(w, plan, slot, wanted);
  else PutTargetOnly(w, plan, slot, wanted);
}

// What the line's comment says: the bytes the dialogs leave as they are.
void PutFieldComment(Writer* w, const PlannedDevice& d, uint32_t field) {
  int32_t at = SlotAt(d.DeviceType, field);
  if (at < 0) return;
  const uint8_t* slot = d.Current + at;
  const uint8_t* action = slot + SlotActionAt;
  bool button = field >= FieldButton1 && field < FieldButton1 + ButtonCount;
  bool noDevice = SameDeviceId(slot + SlotDeviceIdAt, NoDevice);
  bool chooses = ChoosesAction(d.DeviceType);
  // An up or low line of a ControlBlock & Interface with a target already shows its limit, target
  // and Action, so nothing is left for a comment.
  if (!button && chooses && !noDevice) return;
  Put(w, "  #");
  // The comma is set when an Action follows. With a device as target, a ControlBlock & Interface
  // button ends after its status; without one it goes on with the Action and the word kept,
  // because choosing none leaves those bytes alone.
  if (button) PutF(w, " status %u%s", slot[SlotParameterAt], chooses && !noDevice ? "" : ",");
  if (chooses) {
    if (noDevice) {
      Put(w, " action ");
      PutHex(w, action, ActionSize);
      Put(w, " kept");
    }
    return;
  }
  const uint8_t* preset = button ? ButtonPreset : field == FieldUp ? UpPreset : LowPreset;
  Put(w, " action ");
  PutHex(w, action, ActionSize);
  // Tells the reader whether a save will alter the Action: SetPresets writes these same bytes into
  // any such record that the text changes, even when the edit was just a new name.
  if (std::memcmp(action, preset, ActionSize) == 0) {
    Put(w, ", as its editor presets it");
  } else {
    Put(w, ", its editor presets ");
    PutHex(w, preset, ActionSize);
  }
}

// Unlike a slot, a step may also disable a socket, so both mask tables are tried before the raw
// form. No mask stands in both tables, and so at most one of on and off is positive.
void PutStep(Writer* w, const NetworkPlan* plan, const uint8_t* step, bool wanted) {
  Put(w, "step ");
  PutTarget(w, plan, step + StepDeviceIdAt, wanted);
  const uint8_t* action = step + StepActionAt;
  int32_t on = IsSwitch(action) ? SocketOf(EnableMask, action[2]) : -1;
  int32_t off = IsSwitch(action) ? SocketOf(DisableMask, action[2]) : -1;
  if (on > 0) {
    PutF(w, " enable socket %d", on);
  } else if (off > 0) {
    PutF(w, " disable socket %d", off);
  } else {
    Put(w, " action ");
    PutHex(w, action, ActionSize);
  }
}

const char* FlagWords(uint8_t flag) {
  if (flag == SyncInSync) return "in sync";
  if (flag == SyncPending) return "pending, to be sent";
  if (flag == SyncAbsent) return "device absent at the last push";
  if (flag == SyncRemoving) return "a removal under way";
  // Asked after the four fixed values, so those keep their own words.
  if (IsRegisteringFlag(flag)) return "a registration under way";
  return "no writer uses this value";
}

// Each line starts with #, so Tokenize drops the whole head and an exported file can be applied as
// it is. Keep that when adding lines.
constexpr const char* TextHead =
    "# The devices of config.xex and the scenarios of scenario.xex, as netsetup-inspect\n"
    "# --export writes them. Edit, see the plan with netsetup-inspect --plan FILE, and send\n"
    "# it with netsetup --apply FILE. A # begins a comment; lines marked so are facts the\n"
    "# dialogs do not change.\n"
    "#   device ID \"name\"          a registered device: its DeviceId, then its name\n"
    "#   button N TARGET ...       a button's target (ControlBlock & Interface: and Action)\n"
    "#   up LIMIT TARGET ...       the upper temperature limit, 0 to 99, and its target\n"
    "#   low LIMIT TARGET ...      the lower one\n"
    "#   status N                  a RemoteSocket's status, 0 to 99\n"
    "#   scenario N \"name\"         a scenario; a new one is written without its number\n"
    "#   step TARGET ACTION        one step of the scenario above\n"
    "# TARGET: a device's name in double quotes, its DeviceId (04 41), or none.\n"
    "# ACTION: enable socket 1-5, disable socket 1-5 (steps only), scenario \"name\" or\n"
    "# scenario N (ControlBlock & Interface only).\n";

}  // namespace

// Gives callers outside the slot offsets without repeating the layout. The result is -1 for name,
// status and fields the type lacks.
int32_t FieldSlotAt(uint8_t deviceType, uint32_t field) { return SlotAt(deviceType, field); }

// The name counts as a field of each known type, including the RemoteSocket & termosensor, where
// SetNames refuses a change to it.
bool HasField(uint8_t deviceType, uint32_t field) {
  if (field == FieldName) return ImageLength(deviceType) != 0;
  if (field == FieldStatus) return IsSocket(deviceType);
  return SlotAt(deviceType, field) >= 0;
}

// Output that does not fit ends at the last piece that did, possibly without the closing quote,
// and there is no sign of it for the caller. Allow several bytes for each stored character.
void NameText(const uint8_t* name, uint32_t size, char* out, uint32_t outSize) {
  Writer w{out, outSize, 0, false};
  if (outSize > 0) out[0] = '\0';
  PutName(&w, name, size);
}

// The device index must be below DeviceCount; it is not checked. The wanted form is meaningful
// after PlanNetworkText, when names and scenario numbers are settled.
void FieldText(const NetworkPlan* plan, uint32_t device, uint32_t field, bool wanted, char* out, uint32_t size) {
  Writer w{out, size, 0, false};
  if (size > 0) out[0] = '\0';
  const PlannedDevice& d = plan->Devices[device];
  PutField(&w, plan, d, wanted ? d.Wanted : d.Current, field, wanted);
}

void ScenarioHeadText(const uint8_t* record, char* out, uint32_t size) {
  Writer w{out, size, 0, false};
  if (size > 0) out[0] = '\0';
  PutF(&w, "scenario %u ", record[RecordNumberAt]);
  PutName(&w, record + RecordNameAt, RecordNameSize);
}

// Counts operations rather than edits. A changed scenario counts twice, once as the stored record
// that goes and once as the new one, so one changed scenario and one changed device give 3.
// RunApply takes 0 to mean that it can stop before it asks the hub for anything.
uint32_t PlannedChangeCount(const NetworkPlan* plan) {
  uint32_t count = plan->NewCount;
  for (uint32_t i = 0; i < plan->DeviceCount; ++i) count += plan->Devices[i].Changed ? 1 : 0;
  for (uint32_t k = 0; k < plan->ScenarioCount; ++k) count += plan->Goes[k] != ScenarioKept ? 1 : 0;
  return count;
}

uint32_t ExportNetworkText(const uint8_t* config, uint32_t configSize, const uint8_t* scenario,
                           uint32_t scenarioSize, NetworkPlan* plan, char* out, uint32_t size) {
  // The plan is used here as the parsed form of both files, and the text is written from Current
  // and the stored scenarios. No names or numbers are resolved.
  WalkConfig(config, configSize, plan);
  WalkScenarios(scenario, scenarioSize, plan);
  plan->NewCount = 0;
  Writer w{out, size, 0, false};
  if (size > 0) out[0] = '\0';
  Put(&w, TextHead);
  for (uint32_t i = 0; i < plan->DeviceCount; ++i) {
    const PlannedDevice& d = plan->Devices[i];
    Put(&w, "\ndevice ");
    PutId(&w, d.Current);
    Put(&w, " ");
    PutName(&w, d.Current + NameAt, NameSize);
    uint32_t length = ImageLength(d.DeviceType);
    // The byte right behind the image is the record's SyncFlag.
    PutF(&w, "  # %s, SyncFlag %02X %s", KindWords(d.DeviceType), d.Current[length], FlagWords(d.Current[length]));
    if (d.DeviceType == TypeSocketSensor) Put(&w, "; no editor: its name and settings stay as they are");
    Put(&w, "\n");
    // Starts at FieldStatus because the name already stands on the device line.
    for (uint32_t field = FieldStatus; field < TextFieldCount; ++field) {
      if (!HasField(d.DeviceType, field)) continue;
      Put(&w, "  ");
      PutField(&w, plan, d, d.Current, field, false);
      PutFieldComment(&w, d, field);
      Put(&w, "\n");
    }
    if (d.DeviceType == TypeInterface || IsTermosensor(d.DeviceType)) {
      uint32_t at = d.DeviceType == TypeInterface ? InterfaceTemperatureAt : TermosensorTemperatureAt;
      // The temperature goes out as a comment: written as a line of its own it would be refused on
      // reading.
      Put(&w, "  # temperature ");
      PutHex(&w, d.Current + at, TemperatureSize);
      Put(&w, ", as the device reports it\n");
    }
    if (d.DeviceType == TypeSocketSensor) {
      Put(&w, "  # settings ");
      // A RemoteSocket & termosensor has no fields in the text, so its settings are shown as plain
      // bytes up to the end of the image, without the SyncFlag.
      PutHex(&w, d.Current + SettingsAt, length - SettingsAt);
      Put(&w, "\n");
    }
  }
  if (plan->ConfigDamageAt >= 0)
    PutF(&w, "\n# config.xex cannot be read as records from offset %lld on: netsetup-inspect --check\n",
         static_cast<long long>(plan->ConfigDamageAt));
  Put(&w, "\n# scenario.xex: PendingFlag ");
  if (plan->PendingFlag < 0) Put(&w, "none (an empty file)\n");
  else PutF(&w, "%02X\n", plan->PendingFlag);
  for (uint32_t k = 0; k < plan->ScenarioCount; ++k) {
    const uint8_t* r = plan->Scenarios[k].Record;
    PutF(&w, "\nscenario %u ", r[RecordNumberAt]);
    PutName(&w, r + RecordNameAt, RecordNameSize);
    Put(&w, "\n");
    for (uint32_t s = 0; s < r[RecordStepCountAt]; ++s) {
      Put(&w, "  ");
      PutStep(&w, plan, r + RecordStepsAt + s * StepSize, false);
      Put(&w, "\n");
    }
  }
  if (plan->ScenarioDamageAt >= 0)
    PutF(&w, "\n# scenario.xex cannot be read as records from offset %lld on: netsetup-inspect --check\n",
         static_cast<long long>(plan->ScenarioDamageAt));
  else if (plan->IgnoredScenarioBytes > 0)
    PutF(&w, "\n# scenario.xex: %u bytes behind the last record, which every reader ignores\n",
         plan->IgnoredScenarioBytes);
  // A cut text is not returned as a short one: 0 tells the caller that the buffer was too small,
  // whatever has been written to it.
  return w.Full ? 0 : w.Length;
}

// --- Reading the text ------------------------------------------------------

namespace {

// Tokens are offsets into the text, not copies, so the text must outlive the reader, and error
// columns can be worked out from them.
struct Token {
  uint32_t Start;  // offset in the text
  uint32_t End;
  bool Quoted;  // Start and End hold the quotes
};

// One reader serves the whole text. LineStart, LineEnd, Line and the tokens are replaced for each
// line; the functions below take token indexes and accept ones past Count, treating them as
// missing.
struct LineReader {
  const char* Text;
  uint32_t LineStart;
  uint32_t LineEnd;
  uint32_t Line;
  Token Tokens[TokensMax];
  uint32_t Count;
  NetworkPlan* Plan;
};

// Columns start at 1 and count characters, not bytes: UTF-8 continuation bytes are passed over. In
// a line that begins with a two-byte é, the next character is at byte offset 2 and in column 2. A
// tab counts as one column.
uint32_t ColumnAt(const LineReader& r, uint32_t at) {
  uint32_t column = 1;
  for (uint32_t i = r.LineStart; i < at; ++i)
    if ((uint8_t(r.Text[i]) & 0xC0) != 0x80) ++column;
  return column;
}

// Records an error at a text offset of the current line. It returns false so that a parser can
// write return Fail(...). Errors beyond TextErrorsMax are still counted, which keeps ErrorCount
// usable as the test for a wrong text and lets PrintErrors say how many more there are.
__attribute__((format(printf, 3, 4))) bool Fail(LineReader* r, uint32_t at, const char* format, ...) {
  NetworkPlan* plan = r->Plan;
  if (plan->ErrorCount < TextErrorsMax) {
    TextError* e = &plan->Errors[plan->ErrorCount];
    e->Line = r->Line;
    e->Column = ColumnAt(*r, at);
    va_list args;
    va_start(args, format);
    std::vsnprintf(e->Message, sizeof e->Message, format, args);
    va_end(args);
  }
  ++plan->ErrorCount;
  return false;
}

__attribute__((format(printf, 4, 5))) void FailAt(NetworkPlan* plan, uint32_t line, uint32_t column,
                                                  const char* format, ...) {
  if (plan->ErrorCount < TextErrorsMax) {
    TextError* e = &plan->Errors[plan->ErrorCount];
    e->Line = line;
    e->Column = column;
    va_list args;
    va_start(args, format);
    std::vsnprintf(e->Message, sizeof e->Message, format, args);
    va_end(args);
  }
  ++plan->ErrorCount;
}

// A word of the text as a message may show it: printable ASCII as it is,
// anything else as \xHH, cut at ShownWordMax.
const char* ShownWord(const LineReader& r, const Token& t) {
  // The static buffer is overwritten by the next call, so use at most one shown word in a message.
  // Its worst case fits: 24 bytes at four characters each make 96, plus three dots and the NUL.
  static char shown[ShownWordMax * 4 + 8];
  uint32_t n = 0;
  for (uint32_t i = t.Start; i < t.End && n < ShownWordMax * 4; ++i) {
    uint8_t c = uint8_t(r.Text[i]);
    if (c >= 0x20 && c < 0x7F) shown[n++] = char(c);
    else n += uint32_t(std::snprintf(shown + n, sizeof shown - n, "\\x%02X", c));
    // The dots appear only when something is really cut: a word of exactly 24 bytes is shown in
    // full.
    if (i - t.Start + 1 >= ShownWordMax && i + 1 < t.End) {
      std::memcpy(shown + n, "...", 3);
      n += 3;
      break;
    }
  }
  shown[n] = '\0';
  return shown;
}

// Case matters, and a quoted token is not a keyword, so a device named none can still be meant by
// writing its name in quotes.
bool IsWord(const LineReader& r, uint32_t k, const char* word) {
  if (k >= r.Count || r.Tokens[k].Quoted) return false;
  uint32_t n = r.Tokens[k].End - r.Tokens[k].Start;
  return std::strlen(word) == n && std::memcmp(r.Text + r.Tokens[k].Start, word, n) == 0;
}

// Where token k begins, or the end of the line where there is none.
uint32_t TokenAt(const LineReader& r, uint32_t k) { return k < r.Count ? r.Tokens[k].Start : r.LineEnd; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly two hex digits in either case; 4 or 0x04 is refused. A missing token gives false as
// well, so callers need no check of their own.
bool HexByte(const LineReader& r, uint32_t k, uint8_t* value) {
  if (k >= r.Count || r.Tokens[k].Quoted || r.Tokens[k].End - r.Tokens[k].Start != 2) return false;
  int high = HexDigit(r.Text[r.Tokens[k].Start]), low = HexDigit(r.Text[r.Tokens[k].Start + 1]);
  if (high < 0 || low < 0) return false;
  *value = uint8_t(high * 16 + low);
  return true;
}

// Up to 3 decimal digits, at most 255.
bool Decimal(const LineReader& r, uint32_t k, uint32_t* value, uint32_t* digits) {
  if (k >= r.Count || r.Tokens[k].Quoted) return false;
  uint32_t n = r.Tokens[k].End - r.Tokens[k].Start;
  // Three digits at most also keeps the sum below from overflowing.
  if (n == 0 || n > 3) return false;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    char c = r.Text[r.Tokens[k].Start + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  // The limit is what one byte holds, not what a dialog accepts. Narrower ranges are left to the
  // callers, which can then let a stored value above 99 pass unchanged.
  if (v > 255) return false;
  *value = v;
  *digits = n;
  return true;
}

// One UTF-8 character at *at; false on a malformed or an overlong one.
bool NextCodePoint(const char* text, uint32_t end, uint32_t* at, uint32_t* cp) {
  uint8_t lead = uint8_t(text[*at]);
  uint32_t more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
  // The 9 marks a byte that cannot start a character. The caller's end is the closing quote, so a
  // character cut short there does not take the quote into itself.
  if (more == 9 || *at + 1 + more > end) return false;
  // Takes the payload bits of the first byte; the loop adds six from each further one. For C3 A9
  // that is 3, then 3 * 64 + 0x29 = 0xE9, the letter é.
  uint32_t value = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
  for (uint32_t i = 1; i <= more; ++i) {
    uint8_t c = uint8_t(text[*at + i]);
    if ((c & 0xC0) != 0x80) return false;
    value = value << 6 | (c & 0x3F);
  }
  constexpr uint32_t Least[] = {0, 0x80, 0x800, 0x10000};
  // Refuses a value written in more bytes than it needs. C0 80 decodes to 0, below the 0x80 that
  // two bytes must reach.
  if (value < Least[more]) return false;
  *at += 1 + more;
  *cp = value;
  return true;
}

// The byte the screens draw as this glyph; 0x00 is never given (it is a
// fill byte), a blank is 0x20.
int32_t Cp437Byte(uint32_t cp) {
  for (uint32_t b = 1; b < 256; ++b)
    if (Cp437Table[b] == cp) return int32_t(b);
  return -1;
}

// A quoted name into its stored bytes (up to 8), without fill.
bool ReadName(LineReader* r, uint32_t k, uint8_t* name, uint8_t* length) {
  // The token must exist and be quoted; the callers check that first. Both quotes are left out of
  // the range read.
  const Token& t = r->Tokens[k];
  uint32_t at = t.Start + 1, end = t.End - 1;
  uint32_t n = 0;
  while (at < end) {
    uint32_t charAt = at;
    uint32_t cp = 0;
    if (r->Text[at] == '\\') {
      // The two escapes are those PutName writes. The check against end stops a lone backslash
      // from taking the closing quote as its partner.
      if (at + 1 >= end || (r->Text[at + 1] != '"' && r->Text[at + 1] != '\\'))
        return Fail(r, charAt, "a backslash in a name: expected \\\" or \\\\");
      cp = uint8_t(r->Text[at + 1]);
      at += 2;
    } else if (!NextCodePoint(r->Text, end, &at, &cp)) {
      return Fail(r, charAt, "a name that is not UTF-8 text");
    }
    int32_t b = Cp437Byte(cp);
    if (b < 0) return Fail(r, charAt, "U+%04X in a name: expected a character of the screens' code page 437", cp);
    if (n == NameSize)
      return Fail(r, t.Start, "a name longer than 8 bytes once stored: expected at most 8 characters");
    // The limit counts stored bytes, so eight accented letters fit although they take more than
    // eight bytes in the text.
    name[n++] = uint8_t(b);
  }
  // The screens and every walk take a trailing 0xFF for the fill.
  if (n > 0 && name[n - 1] == PadFF)
    return Fail(r, t.End - 1, "a name that ends in U+00A0, which the files take for the fill behind a name");
  *length = uint8_t(n);
  return true;
}

// Splits the line into words and quoted names and stops at a # outside quotes, so a name may
// contain one. Nothing else is judged here, and a line with a comment alone gives no tokens.
bool Tokenize(LineReader* r) {
  r->Count = 0;
  uint32_t at = r->LineStart;
  while (at < r->LineEnd) {
    char c = r->Text[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    if (c == '#') break;
    if (r->Count == TokensMax) return Fail(r, at, "too many words on one line: expected the end of the line");
    Token* t = &r->Tokens[r->Count++];
    t->Start = at;
    t->Quoted = c == '"';
    if (t->Quoted) {
      // A backslash takes the next character with it, so an escaped quote does not end the name.
      // Whether the escape is a permitted one is decided later, in ReadName.
      ++at;
      while (at < r->LineEnd && r->Text[at] != '"') at += r->Text[at] == '\\' && at + 1 < r->LineEnd ? 2 : 1;
      if (at >= r->LineEnd) return Fail(r, t->Start, "a name without its closing quote");
      ++at;
    } else {
      // A quote or # also ends a plain word, so a name directly behind a word becomes a token of
      // its own.
      while (at < r->LineEnd && r->Text[at] != ' ' && r->Text[at] != '\t' && r->Text[at] != '"' &&
             r->Text[at] != '#')
        ++at;
    }
    t->End = at;
  }
  return true;
}

// Called last by the line readers, so that extra words are an error instead of being silently
// dropped.
bool EndOfLine(LineReader* r, uint32_t k) {
  if (k >= r->Count) return true;
  return Fail(r, r->Tokens[k].Start, "unexpected '%s': expected the end of the line", ShownWord(*r, r->Tokens[k]));
}

// A device target: "name", a DeviceId or, where allowed, none.
bool ReadTarget(LineReader* r, uint32_t* k, bool noneAllowed, TextRef* ref) {
  // Records what was written without looking it up, since a name may be given by a device line
  // further down. ResolveTarget does that once the whole text is read. On success k moves past the
  // words used: one for a name or none, two for a DeviceId.
  std::memset(ref, 0, sizeof *ref);
  ref->Column = ColumnAt(*r, TokenAt(*r, *k));
  // Tried before the word none, so that quotes make it a name.
  if (*k < r->Count && r->Tokens[*k].Quoted) {
    ref->Kind = RefName;
    if (!ReadName(r, *k, ref->Name, &ref->NameLength)) return false;
    ++*k;
    return true;
  }
  if (noneAllowed && IsWord(*r, *k, "none")) {
    ref->Kind = RefNoDevice;
    ++*k;
    return true;
  }
  if (HexByte(*r, *k, &ref->Id[0]) && HexByte(*r, *k + 1, &ref->Id[1])) {
    ref->Kind = RefId;
    *k += 2;
    return true;
  }
  return Fail(r, TokenAt(*r, *k), noneAllowed
                                      ? "expected a device's name in double quotes, its DeviceId (04 41) or none"
                                      : "expected a device's name in double quotes or its DeviceId (04 41)");
}

// Reads the word socket and its number, two tokens from k on. The range check is needed because
// the number later indexes the mask tables.
bool ReadSocket(LineReader* r, uint32_t k, uint8_t* socket) {
  uint32_t value = 0, digits = 0;
  if (!IsWord(*r, k, "socket")) return Fail(r, TokenAt(*r, k), "expected the word socket");
  if (!Decimal(*r, k + 1, &value, &digits) || value < 1 || value > SocketCount)
    return Fail(r, TokenAt(*r, k + 1), "expected a socket number from 1 to 5");
  *socket = uint8_t(value);
  return true;
}

// enable socket K, disable socket K (where allowed) or action XX XX XX.
bool ReadAction(LineReader* r, uint32_t* k, bool disableAllowed, TextSlot* slot) {
  // On success k moves by three words for enable socket 2 and by four for a raw Action. The raw
  // form exists so that exported bytes without socket words can be read back; whether they may be
  // used for a change is decided when the plan is made.
  slot->ActionColumn = ColumnAt(*r, TokenAt(*r, *k));
  if (IsWord(*r, *k, "enable") || (disableAllowed && IsWord(*r, *k, "disable"))) {
    slot->ActionKind = IsWord(*r, *k, "enable") ? ActionEnable : ActionDisable;
    if (!ReadSocket(r, *k + 1, &slot->Socket)) return false;
    *k += 3;
    return true;
  }
  if (IsWord(*r, *k, "action")) {
    for (uint32_t i = 0; i < ActionSize; ++i)
      if (!HexByte(*r, *k + 1 + i, &slot->Raw[i]))
        return Fail(r, TokenAt(*r, *k + 1 + i), "expected an Action as three bytes in hex (11 20 FE)");
    slot->ActionKind = ActionRaw;
    *k += 1 + ActionSize;
    return true;
  }
  return Fail(r, TokenAt(*r, *k),
              disableAllowed ? "expected an Action: enable socket 1 to 5 or disable socket 1 to 5"
                             : "expected an Action: enable socket 1 to 5");
}

// The number of a status or a limit.
bool ReadFieldNumber(LineReader* r, uint32_t k, TextSlot* slot) {
  slot->NumberColumn = ColumnAt(*r, TokenAt(*r, k));
  // Numbers from 100 to 255 pass here on purpose. A device may hold a limit of 200, and its
  // exported line must be readable; CheckTyped refuses such a number only when it differs from the
  // stored one.
  if (!Decimal(*r, k, &slot->Number, &slot->NumberDigits))
    return Fail(r, TokenAt(*r, k), "expected a number from 0 to 99");
  return true;
}

// What a slot line gives after its button number or its limit.
bool ReadSlotWords(LineReader* r, uint32_t k, uint8_t type, TextSlot* slot) {
  // Only a ControlBlock & Interface slot may run a scenario. For the other types the word goes on
  // to ReadTarget and is refused there as not being a target.
  if (ChoosesAction(type) && IsWord(*r, k, "scenario")) {
    slot->Target.Column = ColumnAt(*r, TokenAt(*r, k));
    uint32_t number = 0, digits = 0;
    if (k + 1 < r->Count && r->Tokens[k + 1].Quoted) {
      slot->Target.Kind = RefScenarioName;
      if (!ReadName(r, k + 1, slot->Target.Name, &slot->Target.NameLength)) return false;
    } else if (Decimal(*r, k + 1, &number, &digits)) {
      slot->Target.Kind = RefScenarioNumber;
      slot->Target.Number = number;
    } else {
      return Fail(r, TokenAt(*r, k + 1), "expected a scenario's name in double quotes or its number");
    }
    return EndOfLine(r, k + 2);
  }
  if (!ReadTarget(r, &k, true, &slot->Target)) return false;
  // None takes no Action: PlanSlot then clears the DeviceId and leaves the slot's Action bytes as
  // stored.
  if (slot->Target.Kind == RefNoDevice) return EndOfLine(r, k);
  if (!ChoosesAction(type)) {
    if (IsWord(*r, k, "enable") || IsWord(*r, k, "disable") || IsWord(*r, k, "action"))
      return Fail(r, TokenAt(*r, k), "the %s's Actions are preset by its editor: expected the target alone",
                  KindWords(type));
    return EndOfLine(r, k);
  }
  if (!ReadAction(r, &k, false, slot)) return false;
  return EndOfLine(r, k);
}

const char* FieldsOf(uint8_t type) {
  if (type == TypeInterface) return "button 1 to 5, up or low";
  if (type == TypeControlBlock) return "button 1 to 5";
  if (IsSocket(type)) return "status";
  return "up or low";
}

// The words that name what the dialogs never change: shown as comments.
bool IsReadOnlyWord(const LineReader& r, uint32_t k) {
  // These words get a message of their own, which explains why they cannot be set. The result is
  // the same as for an unknown word: an error.
  static constexpr const char* Words[] = {"temperature", "settings", "SyncFlag", "PendingFlag", "action", "name"};
  for (const char* w : Words)
    if (IsWord(r, k, w)) return true;
  return false;
}

// Carries the current heading from line to line. An index of 0 or more is valid; at most one of
// the two is, because a device line resets Scenario and a scenario line resets Device.
struct ReadContext {
  int32_t Device;    // the device the field lines belong to; -1 none
  int32_t Scenario;  // the scenario the step lines belong to; -1 none
};
// A device or scenario line that was wrong: its lines below are passed over,
// so that one fault is told once.
constexpr int32_t WrongHead = -2;

void ReadDeviceLine(LineReader* r, ReadContext* c) {
  // Set to WrongHead before the checks, so that each early return below leaves it that way. The
  // real index is stored as the last step, once the line has proved right.
  c->Device = WrongHead;
  c->Scenario = -1;
  uint8_t id[DeviceIdSize];
  if (!HexByte(*r, 1, &id[0]) || !HexByte(*r, 2, &id[1])) {
    Fail(r, TokenAt(*r, 1), "expected the device's DeviceId as two bytes in hex (04 41)");
    return;
  }
  int32_t k = FindDevice(r->Plan, id);
  if (k < 0) {
    Fail(r, TokenAt(*r, 1),
         "no device %02X %02X in config.xex: expected a registered device (devices are added with the dialog)",
         id[0], id[1]);
    return;
  }
  PlannedDevice* d = &r->Plan->Devices[k];
  // Line is set only by a complete device line, so a faulty first attempt does not make a later
  // correct line count as a repeat.
  if (d->Line != 0) {
    Fail(r, TokenAt(*r, 1), "device %02X %02X again: expected each device once (it stands on line %u)", id[0],
         id[1], d->Line);
    return;
  }
  if (3 >= r->Count || !r->Tokens[3].Quoted) {
    Fail(r, TokenAt(*r, 3), "expected the device's name in double quotes");
    return;
  }
  if (!ReadName(r, 3, d->TextName, &d->TextNameLength)) return;
  if (!EndOfLine(r, 4)) return;
  d->Line = r->Line;
  d->NameColumn = ColumnAt(*r, r->Tokens[3].Start);
  c->Device = k;
}

void ReadFieldLine(LineReader* r, ReadContext* c) {
  // The heading's fault has been told already, so the lines below it add no errors.
  if (c->Device == WrongHead) return;
  if (c->Device < 0) {
    Fail(r, r->Tokens[0].Start, "a field line without its device: expected a device line above it");
    return;
  }
  PlannedDevice* d = &r->Plan->Devices[c->Device];
  uint8_t type = d->DeviceType;
  uint32_t field = 0, k = 1;
  if (IsWord(*r, 0, "status")) {
    field = FieldStatus;
  } else if (IsWord(*r, 0, "up")) {
    field = FieldUp;
  } else if (IsWord(*r, 0, "low")) {
    field = FieldLow;
  } else {
    // ReadTextLine sends just button, up, low and status lines here, so what is left is a button.
    // Button 1 maps to FieldButton1 and button 5 to FieldButton1 + 4.
    uint32_t button = 0, digits = 0;
    if (!Decimal(*r, 1, &button, &digits) || button < 1 || button > ButtonCount) {
      Fail(r, TokenAt(*r, 1), "expected a button number from 1 to 5");
      return;
    }
    field = FieldButton1 + button - 1;
    k = 2;
  }
  if (type == TypeSocketSensor) {
    Fail(r, r->Tokens[0].Start, "a RemoteSocket & termosensor has no editor: expected no field line under it");
    return;
  }
  // Must come before the slot is planned: PlanSlot casts SlotAt's result to unsigned and relies on
  // the field being there.
  if (!HasField(type, field)) {
    Fail(r, r->Tokens[0].Start, "a %s has no such field: expected %s", KindWords(type), FieldsOf(type));
    return;
  }
  TextSlot* slot = &d->Fields[field];
  if (slot->Line != 0) {
    Fail(r, r->Tokens[0].Start, "this field again: it stands on line %u", slot->Line);
    return;
  }
  TextSlot parsed{};
  if (field == FieldStatus) {
    if (!ReadFieldNumber(r, 1, &parsed) || !EndOfLine(r, 2)) return;
  } else {
    if (field == FieldUp || field == FieldLow) {
      if (!ReadFieldNumber(r, 1, &parsed)) return;
      k = 2;
    }
    if (!ReadSlotWords(r, k, type, &parsed)) return;
  }
  parsed.Line = r->Line;
  *slot = parsed;
}

void ReadScenarioLine(LineReader* r, ReadContext* c) {
  c->Device = -1;
  c->Scenario = WrongHead;
  NetworkPlan* plan = r->Plan;
  if (plan->TextScenarioCount == TextScenariosMax) {
    Fail(r, r->Tokens[0].Start, "more scenarios than scenario.xex can hold: expected at most %u", TextScenariosMax);
    return;
  }
  TextScenario s{};
  s.Line = r->Line;
  s.Matched = -1;
  uint32_t k = 1, digits = 0;
  // The number is optional. With one, the line must stand for a stored scenario; without one it
  // describes a new scenario, unless PlanScenarios finds an identical stored record for it.
  if (Decimal(*r, 1, &s.Number, &digits)) {
    if (s.Number == 0) {
      Fail(r, TokenAt(*r, 1), "expected a scenario number from 1 to 255");
      return;
    }
    k = 2;
  }
  if (k >= r->Count || !r->Tokens[k].Quoted) {
    Fail(r, TokenAt(*r, k), "expected the scenario's name in double quotes (a new one has no number)");
    return;
  }
  if (!ReadName(r, k, s.Name, &s.NameLength) || !EndOfLine(r, k + 1)) return;
  if (s.Number != 0) {
    // Where two stored records bear one number, each line stands for the
    // next of them.
    uint32_t taken = 0, before = 0;
    for (uint32_t j = 0; j < plan->TextScenarioCount; ++j)
      if (plan->TextScenarios[j].Number == s.Number) {
        if (taken++ == 0) before = plan->TextScenarios[j].Line;
      }
    // Skips as many records with this number as earlier lines have taken. If the records at index
    // 1 and 4 both bear number 3, the first scenario 3 line gets 1, the second gets 4, and a third
    // finds nothing and is reported as a repeat.
    for (uint32_t j = 0, seen = 0; j < plan->ScenarioCount && s.Matched < 0; ++j)
      if (plan->Scenarios[j].Record[RecordNumberAt] == s.Number && seen++ == taken) s.Matched = int32_t(j);
    if (s.Matched < 0) {
      if (taken > 0)
        Fail(r, TokenAt(*r, 1), "scenario %u again: expected each scenario once (it stands on line %u)", s.Number,
             before);
      else
        Fail(r, TokenAt(*r, 1),
             "no scenario %u in scenario.xex: expected the number of a stored one, or none for a new one", s.Number);
      return;
    }
  }
  c->Scenario = int32_t(plan->TextScenarioCount);
  plan->TextScenarios[plan->TextScenarioCount++] = s;
}

void ReadStepLine(LineReader* r, ReadContext* c) {
  if (c->Scenario == WrongHead) return;
  if (c->Scenario < 0) {
    Fail(r, r->Tokens[0].Start, "a step without its scenario: expected a scenario line above it");
    return;
  }
  NetworkPlan* plan = r->Plan;
  TextScenario* s = &plan->TextScenarios[c->Scenario];
  // These are the limits of the stored form. The menu's lower MaxSteps is applied in
  // PlanScenarios, and just to scenarios made anew, so a longer stored one can still be kept.
  if (s->StepCount == StoredStepsMax || plan->StepCount == TextStepsMax) {
    Fail(r, r->Tokens[0].Start, "a step beyond what scenario.xex can hold");
    return;
  }
  TextSlot step{};
  uint32_t k = 1;
  if (!ReadTarget(r, &k, false, &step.Target) || !ReadAction(r, &k, true, &step) || !EndOfLine(r, k)) return;
  step.Line = r->Line;
  // The steps of one scenario stand together: its own lines follow its head.
  if (s->StepCount == 0) s->FirstStep = plan->StepCount;
  // Steps of all scenarios share this one array, and a scenario owns the StepCount entries from
  // FirstStep on. That holds because a step line can only add to the latest scenario.
  plan->Steps[plan->StepCount++] = step;
  ++s->StepCount;
}

void ReadTextLine(LineReader* r, ReadContext* c) {
  // A line with a token error was reported by Tokenize; an empty or comment line ends here without
  // touching the context.
  if (!Tokenize(r) || r->Count == 0) return;
  if (IsWord(*r, 0, "device")) {
    ReadDeviceLine(r, c);
  } else if (IsWord(*r, 0, "scenario")) {
    ReadScenarioLine(r, c);
  } else if (IsWord(*r, 0, "step")) {
    ReadStepLine(r, c);
  } else if (IsWord(*r, 0, "button") || IsWord(*r, 0, "up") || IsWord(*r, 0, "low") || IsWord(*r, 0, "status")) {
    ReadFieldLine(r, c);
  } else if (IsReadOnlyWord(*r, 0)) {
    Fail(r, r->Tokens[0].Start,
         "'%s' is not set here: the dialogs never change it (a name stands on its device line); expected device, "
         "button, up, low, status, scenario or step",
         ShownWord(*r, r->Tokens[0]));
  } else {
    Fail(r, r->Tokens[0].Start, "unexpected '%s': expected device, button, up, low, status, scenario or step",
         ShownWord(*r, r->Tokens[0]));
  }
}

// --- The plan ----------------------------------------------------------------

// The DeviceId a target names into id, and its record (-1 for a DeviceId
// no record bears, which only an unchanged field may keep); false after an
// error. A name is looked up among the names the text gives, then among the
// stored ones, so that a device renamed in the text is still found by the
// name the other lines knew it by.
bool ResolveTarget(NetworkPlan* plan, const TextSlot& slot, uint8_t* id, int32_t* k) {
  const TextRef& ref = slot.Target;
  if (ref.Kind == RefId) {
    std::memcpy(id, ref.Id, DeviceIdSize);
    *k = FindDevice(plan, ref.Id);
    // Succeeds with k at -1 for an unknown DeviceId. The caller refuses it through CheckControlled
    // only if the field changes, so a stored reference to a device that is gone does not block the
    // rest of the text.
    return true;
  }
  *k = DeviceNamed(plan, ref.Name, ref.NameLength, true);
  // If the text renames Lamp to Desk, Desk is found among the wanted names and Lamp here among the
  // stored ones. A name that several wanted records share gives -2 and does not get this second
  // chance.
  if (*k == -1) *k = DeviceNamed(plan, ref.Name, ref.NameLength, false);
  char name[NameSize * 6 + 8];
  NameText(ref.Name, ref.NameLength, name, sizeof name);
  if (*k == -1) {
    FailAt(plan, slot.Line, ref.Column, "no device named %s: expected the name of a registered device", name);
    return false;
  }
  if (*k == -2) {
    FailAt(plan, slot.Line, ref.Column, "two devices are named %s: expected the DeviceId (04 41) of the one meant",
           name);
    return false;
  }
  std::memcpy(id, plan->Devices[*k].Current, DeviceIdSize);
  return true;
}

// Applied to new references only. Both callers first let an unchanged slot or a kept scenario
// pass, whatever it points at.
bool CheckControlled(NetworkPlan* plan, const TextSlot& slot, const uint8_t* id, int32_t k) {
  if (k < 0) {
    FailAt(plan, slot.Line, slot.Target.Column,
           "no device %02X %02X in config.xex: expected a registered controlled device", id[0], id[1]);
    return false;
  }
  uint8_t type = plan->Devices[k].DeviceType;
  if (IsControlled(type)) return true;
  FailAt(plan, slot.Line, slot.Target.Column,
         "%02X %02X is a %s, not a controlled device: expected a RemoteSocket or a RemoteSocket & termosensor",
         plan->Devices[k].Current[0], plan->Devices[k].Current[1], KindWords(type));
  return false;
}

void SetNames(NetworkPlan* plan) {
  for (uint32_t i = 0; i < plan->DeviceCount; ++i) {
    PlannedDevice* d = &plan->Devices[i];
    if (d->Line == 0) continue;
    const uint8_t* stored = d->Current + NameAt;
    // Compared as shown, so different fill bytes or a 0x00 for a blank do not count as a rename,
    // and the stored bytes stay as they are.
    if (SameShownName(stored, NameLength(stored, NameSize), d->TextName, d->TextNameLength)) continue;
    if (d->DeviceType == TypeSocketSensor) {
      FailAt(plan, d->Line, d->NameColumn,
             "a RemoteSocket & termosensor has no editor: expected the name it has");
      continue;
    }
    uint8_t* name = d->Wanted + NameAt;
    std::memcpy(name, d->TextName, d->TextNameLength);
    // Hall on a RemoteSocket becomes 48 61 6C 6C FF FF FF FF; on a ControlBlock the last four
    // bytes are 00. The whole field is marked as coming from the text, or ApplyDevice would leave
    // the tail of a longer old name in place.
    std::memset(name + d->TextNameLength, NamePad(d->DeviceType), NameSize - d->TextNameLength);
    for (uint32_t b = NameAt; b < NameAt + NameSize; ++b) d->Source[b] = ByteSource::File;
    // A non-zero FieldLine is what PlanDevices takes as a change.
    d->FieldLine[FieldName] = d->Line;
  }
}

// The stored scenarios the text keeps, changes and leaves out; the new ones
// with the numbers the scenario menu gives them.
void PlanScenarios(NetworkPlan* plan) {
  // Each stored scenario starts as left out and must be claimed by a line of the text to survive.
  // A text without scenario lines therefore deletes them all, whereas a device the text does not
  // mention is left alone.
  for (uint32_t k = 0; k < plan->ScenarioCount; ++k) plan->Goes[k] = ScenarioLeftOut;
  uint32_t dataLength = 0;
  for (uint32_t t = 0; t < plan->TextScenarioCount; ++t) {
    TextScenario* s = &plan->TextScenarios[t];
    // The record as it would be saved, with number 0 until the second loop below. Building it for
    // each line lets the steps be compared byte by byte with a stored record.
    uint8_t record[TextRecordMax];
    std::memset(record, 0, sizeof record);
    record[RecordStepCountAt] = uint8_t(s->StepCount);
    std::memcpy(record + RecordNameAt, s->Name, s->NameLength);
    std::memset(record + RecordNameAt + s->NameLength, ScenarioNamePad, RecordNameSize - s->NameLength);
    bool stepsRead = true;
    for (uint32_t i = 0; i < s->StepCount; ++i) {
      const TextSlot& step = plan->Steps[s->FirstStep + i];
      uint8_t* to = record + RecordStepsAt + i * StepSize;
      int32_t k = -1;
      if (!ResolveTarget(plan, step, to + StepDeviceIdAt, &k)) {
        stepsRead = false;
        // Goes on with the remaining steps so that their errors are told as well. The incomplete
        // record is not compared or made.
        continue;
      }
      to[StepActionAt] = CommandLead;
      to[StepActionAt + 1] = SwitchSockets;
      if (step.ActionKind == ActionEnable) to[StepActionAt + 2] = EnableMask[step.Socket - 1];
      else if (step.ActionKind == ActionDisable) to[StepActionAt + 2] = DisableMask[step.Socket - 1];
      else std::memcpy(to + StepActionAt, step.Raw, ActionSize);
    }
    if (!stepsRead) continue;
    uint32_t length = RecordLength(uint8_t(s->StepCount));
    // A new scenario that a stored record no line claims already is (an
    // apply of the same text again) stands for that record: it is kept.
    for (uint32_t k = 0; s->Matched < 0 && s->StepCount > 0 && k < plan->ScenarioCount; ++k) {
      const uint8_t* stored = plan->Scenarios[k].Record;
      // A record is also claimed if a numbered line matched it, even one further down that this
      // loop has yet to reach. Without that test an unnumbered copy could take the record from its
      // own line.
      bool claimed = plan->Goes[k] != ScenarioLeftOut;
      for (uint32_t u = 0; u < plan->TextScenarioCount; ++u) claimed = claimed || plan->TextScenarios[u].Matched == int32_t(k);
      if (!claimed && stored[RecordStepCountAt] == s->StepCount &&
          SameShownName(stored + RecordNameAt, NameLength(stored + RecordNameAt, RecordNameSize), s->Name,
                        s->NameLength) &&
          std::memcmp(stored + RecordStepsAt, record + RecordStepsAt, length - RecordStepsAt) == 0)
        s->Matched = int32_t(k);
    }
    if (s->Matched >= 0) {
      const uint8_t* stored = plan->Scenarios[s->Matched].Record;
      plan->Scenarios[s->Matched].Line = s->Line;
      bool sameName = SameShownName(stored + RecordNameAt, NameLength(stored + RecordNameAt, RecordNameSize), s->Name,
                                    s->NameLength);
      // The step counts are compared first, so length describes both records when memcmp runs.
      if (sameName && stored[RecordStepCountAt] == s->StepCount &&
          std::memcmp(stored + RecordStepsAt, record + RecordStepsAt, length - RecordStepsAt) == 0) {
        plan->Goes[s->Matched] = ScenarioKept;
        // Set for each scenario that will exist after the plan. ResolveScenario reads it to turn
        // references into numbers.
        s->FinalNumber = stored[RecordNumberAt];
        dataLength += length;
        continue;
      }
      // A change is a deletion and a new record, so the number may change too. If lines for stored
      // scenarios 2 and 1 stand in that order and both are edited, 2 is made first and gets number
      // 1.
      plan->Goes[s->Matched] = ScenarioChanged;
    }
    // A scenario made anew: only what the scenario menu offers.
    if (s->StepCount == 0) {
      FailAt(plan, s->Line, 1, "a scenario without steps: expected at least one step line below it");
      continue;
    }
    if (s->StepCount > MaxSteps) {
      FailAt(plan, s->Line, 1, "%u steps: expected at most the %u the scenario menu makes", s->StepCount, MaxSteps);
      continue;
    }
    bool fits = true;
    for (uint32_t i = 0; i < s->StepCount; ++i) {
      const TextSlot& step = plan->Steps[s->FirstStep + i];
      const uint8_t* id = record + RecordStepsAt + i * StepSize + StepDeviceIdAt;
      // The check is made for scenarios to be saved anew. A kept one has left the loop above, so
      // it may still name a device that is no longer registered.
      if (!CheckControlled(plan, step, id, FindDevice(plan, id))) fits = false;
      const uint8_t* action = record + RecordStepsAt + i * StepSize + StepActionAt;
      // Raw bytes are accepted if they equal an enable or a disable for one socket; the words and
      // the bytes then mean the same.
      if (step.ActionKind == ActionRaw &&
          !(IsSwitch(action) && (SocketOf(EnableMask, action[2]) > 0 || SocketOf(DisableMask, action[2]) > 0))) {
        FailAt(plan, step.Line, step.ActionColumn,
               "an Action the scenario menu does not offer: expected enable socket 1 to 5 or disable socket 1 to 5");
        fits = false;
      }
    }
    if (!fits) continue;
    PlannedScenario* n = &plan->New[plan->NewCount++];
    std::memcpy(n->Record, record, length);
    n->Length = length;
    n->Line = s->Line;
  }
  // The numbers, as the menu gives them once the deletions are done: the
  // smallest from 1 up that no record bears.
  uint32_t made = 0;
  // Runs after the first loop because a number is free only once it is known which stored records
  // stay. New records are in text order and are numbered in that order, since ApplyScenarios saves
  // them so and stops if a save returns another number.
  for (uint32_t t = 0; t < plan->TextScenarioCount; ++t) {
    TextScenario* s = &plan->TextScenarios[t];
    if (s->Matched >= 0 && plan->Goes[s->Matched] == ScenarioKept) continue;
    // A scenario refused above has no entry in New, so its line does not match the next one
    // waiting and it is passed over.
    if (made == plan->NewCount || plan->New[made].Line != s->Line) continue;
    PlannedScenario* n = &plan->New[made++];
    // Sees the kept records and the new ones, including numbers given earlier in this loop. With 1
    // and 3 kept, two new scenarios get 2 and 4.
    ScenarioSetView v{plan, true};
    uint32_t candidate = 1;
    while (candidate < HighestScenarioNumber && ScenarioNumbered(v, candidate) >= 0) ++candidate;
    // The loop also stops at 255 without knowing whether that is free, hence the second test.
    if (ScenarioNumbered(v, candidate) >= 0) {
      FailAt(plan, s->Line, 1, "no scenario number is free: expected fewer scenarios");
      n->Record[RecordNumberAt] = 0;
      continue;
    }
    n->Record[RecordNumberAt] = uint8_t(candidate);
    s->FinalNumber = uint8_t(candidate);
    dataLength += n->Length;
    // The total holds the kept records from the first loop plus the new ones up to this line, so
    // the error falls on the first scenario that no longer fits and on those after it.
    if (dataLength > ScenarioDataMax)
      FailAt(plan, s->Line, 1, "the scenario set would exceed the %u bytes scenario.xex holds: expected fewer steps",
             ScenarioDataMax);
  }
}

// The number a scenario reference stands for once the plan is applied;
// false after an error, or for a number no stored record bears (then
// *number is that number, which only an unchanged slot may keep).
bool ResolveScenario(NetworkPlan* plan, const TextSlot& slot, uint8_t* number, bool* dangling) {
  const TextRef& ref = slot.Target;
  *dangling = false;
  // Names are looked up among the scenarios of the text, not the stored file, because these are
  // the ones that will exist afterwards.
  if (ref.Kind == RefScenarioName) {
    int32_t found = -1;
    for (uint32_t t = 0; t < plan->TextScenarioCount; ++t) {
      const TextScenario& s = plan->TextScenarios[t];
      if (!SameShownName(s.Name, s.NameLength, ref.Name, ref.NameLength)) continue;
      if (found >= 0) {
        FailAt(plan, slot.Line, ref.Column, "two scenarios have this name: expected the number of the one meant");
        return false;
      }
      found = int32_t(t);
    }
    if (found < 0) {
      FailAt(plan, slot.Line, ref.Column, "no scenario of this name in the file: expected the name of a scenario it holds");
      return false;
    }
    *number = plan->TextScenarios[found].FinalNumber;
    // Number 0 means that the scenario itself was refused. Its error is already recorded, so the
    // slot fails without adding another.
    return *number != 0;
  }
  // The number written is the stored one and is translated to the one after the change. If
  // scenario 2 is edited while 1 is free, it is made anew as 1, and a slot that says scenario 2
  // gets 1.
  for (uint32_t t = 0; t < plan->TextScenarioCount; ++t)
    if (plan->TextScenarios[t].Matched >= 0 &&
        plan->Scenarios[plan->TextScenarios[t].Matched].Record[RecordNumberAt] == ref.Number) {
      *number = plan->TextScenarios[t].FinalNumber;
      return *number != 0;
    }
  for (uint32_t k = 0; k < plan->ScenarioCount; ++k)
    if (plan->Scenarios[k].Record[RecordNumberAt] == ref.Number) {
      FailAt(plan, slot.Line, ref.Column, "scenario %u is deleted by this file: expected a scenario it keeps",
             ref.Number);
      return false;
    }
  *number = uint8_t(ref.Number);
  *dangling = true;
  return true;
}

// Marks the bytes as well as writing them. ApplyDevice copies only marked bytes over the settings
// it fetches from the device, so a write to Wanted without its Source would be lost on saving.
void SetBytes(PlannedDevice* d, uint32_t at, const uint8_t* bytes, uint32_t count, uint32_t field, uint32_t line) {
  std::memcpy(d->Wanted + at, bytes, count);
  for (uint32_t i = 0; i < count; ++i) d->Source[at + i] = ByteSource::File;
  d->FieldLine[field] = line;
}

bool CheckTyped(NetworkPlan* plan, const TextSlot& slot) {
  if (slot.Number <= TypedNumberMax && slot.NumberDigits <= TypedDigitsMax) return true;
  FailAt(plan, slot.Line, slot.NumberColumn, "expected a number from 0 to 99, as the dialog reads it");
  return false;
}

void PlanSlot(NetworkPlan* plan, PlannedDevice* d, uint32_t field) {
  const TextSlot& slot = d->Fields[field];
  if (slot.Line == 0) return;
  uint8_t type = d->DeviceType;
  if (field == FieldStatus) {
    // Equality is tested first, so a stored status above 99 may be repeated in the text but not
    // newly set.
    if (slot.Number == d->Current[SocketStatusAt] || !CheckTyped(plan, slot)) return;
    uint8_t value = uint8_t(slot.Number);
    SetBytes(d, SocketStatusAt, &value, 1, field, slot.Line);
    return;
  }
  uint32_t at = uint32_t(SlotAt(type, field));
  const uint8_t* stored = d->Current + at;
  // The limit is handled apart from the target: either may change alone, and a refused limit does
  // not hide an error in the target.
  if ((field == FieldUp || field == FieldLow) && slot.Number != stored[SlotParameterAt] && CheckTyped(plan, slot)) {
    uint8_t value = uint8_t(slot.Number);
    SetBytes(d, at + SlotParameterAt, &value, 1, field, slot.Line);
  }
  uint8_t id[DeviceIdSize];
  uint8_t action[ActionSize];
  // setsAction stays false for none and for types whose Action is preset; action then holds
  // nothing and must not be read.
  bool setsAction = false, dangling = false;
  int32_t target = -1;
  switch (slot.Target.Kind) {
    case RefNoDevice: std::memcpy(id, NoDevice, DeviceIdSize); break;
    case RefScenarioName:
    case RefScenarioNumber: {
      uint8_t number = 0;
      if (!ResolveScenario(plan, slot, &number, &dangling)) return;
      std::memcpy(id, ScenarioTarget, DeviceIdSize);
      action[0] = CommandLead;
      action[1] = RunScenario;
      action[2] = number;
      setsAction = true;
      break;
    }
    default:
      if (!ResolveTarget(plan, slot, id, &target)) return;
      if (ChoosesAction(type)) {
        setsAction = true;
        if (slot.ActionKind == ActionEnable) {
          action[0] = CommandLead;
          action[1] = SwitchSockets;
          action[2] = EnableMask[slot.Socket - 1];
        } else {
          std::memcpy(action, slot.Raw, ActionSize);
        }
      }
      break;
  }
  // Compares the resolved bytes, not the words, so an exported line gives no change even where its
  // target or Action is one the dialog would not offer. It also catches a reference whose scenario
  // got another number.
  bool changed = !SameDeviceId(stored + SlotDeviceIdAt, id) ||
                 (setsAction && std::memcmp(stored + SlotActionAt, action, ActionSize) != 0);
  if (!changed) return;
  // A change is one the dialog offers: a controlled device with a socket it
  // enables, a scenario the set holds, or no device.
  if (dangling) {
    FailAt(plan, slot.Line, slot.Target.Column, "no scenario %u: expected a scenario the file holds",
           slot.Target.Number);
    return;
  }
  if (slot.Target.Kind == RefName || slot.Target.Kind == RefId) {
    if (!CheckControlled(plan, slot, id, target)) return;
    // Only an enable is offered for a slot, while a scenario step may disable too. Raw bytes equal
    // to an enable pass.
    if (setsAction && !(IsSwitch(action) && SocketOf(EnableMask, action[2]) > 0)) {
      FailAt(plan, slot.Line, slot.ActionColumn,
             "an Action the editor does not offer: expected enable socket 1 to 5, or scenario with a scenario's name");
      return;
    }
  }
  SetBytes(d, at + SlotDeviceIdAt, id, DeviceIdSize, field, slot.Line);
  if (setsAction) SetBytes(d, at + SlotActionAt, action, ActionSize, field, slot.Line);
}

// The Actions the editor writes on entry, which every save of it stores.
void SetPresets(PlannedDevice* d) {
  // Writes the Action and marks it as Preset, so that ApplyDevice sends it. No edit is
  // overwritten, since PlanSlot does not set an Action for these types.
  auto preset = [d](uint32_t at, const uint8_t* bytes) {
    std::memcpy(d->Wanted + at, bytes, ActionSize);
    for (uint32_t i = 0; i < ActionSize; ++i) d->Source[at + i] = ByteSource::Preset;
  };
  if (d->DeviceType == TypeControlBlock)
    for (uint32_t b = 0; b < ButtonCount; ++b) preset(SettingsAt + b * SlotSize + SlotActionAt, ButtonPreset);
  if (IsTermosensor(d->DeviceType)) {
    preset(TermosensorUpAt + SlotActionAt, UpPreset);
    preset(TermosensorLowAt + SlotActionAt, LowPreset);
  }
}

void PlanDevices(NetworkPlan* plan) {
  for (uint32_t i = 0; i < plan->DeviceCount; ++i) {
    PlannedDevice* d = &plan->Devices[i];
    // A device without a line in the text is left as stored, without an error.
    if (d->Line == 0) continue;
    for (uint32_t field = FieldStatus; field < TextFieldCount; ++field) PlanSlot(plan, d, field);
    // Decided from the lines that set something, before the presets are written, so a preset that
    // differs from the stored Action does not make a change by itself.
    for (uint32_t field = 0; field < TextFieldCount; ++field) d->Changed = d->Changed || d->FieldLine[field] != 0;
    if (!d->Changed) continue;
    // Checked for changed devices only; a text may still list one with a registration or removal
    // under way, as long as it alters nothing there.
    uint8_t flag = d->Current[ImageLength(d->DeviceType)];
    if (flag == SyncRemoving || IsRegisteringFlag(flag))
      FailAt(plan, d->Line, 1, "device %02X %02X has a %s: expected it finished by a start of netsetup first",
             d->Current[0], d->Current[1], flag == SyncRemoving ? "removal under way" : "registration under way");
    SetPresets(d);
  }
}

}  // namespace

// Fills the plan from scratch in three stages: the files are walked, the text is read line by
// line, then names, scenarios and devices are planned. Errors do not stop it, so one run reports
// as many as it can. The plan may be applied only if ErrorCount is 0; with errors its contents are
// partial.
void PlanNetworkText(const char* text, uint32_t textSize, const uint8_t* config, uint32_t configSize,
                     const uint8_t* scenario, uint32_t scenarioSize, NetworkPlan* plan) {
  WalkConfig(config, configSize, plan);
  WalkScenarios(scenario, scenarioSize, plan);
  // The walks reset just the parts they fill; these counters would otherwise carry over from an
  // earlier use of the same plan.
  plan->NewCount = 0;
  plan->TextScenarioCount = 0;
  plan->StepCount = 0;
  plan->ErrorCount = 0;
  if (plan->ConfigDamageAt >= 0)
    FailAt(plan, 0, 0, "config.xex cannot be read as records from offset %lld on (netsetup-inspect --check shows "
                       "the damage): nothing is changed", static_cast<long long>(plan->ConfigDamageAt));
  if (plan->ScenarioDamageAt >= 0)
    FailAt(plan, 0, 0, "scenario.xex cannot be read as records from offset %lld on (netsetup-inspect --check shows "
                       "the damage): nothing is changed", static_cast<long long>(plan->ScenarioDamageAt));
  LineReader r{};
  r.Text = text;
  r.Plan = plan;
  ReadContext context{-1, -1};
  uint32_t at = 0;
  // A byte order mark some editors write is no part of the first line.
  if (textSize >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < textSize) {
    uint32_t end = at;
    while (end < textSize && text[end] != '\n') ++end;
    r.LineStart = at;
    // Accepts both kinds of line ending. A carriage return elsewhere in the line is refused below
    // as a control byte.
    r.LineEnd = end > at && text[end - 1] == '\r' ? end - 1 : end;
    ++r.Line;
    bool clean = true;
    for (uint32_t i = r.LineStart; i < r.LineEnd; ++i)
      if (uint8_t(text[i]) < 0x20 && text[i] != '\t') {
        Fail(&r, i, "a control byte 0x%02X: expected text", uint8_t(text[i]));
        clean = false;
        // One such error is enough for a line, which is then not read any further.
        break;
      }
    if (clean) ReadTextLine(&r, &context);
    // For a last line without a newline, at becomes textSize + 1 and the loop ends.
    at = end + 1;
  }
  // The order is needed. SetNames must run first because targets are looked up by their new names,
  // and PlanScenarios must settle the final numbers before PlanDevices writes them into slots.
  SetNames(plan);
  PlanScenarios(plan);
  PlanDevices(plan);
  // Told in the order of the text, whichever step found them.
  uint32_t kept = plan->ErrorCount < TextErrorsMax ? plan->ErrorCount : TextErrorsMax;
  for (uint32_t i = 1; i < kept; ++i)
    for (uint32_t j = i; j > 0; --j) {
      TextError& a = plan->Errors[j - 1];
      TextError& b = plan->Errors[j];
      if (a.Line < b.Line || (a.Line == b.Line && a.Column <= b.Column)) break;
      TextError swap = a;
      a = b;
      b = swap;
    }
}

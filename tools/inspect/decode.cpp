// Decoding of config.xex and scenario.xex into netsetup-inspect's picture,
// and the check for damage and oddities. The walks step as the program's do;
// where the program stops silently, the picture says where and why.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "inspect/file_picture.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

// Reads two bytes with no length check, as ActionAt does with three, so each caller must first
// make sure they lie inside its buffer.
DeviceId IdAt(const uint8_t* bytes) { return {bytes[0], bytes[1]}; }

ActionBytes ActionAt(const uint8_t* bytes) { return {bytes[0], bytes[1], bytes[2]}; }

// The offset counts from the start of the record's image, not of the file. CheckReferences adds
// the record's own offset to turn it into a file position, so the two bases must not be mixed.
Slot SlotAt(const uint8_t* image, uint32_t at, std::string label, std::string parameter, std::string target,
            std::string action) {
  Slot slot;
  slot.At = at;
  slot.Label = std::move(label);
  slot.ParameterName = std::move(parameter);
  slot.TargetName = std::move(target);
  slot.ActionName = std::move(action);
  slot.Parameter = image[at + SlotParameterAt];
  slot.Target = IdAt(image + at + SlotDeviceIdAt);
  slot.Action = ActionAt(image + at + SlotActionAt);
  return slot;
}

// Buttons are numbered from 1, both for ButtonSlotAt and in the label that findings quote.
void DecodeButtons(const uint8_t* image, DeviceRecordInfo* record) {
  for (uint32_t n = 1; n <= ButtonCount; ++n)
    record->Slots.push_back(SlotAt(image, ButtonSlotAt(n), "button " + std::to_string(n), "status", "target", "action"));
}

// The caller passes the offsets because the same pair of limit slots lies at different places in
// different device types. The temperature stays as its two raw bytes, with no conversion here.
void DecodeLimits(const uint8_t* image, uint32_t upAt, uint32_t lowAt, uint32_t temperatureAt,
                  DeviceRecordInfo* record) {
  record->Slots.push_back(SlotAt(image, upAt, "up", "UpLimit", "UpID", "UpAction"));
  record->Slots.push_back(SlotAt(image, lowAt, "low", "LowLimit", "LowID", "LowAction"));
  record->Temperature = std::array<uint8_t, 2>{image[temperatureAt], image[temperatureAt + 1]};
}

std::array<uint8_t, 8> NameAtBytes(const uint8_t* bytes) {
  std::array<uint8_t, 8> name;
  std::copy(bytes, bytes + name.size(), name.begin());
  return name;
}

}  // namespace

// NameAtBytes returns a fixed array of eight bytes and serves both device names and scenario
// names. Should either size change, the build stops here instead of names being read at the wrong
// length.
static_assert(NameSize == 8 && RecordNameSize == 8);

// Reads at fixed offsets without checking them against the length, so the whole image must be
// present; DecodeConfig calls this only for records that are not cut short. Types outside 1 to 7
// leave the settings untouched.
void DecodeSettings(const uint8_t* image, uint32_t imageLength, DeviceRecordInfo* record) {
  switch (record->DeviceType) {
    case 1:
      DecodeButtons(image, record);
      DecodeLimits(image, InterfaceUpSlotAt, InterfaceLowSlotAt, InterfaceTemperatureAt, record);
      break;
    case 2: DecodeButtons(image, record); break;
    // The range stops at imageLength, which leaves out the SyncFlag byte that follows the image.
    case 3: record->RawSettings.assign(image + SettingsAt, image + imageLength); break;
    case 4:
    case 5: record->Status = image[SocketStatusAt]; break;
    case 6:
    case 7: DecodeLimits(image, TermosensorUpSlotAt, TermosensorLowSlotAt, TermosensorTemperatureAt, record); break;
    default: break;
  }
}

// Bytes with another lead or an unknown code come back as the default-built meaning, so callers
// must look at What before they use the other fields. A RunScenario meaning does not carry the
// scenario number: ActionText and CheckReferences take it from the third byte themselves.
ActionMeaning DecodeAction(const ActionBytes& action) {
  ActionMeaning meaning;
  if (action[0] != CommandLead) return meaning;
  uint8_t argument = action[2];
  if (action[1] == RunScenario) {
    meaning.What = ActionMeaning::Kind::RunScenario;
    return meaning;
  }
  if (action[1] != SwitchSockets) return meaning;
  meaning.What = ActionMeaning::Kind::SwitchSockets;
  // Disabling sets a socket's bit alone; enabling is the complement, so the
  // bits of no socket tell the two forms apart.
  uint8_t spare = argument & NoSocketBits;
  // An argument of 0x00 lands here with no socket bit set, and 0xFF lands in the other branch with
  // none cleared. Both leave the two lists empty while MaskInOneForm is true, which ActionText
  // prints as "no socket". A mixture of spare bits matches neither branch and leaves MaskInOneForm
  // alone.
  if (spare == 0) {
    meaning.MaskInOneForm = true;
    for (uint32_t s = 0; s < SocketCount; ++s)
      if (argument & SocketBit[s]) meaning.Disables.push_back(s + 1);
  } else if (spare == NoSocketBits) {
    meaning.MaskInOneForm = true;
    // In this form a cleared bit names the socket, so the test is the reverse of the one above.
    // Socket numbers are the table index plus one.
    for (uint32_t s = 0; s < SocketCount; ++s)
      if (!(argument & SocketBit[s])) meaning.Enables.push_back(s + 1);
  }
  return meaning;
}

namespace {
// Sockets 1 and 3 give "sockets 1, 3", and socket 2 alone gives "socket 2". An empty list would
// give a bare "sockets ", so ActionText tests for that first.
std::string SocketList(const std::vector<uint32_t>& sockets) {
  std::string text = sockets.size() == 1 ? "socket " : "sockets ";
  for (size_t i = 0; i < sockets.size(); ++i) text += (i ? ", " : "") + std::to_string(sockets[i]);
  return text;
}
}  // namespace

std::string ActionText(const ActionBytes& action) {
  ActionMeaning meaning = DecodeAction(action);
  switch (meaning.What) {
    case ActionMeaning::Kind::RunScenario: return "RunScenario " + std::to_string(action[2]);
    case ActionMeaning::Kind::SwitchSockets: {
      // This test has to come before the lists are looked at: a mask in neither form leaves both
      // empty and would otherwise be described as switching no socket.
      if (!meaning.MaskInOneForm) return "SwitchSockets, SocketMask in neither form";
      if (!meaning.Enables.empty()) return "SwitchSockets, enables " + SocketList(meaning.Enables);
      if (!meaning.Disables.empty()) return "SwitchSockets, disables " + SocketList(meaning.Disables);
      return "SwitchSockets, no socket";
    }
    case ActionMeaning::Kind::Other: break;
  }
  return action[0] == CommandLead ? "unknown Action code" : "not an Action";
}

// Walks the records from offset 0, each one's length coming from its DeviceType. The three ways
// out are the end of the file, a tail too short for a DeviceId, and a type without a length. In
// the last two the final record is still stored, with RecordSize never assigned; the checks below
// recognise such records by a RecordSize of 0.
ConfigPicture DecodeConfig(const FileBytes& file) {
  ConfigPicture picture;
  picture.Present = file.Present;
  picture.Size = file.Bytes.size();
  const uint8_t* bytes = file.Bytes.data();
  uint64_t size = file.Bytes.size();
  uint64_t offset = 0;
  while (offset < size) {
    DeviceRecordInfo record;
    record.Offset = offset;
    uint64_t remaining = size - offset;
    // Must precede the reads of the DeviceId and its type, which would otherwise run past the end
    // of the file.
    if (remaining < DeviceIdSize) {
      record.BytesPresent = remaining;
      record.CutShort = true;
      picture.Records.push_back(record);
      break;
    }
    const uint8_t* at = bytes + offset;
    record.Id = IdAt(at + DeviceIdAt);
    // The device type is not a field of its own: it is derived from the second byte of the
    // DeviceId.
    record.DeviceType = DeviceTypeOf(at[DeviceIdAt + 1]);
    uint32_t imageLength = ImageLength(record.DeviceType);
    if (imageLength == 0) {
      // Only the DeviceType gives a record's length: nothing behind this
      // point can be found by any walk.
      record.BytesPresent = DeviceIdSize;
      picture.Records.push_back(record);
      picture.UnwalkedAt = offset;
      picture.UnwalkedBytes = remaining;
      break;
    }
    // The extra byte is the SyncFlag, which sits directly behind the image at index imageLength.
    record.RecordSize = imageLength + 1;
    // With a RecordSize of 40 and 25 bytes left, BytesPresent becomes 25 and CutShort true. The
    // name may still be decoded from such a record, but the SyncFlag and settings are not.
    record.BytesPresent = std::min<uint64_t>(remaining, record.RecordSize);
    record.CutShort = record.BytesPresent < record.RecordSize;
    if (record.BytesPresent >= NameAt + NameSize) record.Name = NameAtBytes(at + NameAt);
    if (!record.CutShort) {
      record.SyncFlag = at[imageLength];
      DecodeSettings(at, imageLength, &record);
    }
    picture.Records.push_back(record);
    // Steps by the full size even when the record was cut short. That carries the offset past the
    // end of the file and ends the loop, so a cut record is the last one. The size is at least 2
    // here, so the walk cannot stand still.
    offset += record.RecordSize;
  }
  return picture;
}

ScenarioPicture DecodeScenarios(const FileBytes& file) {
  ScenarioPicture picture;
  picture.Present = file.Present;
  picture.Size = file.Bytes.size();
  const uint8_t* bytes = file.Bytes.data();
  uint64_t size = file.Bytes.size();
  // An empty file has no pending flag to read, so this return must stay ahead of the next line.
  if (size == 0) return picture;
  picture.PendingFlag = bytes[PendingFlagAt];
  uint64_t offset = ScenarioDataAt;
  while (offset < size) {
    ScenarioInfo scenario;
    scenario.Offset = offset;
    uint64_t remaining = size - offset;
    const uint8_t* at = bytes + offset;
    // Read before the header check so that a record cut inside its header still shows its number.
    // The loop condition promises just one byte here, so this depends on the number being the
    // header's first byte.
    scenario.Number = at[RecordNumberAt];
    if (remaining < RecordHeaderSize) {
      scenario.BytesPresent = remaining;
      scenario.CutShort = true;
      picture.Scenarios.push_back(scenario);
      break;
    }
    scenario.StepCount = at[RecordStepCountAt];
    // A zero in either field ends the walk. The header is not stored as a scenario, and
    // IgnoredBytes counts from its first byte, so the header is included in that figure.
    if (scenario.Number == 0 || scenario.StepCount == 0) {
      picture.EndedAt = offset;
      picture.EndNumber = scenario.Number;
      picture.EndStepCount = scenario.StepCount;
      picture.IgnoredBytes = remaining;
      break;
    }
    scenario.RecordSize = RecordLength(scenario.StepCount);
    scenario.BytesPresent = std::min<uint64_t>(remaining, scenario.RecordSize);
    scenario.CutShort = scenario.BytesPresent < scenario.RecordSize;
    // Measured from the start of the scenario data and using the full record size, even if the
    // file ends sooner. A record that ends exactly at ScenarioDataMax is still within the limit.
    scenario.BeyondLimit = offset - ScenarioDataAt + scenario.RecordSize > ScenarioDataMax;
    if (scenario.BytesPresent >= RecordNameAt + RecordNameSize) {
      scenario.Name = NameAtBytes(at + RecordNameAt);
      // The division drops a step that is only partly present: room for two and a half steps
      // yields two. The enclosing check on the name keeps the subtraction from wrapping below
      // zero, provided the steps start no later than the name ends.
      uint64_t wholeSteps = (scenario.BytesPresent - RecordStepsAt) / StepSize;
      for (uint64_t k = 0; k < wholeSteps; ++k) {
        const uint8_t* step = at + RecordStepsAt + k * StepSize;
        scenario.Steps.push_back({IdAt(step + StepDeviceIdAt), ActionAt(step + StepActionAt)});
      }
    }
    picture.Scenarios.push_back(scenario);
    offset += scenario.RecordSize;
  }
  return picture;
}

namespace {

bool IsScenarioMarker(const DeviceId& id) { return id[0] == ScenarioSlotMarker[0] && id[1] == ScenarioSlotMarker[1]; }

// References that lead nowhere: a slot or a scenario step aimed at a DeviceId
// no record bears (a deleted device, most often), or a RunScenario of a number
// scenario.xex lacks. The files are whole; what they point at is gone.
void CheckReferences(const ConfigPicture& config, const ScenarioPicture& scenarios, std::vector<Finding>* findings) {
  // Both sets are filled before any reference is looked at, so a slot may point at a record that
  // comes later in the file. A record cut short still counts as present if its DeviceId and a
  // valid type could be read.
  std::set<DeviceId> recorded;
  for (const DeviceRecordInfo& record : config.Records)
    if (record.RecordSize != 0) recorded.insert(record.Id);
  // Scenarios behind a header that ended the list were never decoded, so a RunScenario naming one
  // of them is reported as missing too.
  std::set<uint8_t> numbers;
  for (const ScenarioInfo& scenario : scenarios.Scenarios)
    if (scenario.BytesPresent >= RecordHeaderSize) numbers.insert(scenario.Number);
  auto warn = [findings](const char* file, uint64_t offset, const char* kind, std::string message) {
    findings->push_back({file, offset, kind, std::move(message), Severity::Warning});
  };
  auto checkAction = [&](const char* file, uint64_t offset, const std::string& who, const ActionBytes& action) {
    if (DecodeAction(action).What != ActionMeaning::Kind::RunScenario || numbers.count(action[2])) return;
    warn(file, offset, "missing-scenario",
         Printed("%s runs scenario %u, which scenario.xex does not hold", who.c_str(), unsigned(action[2])));
  };

  for (const DeviceRecordInfo& record : config.Records) {
    for (const Slot& slot : record.Slots) {
      std::string who = slot.Label + " of " + DeviceIdText(record.Id);
      // The marker is excused only together with a RunScenario action. With another action, 01 01
      // is looked up like an ordinary DeviceId. An all-zero target is skipped, though the slot's
      // action is still checked.
      bool runsScenario = DecodeAction(slot.Action).What == ActionMeaning::Kind::RunScenario;
      // A slot that runs a scenario carries the marker 01 01, not a device.
      if (!IsZeroId(slot.Target) && !(runsScenario && IsScenarioMarker(slot.Target)) && !recorded.count(slot.Target))
        warn("config.xex", record.Offset + slot.At + SlotDeviceIdAt, "missing-device",
             who + " is aimed at DeviceId " + DeviceIdText(slot.Target) + ", which has no record");
      // Three offsets add up to the file position: for a record at 100 with its slot at 20, the
      // action is at 120 plus SlotActionAt.
      checkAction("config.xex", record.Offset + slot.At + SlotActionAt, who, slot.Action);
    }
  }
  for (const ScenarioInfo& scenario : scenarios.Scenarios) {
    for (size_t k = 0; k < scenario.Steps.size(); ++k) {
      const ScenarioStepInfo& step = scenario.Steps[k];
      uint64_t at = scenario.Offset + RecordStepsAt + k * StepSize;
      std::string who = Printed("step %u of scenario %u", unsigned(k + 1), unsigned(scenario.Number));
      // Unlike slots, steps get no exemption for a zero DeviceId or for the scenario marker:
      // whatever device a step names must have a record.
      if (!recorded.count(step.Device))
        warn("scenario.xex", at + StepDeviceIdAt, "missing-device",
             who + " is for DeviceId " + DeviceIdText(step.Device) + ", which has no record");
      checkAction("scenario.xex", at + StepActionAt, who, step.Action);
    }
  }
}

// A change that was cut (the program ended between its steps) leaves its
// record marked; the file is whole, and the next start of netsetup finishes
// the change, so the mark is a warning, never damage.
void CheckUnderWay(const DeviceRecordInfo& record, std::vector<Finding>* findings) {
  // DecodeConfig sets the flag only on whole records, so cut ones leave here. That also means
  // RecordSize is not 0 below, and subtracting 1 from it finds the record's last byte.
  if (!record.SyncFlag) return;
  uint64_t flagAt = record.Offset + record.RecordSize - 1;
  char flag[8];
  std::snprintf(flag, sizeof flag, "0x%02X", unsigned(*record.SyncFlag));
  std::string who = "DeviceId " + DeviceIdText(record.Id);
  if (std::optional<DeviceId> fresh = FreshAddressOf(record))
    findings->push_back({"config.xex", flagAt, "registration-under-way",
                         who + ": a registration was cut (SyncFlag " + flag + "; the device answers at " +
                             DeviceIdText(*fresh) + "); the next start of netsetup finishes it",
                         Severity::Warning});
  else if (*record.SyncFlag == SyncRemoving)
    findings->push_back({"config.xex", flagAt, "removal-under-way",
                         who + ": a removal was cut (SyncFlag " + flag + "); the next start of netsetup finishes it",
                         Severity::Warning});
}

}  // namespace

// Collects findings without stopping at the first. Damage in config.xex comes first, then damage
// in scenario.xex, then the warnings, so the list as a whole is not in offset order.
std::vector<Finding> CheckFiles(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  std::vector<Finding> findings;
  auto add = [&findings](const char* file, uint64_t offset, const char* kind, std::string message) {
    findings.push_back({file, offset, kind, std::move(message), Severity::Damage});
  };

  std::map<DeviceId, uint64_t> firstWithId;
  for (const DeviceRecordInfo& record : config.Records) {
    bool hasId = record.BytesPresent >= DeviceIdSize;
    // Has to come before the RecordSize test: such a stub has no RecordSize either, and would be
    // reported as having an invalid type although its DeviceId was never read.
    if (!hasId) {
      add("config.xex", record.Offset, "record-cut-short",
          "record cut short by the end of the file: " + std::to_string(record.BytesPresent) +
              " byte, too few for a DeviceId");
      continue;
    }
    if (record.RecordSize == 0) {
      // The walk stops at such a record only when at least a DeviceId's worth of bytes remained,
      // so this subtraction does not wrap.
      std::string behind = std::to_string(config.UnwalkedBytes - DeviceIdSize) +
                           " bytes behind it cannot be walked";
      if (IsZeroId(record.Id))
        add("config.xex", record.Offset, "device-id-zero", "DeviceId 00 00 (no device); " + behind);
      else
        add("config.xex", record.Offset, "invalid-device-type",
            "DeviceId " + DeviceIdText(record.Id) + " has the invalid DeviceType " +
                std::to_string(record.DeviceType) + "; " + behind);
      continue;
    }
    if (record.CutShort)
      add("config.xex", record.Offset, "record-cut-short",
          "record cut short by the end of the file: " + std::to_string(record.BytesPresent) + " of " +
              std::to_string(record.RecordSize) + " bytes");
    // emplace keeps the existing entry, so later copies are compared with the first. The same
    // DeviceId at 0, 60 and 120 gives findings at 60 and 120, both naming offset 0.
    auto [first, inserted] = firstWithId.emplace(record.Id, record.Offset);
    if (!inserted)
      add("config.xex", record.Offset, "duplicate-device-id",
          "DeviceId " + DeviceIdText(record.Id) + " also at offset " + std::to_string(first->second) +
              "; netsetup finds only the first");
  }

  // Judged by the size of the file, not by the decoded records, so bytes behind an early end of
  // the list count as well.
  if (scenarios.Size > ScenarioDataAt + ScenarioDataMax)
    add("scenario.xex", ScenarioDataAt + ScenarioDataMax, "scenario-data-too-long",
        "scenario data is " + std::to_string(scenarios.Size - ScenarioDataAt) + " bytes, past the " +
            std::to_string(ScenarioDataMax) + "-byte limit");
  std::map<uint8_t, uint64_t> firstWithNumber;
  for (const ScenarioInfo& scenario : scenarios.Scenarios) {
    if (scenario.BytesPresent < RecordHeaderSize) {
      add("scenario.xex", scenario.Offset, "scenario-cut-short",
          "scenario record cut short by the end of the file: 1 byte, too few for its header");
      continue;
    }
    if (scenario.CutShort)
      add("scenario.xex", scenario.Offset, "scenario-cut-short",
          "scenario " + std::to_string(scenario.Number) + " cut short by the end of the file: " +
              std::to_string(scenario.BytesPresent) + " of " + std::to_string(scenario.RecordSize) + " bytes");
    auto [first, inserted] = firstWithNumber.emplace(scenario.Number, scenario.Offset);
    if (!inserted)
      add("scenario.xex", scenario.Offset, "duplicate-scenario-number",
          "scenario number " + std::to_string(scenario.Number) + " also at offset " + std::to_string(first->second));
  }
  if (scenarios.EndedAt) {
    // Nothing that saves scenarios writes a 0 into a header: a whole file
    // ends after its last record, and whatever lies behind a 0 is lost.
    std::string why = scenarios.EndNumber == 0 ? "number 0" : "step count 0";
    add("scenario.xex", *scenarios.EndedAt, "scenario-list-ends-early",
        "a header with " + why + " ends the scenario list; " + std::to_string(scenarios.IgnoredBytes) +
            " bytes from here are ignored");
  }
  for (const DeviceRecordInfo& record : config.Records) CheckUnderWay(record, &findings);
  CheckReferences(config, scenarios, &findings);
  return findings;
}

// Formats twice: the first pass only measures, the second writes. The first pass uses up the
// argument list, hence the copy. "step 3 of scenario 12" measures 21, so the string gets 21
// characters and the second call is told 22, to cover the terminating zero. A failed measurement
// gives an empty string.
std::string Printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

const char* SeverityWord(Severity level) { return level == Severity::Damage ? "damage" : "warning"; }

// A newline byte becomes \x0A, and a quote or backslash gets a backslash in front. Escaping the
// backslash keeps a literal \x0A in the input distinct from an escaped byte.
std::string EscapeBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    if (c == '"' || c == '\\') {
      text += '\\';
      text += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += char(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(c));
      text += escaped;
    }
  }
  return text;
}

// The cast to unsigned bytes makes characters above 0x7F arrive as 0x80 to 0xFF, which the escape
// branch prints as two digits.
std::string EscapeText(const std::string& text) {
  return EscapeBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string DeviceIdText(const DeviceId& id) { return HexPairs(id.data(), id.size()); }

// The first byte is the low one: the DeviceId 01 02 gives 0x0201, which is 513.
uint32_t DeviceIdNumber(const DeviceId& id) { return uint32_t(id[0]) | uint32_t(id[1]) << 8; }

std::string HexPairs(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", unsigned(bytes[i]));
    if (i) text += ' ';
    text += pair;
  }
  return text;
}

const char* SyncFlagMeaning(uint8_t flag) {
  // Registering marks carry a number in their low bits, so they cover several values and are
  // tested as a group before the single-valued flags.
  if (IsRegisteringFlag(flag)) return "registration under way";
  switch (flag) {
    case SyncInSync: return "in sync";
    case SyncPending: return "pending";
    case SyncAbsent: return "absent at last push";
    case SyncRemoving: return "removal under way";
    default: return "unknown value";
  }
}

// A record of DeviceType 2 whose mark carries the number 5 gets 0x25 as its second address byte. A
// missing flag or one of another kind gives no address, which CheckUnderWay uses to tell a cut
// registration from a cut removal.
std::optional<DeviceId> FreshAddressOf(const DeviceRecordInfo& record) {
  if (!record.SyncFlag || !IsRegisteringFlag(*record.SyncFlag)) return std::nullopt;
  // The DeviceType gives the address's high four bits, the mark the low four.
  return DeviceId{DiscoveryAddress[0],
                  uint8_t(record.DeviceType << 4 | (*record.SyncFlag & SyncRegisteringNumberMask))};
}

const char* PendingFlagMeaning(uint8_t flag) {
  // Only 1 makes the program load the set into the hub.
  if (flag == ScenarioPending) return "pending";
  if (flag == ScenarioInSync) return "nothing pending";
  return "unknown value, nothing pending";
}

// Types past the end of the table give a null pointer, not a placeholder text, so callers must
// test the result before printing it.
const char* KindOf(uint8_t deviceType) { return deviceType < DeviceTypeCount ? KindText[deviceType] : nullptr; }

}  // namespace inspect

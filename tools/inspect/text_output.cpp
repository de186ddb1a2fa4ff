// The text form of netsetup-inspect's picture: one heading per file, one
// block per record, settings one per line. Every byte taken from a file goes
// through EscapeBytes, hex or (a name and the temperature, as the screen shows
// them) code page 437; decoding and the check are done elsewhere.
#include <cstdio>

#include "inspect/describe.h"
#include "inspect/file_picture.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

// The longest text, "0xFF (255)", is 10 characters and its terminator, so 16 bytes hold every
// value. The casts match %X and %u, which read an unsigned int.
std::string ByteValue(uint8_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X (%u)", unsigned(value), unsigned(value));
  return text;
}

std::string Target(const DeviceId& id) {
  return DeviceIdText(id) + (IsZeroId(id) ? " (no device)" : "");
}

std::string Action(const ActionBytes& action) {
  return HexPairs(action.data(), action.size()) + " " + ActionText(action);
}

// "Küche-Wo" as every view shows a name, then all eight bytes, the fill too.
std::string NameWithBytes(const std::array<uint8_t, 8>& name) {
  // Built by appending: g++ 12 at -O3 takes "..." + a temporary string for
  // an overlapping copy (-Wrestrict) that cannot happen.
  std::string text = "\"";
  text += NameText(name);
  text += "\" (";
  text += HexPairs(name.data(), name.size());
  text += ")";
  return text;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each check that returns guards the lines after it, so their order matters: first too few bytes
// for a DeviceId, then an unknown length. A record cut short does not return; whatever optional
// fields it has are still written.
void WriteRecord(const DeviceRecordInfo& record, std::string* out) {
  *out += "  record at offset " + std::to_string(record.Offset) + ": ";
  // Must come before the Id and DeviceType are printed. The heading is already written without a
  // newline, so this text completes that line.
  if (record.BytesPresent < DeviceIdSize) {
    *out += Plural(record.BytesPresent, "byte", "bytes") + ", too few for a DeviceId\n";
    return;
  }
  // Null for a DeviceType without a known kind; it must be tested before it joins a string, and
  // "invalid" stands in for it.
  const char* kind = KindOf(record.DeviceType);
  *out += "DeviceId " + DeviceIdText(record.Id) + ", DeviceType " + std::to_string(record.DeviceType) + " (" +
          (kind ? kind : "invalid") + ")\n";
  // A length of 0 means unknown. Without this return, a record marked cut short would read "of 0
  // bytes".
  if (record.RecordSize == 0) {
    *out += "    the walk ends here: the record's length is unknown\n";
    return;
  }
  if (record.CutShort)
    *out += "    cut short: " + std::to_string(record.BytesPresent) + " of " + std::to_string(record.RecordSize) +
            " bytes\n";
  if (record.Name) *out += "    name: " + NameWithBytes(*record.Name) + "\n";
  if (record.SyncFlag) {
    char flag[8];
    std::snprintf(flag, sizeof flag, "0x%02X", unsigned(*record.SyncFlag));
    *out += std::string("    SyncFlag: ") + flag + " (" + SyncFlagMeaning(*record.SyncFlag);
    // The parenthesis opened above stays open until after this test, so the fresh address, when
    // there is one, lands inside it with the flag's meaning.
    if (std::optional<DeviceId> fresh = FreshAddressOf(record))
      *out += ": the device answers at " + DeviceIdText(*fresh) + " until it takes its DeviceId";
    *out += ")\n";
  }
  for (const Slot& slot : record.Slots)
    *out += "    " + slot.Label + ": " + slot.ParameterName + " " + ByteValue(slot.Parameter) + ", " + slot.TargetName +
            " " + Target(slot.Target) + ", " + slot.ActionName + " " + Action(slot.Action) + "\n";
  if (record.Status) *out += "    status: " + ByteValue(*record.Status) + "\n";
  if (record.Temperature)
    *out += "    temperature: " + TemperatureText(*record.Temperature) + "\n";
  if (!record.RawSettings.empty())
    *out += "    settings (no editor): " + HexPairs(record.RawSettings.data(), record.RawSettings.size()) + "\n";
}

// An absent file and an empty one read differently: "absent" against "0 bytes, 0 records".
void WriteConfig(const ConfigPicture& config, std::string* out) {
  if (!config.Present) {
    *out += "config.xex: absent\n";
    return;
  }
  *out += "config.xex: " + Plural(config.Size, "byte", "bytes") + ", " +
          Plural(config.Records.size(), "record", "records") + "\n";
  for (const DeviceRecordInfo& record : config.Records) WriteRecord(record, out);
  if (config.UnwalkedAt)
    *out += "  " + Plural(config.UnwalkedBytes, "byte", "bytes") + " from offset " + std::to_string(*config.UnwalkedAt) +
            " cannot be walked\n";
}

// As in WriteRecord, only the missing header returns; a scenario can be both cut short and beyond
// the limit, and then gets both lines.
void WriteScenario(const ScenarioInfo& scenario, std::string* out) {
  *out += "  scenario at offset " + std::to_string(scenario.Offset) + ": ";
  if (scenario.BytesPresent < RecordHeaderSize) {
    *out += "1 byte, too few for a header\n";
    return;
  }
  *out += "number " + std::to_string(scenario.Number) + ", " + Plural(scenario.StepCount, "step", "steps") + "\n";
  if (scenario.CutShort)
    *out += "    cut short: " + std::to_string(scenario.BytesPresent) + " of " +
            std::to_string(scenario.RecordSize) + " bytes\n";
  if (scenario.BeyondLimit)
    *out += "    beyond the " + std::to_string(ScenarioDataMax) + "-byte limit: netsetup does not read it\n";
  if (scenario.Name) *out += "    name: " + NameWithBytes(*scenario.Name) + "\n";
  // Runs over the steps decoded, not StepCount, so a scenario cut short can announce more steps
  // than are listed. Steps are numbered from 1: index 0 prints as "step 1".
  for (size_t k = 0; k < scenario.Steps.size(); ++k)
    *out += "    step " + std::to_string(k + 1) + ": DeviceId " + DeviceIdText(scenario.Steps[k].Device) + ", action " +
            Action(scenario.Steps[k].Action) + "\n";
}

void WriteScenarios(const ScenarioPicture& scenarios, std::string* out) {
  if (!scenarios.Present) {
    *out += "scenario.xex: absent\n";
    return;
  }
  *out += "scenario.xex: " + Plural(scenarios.Size, "byte", "bytes") + ", " +
          Plural(scenarios.Scenarios.size(), "scenario", "scenarios") + "\n";
  // An optional, because a flag of 0x00 differs from having no flag byte.
  if (scenarios.PendingFlag) {
    char flag[8];
    std::snprintf(flag, sizeof flag, "0x%02X", unsigned(*scenarios.PendingFlag));
    *out += std::string("  PendingFlag: ") + flag + " (" + PendingFlagMeaning(*scenarios.PendingFlag) + ")\n";
  } else {
    *out += "  PendingFlag: none (empty file, nothing pending)\n";
  }
  for (const ScenarioInfo& scenario : scenarios.Scenarios) WriteScenario(scenario, out);
  // Number 0 is tested first, so a header with both number and step count 0 is reported as "number
  // 0".
  if (scenarios.EndedAt)
    *out += "  the list ends at offset " + std::to_string(*scenarios.EndedAt) + ": a header with " +
            (scenarios.EndNumber == 0 ? "number 0" : "step count 0") + "; " +
            Plural(scenarios.IgnoredBytes, "byte", "bytes") + " ignored\n";
}

}  // namespace

std::string RenderText(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  std::string out;
  WriteConfig(config, &out);
  WriteScenarios(scenarios, &out);
  return out;
}

// Every line must end in a newline, the last included: WatchView cuts this text at newlines, and
// without a final one its search would return npos, wrap the start back to 0 and loop forever.
std::string RenderFindingsText(const std::vector<Finding>& findings) {
  std::string out;
  // Only damage is counted; the summary takes the rest as warnings. Five findings with two of
  // damage give "check: 2 damage, 3 warnings".
  uint64_t damage = 0;
  for (const Finding& f : findings) {
    if (f.Level == Severity::Damage) ++damage;
    out += std::string(SeverityWord(f.Level)) + ": " + f.File + " offset " + std::to_string(f.Offset) + " [" + f.Kind +
           "]: " + f.Message + "\n";
  }
  if (findings.empty())
    out += "check: no findings\n";
  else
    out += "check: " + Plural(damage, "damage", "damage") + ", " +
           Plural(findings.size() - damage, "warning", "warnings") + "\n";
  return out;
}

}  // namespace inspect

// netsetup-inspect --textconv FILE: config.xex or scenario.xex as stable text
// for git's diff driver, one line per record field or scenario step. Each line
// names its record by DeviceId (its scenario by number), never by offset or by
// a name, so that one changed name or slot is one changed line. What the walk
// cannot read is shown as hex lines and a damage line; the exit status is 0
// whenever the file could be read, since a failing textconv stops git's diff.
#include <cstdio>

#include "inspect/describe.h"
#include "inspect/file_picture.h"
#include "inspect/inspect.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

constexpr const char* ConfigName = "config.xex";
constexpr const char* ScenarioName = "scenario.xex";
// Bytes no walk can read, in lines of this many.
constexpr size_t HexLineBytes = 16;

std::string Hex2(uint8_t value) { return HexPairs(&value, 1); }

void HexLines(const std::string& what, const uint8_t* bytes, size_t count, std::string* out) {
  for (size_t at = 0; at < count; at += HexLineBytes)
    *out += what + " +" + std::to_string(at) + ": " + HexPairs(bytes + at, std::min(HexLineBytes, count - at)) + "\n";
}

// A name as the screen shows it (code page 437), without the fill bytes
// behind it; the 8 bytes beside it unless it is printable ASCII filled with
// 0x00 as the add dialog writes it, so that every change of a byte shows.
std::string NameLine(const std::array<uint8_t, 8>& name) {
  size_t length = name.size();
  while (length > 0 && IsNameFill(name[length - 1])) --length;
  bool plain = true;
  for (size_t i = 0; i < name.size(); ++i) {
    uint8_t c = name[i];
    plain = plain && (i < length ? c >= 0x20 && c < 0x7F : c == 0x00);
  }
  std::string text = "name \"" + ScreenText(name.data(), length) + "\"";
  if (!plain) text += " (" + HexPairs(name.data(), name.size()) + ")";
  return text;
}

std::string ActionLine(const ActionBytes& action) { return HexPairs(action.data(), action.size()) + " " + ActionText(action); }

std::string ConfigText(const FileBytes& file) {
  ConfigPicture config = DecodeConfig(file);
  std::string out;
  for (const DeviceRecordInfo& record : config.Records) {
    if (record.BytesPresent < DeviceIdSize || record.RecordSize == 0) break;  // the damage lines below
    std::string id = DeviceIdText(record.Id);
    const char* kind = KindOf(record.DeviceType);
    out += id + " DeviceType " + std::to_string(record.DeviceType) + " " + (kind ? kind : "") + "\n";
    if (record.CutShort) {
      const uint8_t* at = file.Bytes.data() + record.Offset;
      out += id + " cut short, " + std::to_string(record.BytesPresent) + " of " + std::to_string(record.RecordSize) +
             " bytes: " + HexPairs(at, record.BytesPresent) + "\n";
      continue;
    }
    out += id + " " + NameLine(*record.Name) + "\n";
    out += id + " SyncFlag 0x" + Hex2(*record.SyncFlag) + " " + SyncFlagMeaning(*record.SyncFlag) + "\n";
    for (const Slot& slot : record.Slots)
      out += id + " " + slot.Label + ": " + slot.ParameterName + " " + std::to_string(slot.Parameter) + ", " +
             slot.TargetName + " " + DeviceIdText(slot.Target) + ", " + slot.ActionName + " " + ActionLine(slot.Action) +
             "\n";
    if (record.Status) out += id + " status " + std::to_string(*record.Status) + "\n";
    if (record.Temperature) out += id + " temperature " + TemperatureText(*record.Temperature) + "\n";
    if (!record.RawSettings.empty())
      out += id + " settings " + HexPairs(record.RawSettings.data(), record.RawSettings.size()) + "\n";
  }
  if (config.UnwalkedAt)
    HexLines("unwalked bytes", file.Bytes.data() + *config.UnwalkedAt, config.UnwalkedBytes, &out);
  else if (!config.Records.empty() && config.Records.back().BytesPresent < DeviceIdSize)
    HexLines("stray bytes", file.Bytes.data() + config.Records.back().Offset, config.Records.back().BytesPresent, &out);
  return out;
}

std::string ScenarioText(const FileBytes& file) {
  ScenarioPicture scenarios = DecodeScenarios(file);
  std::string out;
  if (scenarios.PendingFlag)
    out += "PendingFlag 0x" + Hex2(*scenarios.PendingFlag) + " " + PendingFlagMeaning(*scenarios.PendingFlag) + "\n";
  else
    out += "PendingFlag none (empty file)\n";
  for (const ScenarioInfo& scenario : scenarios.Scenarios) {
    if (scenario.BytesPresent < RecordHeaderSize) {
      HexLines("stray bytes", file.Bytes.data() + scenario.Offset, scenario.BytesPresent, &out);
      break;
    }
    std::string who = "scenario " + std::to_string(scenario.Number);
    out += who + " " + std::to_string(scenario.StepCount) + (scenario.StepCount == 1 ? " step" : " steps") + "\n";
    if (scenario.Name) out += who + " " + NameLine(*scenario.Name) + "\n";
    for (size_t k = 0; k < scenario.Steps.size(); ++k)
      out += who + " step " + std::to_string(k + 1) + ": DeviceId " + DeviceIdText(scenario.Steps[k].Device) +
             ", action " + ActionLine(scenario.Steps[k].Action) + "\n";
    if (scenario.CutShort) {
      uint64_t whole = scenario.Name ? RecordStepsAt + scenario.Steps.size() * StepSize : RecordHeaderSize;
      out += who + " cut short, " + std::to_string(scenario.BytesPresent) + " of " +
             std::to_string(scenario.RecordSize) + " bytes";
      if (scenario.BytesPresent > whole)
        out += ", then " + HexPairs(file.Bytes.data() + scenario.Offset + whole, scenario.BytesPresent - whole);
      out += "\n";
    }
  }
  if (scenarios.EndedAt) HexLines("ignored bytes", file.Bytes.data() + *scenarios.EndedAt, scenarios.IgnoredBytes, &out);
  return out;
}

// The damage the check finds, one line each; warnings are whole files and
// say nothing of the bytes.
std::string DamageLines(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  std::string out;
  for (const Finding& f : CheckFiles(config, scenarios))
    if (f.Level == Severity::Damage)
      out += "damage: offset " + std::to_string(f.Offset) + " [" + f.Kind + "]: " + f.Message + "\n";
  return out;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunTextconv(const std::string& path) {
  FileBytes file;
  std::string error;
  ReadOutcome read = ReadDataFile(path, &file, &error);
  if (read == ReadOutcome::Absent) return Fail("cannot read " + EscapeText(path) + ": No such file");
  if (read == ReadOutcome::Failed) return Fail("cannot read " + EscapeText(path) + ": " + error);
  // Git names a blob's copy after the file it comes from
  // (/tmp/git-blob-XXXXXX/config.xex): the base name tells the kind.
  std::string name = BaseName(path), out;
  if (name == ConfigName) {
    out = ConfigText(file);
    out += DamageLines(DecodeConfig(file), DecodeScenarios(FileBytes{}));
  } else if (name == ScenarioName) {
    out = ScenarioText(file);
    out += DamageLines(DecodeConfig(FileBytes{}), DecodeScenarios(file));
  } else {
    out = "neither config.xex nor scenario.xex: " + std::to_string(file.Bytes.size()) + " bytes\n";
    HexLines("bytes", file.Bytes.data(), file.Bytes.size(), &out);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) return Fail("cannot write the output");
  return ExitOk;
}

}  // namespace inspect

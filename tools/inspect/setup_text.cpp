// netsetup-inspect --export [DIR] and --plan FILE [DIR]: the set-up text of
// both data files, and what an apply of an edited text would change and
// send, line by line. The text itself is read and written by the program's
// own code (src/apply/network_text), the same as netsetup --apply reads it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "apply/network_text.h"
#include "editors/editor_steps.h"
#include "inspect/file_picture.h"
#include "inspect/inspect.h"

namespace inspect {
namespace {

// The plan is large and fixed in size, as the program keeps it.
NetworkPlan plan;

bool ReadBoth(const std::string& dir, FileBytes* config, FileBytes* scenario) {
  for (auto [name, file] : {std::pair{"config.xex", config}, std::pair{"scenario.xex", scenario}}) {
    std::string path = dir + "/" + name, error;
    if (ReadDataFile(path, file, &error) == ReadOutcome::Failed) {
      Fail("cannot read " + EscapeText(path) + ": " + error);
      return false;
    }
  }
  if (config->Bytes.size() > TextConfigMax) {
    Fail("config.xex holds more records than the set-up text covers");
    return false;
  }
  // Bytes behind the scenario data are read by no one.
  if (scenario->Bytes.size() > TextScenarioFileMax) scenario->Bytes.resize(TextScenarioFileMax);
  return true;
}

// device is the position in plan.Devices, not a DeviceId. wanted picks the value after the apply,
// otherwise the present one.
std::string Field(uint32_t device, uint32_t field, bool wanted) {
  char text[256];
  FieldText(&plan, device, field, wanted, text, sizeof text);
  return text;
}

// Built from Current, so a line names the device as the file has it now, even where Wanted holds
// another name.
std::string DeviceLabel(const PlannedDevice& d) {
  char name[64];
  NameText(d.Current + NameAt, NameSize, name, sizeof name);
  return Printed("%02X %02X %s", d.Current[0], d.Current[1], name);
}

std::string Head(const uint8_t* record) {
  char text[64];
  ScenarioHeadText(record, text, sizeof text);
  return text;
}

std::string LineWord(uint32_t line) { return line ? Printed("line %u: ", line) : std::string(); }

// The Actions an apply rewrites because the editor presets them.
void PresetLines(const PlannedDevice& d, std::string* out) {
  for (uint32_t field = FieldButton1; field < TextFieldCount; ++field) {
    int32_t at = FieldSlotAt(d.DeviceType, field);
    // A negative offset means this DeviceType has no such slot.
    if (at < 0) continue;
    uint32_t action = uint32_t(at) + SlotActionAt;
    if (d.Source[action] != ByteSource::Preset) continue;
    // A preset that equals the present bytes changes nothing and gets no line.
    if (std::equal(d.Wanted + action, d.Wanted + action + ActionSize, d.Current + action)) continue;
    // up and low lie in the same field range as the buttons, so they are told apart first. For the
    // rest the distance from FieldButton1 counts from 0: FieldButton1 + 2 is button 3.
    std::string word = field == FieldUp ? "up" : field == FieldLow ? "low" : Printed("button %u", field - FieldButton1 + 1);
    *out += "    " + word + " action " + HexPairs(d.Current + action, ActionSize) + " -> " +
            HexPairs(d.Wanted + action, ActionSize) +
            ", as its editor presets it\n";
  }
}

}  // namespace

int RunExport(const std::string& dir) {
  FileBytes config, scenario;
  if (!ReadBoth(dir, &config, &scenario)) return ExitTrouble;
  std::vector<char> text(TextExportMax);
  uint32_t length = ExportNetworkText(config.Bytes.data(), uint32_t(config.Bytes.size()), scenario.Bytes.data(),
                                      uint32_t(scenario.Bytes.size()), &plan, text.data(), uint32_t(text.size()));
  if (length == 0) return Fail("the set-up text does not fit its buffer");
  // Writes length bytes, not text.size(): the buffer has room for the longest export and is mostly
  // longer than the text.
  std::fwrite(text.data(), 1, length, stdout);
  if (std::fflush(stdout) != 0) return Fail("cannot write the output");
  return ExitOk;
}

int RunPlan(const std::string& path, const std::string& dir) {
  FileBytes textFile, config, scenario;
  std::string error;
  ReadOutcome read = ReadDataFile(path, &textFile, &error);
  // ReadDataFile leaves error empty for an absent file, so the words come from here. Unlike a data
  // file, the text must exist.
  if (read == ReadOutcome::Absent) return Fail("cannot read " + EscapeText(path) + ": No such file");
  if (read == ReadOutcome::Failed) return Fail("cannot read " + EscapeText(path) + ": " + error);
  if (textFile.Bytes.size() > TextFileMax) return Fail(EscapeText(path) + ": longer than any set-up text (256 KiB)");
  if (!ReadBoth(dir, &config, &scenario)) return ExitTrouble;
  PlanNetworkText(reinterpret_cast<const char*>(textFile.Bytes.data()), uint32_t(textFile.Bytes.size()),
                  config.Bytes.data(), uint32_t(config.Bytes.size()), scenario.Bytes.data(),
                  uint32_t(scenario.Bytes.size()), &plan);
  // One wrong line stops the whole plan: the errors go to standard error and no part of the plan
  // is printed.
  if (plan.ErrorCount > 0) {
    std::string shown = EscapeText(path);
    // ErrorCount can run past the entries kept in Errors, hence both bounds. With TextErrorsMax +
    // 3 errors the loop prints the kept ones and the line below it says "3 more".
    for (uint32_t i = 0; i < plan.ErrorCount && i < TextErrorsMax; ++i) {
      const TextError& e = plan.Errors[i];
      if (e.Line == 0) std::fprintf(stderr, "%s: %s\n", shown.c_str(), e.Message);
      else std::fprintf(stderr, "%s:%u:%u: %s\n", shown.c_str(), e.Line, e.Column, e.Message);
    }
    if (plan.ErrorCount > TextErrorsMax) std::fprintf(stderr, "%s: %u more\n", shown.c_str(), plan.ErrorCount - TextErrorsMax);
    return ExitTrouble;
  }
  std::string out;
  uint32_t records = 0, deleted = 0;
  for (uint32_t i = 0; i < plan.DeviceCount; ++i) {
    const PlannedDevice& d = plan.Devices[i];
    if (!d.Changed) continue;
    if (records++ == 0) out += "config.xex:\n";
    for (uint32_t field = 0; field < TextFieldCount; ++field) {
      // A field without a line number gets no "~" line; changed presets are listed by PresetLines
      // instead.
      if (d.FieldLine[field] == 0) continue;
      out += "~ " + LineWord(d.FieldLine[field]) + DeviceLabel(d) + ": " + Field(i, field, false) + " -> " +
             Field(i, field, true) + "\n";
    }
    PresetLines(d, &out);
    uint32_t length = ImageLength(d.DeviceType);
    // ImageLength counts the DeviceId at the front of the image, so it is taken off here.
    out += Printed("  sends ReadSettings to %02X %02X, then its WriteSettings with the %u bytes behind the DeviceId\n",
                   d.Current[0], d.Current[1], length - DeviceIdSize);
  }
  for (uint32_t k = 0; k < plan.ScenarioCount; ++k) {
    if (plan.Goes[k] == ScenarioKept) continue;
    if (deleted++ == 0) out += "scenario.xex:\n";
    const PlannedScenario& s = plan.Scenarios[k];
    // A changed scenario is counted twice, as deleted here and as made in the loop over New:
    // changing one gives a "-" line, a "+" line and 2 loads.
    out += "- " + LineWord(s.Line) + Head(s.Record) +
           (plan.Goes[k] == ScenarioChanged ? ": deleted, made anew below\n" : ": deleted, the file leaves it out\n");
  }
  for (uint32_t n = 0; n < plan.NewCount; ++n) {
    // The heading is still due only if no deletion has printed it.
    if (deleted == 0 && n == 0) out += "scenario.xex:\n";
    const PlannedScenario& s = plan.New[n];
    uint32_t steps = s.Record[RecordStepCountAt];
    out += "+ " + LineWord(s.Line) + Head(s.Record) + Printed(", %u step%s: made, appended\n", steps, steps == 1 ? "" : "s");
  }
  uint32_t loads = deleted + plan.NewCount;
  if (loads > 0)
    out += Printed("  sends LoadScenarios with the whole set after each change (%u load%s)\n", loads,
                   loads == 1 ? "" : "s");
  if (records + loads == 0) out += "nothing to change\n";
  else out += Printed("%u record%s to change, %u scenario%s to delete, %u to make; nothing is written by --plan\n",
                      records, records == 1 ? "" : "s", deleted, deleted == 1 ? "" : "s", plan.NewCount);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) return Fail("cannot write the output");
  // Changes give ExitFindings, so a script can tell them from an empty plan without reading the
  // output.
  return records + loads == 0 ? ExitOk : ExitFindings;
}

}  // namespace inspect

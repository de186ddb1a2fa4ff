// netsetup --apply FILE: reads the set-up text against the data files and
// brings its changes to the network as the dialogs would: scenarios through
// the scenario menu's own deletion and save, and each changed record fetched
// from its device, edited in its editor's buffer and saved with SaveRecord.
#include "apply/apply.h"

#include <cstring>

#include "apply/network_text.h"
#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/settings_reply.h"
#include "network/network.h"
#include "platform/files.h"
#include "readback/readback_steps.h"
#include "scenario/scenario.h"
#include "state.h"

namespace {

constexpr const char* ApplyWord = "--apply";
constexpr const char* ConfigFileName = "config.xex";
constexpr const char* ScenarioFileName = "scenario.xex";
constexpr uint32_t ShownPathMax = 60;

// The plan and the bytes it is made from, for the whole run.
NetworkPlan plan;
char text[TextFileMax + 1];
uint8_t configBytes[TextConfigMax + 1];
uint8_t scenarioBytes[TextScenarioFileMax];

// A path as a message may show it: controls as '?', cut at 60 bytes.
const char* ShownPath(const char* path) {
  static char shown[ShownPathMax + 4];
  uint32_t n = 0;
  for (; path[n] && n < ShownPathMax; ++n) {
    unsigned char c = static_cast<unsigned char>(path[n]);
    shown[n] = c >= 0x20 && c != 0x7F ? char(c) : '?';
  }
  if (path[n])
    for (int i = 0; i < 3; ++i) shown[n++] = '.';
  shown[n] = '\0';
  return shown;
}

// The text through the program's own file layer (no stream buffer is
// allocated); a text longer than any export is refused.
bool ReadText(const char* path, uint32_t* size, const char* name, FILE* err) {
  int handle = -1;
  const char* reason = "";
  if (FileOpenReadOnly(path, &handle, &reason) == FileOpenResult::Failed) {
    std::fprintf(err, "%s: --apply %s: %s\n", name, ShownPath(path), reason);
    return false;
  }
  uint32_t got = 0;
  while (got < sizeof text) {
    uint32_t n = FileRead(handle, text + got, uint32_t(sizeof text) - got);
    if (n == 0) break;
    got += n;
  }
  FileClose(handle);
  if (got > TextFileMax) {
    std::fprintf(err, "%s: --apply %s: longer than any set-up text (256 KiB)\n", name, ShownPath(path));
    return false;
  }
  *size = got;
  return true;
}

// The whole file behind the handle, up to max bytes; false when it is longer.
bool ReadWhole(int handle, uint8_t* into, uint32_t max, uint32_t* size) {
  *size = 0;
  if (handle < 0) return true;
  FileSeek(handle, 0, FileFrom::Begin);
  uint32_t got = 0;
  while (got < max) {
    uint32_t n = FileRead(handle, into + got, max - got);
    if (n == 0) break;
    got += n;
  }
  *size = got;
  return FileSize(handle) <= int64_t(max);
}

void PrintErrors(const char* path, FILE* err) {
  uint32_t shown = plan.ErrorCount < TextErrorsMax ? plan.ErrorCount : TextErrorsMax;
  for (uint32_t i = 0; i < shown; ++i) {
    const TextError& e = plan.Errors[i];
    if (e.Line == 0) std::fprintf(err, "%s: %s\n", ShownPath(path), e.Message);
    else std::fprintf(err, "%s:%u:%u: %s\n", ShownPath(path), e.Line, e.Column, e.Message);
  }
  if (plan.ErrorCount > shown) std::fprintf(err, "%s: %u more\n", ShownPath(path), plan.ErrorCount - shown);
  std::fprintf(err, "nothing was changed\n");
}

void RosterFault(const char* path, uint32_t line, uint32_t column, const uint8_t* id, FILE* err) {
  std::fprintf(err, "%s:%u:%u: %02X %02X is not in the Roster: expected a controlled device the hub lists\n",
               ShownPath(path), line, column, id[0], id[1]);
}

// Every target the text sets anew is a controlled device the hub lists, as
// the dialogs' lists show only those; false after a line for each one that is not.
bool TargetsListed(const char* path, FILE* err) {
  bool listed = true;
  for (uint32_t i = 0; i < plan.DeviceCount; ++i) {
    const PlannedDevice& d = plan.Devices[i];
    if (!d.Changed) continue;
    for (uint32_t field = FieldStatus; field < TextFieldCount; ++field) {
      const TextSlot& slot = d.Fields[field];
      if (d.FieldLine[field] == 0 || (slot.Target.Kind != RefName && slot.Target.Kind != RefId)) continue;
      const uint32_t at = uint32_t(FieldSlotAt(d.DeviceType, field)) + SlotDeviceIdAt;
      if (d.Source[at] != ByteSource::File || RosterHolds(d.Wanted + at)) continue;
      RosterFault(path, slot.Line, slot.Target.Column, d.Wanted + at, err);
      listed = false;
    }
  }
  for (uint32_t t = 0; t < plan.TextScenarioCount; ++t) {
    const TextScenario& s = plan.TextScenarios[t];
    bool made = false;
    for (uint32_t n = 0; n < plan.NewCount; ++n) made = made || plan.New[n].Line == s.Line;
    if (!made) continue;
    for (uint32_t k = 0; k < plan.NewCount; ++k) {
      if (plan.New[k].Line != s.Line) continue;
      for (uint32_t step = 0; step < s.StepCount; ++step) {
        const uint8_t* id = plan.New[k].Record + RecordStepsAt + step * StepSize + StepDeviceIdAt;
        if (RosterHolds(id)) continue;
        RosterFault(path, plan.Steps[s.FirstStep + step].Line, plan.Steps[s.FirstStep + step].Target.Column, id, err);
        listed = false;
      }
    }
  }
  return listed;
}

// A record changed is named by its new name, one left as it was by its own.
void PrintDevice(FILE* out, const char* what, const PlannedDevice& d, const char* why, bool changed = false) {
  std::fprintf(out, "%s ", what);
  PrintDeviceId(out, d.Current);
  std::fputs(" ", out);
  PrintName(out, (changed ? d.Wanted : d.Current) + NameAt, NameSize);
  std::fprintf(out, "%s\n", why);
}

void PrintScenario(FILE* out, const char* what, const uint8_t* record) {
  std::fprintf(out, "%s scenario %u ", what, record[RecordNumberAt]);
  PrintName(out, record + RecordNameAt, RecordNameSize);
  std::fputs("\n", out);
}

// The scenario menu's deletions, then its saves; false when a record did not
// get the number the plan gave it (the records' references would be wrong).
bool ApplyScenarios(const char* name, FILE* out, FILE* err) {
  uint32_t kept = 0;
  for (uint32_t k = 0; k < plan.ScenarioCount; ++k) {
    if (plan.Goes[k] == ScenarioKept) {
      ++kept;
      continue;
    }
    // The ones in front that went are gone from the file already.
    DeleteScenarioAt(int32_t(kept + 1));
    PrintScenario(out, "deleted", plan.Scenarios[k].Record);
  }
  for (uint32_t n = 0; n < plan.NewCount; ++n) {
    const uint8_t* record = plan.New[n].Record;
    uint8_t number = SaveMadeScenario(record + RecordNameAt, record + RecordStepsAt, record[RecordStepCountAt]);
    if (number != record[RecordNumberAt]) {
      std::fprintf(err, "%s: %s: scenario ", name, ScenarioFileName);
      PrintName(err, record + RecordNameAt, RecordNameSize);
      std::fprintf(err, " %s; no device was changed\n",
                   number == 0 ? "could not be saved" : "got another number than planned");
      return false;
    }
    PrintScenario(out, "made", record);
  }
  return true;
}

uint8_t* EditBuffer(uint8_t deviceType) {
  switch (deviceType) {
    case 1: return State.Editors.ControlBlockInterfaceBuffer.data();
    case 2: return State.Editors.ControlBlockBuffer.data();
    case 4:
    case 5: return State.Editors.RadioSocketBuffer.data();
    case 6:
    case 7: return State.Editors.TermosensorBuffer.data();
    default: return nullptr;
  }
}

// One changed record, as its editor saves it: the device's own settings,
// the editor's presets and the text's edits on them, then SaveRecord.
// False when the device did not take it.
bool ApplyDevice(const PlannedDevice& d, FILE* out) {
  const uint8_t* id = d.Current;
  uint32_t length = ImageLength(d.DeviceType);
  uint8_t* buffer = EditBuffer(d.DeviceType);
  if (!buffer) return false;
  if (!RosterHolds(id)) {
    PrintDevice(out, "not changed", d, ": not in the Roster");
    return false;
  }
  if (!ReadDeviceSettings(id)) {
    PrintDevice(out, "not changed", d, ": no reply to ReadSettings");
    return false;
  }
  CopySettingsReply(buffer, length);
  for (uint32_t b = 0; b < length; ++b)
    if (d.Source[b] != ByteSource::Stored) buffer[b] = d.Wanted[b];
  if (!SaveRecord(buffer)) {
    PrintDevice(out, "not changed", d, ": its record is gone from config.xex");
    return false;
  }
  uint8_t flag = SyncPending;
  if (!ReadRecordFlag(int64_t(d.RecordAt + length), &flag) || flag != SyncInSync) {
    PrintDevice(out, "saved", d, ", still pending: the device has not confirmed it", true);
    return false;
  }
  PrintDevice(out, "changed", d, "", true);
  return true;
}

bool OpenData(const char* file, int* handle, bool create, const char* name, FILE* err) {
  if (*handle >= 0) return true;
  DataFileOpen opened = OpenExistingDataFile(file, handle, name, err);
  if (opened == DataFileOpen::Failed) return false;
  if (opened == DataFileOpen::Missing && create) return OpenOrCreateDataFile(file, handle, name, err);
  return true;
}

}  // namespace

bool IsApplyOption(const char* arg) {
  const size_t n = std::strlen(ApplyWord);
  return std::strncmp(arg, ApplyWord, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

ReadbackTake TakeApplyOption(int argc, char** argv, int* i, ReadbackRequest* request, const char** problem) {
  const char* arg = argv[*i];
  if (!IsApplyOption(arg)) return ReadbackTake::NotOurs;
  const char* file = nullptr;
  const size_t n = std::strlen(ApplyWord);
  if (arg[n] == '=') file = arg + n + 1;
  else if (*i + 1 < argc) file = argv[++*i];
  if (request->Mode == ReadbackMode::Apply) {
    *problem = " is given twice";
    return ReadbackTake::Refused;
  }
  if (request->Mode != ReadbackMode::None) {
    *problem = request->Mode == ReadbackMode::Verify    ? " cannot be combined with --verify"
               : request->Mode == ReadbackMode::Recover ? " cannot be combined with --recover"
                                                        : " cannot be combined with --set-clock";
    return ReadbackTake::Refused;
  }
  if (!file || !*file) {
    *problem = " needs the FILE to apply";
    return ReadbackTake::Refused;
  }
  request->Mode = ReadbackMode::Apply;
  request->ApplyFile = file;
  return ReadbackTake::Taken;
}

int RunApply(const char* path, const char* name, FILE* out, FILE* err) {
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  uint32_t textSize = 0;
  if (!ReadText(path, &textSize, name, err)) return ReadbackBlocked;
  if (!OpenReadbackLink(name, err)) return ReadbackBlocked;
  // The files are locked as a session locks them before they are read: a
  // netsetup running beside this one keeps it from starting.
  if (!OpenData(ConfigFileName, &State.Files.ConfigFile, false, name, err) ||
      !OpenData(ScenarioFileName, &State.Files.ScenarioFile, false, name, err)) {
    EndReadback();
    return ReadbackBlocked;
  }
  uint32_t configSize = 0, scenarioSize = 0;
  if (!ReadWhole(State.Files.ConfigFile, configBytes, TextConfigMax, &configSize)) {
    std::fprintf(err, "%s: %s holds more records than --apply reads (%u)\n", name, ConfigFileName, TextDevicesMax);
    EndReadback();
    return ReadbackBlocked;
  }
  // Bytes behind the scenario data are read by no one.
  ReadWhole(State.Files.ScenarioFile, scenarioBytes, TextScenarioFileMax, &scenarioSize);
  PlanNetworkText(text, textSize, configBytes, configSize, scenarioBytes, scenarioSize, &plan);
  if (plan.ErrorCount > 0) {
    PrintErrors(path, err);
    EndReadback();
    return ReadbackBlocked;
  }
  if (PlannedChangeCount(&plan) == 0) {
    std::fputs("nothing to change\n", out);
    EndReadback();
    return ReadbackClean;
  }
  if (!FetchRoster()) {
    std::fprintf(err, "%s: the hub does not answer (no Roster); nothing was changed\n", name);
    EndReadback();
    return ReadbackBlocked;
  }
  if (!TargetsListed(path, err)) {
    std::fprintf(err, "nothing was changed\n");
    EndReadback();
    return ReadbackBlocked;
  }
  bool scenarioChanges = plan.NewCount > 0;
  for (uint32_t k = 0; k < plan.ScenarioCount; ++k) scenarioChanges = scenarioChanges || plan.Goes[k] != ScenarioKept;
  if (scenarioChanges) {
    if (!OpenData(ScenarioFileName, &State.Files.ScenarioFile, true, name, err)) {
      EndReadback();
      return ReadbackBlocked;
    }
    if (!ApplyScenarios(name, out, err)) {
      EndReadback();
      return ReadbackFindings;
    }
  }
  int status = ReadbackClean;
  for (uint32_t i = 0; i < plan.DeviceCount; ++i)
    if (plan.Devices[i].Changed && !ApplyDevice(plan.Devices[i], out)) status = ReadbackFindings;
  EndReadback();
  return status;
}

// --verify: reads the Roster, the hub clock and every device's settings, and
// compares them with config.xex and scenario.xex, which it holds with the
// session's lock and never writes. One line per device, in Roster order, then
// the records of absent devices; the clock, the scenario set and how each
// reply arrived follow. Text for a person or one JSON object.
#include <cstring>

#include "config/records.h"
#include "network/network.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "readback/device_fields.h"
#include "readback/readback.h"
#include "readback/readback_steps.h"
#include "scenario/scenario_file.h"
#include "state.h"

namespace {

constexpr const char* ConfigFileName = "config.xex";
constexpr const char* ScenarioFileName = "scenario.xex";
// The hub's clock may stand this far from the PC's before it is a finding.
constexpr int64_t ClockToleranceSeconds = 2;
constexpr double NsPerMs = 1e6;

enum class DeviceState : uint8_t { InSync, Differs, Pending, NoRecord, Absent, NoReply };

constexpr const char* StateTexts[] = {"in sync", "differs", "pending", "no record", "absent", "no reply"};

// One device as --verify sees it: its record (if any) and its reply.
struct DeviceCheck {
  uint8_t Id[DeviceIdSize];
  bool InRoster;
  bool HasRecord;
  uint8_t Record[MaxRecordSize];
  uint32_t Length;
  SettingsResult Reply;
  uint32_t ReplyLength;
  ReplyTiming Timing;
  uint8_t Device[MaxRecordSize];
  DeviceState Result;
};

// The run's findings and its summary of the reply timing.
struct VerifyTally {
  uint32_t Findings;
  uint32_t Timed;
  uint32_t ShortHolds;
  uint32_t LongHolds;
  bool FirstDevice;
};

DeviceCheck check;
VerifyTally tally;
FILE* out;
bool json;

// The push walk over config.xex, each record read whole; no file, no records.
void BeginRecordWalk(ReachableWalk* walk) {
  if (State.Files.ConfigFile >= 0) BeginReachableWalk(walk);
}

bool NextRecord(ReachableWalk* walk, uint8_t* record, uint32_t* length) {
  if (State.Files.ConfigFile < 0 || !NextReachableRecord(walk, record, length)) return false;
  ReadRecordRest(record, *length);
  return true;
}

// The first record bearing the DeviceId, as the push walk meets it.
bool FindRecord(const uint8_t* deviceId, uint8_t* record, uint32_t* length) {
  ReachableWalk walk;
  BeginRecordWalk(&walk);
  while (NextRecord(&walk, record, length))
    if (SameDeviceId(record, deviceId)) return true;
  return false;
}

bool Differ(const DeviceField& field) {
  return std::memcmp(check.Record + field.At, check.Device + field.At, field.Size) != 0;
}

// The device's next field from *i on that differs from its record
// (differences) or that the device keeps to itself (!differences); null
// after the last. The verdict and both reports walk the fields through it.
const DeviceField* NextField(uint32_t* i, bool differences) {
  const DeviceFieldList fields = FieldsOf(DeviceTypeOf(check.Id[1]));
  while (*i < fields.Count) {
    const DeviceField& f = fields.Fields[(*i)++];
    if (differences ? f.Compared && Differ(f) : !f.Compared) return &f;
  }
  return nullptr;
}

void PrintField(const DeviceField& field, const uint8_t* image) {
  if (field.At == NameAt) {
    json ? PrintJsonName(out, image + field.At, field.Size) : PrintName(out, image + field.At, field.Size);
    return;
  }
  if (json) std::fputc('"', out);
  PrintHex(out, image + field.At, field.Size);
  if (json) std::fputc('"', out);
}

// How a list of fields is spelt: the differences give a field's name, its
// value in the record (then Between) and on the device; the device's own
// fields give the name and the device's value.
struct FieldListForm {
  const char* First;  // before the first field
  const char* Next;   // before each one after it
  const char* AfterName;
  const char* Between;
  const char* After;
};
constexpr FieldListForm TextDifferences = {": ", "; ", " ", " in config.xex, ", " on the device"};
constexpr FieldListForm TextOwn = {"    the device's own, not compared: ", ", ", " ", "", ""};
constexpr FieldListForm JsonDifferences = {"{\"field\": \"", ", {\"field\": \"", "\", \"config\": ",
                                           ", \"device\": ", "}"};
constexpr FieldListForm JsonOwn = {"\"", ", \"", "\": ", "", ""};

// The fields that differ (differences) or that the device keeps to itself;
// false when there are none.
bool PrintFields(bool differences, const FieldListForm& form) {
  uint32_t i = 0;
  bool any = false;
  while (const DeviceField* f = NextField(&i, differences)) {
    std::fputs(any ? form.Next : form.First, out);
    std::fputs(f->Name, out);
    std::fputs(form.AfterName, out);
    if (differences) {
      PrintField(*f, check.Record);
      std::fputs(form.Between, out);
    }
    PrintField(*f, check.Device);
    std::fputs(form.After, out);
    any = true;
  }
  return any;
}

void CountTiming(const ReplyTiming& t) {
  if (!t.Came) return;
  ++tally.Timed;
  if (ReceiveRuleHolds(t, ShortSettleNs)) ++tally.ShortHolds;
  if (ReceiveRuleHolds(t, LongSettleNs)) ++tally.LongHolds;
}

void Decide() {
  if (!check.InRoster) {
    check.Result = DeviceState::Absent;
  } else if (!check.HasRecord) {
    check.Result = DeviceState::NoRecord;
  } else if (check.Reply != SettingsResult::Fits) {
    check.Result = DeviceState::NoReply;
  } else if (check.Record[check.Length] == SyncPending) {
    check.Result = DeviceState::Pending;
  } else {
    uint32_t i = 0;
    check.Result = NextField(&i, true) ? DeviceState::Differs : DeviceState::InSync;
  }
  if (check.Result != DeviceState::InSync) ++tally.Findings;
  CountTiming(check.Timing);
}

// How the device answered, in parentheses that open with the state's own words.
void PrintReplyNote(const char* opening) {
  std::fputs(opening, out);
  if (check.Reply == SettingsResult::NoReply) {
    std::fputs("the device does not answer", out);
  } else if (check.Reply == SettingsResult::NotFitting) {
    std::fprintf(out, "a reply of %u bytes that is not this device's image (%u bytes)", check.ReplyLength,
                 2 + ImageLength(DeviceTypeOf(check.Id[1])));
  } else {
    std::fputs("the device answers", out);
  }
  std::fputs(")", out);
}

void PrintTextDevice() {
  const uint8_t* shown = check.HasRecord ? check.Record : check.Device;
  const bool named = check.HasRecord || check.Reply == SettingsResult::Fits;
  PrintDeviceId(out, check.Id);
  std::fprintf(out, "  %s  ", KindText(DeviceTypeOf(check.Id[1])));
  if (named)
    PrintName(out, shown + NameAt, NameSize);
  else
    std::fputs("-", out);
  std::fprintf(out, "  %s", StateTexts[uint8_t(check.Result)]);
  switch (check.Result) {
    case DeviceState::Differs:
      PrintFields(true, TextDifferences);
      break;
    case DeviceState::Pending:
      std::fputs(" (saved, not yet sent: the device is expected to differ)", out);
      break;
    case DeviceState::NoRecord:
      PrintReplyNote(" (in the Roster, not in config.xex; ");
      break;
    case DeviceState::Absent:
      PrintReplyNote(" (a record, not in the Roster; ");
      break;
    case DeviceState::NoReply:
      PrintReplyNote(" (");
      break;
    case DeviceState::InSync:
      break;
  }
  std::fputs("\n", out);
  const ReplyTiming& t = check.Timing;
  if (t.Came)
    std::fprintf(out, "    reply: first byte %.3f ms, longest gap %.3f ms, %u bytes; netsetup-short %s\n",
                 double(t.FirstByteNs) / NsPerMs, double(t.LongestGapNs) / NsPerMs, t.Bytes,
                 ReceiveRuleHolds(t, ShortSettleNs) ? "takes it whole" : "would not take it whole");
  if (check.Reply != SettingsResult::Fits) return;
  // What the device keeps to itself: shown as it reports it, never compared.
  if (PrintFields(false, TextOwn)) std::fputs("\n", out);
}

void PrintJsonTiming(const ReplyTiming& t) {
  if (!t.Came) {
    std::fputs("null", out);
    return;
  }
  std::fprintf(out,
               "{\"first_byte_ms\": %.3f, \"longest_gap_ms\": %.3f, \"whole_ms\": %.3f, \"bytes\": %u, "
               "\"netsetup_rule_holds\": %s, \"netsetup_short_rule_holds\": %s}",
               double(t.FirstByteNs) / NsPerMs, double(t.LongestGapNs) / NsPerMs, double(t.WholeNs) / NsPerMs,
               t.Bytes, ReceiveRuleHolds(t, LongSettleNs) ? "true" : "false",
               ReceiveRuleHolds(t, ShortSettleNs) ? "true" : "false");
}

void PrintJsonDevice() {
  std::fputs(tally.FirstDevice ? "\n    {" : ",\n    {", out);
  tally.FirstDevice = false;
  std::fputs("\"device_id\": \"", out);
  PrintDeviceId(out, check.Id);
  std::fprintf(out, "\", \"device_id_number\": %u, \"kind\": \"%s\", \"in_roster\": %s, \"in_config\": %s",
               unsigned(check.Id[0] | check.Id[1] << 8), KindText(DeviceTypeOf(check.Id[1])),
               check.InRoster ? "true" : "false", check.HasRecord ? "true" : "false");
  const bool answered = check.Reply == SettingsResult::Fits;
  const uint8_t* shown = check.HasRecord ? check.Record : check.Device;
  if (check.HasRecord || answered) {
    std::fputs(", \"name\": ", out);
    PrintJsonName(out, shown + NameAt, NameSize);
    std::fputs(", \"name_hex\": \"", out);
    PrintHex(out, shown + NameAt, NameSize);
    std::fputs("\"", out);
  }
  std::fprintf(out, ", \"state\": \"%s\", \"answers\": %s", StateTexts[uint8_t(check.Result)],
               answered ? "true" : "false");
  if (check.Reply == SettingsResult::NotFitting) std::fprintf(out, ", \"reply_length\": %u", check.ReplyLength);
  std::fputs(", \"differences\": [", out);
  if (check.Result == DeviceState::Differs) PrintFields(true, JsonDifferences);
  std::fputs("], \"not_compared\": {", out);
  if (answered) PrintFields(false, JsonOwn);
  std::fputs("}, \"reply\": ", out);
  PrintJsonTiming(check.Timing);
  std::fputs("}", out);
}

void CheckDevice(const uint8_t* deviceId, bool inRoster, const uint8_t* record, uint32_t length) {
  check = DeviceCheck{};
  check.Id[0] = deviceId[0];
  check.Id[1] = deviceId[1];
  check.InRoster = inRoster;
  check.HasRecord = record != nullptr;
  if (record) {
    std::memcpy(check.Record, record, length + 1);
    check.Length = length;
  }
  check.Reply = ReadSettingsTimed(check.Id, &check.Timing);
  check.ReplyLength = LastReplyLength();
  if (check.Reply == SettingsResult::Fits)
    std::memcpy(check.Device, SettingsReplyImage(), ImageLength(DeviceTypeOf(check.Id[1])));
  Decide();
  json ? PrintJsonDevice() : PrintTextDevice();
}

// Roster order first, then every record whose device the Roster lacks.
void CheckDevices() {
  uint8_t record[MaxRecordSize];
  uint32_t length = 0;
  for (uint32_t k = 1; k <= State.Network.Roster.Count; ++k) {
    const uint8_t* id = RosterEntry(k);
    const bool found = FindRecord(id, record, &length);
    CheckDevice(id, true, found ? record : nullptr, length);
  }
  ReachableWalk walk;
  BeginRecordWalk(&walk);
  while (NextRecord(&walk, record, &length))
    if (!RosterHolds(record)) CheckDevice(record, false, record, length);
}

void PrintFiles(DataFileOpen config, DataFileOpen scenario) {
  auto word = [](DataFileOpen f) { return f == DataFileOpen::Opened ? "present" : "missing"; };
  if (json) {
    std::fprintf(out, "  \"files\": {\"config.xex\": \"%s\", \"scenario.xex\": \"%s\"},\n", word(config),
                 word(scenario));
    return;
  }
  for (auto [file, state] : {std::pair{ConfigFileName, config}, std::pair{ScenarioFileName, scenario}})
    if (state == DataFileOpen::Missing) std::fprintf(out, "%s: missing (not created)\n", file);
}

void PrintClock(bool came, const LocalTime& pc) {
  const uint8_t* clock = State.Network.ClockImage.data();
  int64_t hub = 0;
  const bool valid = came && ClockImageSeconds(clock, &hub);
  const int64_t apart = valid ? hub - LocalTimeSeconds(pc) : 0;
  const bool within = valid && apart <= ClockToleranceSeconds && -apart <= ClockToleranceSeconds;
  if (!within) ++tally.Findings;
  if (json) {
    std::fputs("  \"clock\": {\"hub\": ", out);
    if (came) {
      std::fputs("\"", out);
      PrintClockImage(out, clock);
      std::fputs("\"", out);
    } else {
      std::fputs("null", out);
    }
    std::fputs(", \"pc\": \"", out);
    PrintLocalTime(out, pc);
    std::fputs("\", \"seconds_apart\": ", out);
    if (valid)
      std::fprintf(out, "%lld", static_cast<long long>(apart));
    else
      std::fputs("null", out);
    std::fprintf(out, ", \"within_2_s\": %s},\n", within ? "true" : "false");
    return;
  }
  std::fputs("hub clock ", out);
  if (!came) {
    std::fputs("(no reply)", out);
  } else {
    PrintClockImage(out, clock);
  }
  std::fputs(", PC ", out);
  PrintLocalTime(out, pc);
  if (valid) std::fprintf(out, ": %lld s apart", static_cast<long long>(apart));
  std::fputs(within ? "\n" : " (more than 2 s)\n", out);
}

void PrintScenarios(DataFileOpen scenario) {
  const char* state = "missing";
  if (scenario == DataFileOpen::Opened) {
    uint8_t flag = 0;
    const int file = State.Files.ScenarioFile;
    FileSeek(file, PendingFlagAt, FileFrom::Begin);
    const bool hasFlag = FileRead(file, &flag, 1) == 1;
    if (hasFlag && flag == ScenarioPending) {
      state = "pending";
      ++tally.Findings;
    } else if (FileSize(file) > 1) {
      state = "sent";
    } else {
      state = "none";
    }
  }
  if (json) {
    std::fprintf(out, "  \"scenarios\": {\"state\": \"%s\", \"verified\": false},\n", state);
    return;
  }
  if (std::strcmp(state, "pending") == 0)
    std::fputs("scenario set: pending (saved, not yet loaded into the hub)\n", out);
  else if (std::strcmp(state, "sent") == 0)
    std::fputs("scenario set: sent (the hub cannot report it back, so it is not verified)\n", out);
  else if (std::strcmp(state, "none") == 0)
    std::fputs("scenario set: none\n", out);
}

void PrintTextTiming(const char* what, const ReplyTiming& t) {
  std::fprintf(out, "%s ", what);
  if (!t.Came) {
    std::fputs("no reply", out);
    return;
  }
  std::fprintf(out, "first byte %.3f ms, longest gap %.3f ms, %u bytes", double(t.FirstByteNs) / NsPerMs,
               double(t.LongestGapNs) / NsPerMs, t.Bytes);
}

void PrintTimingSummary(const ReplyTiming& roster, const ReplyTiming& clock) {
  if (json) {
    std::fputs("  \"hub_replies\": {\"GetRoster\": ", out);
    PrintJsonTiming(roster);
    std::fputs(", \"ReadClock\": ", out);
    PrintJsonTiming(clock);
    std::fprintf(out,
                 "},\n  \"replies_timed\": %u, \"netsetup_rule_holds\": %u, \"netsetup_short_rule_holds\": %u,\n",
                 tally.Timed, tally.LongHolds, tally.ShortHolds);
    return;
  }
  std::fputs("hub replies (each asked once more to time it): ", out);
  PrintTextTiming("GetRoster", roster);
  PrintTextTiming("; ReadClock", clock);
  std::fputs("\n", out);
  if (tally.Timed == 0) {
    std::fputs("replies: none came, so no reply was timed\n", out);
    return;
  }
  std::fprintf(out, "replies: %u timed, from RTS dropped to the first byte and between bytes\n", tally.Timed);
  std::fprintf(out, "netsetup-short (waits 2.10 ms for the count to hold still): %s\n",
               tally.ShortHolds == tally.Timed ? "takes every reply whole"
                                               : "would take some replies before they are whole: use netsetup");
  if (tally.LongHolds != tally.Timed)
    std::fputs("netsetup (waits 16.8 ms): would miss some replies too\n", out);
}

}  // namespace

int RunVerify(bool asJson, const char* name, FILE* to, FILE* err) {
  out = to;
  json = asJson;
  tally = VerifyTally{0, 0, 0, 0, true};
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  if (!OpenReadbackLink(name, err)) return ReadbackBlocked;
  const DataFileOpen config = OpenExistingDataFile(ConfigFileName, &State.Files.ConfigFile, name, err);
  const DataFileOpen scenario =
      config == DataFileOpen::Failed
          ? DataFileOpen::Failed
          : OpenExistingDataFile(ScenarioFileName, &State.Files.ScenarioFile, name, err);
  if (config == DataFileOpen::Failed || scenario == DataFileOpen::Failed) {
    EndReadback();
    return ReadbackBlocked;
  }
  ReplyTiming rosterTiming, clockTiming;
  TimeHubReply(GetRoster, &rosterTiming);
  if (!FetchRoster()) {
    std::fprintf(err, "%s: the hub does not answer (no Roster)\n", name);
    EndReadback();
    return ReadbackBlocked;
  }
  TimeHubReply(ReadClock, &clockTiming);
  const bool clockCame = FetchClock();
  CountTiming(rosterTiming);
  CountTiming(clockTiming);
  const LocalTime pc = ReadLocalTime();

  if (json) std::fputs("{\n  \"devices\": [", out);
  CheckDevices();
  if (json) std::fputs(tally.FirstDevice ? "],\n" : "\n  ],\n", out);
  if (config == DataFileOpen::Missing) ++tally.Findings;
  if (scenario == DataFileOpen::Missing) ++tally.Findings;
  PrintFiles(config, scenario);
  PrintClock(clockCame, pc);
  PrintScenarios(scenario);
  PrintTimingSummary(rosterTiming, clockTiming);
  const int status = tally.Findings == 0 ? ReadbackClean : ReadbackFindings;
  if (json)
    std::fprintf(out, "  \"findings\": %u,\n  \"status\": %d\n}\n", tally.Findings, status);
  else if (tally.Findings == 0)
    std::fputs("everything in sync\n", out);
  else
    std::fprintf(out, "%u finding%s\n", tally.Findings, tally.Findings == 1 ? "" : "s");
  EndReadback();
  return status;
}

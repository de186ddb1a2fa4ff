// --verify: reads the Roster, the hub clock and every device's settings, and
// compares them with config.xex and scenario.xex, which it opens for reading
// only and leaves as they are, side files of an unfinished change included.
// One line per device, in Roster order, then the records of absent devices;
// the files, the clock, the scenario set and how each reply arrived follow.
// Text for a person or one JSON object.
#include <cstring>

#include "config/records.h"
#include "link/hub_sequence.h"
#include "network/network.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "readback/device_fields.h"
#include "readback/readback.h"
#include "readback/readback_steps.h"
#include "scenario/scenario_file.h"
#include "scenario/scenario_state.h"
#include "state.h"

namespace {

constexpr const char* ConfigFileName = "config.xex";
constexpr const char* ScenarioFileName = "scenario.xex";
// The hub's clock may stand this far from the PC's before it is a finding.
constexpr int64_t ClockToleranceSeconds = 2;
constexpr double NsPerMs = 1e6;

enum class DeviceState : uint8_t { InSync, Differs, Pending, NoRecord, Absent, NoReply, Registering, Removing };

constexpr const char* StateTexts[] = {"in sync", "differs", "pending", "no record",
                                      "absent", "no reply", "registration under way", "removal under way"};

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
  uint32_t ShortUntold;  // replies the poll could not time well enough to say
  uint32_t LongUntold;
  bool FirstDevice;
};

DeviceCheck check;
VerifyTally tally;
FILE* out;
bool json;
const char* program;  // the program's name, for the --recover hint
bool recoverRefuses;  // config.xex is damaged inside: --recover would change nothing

// Where the walk of config.xex stops short of the end of the file: a pair of
// no DeviceType (the records behind it are not verified, and no DeviceId
// read behind it is ever asked for its settings), or bytes too few for the
// record their DeviceId begins.
enum class ConfigDamage : uint8_t { None, InvalidPair, ZeroPair, CutShort };
struct ConfigWalkEnd {
  ConfigDamage Damage;
  int64_t At;
  uint8_t Pair[DeviceIdSize];
  int64_t BytesLeft;
};
ConfigWalkEnd walkEnd;

// The walk the add takes: whole records from the start of the file up to
// the first pair of an invalid DeviceType or a record cut short.
struct RecordWalk {
  int64_t At;
  int64_t FileEnd;
};

void BeginRecordWalk(RecordWalk* walk) {
  walk->At = 0;
  walk->FileEnd = State.Files.ConfigFile >= 0 ? FileSize(State.Files.ConfigFile) : 0;
}

bool NextRecord(RecordWalk* walk, uint8_t* record, uint32_t* length) {
  if (State.Files.ConfigFile < 0 || walk->At >= walk->FileEnd) return false;
  if (ReadRecordHead(walk->At, walk->FileEnd, record, length) != RecordStep::Record) return false;
  ReadRecordRest(record, *length);
  walk->At += *length + 1;
  return true;
}

// Walks to the end once, before any device is asked, to know where it stops.
void FindWalkEnd() {
  walkEnd = ConfigWalkEnd{ConfigDamage::None, 0, {0, 0}, 0};
  RecordWalk walk;
  uint8_t record[MaxRecordSize];
  uint32_t length = 0;
  BeginRecordWalk(&walk);
  while (NextRecord(&walk, record, &length)) {
  }
  if (walk.At >= walk.FileEnd) return;
  walkEnd.At = walk.At;
  walkEnd.BytesLeft = walk.FileEnd - walk.At;
  if (ReadRecordHead(walk.At, walk.FileEnd, record, &length) == RecordStep::InvalidType) {
    walkEnd.Damage = record[0] == 0 && record[1] == 0 ? ConfigDamage::ZeroPair : ConfigDamage::InvalidPair;
    walkEnd.Pair[0] = record[0];
    walkEnd.Pair[1] = record[1];
  } else {
    walkEnd.Damage = ConfigDamage::CutShort;
  }
}

// The first record bearing the DeviceId, as the walk meets it.
bool FindRecord(const uint8_t* deviceId, uint8_t* record, uint32_t* length) {
  RecordWalk walk;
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
  // A reading (the temperature) is the device's own characters, as its
  // editor's screen and the inspector show it, then its bytes: 21 (32 31).
  if (field.Reading && !json) {
    for (uint32_t i = 0; i < field.Size; ++i) {
      const uint8_t b = image[field.At + i];
      if (b >= 0x20 && b < 0x7F)
        std::fputc(b, out);
      else
        std::fprintf(out, "\\x%02X", b);
    }
    std::fputs(" (", out);
  }
  PrintHex(out, image + field.At, field.Size);
  if (field.Reading && !json) std::fputc(')', out);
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
  const RuleVerdict shortRule = ReceiveRule(t, ShortSettleNs), longRule = ReceiveRule(t, LongSettleNs);
  if (shortRule == RuleVerdict::Holds) ++tally.ShortHolds;
  if (shortRule == RuleVerdict::CannotTell) ++tally.ShortUntold;
  if (longRule == RuleVerdict::Holds) ++tally.LongHolds;
  if (longRule == RuleVerdict::CannotTell) ++tally.LongUntold;
}

// A time known to lie between least and most: the middle, or the span when
// the poll was held up long enough for it to matter.
constexpr uint64_t SpanShownNs = 200000;
void PrintSpan(uint64_t least, uint64_t most) {
  if (most - least <= SpanShownNs)
    std::fprintf(out, "%.3f ms", double(least + most) / 2 / NsPerMs);
  else
    std::fprintf(out, "%.3f to %.3f ms", double(least) / NsPerMs, double(most) / NsPerMs);
}

void PrintReplyTiming(const ReplyTiming& t) {
  std::fputs("time to the first byte ", out);
  PrintSpan(t.FirstByteLeastNs, t.FirstByteMostNs);
  std::fputs(", longest pause between bytes ", out);
  PrintSpan(t.LongestGapLeastNs, t.LongestGapMostNs);
  std::fprintf(out, ", %u bytes", t.Bytes);
}

const char* JsonVerdict(RuleVerdict verdict) {
  return verdict == RuleVerdict::Holds ? "true" : verdict == RuleVerdict::Fails ? "false" : "null";
}

void Decide() {
  const uint8_t flag = check.HasRecord ? check.Record[check.Length] : SyncInSync;
  // A change cut short is named before anything else: whatever the device
  // holds, the next start of netsetup finishes that change.
  if (check.HasRecord && flag == SyncRemoving) {
    check.Result = DeviceState::Removing;
  } else if (check.HasRecord && IsRegisteringFlag(flag)) {
    check.Result = DeviceState::Registering;
  } else if (!check.InRoster) {
    check.Result = DeviceState::Absent;
  } else if (!check.HasRecord) {
    check.Result = DeviceState::NoRecord;
  } else if (check.Reply != SettingsResult::Fits) {
    // Before pending: a device that does not answer cannot be told to be
    // waiting for its record.
    check.Result = DeviceState::NoReply;
  } else if (flag == SyncPending) {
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

// The findings --recover mends, each told so in one line under it: a
// record it appends from the device's own image, a Roster entry it puts
// back, a pending record its closing push sends.
void PrintRecoverMends() {
  // --recover changes nothing in a file damaged inside (it says so).
  if (check.Reply != SettingsResult::Fits || recoverRefuses) return;
  const char* what = nullptr;
  if (check.Result == DeviceState::NoRecord)
    what = "appends the record the device gives back";
  else if (check.Result == DeviceState::Absent)
    what = "puts the device back into the Roster";
  else if (check.Result == DeviceState::Pending)
    what = "sends the pending record, as the next start of netsetup would";
  if (what) std::fprintf(out, "    %s --recover mends this: it %s\n", program, what);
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
      if (walkEnd.Damage == ConfigDamage::InvalidPair || walkEnd.Damage == ConfigDamage::ZeroPair)
        std::fprintf(out, " (in the Roster, not in config.xex before its damage at offset %lld; ",
                     static_cast<long long>(walkEnd.At));
      PrintReplyNote(walkEnd.Damage == ConfigDamage::InvalidPair || walkEnd.Damage == ConfigDamage::ZeroPair
                         ? ""
                         : " (in the Roster, not in config.xex; ");
      break;
    case DeviceState::Absent:
      PrintReplyNote(" (a record, not in the Roster; ");
      break;
    case DeviceState::NoReply:
      // A change saved for it waits until it answers and confirms it.
      PrintReplyNote(check.HasRecord && check.Record[check.Length] == SyncPending
                         ? " (a pending change waits for it: the next start of netsetup sends it; "
                         : " (");
      break;
    case DeviceState::Registering:
    case DeviceState::Removing:
      PrintReplyNote(" (a change cut short: the next start of netsetup finishes it; ");
      break;
    case DeviceState::InSync:
      break;
  }
  std::fputs("\n", out);
  PrintRecoverMends();
  const ReplyTiming& t = check.Timing;
  if (t.Came) {
    std::fputs("    reply: ", out);
    PrintReplyTiming(t);
    switch (ReceiveRule(t, ShortSettleNs)) {
      case RuleVerdict::Holds: std::fputs("; netsetup-short takes it whole\n", out); break;
      case RuleVerdict::Fails: std::fputs("; netsetup-short would not take it whole\n", out); break;
      case RuleVerdict::CannotTell:
        std::fputs("; whether netsetup-short takes it whole cannot be told: the PC held the poll up\n", out);
        break;
    }
  }
  if (check.Reply != SettingsResult::Fits) return;
  // What the device keeps to itself: shown as it reports it, never compared.
  if (PrintFields(false, TextOwn)) std::fputs("\n", out);
}

void PrintJsonTiming(const ReplyTiming& t) {
  if (!t.Came) {
    std::fputs("null", out);
    return;
  }
  // The middle of each span, and the spans themselves: a poll the PC held
  // up widens them, and a rule they reach both sides of is null.
  auto middle = [](uint64_t least, uint64_t most) { return double(least + most) / 2 / NsPerMs; };
  std::fprintf(out,
               "{\"first_byte_ms\": %.3f, \"longest_gap_ms\": %.3f, \"whole_ms\": %.3f, \"bytes\": %u, "
               "\"first_byte_span_ms\": [%.3f, %.3f], \"longest_gap_span_ms\": [%.3f, %.3f], "
               "\"whole_span_ms\": [%.3f, %.3f], "
               "\"netsetup_rule_holds\": %s, \"netsetup_short_rule_holds\": %s}",
               middle(t.FirstByteLeastNs, t.FirstByteMostNs), middle(t.LongestGapLeastNs, t.LongestGapMostNs),
               middle(t.WholeLeastNs, t.WholeMostNs), t.Bytes, double(t.FirstByteLeastNs) / NsPerMs,
               double(t.FirstByteMostNs) / NsPerMs, double(t.LongestGapLeastNs) / NsPerMs,
               double(t.LongestGapMostNs) / NsPerMs, double(t.WholeLeastNs) / NsPerMs,
               double(t.WholeMostNs) / NsPerMs, JsonVerdict(ReceiveRule(t, LongSettleNs)),
               JsonVerdict(ReceiveRule(t, ShortSettleNs)));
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
  RecordWalk walk;
  BeginRecordWalk(&walk);
  while (NextRecord(&walk, record, &length))
    if (!RosterHolds(record)) CheckDevice(record, false, record, length);
}

constexpr const char* DamageKinds[] = {"", "invalid-device-type", "device-id-zero", "record-cut-short"};

// The files' own findings: a missing file, where the walk of config.xex
// stops short of its end, and a side file an unfinished change left.
void PrintFiles(DataFileOpen config, DataFileOpen scenario, const bool* sideFileLeft) {
  const std::pair<const char*, DataFileOpen> files[] = {{ConfigFileName, config}, {ScenarioFileName, scenario}};
  for (uint32_t i = 0; i < 2; ++i)
    if (files[i].second == DataFileOpen::Missing || sideFileLeft[i]) ++tally.Findings;
  if (walkEnd.Damage != ConfigDamage::None) ++tally.Findings;
  if (json) {
    auto word = [](DataFileOpen f) { return f == DataFileOpen::Opened ? "present" : "missing"; };
    std::fprintf(out, "  \"files\": {\"config.xex\": \"%s\", \"scenario.xex\": \"%s\", \"config_damage\": ",
                 word(config), word(scenario));
    if (walkEnd.Damage == ConfigDamage::None)
      std::fputs("null", out);
    else
      std::fprintf(out, "{\"offset\": %lld, \"kind\": \"%s\", \"bytes_not_verified\": %lld}",
                   static_cast<long long>(walkEnd.At), DamageKinds[uint8_t(walkEnd.Damage)],
                   static_cast<long long>(walkEnd.BytesLeft));
    std::fputs(", \"unfinished_change\": [", out);
    bool first = true;
    for (uint32_t i = 0; i < 2; ++i) {
      if (!sideFileLeft[i]) continue;
      std::fprintf(out, first ? "\"%s\"" : ", \"%s\"", files[i].first);
      first = false;
    }
    std::fputs("]},\n", out);
    return;
  }
  for (const auto& [file, state] : files)
    if (state == DataFileOpen::Missing) std::fprintf(out, "%s: missing (not created)\n", file);
  if (config == DataFileOpen::Missing && State.Network.Roster.Count > 0 && !recoverRefuses)
    std::fprintf(out, "    %s --recover mends this: it writes config.xex from the devices' own settings\n", program);
  if (walkEnd.Damage != ConfigDamage::None) {
    std::fprintf(out, "%s: damaged at offset %lld: ", ConfigFileName, static_cast<long long>(walkEnd.At));
    if (walkEnd.Damage == ConfigDamage::CutShort) {
      std::fprintf(out, "%lld byte%s, too few for the record that begins there", static_cast<long long>(walkEnd.BytesLeft),
                   walkEnd.BytesLeft == 1 ? "" : "s");
    } else {
      std::fputs(walkEnd.Damage == ConfigDamage::ZeroPair ? "DeviceId " : "the pair ", out);
      PrintDeviceId(out, walkEnd.Pair);
      std::fprintf(out, " %s, so the %lld bytes from there on are not verified",
                   walkEnd.Damage == ConfigDamage::ZeroPair ? "stands for no device" : "has no DeviceType",
                   static_cast<long long>(walkEnd.BytesLeft));
    }
    std::fputs("; netsetup-inspect --check shows where\n", out);
  }
  for (uint32_t i = 0; i < 2; ++i)
    if (sideFileLeft[i])
      std::fprintf(out, "%s: an unfinished change: the next start of netsetup finishes it\n", files[i].first);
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

// Where the walk of scenario.xex stops short of its end (a record cut
// short, a header of no record): -1 when it reads to the end.
int64_t ScenarioWalkEnd(int64_t* size) {
  *size = FileSize(State.Files.ScenarioFile);
  ScenarioWalk walk;
  StartScenarioWalk(&walk);
  while (WalkNextRecord(&walk, State.Scenario.Data.data()) != 0) {
  }
  const int64_t end = ScenarioDataAt + walk.Next;
  return *size > end ? end : -1;
}

void PrintScenarios(DataFileOpen scenario) {
  const char* state = "missing";
  int64_t damageAt = -1, size = 0;
  if (scenario == DataFileOpen::Opened) {
    uint8_t flag = 0;
    const int file = State.Files.ScenarioFile;
    FileSeek(file, PendingFlagAt, FileFrom::Begin);
    const bool hasFlag = FileRead(file, &flag, 1) == 1;
    damageAt = hasFlag ? ScenarioWalkEnd(&size) : -1;
    const bool records = damageAt != ScenarioDataAt && size > ScenarioDataAt;
    if (damageAt >= 0) {
      state = "damaged";
      ++tally.Findings;
    } else if (hasFlag && flag == ScenarioPending && !records) {
      // The last scenario was deleted: nothing could be sent, as no command
      // empties the hub's set.
      state = "held by the hub";
      ++tally.Findings;
    } else if (hasFlag && flag == ScenarioPending) {
      state = "pending";
      ++tally.Findings;
    } else if (records) {
      state = "sent";
    } else {
      state = "none";
    }
  }
  if (json) {
    std::fprintf(out, "  \"scenarios\": {\"state\": \"%s\", \"verified\": false", state);
    if (damageAt >= 0) std::fprintf(out, ", \"damage_offset\": %lld", static_cast<long long>(damageAt));
    std::fputs("},\n", out);
    return;
  }
  if (damageAt >= 0)
    std::fprintf(out,
                 "scenario set: %s: damaged at offset %lld: %lld byte%s the walk cannot read as a scenario; "
                 "netsetup-inspect --check shows where\n",
                 ScenarioFileName, static_cast<long long>(damageAt), static_cast<long long>(size - damageAt),
                 size - damageAt == 1 ? "" : "s");
  else if (std::strcmp(state, "held by the hub") == 0)
    std::fputs("scenario set: none in scenario.xex, but the hub still holds the set it was loaded with last "
               "(no command empties it); the next load replaces it\n",
               out);
  else if (std::strcmp(state, "pending") == 0)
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
  PrintReplyTiming(t);
}

// What the timing says of one variant: the poll's own delays are set apart,
// and a reply they leave in doubt is counted as such, never as a failure.
void PrintVariantVerdict(const char* variant, uint32_t holds, uint32_t untold, const char* fails) {
  std::fprintf(out, "%s: ", variant);
  if (holds == tally.Timed)
    std::fputs("takes every reply whole\n", out);
  else if (holds + untold < tally.Timed)
    std::fprintf(out, "%s\n", fails);
  else
    std::fprintf(out, "cannot tell for %u repl%s: the PC held the poll up; run it again when the PC is idle\n",
                 untold, untold == 1 ? "y" : "ies");
}

void PrintTimingSummary(const ReplyTiming& roster, const ReplyTiming& clock) {
  if (json) {
    std::fputs("  \"hub_replies\": {\"GetRoster\": ", out);
    PrintJsonTiming(roster);
    std::fputs(", \"ReadClock\": ", out);
    PrintJsonTiming(clock);
    std::fprintf(out,
                 "},\n  \"replies_timed\": %u, \"netsetup_rule_holds\": %u, \"netsetup_short_rule_holds\": %u, "
                 "\"netsetup_rule_cannot_tell\": %u, \"netsetup_short_rule_cannot_tell\": %u,\n",
                 tally.Timed, tally.LongHolds, tally.ShortHolds, tally.LongUntold, tally.ShortUntold);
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
  std::fprintf(out, "replies: %u timed, each from the moment netsetup asks the hub to send it\n", tally.Timed);
  PrintVariantVerdict("netsetup-short (takes a reply once no byte has come for 2.10 ms)", tally.ShortHolds,
                      tally.ShortUntold, "would take some replies before they are whole: use netsetup");
  if (tally.LongHolds != tally.Timed)
    PrintVariantVerdict("netsetup (takes a reply once no byte has come for 16.8 ms)", tally.LongHolds,
                        tally.LongUntold, "would miss some replies too");
}

}  // namespace

int RunVerify(bool asJson, const char* name, FILE* to, FILE* err) {
  out = to;
  json = asJson;
  program = name;
  tally = VerifyTally{0, 0, 0, 0, 0, 0, true};
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  if (!OpenReadbackLink(name, err)) return ReadbackBlocked;
  // Read only, under a shared lock: a user who may only read the files can
  // verify, and a side file of an unfinished change stays for the next start.
  const DataFileOpen config = OpenDataFileToRead(ConfigFileName, &State.Files.ConfigFile, name, err);
  const DataFileOpen scenario =
      config == DataFileOpen::Failed
          ? DataFileOpen::Failed
          : OpenDataFileToRead(ScenarioFileName, &State.Files.ScenarioFile, name, err);
  if (config == DataFileOpen::Failed || scenario == DataFileOpen::Failed) {
    EndReadback();
    return ReadbackBlocked;
  }
  const bool sideFileLeft[] = {FileSideFileLeft(ConfigFileName), FileSideFileLeft(ScenarioFileName)};
  FindWalkEnd();
  recoverRefuses = config == DataFileOpen::Opened && ConfigDamagedInside();
  // A hub a cut left waiting would take the first GetRoster for what it
  // waits for: it gets it first. The record is only read, never cleared.
  OpenSequenceRecord(SequenceOpen::ReadOnly);
  BringHubOutOfCutSequence(false);
  CloseSequenceRecord();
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
  PrintFiles(config, scenario, sideFileLeft);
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

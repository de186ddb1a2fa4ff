// The JSON form of netsetup-inspect's picture, for scripts: the same content
// as the text form in one document. Names come as text (what a person reads
// on the screen, without the fill bytes) and as hex, so a script also gets
// the exact bytes; DeviceIds as their two bytes and as their number. The
// document itself is plain ASCII: everything else goes as \u escapes.
#include <cstdio>

#include "inspect/file_picture.h"
#include "inspect/graph.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

// A small writer that keeps the commas and the indentation.
class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The name and the value after it share one line: keyed_ tells the next Separate to add neither
  // comma nor line break. Exactly one value, or one whole object or array, must follow each key.
  void Key(const char* key) {
    Separate();
    Quoted(key);
    out_ += ": ";
    keyed_ = true;
  }
  void String(const std::string& text) {
    Separate();
    Quoted(text);
  }
  void Number(uint64_t value) {
    Separate();
    out_ += std::to_string(value);
  }
  void Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
  }
  void Null() {
    Separate();
    out_ += "null";
  }
  // Returns a copy with a final line break and does not check nesting, so the caller must have
  // closed each container first.
  std::string Take() { return out_ + "\n"; }

 private:
  // Runs before each key, value and opening bracket, and decides what stands between it and what
  // came before. For {"a": 1, "b": 2}: Key("a") breaks the line and indents by 2, Number(1) finds
  // keyed_ set and adds nothing, Key("b") writes the comma, then breaks the line again.
  void Separate() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    // With no container open this is the document's outermost value, which gets no comma, line
    // break or indentation.
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      out_ += '\n';
      out_.append(2 * first_.size(), ' ');
    }
  }
  // Separate has to come before the push: the bracket is itself a member of the enclosing
  // container and is spaced by that container's state, while the new entry is for what goes
  // inside.
  void Open(char bracket) {
    Separate();
    out_ += bracket;
    first_.push_back(true);
  }
  // Needs an open container, as back() and pop_back() on an empty vector are undefined. The entry
  // is popped before indenting, so the closing bracket lines up with the line that opened it; a
  // container without members stays on one line as {} or [].
  void Close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(2 * first_.size(), ' ');
    }
    out_ += bracket;
  }
  // UTF-8 text: ASCII as it is, control characters and everything past
  // ASCII as \u escapes; a byte that is not part of well-formed UTF-8 as the
  // code point of its value.
  void Quoted(const std::string& text) {
    out_ += '"';
    for (size_t i = 0; i < text.size();) {
      // The cast keeps bytes from 0x80 up positive where char is signed; without it 0xE9 would
      // widen to 0xFFFFFFE9 and miss the range tests below.
      uint32_t cp = uint8_t(text[i]);
      size_t length = 1;
      if (cp >= 0xC2 && cp <= 0xDF && i + 1 < text.size() && Continues(text[i + 1])) {
        cp = (cp & 0x1F) << 6 | (uint8_t(text[i + 1]) & 0x3F);
        length = 2;
      } else if (cp >= 0xE0 && cp <= 0xEF && i + 2 < text.size() && Continues(text[i + 1]) && Continues(text[i + 2])) {
        uint32_t decoded = (cp & 0x0F) << 12 | (uint8_t(text[i + 1]) & 0x3F) << 6 | (uint8_t(text[i + 2]) & 0x3F);
        // Refuses overlong forms (below 0x800) and surrogates. E2 82 AC decodes to 0x20AC and is
        // taken whole; ED A0 80 would be 0xD800, so cp stays 0xED with length 1 and the two bytes
        // after it go through the loop on their own.
        if (decoded >= 0x800 && (decoded < 0xD800 || decoded > 0xDFFF)) {
          cp = decoded;
          length = 3;
        }
      }
      i += length;
      if (cp == '"' || cp == '\\') {
        out_ += '\\';
        out_ += char(cp);
      } else if (cp < 0x20 || cp >= 0x7F) {
        // cp is at most 0xFFFF here, so four hex digits are enough: six characters and the
        // terminator fit the buffer.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(cp));
        out_ += escaped;
      } else {
        out_ += char(cp);
      }
    }
    out_ += '"';
  }
  // True for a byte of the form 10xxxxxx, which in UTF-8 can only continue a sequence.
  static bool Continues(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

  std::string out_;
  // One entry per open container, innermost last, true until that container gets its first member.
  // Its size is also the nesting depth that sets the indentation.
  std::vector<bool> first_;
  // Set between a key and its value, and cleared by the Separate call of that value.
  bool keyed_ = false;
};

void NumberList(JsonWriter& json, const char* key, const std::vector<uint32_t>& values) {
  json.Key(key);
  json.BeginArray();
  for (uint32_t v : values) json.Number(v);
  json.EndArray();
}

// Writes one action as an object. The bytes and the text are there for each kind, while the name
// is null for an action that is neither of the two known ones.
void WriteAction(JsonWriter& json, const ActionBytes& action) {
  ActionMeaning meaning = DecodeAction(action);
  json.BeginObject();
  json.Key("bytes");
  json.String(HexPairs(action.data(), action.size()));
  json.Key("name");
  switch (meaning.What) {
    case ActionMeaning::Kind::SwitchSockets: json.String("SwitchSockets"); break;
    case ActionMeaning::Kind::RunScenario: json.String("RunScenario"); break;
    case ActionMeaning::Kind::Other: json.Null(); break;
  }
  json.Key("text");
  json.String(ActionText(action));
  // The two lists appear only when the mask could be read in one form; otherwise the keys are
  // missing altogether, so a script has to test for them and not take absence as an empty list.
  if (meaning.What == ActionMeaning::Kind::SwitchSockets && meaning.MaskInOneForm) {
    NumberList(json, "enables", meaning.Enables);
    NumberList(json, "disables", meaning.Disables);
  }
  if (meaning.What == ActionMeaning::Kind::RunScenario) {
    json.Key("scenario");
    json.Number(action[2]);
  }
  json.EndObject();
}

// Both keys are written even when there is no name: null means the record holds none, which a
// script can tell from a name that reads as empty text.
void WriteName(JsonWriter& json, const std::optional<std::array<uint8_t, 8>>& name) {
  json.Key("name");
  if (name) json.String(NameForJson(name->data(), name->size())); else json.Null();
  json.Key("name_hex");
  if (name) json.String(HexPairs(name->data(), name->size())); else json.Null();
}

// "device_id": "01 12" and, under its own name, "device_id_number": 4609.
void WriteDeviceId(JsonWriter& json, const char* key, const char* numberKey, const DeviceId* id) {
  json.Key(key);
  if (id) json.String(DeviceIdText(*id)); else json.Null();
  json.Key(numberKey);
  // In the example above 4609 is 0x1201: the second byte, 12, is the high one.
  if (id) json.Number(DeviceIdNumber(*id)); else json.Null();
}

// Two ways of saying "not there" are used: the basic fields keep their key and become null, while
// fresh_address, status, temperature and settings_hex are left out.
void WriteRecord(JsonWriter& json, const DeviceRecordInfo& record) {
  // A record cut short before the end of its DeviceId has no address or type to show, so
  // device_id, device_type and kind all become null instead of passing on unread fields.
  bool hasId = record.BytesPresent >= DeviceIdSize;
  json.BeginObject();
  json.Key("offset");
  json.Number(record.Offset);
  WriteDeviceId(json, "device_id", "device_id_number", hasId ? &record.Id : nullptr);
  json.Key("device_type");
  if (hasId) json.Number(record.DeviceType); else json.Null();
  json.Key("kind");
  // A type without a known kind also gives null here; device_type still carries its number.
  const char* kind = hasId ? KindOf(record.DeviceType) : nullptr;
  if (kind) json.String(kind); else json.Null();
  json.Key("record_size");
  // A size of 0 stands for an unknown one and is written as null.
  if (record.RecordSize) json.Number(record.RecordSize); else json.Null();
  json.Key("bytes_present");
  json.Number(record.BytesPresent);
  json.Key("cut_short");
  json.Bool(record.CutShort);
  WriteName(json, record.Name);
  json.Key("sync_flag");
  if (record.SyncFlag) json.Number(*record.SyncFlag); else json.Null();
  json.Key("sync");
  if (record.SyncFlag) json.String(SyncFlagMeaning(*record.SyncFlag)); else json.Null();
  if (std::optional<DeviceId> fresh = FreshAddressOf(record)) {
    json.Key("fresh_address");
    json.String(DeviceIdText(*fresh));
  }
  json.Key("slots");
  json.BeginArray();
  for (const Slot& slot : record.Slots) {
    json.BeginObject();
    json.Key("slot");
    json.String(slot.Label);
    json.Key("parameter_name");
    json.String(slot.ParameterName);
    json.Key("parameter");
    json.Number(slot.Parameter);
    WriteDeviceId(json, "target", "target_number", &slot.Target);
    json.Key("action");
    WriteAction(json, slot.Action);
    json.EndObject();
  }
  json.EndArray();
  if (record.Status) {
    json.Key("status");
    json.Number(*record.Status);
  }
  if (record.Temperature) {
    // As the editor's screen shows it, and the bytes.
    json.Key("temperature");
    json.String(ScreenText(record.Temperature->data(), record.Temperature->size()));
    json.Key("temperature_hex");
    json.String(HexPairs(record.Temperature->data(), record.Temperature->size()));
  }
  if (!record.RawSettings.empty()) {
    json.Key("settings_hex");
    json.String(HexPairs(record.RawSettings.data(), record.RawSettings.size()));
  }
  json.EndObject();
}

void WriteConfig(JsonWriter& json, const ConfigPicture& config) {
  json.BeginObject();
  json.Key("present");
  json.Bool(config.Present);
  json.Key("size");
  json.Number(config.Size);
  json.Key("records");
  json.BeginArray();
  for (const DeviceRecordInfo& record : config.Records) WriteRecord(json, record);
  json.EndArray();
  json.Key("unwalked_at");
  // Tested as an optional, so an offset of 0 would still be written as a number and not as null.
  if (config.UnwalkedAt) json.Number(*config.UnwalkedAt); else json.Null();
  json.Key("unwalked_bytes");
  json.Number(config.UnwalkedBytes);
  json.EndObject();
}

void WriteScenario(JsonWriter& json, const ScenarioInfo& scenario) {
  // Number, step count and size come from the header; when fewer bytes than that are present they
  // are written as null, while offset and bytes_present still say where the remnant lies.
  bool hasHeader = scenario.BytesPresent >= RecordHeaderSize;
  json.BeginObject();
  json.Key("offset");
  json.Number(scenario.Offset);
  json.Key("number");
  if (hasHeader) json.Number(scenario.Number); else json.Null();
  json.Key("step_count");
  if (hasHeader) json.Number(scenario.StepCount); else json.Null();
  json.Key("record_size");
  if (hasHeader) json.Number(scenario.RecordSize); else json.Null();
  json.Key("bytes_present");
  json.Number(scenario.BytesPresent);
  json.Key("cut_short");
  json.Bool(scenario.CutShort);
  json.Key("beyond_limit");
  json.Bool(scenario.BeyondLimit);
  WriteName(json, scenario.Name);
  json.Key("steps");
  json.BeginArray();
  for (const ScenarioStepInfo& step : scenario.Steps) {
    json.BeginObject();
    WriteDeviceId(json, "device_id", "device_id_number", &step.Device);
    json.Key("action");
    WriteAction(json, step.Action);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void WriteScenarios(JsonWriter& json, const ScenarioPicture& scenarios) {
  json.BeginObject();
  json.Key("present");
  json.Bool(scenarios.Present);
  json.Key("size");
  json.Number(scenarios.Size);
  json.Key("pending_flag");
  if (scenarios.PendingFlag) json.Number(*scenarios.PendingFlag); else json.Null();
  json.Key("pending");
  // False both when the flag is missing and when it has another value; pending_flag above tells
  // the two apart. The presence test must come first, since an empty optional may not be read.
  json.Bool(scenarios.PendingFlag && *scenarios.PendingFlag == ScenarioPending);
  json.Key("scenarios");
  json.BeginArray();
  for (const ScenarioInfo& scenario : scenarios.Scenarios) WriteScenario(json, scenario);
  json.EndArray();
  json.Key("list_ends_at");
  if (scenarios.EndedAt) json.Number(*scenarios.EndedAt); else json.Null();
  json.Key("ignored_bytes");
  json.Number(scenarios.IgnoredBytes);
  json.EndObject();
}

// An edge's end: a device by its DeviceId, or a scenario by its number, and
// whether a record of the files bears it.
void WriteGraphEnd(JsonWriter& json, const GraphEnd& end) {
  json.BeginObject();
  // The keys themselves tell the kind of end: a device has device_id and device_id_number, a
  // scenario has only scenario.
  if (end.What == GraphEnd::Kind::Device) {
    WriteDeviceId(json, "device_id", "device_id_number", &end.Id);
  } else {
    json.Key("scenario");
    json.Number(end.Number);
  }
  json.Key("record");
  json.Bool(end.Known);
  json.EndObject();
}

// The edges of --graph as data: every slot and scenario step that points
// somewhere, so that other tools can draw the network their own way.
void WriteEdges(JsonWriter& json, const NetworkGraph& graph) {
  json.BeginArray();
  // Edges keep the order BuildGraph gave them. The node keys and ActionWords are not passed on;
  // ends are named by their ids, and the action is described afresh from its bytes.
  for (const GraphEdge& edge : graph.Edges) {
    json.BeginObject();
    json.Key("from");
    WriteGraphEnd(json, edge.FromEnd);
    json.Key("to");
    WriteGraphEnd(json, edge.ToEnd);
    json.Key("slot");
    json.String(edge.Slot);
    json.Key("action");
    WriteAction(json, edge.Action);
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace

// Each Write function called here puts out one whole value, so its key has to be written just
// before the call. The edges are worked out from the same two pictures, so they agree with the
// records listed above them.
std::string RenderJson(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  JsonWriter json;
  json.BeginObject();
  json.Key("config");
  WriteConfig(json, config);
  json.Key("scenario");
  WriteScenarios(json, scenarios);
  json.Key("edges");
  WriteEdges(json, BuildGraph(config, scenarios));
  json.EndObject();
  return json.Take();
}

std::string RenderFindingsJson(const std::vector<Finding>& findings) {
  JsonWriter json;
  // Counted while the findings are written, since the totals follow the array.
  uint64_t damage = 0;
  json.BeginObject();
  json.Key("findings");
  json.BeginArray();
  for (const Finding& f : findings) {
    if (f.Level == Severity::Damage) ++damage;
    json.BeginObject();
    json.Key("severity");
    json.String(SeverityWord(f.Level));
    json.Key("file");
    json.String(f.File);
    json.Key("offset");
    json.Number(f.Offset);
    json.Key("kind");
    json.String(f.Kind);
    json.Key("message");
    json.String(f.Message);
    json.EndObject();
  }
  json.EndArray();
  json.Key("damage");
  json.Number(damage);
  json.Key("warnings");
  // Whatever is not damage counts as a warning: 5 findings with 2 of damage give 3. A further
  // severity level would land in this number too.
  json.Number(findings.size() - damage);
  json.EndObject();
  return json.Take();
}

}  // namespace inspect

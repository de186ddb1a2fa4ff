// The JSON form of netsetup-inspect's picture, for scripts: the same content
// as the text form in one document. Names come both as escaped text and as
// hex, so a script gets the exact bytes; the document itself is plain ASCII.
#include <cstdio>

#include "inspect/file_picture.h"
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
  std::string Take() { return out_ + "\n"; }

 private:
  void Separate() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      out_ += '\n';
      out_.append(2 * first_.size(), ' ');
    }
  }
  void Open(char bracket) {
    Separate();
    out_ += bracket;
    first_.push_back(true);
  }
  void Close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(2 * first_.size(), ' ');
    }
    out_ += bracket;
  }
  void Quoted(const std::string& text) {
    out_ += '"';
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += char(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
        out_ += escaped;
      } else {
        out_ += char(c);
      }
    }
    out_ += '"';
  }

  std::string out_;
  std::vector<bool> first_;
  bool keyed_ = false;
};

void NumberList(JsonWriter& json, const char* key, const std::vector<uint32_t>& values) {
  json.Key(key);
  json.BeginArray();
  for (uint32_t v : values) json.Number(v);
  json.EndArray();
}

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

void WriteName(JsonWriter& json, const std::optional<std::array<uint8_t, 8>>& name) {
  json.Key("name");
  if (name) json.String(EscapeBytes(name->data(), name->size())); else json.Null();
  json.Key("name_hex");
  if (name) json.String(HexPairs(name->data(), name->size())); else json.Null();
}

void WriteRecord(JsonWriter& json, const DeviceRecordInfo& record) {
  bool hasId = record.BytesPresent >= DeviceIdSize;
  json.BeginObject();
  json.Key("offset");
  json.Number(record.Offset);
  json.Key("device_id");
  if (hasId) json.String(DeviceIdHex(record.Id)); else json.Null();
  json.Key("device_type");
  if (hasId) json.Number(record.DeviceType); else json.Null();
  json.Key("kind");
  const char* kind = hasId ? KindOf(record.DeviceType) : nullptr;
  if (kind) json.String(kind); else json.Null();
  json.Key("record_size");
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
    json.Key("target");
    json.String(DeviceIdHex(slot.Target));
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
  if (config.UnwalkedAt) json.Number(*config.UnwalkedAt); else json.Null();
  json.Key("unwalked_bytes");
  json.Number(config.UnwalkedBytes);
  json.EndObject();
}

void WriteScenario(JsonWriter& json, const ScenarioInfo& scenario) {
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
    json.Key("device_id");
    json.String(DeviceIdHex(step.Device));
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

}  // namespace

std::string RenderJson(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  JsonWriter json;
  json.BeginObject();
  json.Key("config");
  WriteConfig(json, config);
  json.Key("scenario");
  WriteScenarios(json, scenarios);
  json.EndObject();
  return json.Take();
}

std::string RenderFindingsJson(const std::vector<Finding>& findings) {
  JsonWriter json;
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
  json.Number(findings.size() - damage);
  json.EndObject();
  return json.Take();
}

}  // namespace inspect

// Decoded words shared by the live view and the trace: names looked up for
// DeviceIds and scenario numbers, Actions in words, slots as one line. The
// byte meanings come from decode.cpp; this file only says them.
#include <cstdio>

#include "inspect/describe.h"
#include "inspect/layouts.h"
#include "network/network_state.h"

namespace inspect {
namespace {

// Joins the numbers with commas and takes the singular for exactly one: "enable" with {1, 4} gives
// "enable sockets 1, 4". An empty list would end after the word "sockets", so ActionWords calls
// this with a filled list.
std::string Sockets(const char* verb, const std::vector<uint32_t>& sockets) {
  std::string text = std::string(verb) + (sockets.size() == 1 ? " socket " : " sockets ");
  for (size_t i = 0; i < sockets.size(); ++i) text += (i ? ", " : "") + std::to_string(sockets[i]);
  return text;
}

std::string Hex2(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", unsigned(value));
  return text;
}

}  // namespace

// The first record of a DeviceId and the first scenario of a number win, as count() keeps a later
// one from replacing the name. Complete is set whatever Present says.
Directory DirectoryOf(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  Directory directory;
  directory.Complete = true;
  // RecordSize 0 marks an invalid DeviceType, so such a record names nothing. A record without a
  // name is still entered, with an empty string, which DeviceText tells apart from a missing
  // record.
  for (const DeviceRecordInfo& record : config.Records)
    if (record.RecordSize != 0 && !directory.Devices.count(record.Id))
      directory.Devices[record.Id] = record.Name ? NameText(*record.Name) : "";
  // Without a whole header the number cannot be relied on, so such a scenario is left out.
  for (const ScenarioInfo& scenario : scenarios.Scenarios)
    if (scenario.BytesPresent >= RecordHeaderSize && !directory.Scenarios.count(scenario.Number))
      directory.Scenarios[scenario.Number] = scenario.Name ? NameText(*scenario.Name) : "";
  return directory;
}

std::string NameText(const std::array<uint8_t, 8>& name) {
  // Testing length before the index keeps length - 1 from wrapping. "Lamp" and four 0xFF end at
  // length 4; a name of fill bytes alone comes out empty; a fill byte between letters stays.
  size_t length = name.size();
  while (length > 0 && IsNameFill(name[length - 1])) --length;
  return ScreenText(name.data(), length);
}

// The zero test comes before the lookup, so 00 00 reads "no device" even if a record bears it. The
// words "(no record)" need a Complete directory, since a trace may still learn the name.
std::string DeviceText(const DeviceId& id, const Directory& directory) {
  if (IsZeroId(id)) return "no device";
  auto found = directory.Devices.find(id);
  if (found != directory.Devices.end())
    return (found->second.empty() ? std::string("(no name)") : found->second) + " (" + DeviceIdText(id) + ")";
  return DeviceIdText(id) + (directory.Complete ? " (no record)" : "");
}

std::string ActionWords(const ActionBytes& action, const Directory& directory) {
  ActionMeaning meaning = DecodeAction(action);
  switch (meaning.What) {
    case ActionMeaning::Kind::RunScenario: {
      // Through a format: a literal copied in overlapping pieces would leave
      // "cenario " in the program, which lintian reads as a misspelling.
      std::string text = Printed("run scenario %u", unsigned(action[2]));
      // An empty name adds nothing to the number; that is also how the graph, which clears the
      // names, gets the bare "run scenario 2".
      auto found = directory.Scenarios.find(action[2]);
      if (found != directory.Scenarios.end()) return text + (found->second.empty() ? "" : " " + found->second);
      return text + (directory.Complete ? " (not in scenario.xex)" : "");
    }
    case ActionMeaning::Kind::SwitchSockets:
      // The form is tested first because a mask in neither form has no socket list to trust. A
      // valid mask with both lists empty reaches the last return.
      if (!meaning.MaskInOneForm) return "switch sockets by mask " + Hex2(action[2]) + " (neither form)";
      if (!meaning.Enables.empty()) return Sockets("enable", meaning.Enables);
      if (!meaning.Disables.empty()) return Sockets("disable", meaning.Disables);
      return "switch no socket (mask " + Hex2(action[2]) + ")";
    case ActionMeaning::Kind::Other: break;
  }
  // Reached for Kind::Other alone. The first byte decides whether the three bytes count as an
  // Action not known or as none at all.
  return (action[0] == CommandLead ? "unknown Action " : "no Action ") + HexPairs(action.data(), action.size());
}

std::string SlotText(const Slot& slot, const Directory& directory) {
  bool button = slot.ParameterName == "status";
  std::string text = button ? slot.Label : slot.ParameterName + " " + std::to_string(slot.Parameter);
  bool runsScenario = DecodeAction(slot.Action).What == ActionMeaning::Kind::RunScenario;
  // A scenario run through the marker has no target device, so no arrow is written. The same
  // Action aimed at another DeviceId is shown with that target; AddSlotEdge in graph.cpp follows
  // the same order.
  if (runsScenario && slot.Target == ScenarioSlotMarker)
    text += ": " + ActionWords(slot.Action, directory);
  else if (IsZeroId(slot.Target))
    text += " -> no device";
  else
    text += " -> " + DeviceText(slot.Target, directory) + ": " + ActionWords(slot.Action, directory);
  if (button) text += ", status " + std::to_string(slot.Parameter);
  return text;
}

std::vector<std::string> SettingsLines(const DeviceRecordInfo& record, const Directory& directory) {
  std::vector<std::string> lines;
  for (const Slot& slot : record.Slots) lines.push_back(SlotText(slot, directory));
  if (record.Status) lines.push_back("status " + std::to_string(*record.Status));
  if (record.Temperature)
    lines.push_back("temperature " + TemperatureText(*record.Temperature));
  if (!record.RawSettings.empty())
    lines.push_back("settings (no editor) " + HexPairs(record.RawSettings.data(), record.RawSettings.size()));
  return lines;
}

std::string StepText(const ScenarioStepInfo& step, const Directory& directory) {
  return DeviceText(step.Device, directory) + ": " + ActionWords(step.Action, directory);
}

std::string TemperatureText(const std::array<uint8_t, 2>& bytes) {
  return ScreenText(bytes.data(), bytes.size()) + " (" + HexPairs(bytes.data(), bytes.size()) + ")";
}

// The caller must pass a whole ClockImage, as no length is checked here. Date and time bytes are
// printed in hex, so 0x22 reads 22 and not 34. The longest text is 52 characters, well within the
// buffer.
std::string ClockText(const uint8_t* image) {
  char text[80];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X %02X:%02X:%02X, day of week %u, eighth byte 0x%02X",
                unsigned(image[ClockDay]), unsigned(image[ClockMonth]), unsigned(image[ClockYear]),
                unsigned(image[ClockHour]), unsigned(image[ClockMinute]), unsigned(image[ClockSecond]),
                unsigned(image[ClockDayOfWeek]), unsigned(image[ClockEighth]));
  return text;
}

}  // namespace inspect

// The graph of a network for netsetup-inspect --graph and the edges of
// --json: a node for each device record and each scenario, a node of its own
// for each DeviceId or scenario number that is aimed at and that no record
// bears, an edge for each slot and each scenario step that points somewhere,
// and a note where a file is damaged. Written as DOT here; laid out elsewhere.
#include <map>

#include "inspect/describe.h"
#include "inspect/graph.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

// A node or edge key: one letter and a number. Built by appending, since
// g++ -O3 warns (-Wrestrict, falsely) on a one-letter literal + to_string.
std::string Keyed(char letter, uint64_t number) {
  // Keyed('r', 38) gives "r38". The duplicate marks cut the letter off again with substr(1) to get
  // the offset back, so the prefix must stay exactly one character.
  std::string key(1, letter);
  key += std::to_string(number);
  return key;
}

// What a node's style says about it; its label says the same in words, so a
// picture printed without colour still tells it.
constexpr const char* DeviceFill = "#eef3fb";
constexpr const char* ScenarioFill = "#eaf6e6";
constexpr const char* DamageColour = "#c0282d";
constexpr const char* PendingColour = "#b86e00";
constexpr const char* FadedColour = "#707070";

std::string Hex2(uint8_t value) { return HexPairs(&value, 1); }

// HexPairs puts a blank between bytes, so each byte is converted by itself: 'u' with 01 12 gives
// "u0112".
std::string KeyOfId(char prefix, const DeviceId& id) {
  return std::string(1, prefix) + HexPairs(id.data(), 1) + HexPairs(id.data() + 1, 1);
}

// The name as the screen shows it (code page 437), without the fill bytes
// behind it, so that a short name is not followed by blanks.
std::string ShownName(const std::optional<std::array<uint8_t, 8>>& name) {
  if (!name) return "(no name)";
  size_t length = name->size();
  while (length > 0 && IsNameFill((*name)[length - 1])) --length;
  // A name of fill bytes only is treated like a missing one, which keeps the bold first line of
  // the node from being empty.
  if (length == 0) return "(no name)";
  return ScreenText(name->data(), length);
}

std::string KindLine(uint8_t deviceType) {
  // KindOf can give a null pointer, which must not reach std::string.
  const char* kind = KindOf(deviceType);
  return std::string(kind ? kind : "invalid DeviceType") + " (DeviceType " + std::to_string(deviceType) + ")";
}

// Adds at most one mark. Pending is set where something is still under way or waiting to be sent,
// and NodeStatement turns it into the dashed border.
void MarkSyncFlag(const DeviceRecordInfo& record, GraphNode* node) {
  if (!record.SyncFlag) return;
  uint8_t flag = *record.SyncFlag;
  // Tested before the switch because these flags carry a varying low part (0x10 | k). No case
  // below names them, so they would end in the default as "nothing to send".
  if (std::optional<DeviceId> fresh = FreshAddressOf(record)) {
    node->Marks.push_back("registration under way: answers at " + DeviceIdText(*fresh));
    node->Pending = true;
    return;
  }
  switch (flag) {
    case SyncInSync: return;
    case SyncPending: node->Marks.push_back("pending: saved, not yet sent"); node->Pending = true; return;
    // NodeStatement looks for this exact text to draw the node dotted and grey; change both
    // together.
    case SyncAbsent: node->Marks.push_back("absent at the last push"); return;
    case SyncRemoving: node->Marks.push_back("removal under way"); node->Pending = true; return;
    default: node->Marks.push_back("SyncFlag 0x" + Hex2(flag) + ": nothing to send"); return;
  }
}

// Turns the two pictures into nodes and edges. Records become nodes first, then slots and steps
// become edges, and a target without a node gets an "unknown" one at its first use. The two key
// maps tie this together: they say which node stands for a DeviceId or a scenario number. A
// builder serves for one Build, which moves the graph out.
class GraphBuilder {
 public:
  GraphBuilder(const ConfigPicture& config, const ScenarioPicture& scenarios)
      : config_(config), scenarios_(scenarios), directory_(DirectoryOf(config, scenarios)) {
    // An edge ends at its scenario's node, which shows the name: the Action
    // says only the number (and, for a number no scenario bears, so).
    for (auto& scenario : directory_.Scenarios) scenario.second.clear();
  }

  NetworkGraph Build() {
    // Both node passes must run before any edge is added. DeviceNode and ScenarioNode make an
    // unknown node for whatever the key maps lack, so an edge added earlier would make a device
    // that has a record look unknown.
    AddDeviceNodes();
    AddScenarioNodes();
    for (const DeviceRecordInfo& record : config_.Records) {
      // Settings are decoded for whole records only, so a record that is cut short has a node but
      // no edges from it.
      if (record.RecordSize == 0 || record.CutShort) continue;
      // The key is built from the offset, as in AddDeviceNodes. A second record with the same
      // DeviceId therefore keeps its own outgoing edges, while edges aimed at that DeviceId end at
      // the first.
      std::string from = Keyed('r', record.Offset);
      GraphEnd fromEnd{GraphEnd::Kind::Device, record.Id, 0, true};
      for (const Slot& slot : record.Slots) AddSlotEdge(from, fromEnd, slot);
    }
    for (const ScenarioInfo& scenario : scenarios_.Scenarios) {
      // The same test as in AddScenarioNodes, so that no edge starts at a key without a node. A
      // scenario that is cut short still passes and shows its whole steps.
      if (scenario.BytesPresent < RecordHeaderSize) continue;
      std::string from = Keyed('s', scenario.Offset);
      GraphEnd fromEnd{GraphEnd::Kind::Scenario, {}, scenario.Number, true};
      for (size_t k = 0; k < scenario.Steps.size(); ++k) {
        const ScenarioStepInfo& step = scenario.Steps[k];
        AddEdge(from, fromEnd, DeviceNode(step.Device), "step " + std::to_string(k + 1), step.Action);
      }
    }
    AddNotes();
    // A member is not moved by a plain return, so the move spares a copy of the whole graph.
    return std::move(graph_);
  }

 private:
  void AddDeviceNodes() {
    for (const DeviceRecordInfo& record : config_.Records) {
      // Where the walk stops, a note tells of the damage instead of a node.
      if (record.BytesPresent < DeviceIdSize || record.RecordSize == 0) continue;
      GraphNode node;
      node.Key = Keyed('r', record.Offset);
      node.End = {GraphEnd::Kind::Device, record.Id, 0, true};
      node.Class = "device";
      node.Lines = {ShownName(record.Name), DeviceIdText(record.Id), KindLine(record.DeviceType)};
      MarkSyncFlag(record, &node);
      if (record.CutShort) {
        node.Marks.push_back("damaged: cut short, " + std::to_string(record.BytesPresent) + " of " +
                             std::to_string(record.RecordSize) + " bytes");
        node.Damaged = true;
      }
      // emplace leaves an existing entry alone and returns it. With the same DeviceId at offsets 0
      // and 38, the second record finds "r0", is marked with offset 0, and the map still leads to
      // the first.
      auto [first, inserted] = deviceKeys_.emplace(record.Id, node.Key);
      if (!inserted) {
        // netsetup finds only the first record of a DeviceId: every edge
        // aimed at the DeviceId goes there.
        node.Marks.push_back("damaged: the DeviceId of the record at offset " + first->second.substr(1) +
                             "; netsetup finds only that one");
        node.Damaged = true;
      }
      graph_.Nodes.push_back(std::move(node));
    }
  }

  void AddScenarioNodes() {
    // The flag belongs to the whole file, so either all scenario nodes are pending or none is. A
    // file without the byte counts as not pending.
    bool pending = scenarios_.PendingFlag && *scenarios_.PendingFlag == ScenarioPending;
    for (const ScenarioInfo& scenario : scenarios_.Scenarios) {
      if (scenario.BytesPresent < RecordHeaderSize) continue;
      GraphNode node;
      node.Key = Keyed('s', scenario.Offset);
      node.End = {GraphEnd::Kind::Scenario, {}, scenario.Number, true};
      node.Class = "scenario";
      node.Lines = {ShownName(scenario.Name), "scenario " + std::to_string(scenario.Number),
                    std::to_string(scenario.StepCount) + (scenario.StepCount == 1 ? " step" : " steps")};
      if (pending) {
        node.Marks.push_back("pending: the set is not yet loaded");
        node.Pending = true;
      }
      if (scenario.CutShort) {
        node.Marks.push_back("damaged: cut short, " + std::to_string(scenario.BytesPresent) + " of " +
                             std::to_string(scenario.RecordSize) + " bytes");
        node.Damaged = true;
      }
      if (scenario.BeyondLimit) {
        node.Marks.push_back("damaged: beyond the " + std::to_string(ScenarioDataMax) +
                             "-byte limit, netsetup does not read it");
        node.Damaged = true;
      }
      // The first scenario of a number keeps the entry, so slots that run this number lead to it;
      // the later ones are drawn with the damage mark.
      auto [first, inserted] = scenarioKeys_.emplace(scenario.Number, node.Key);
      if (!inserted) {
        node.Marks.push_back("damaged: the number of the scenario at offset " + first->second.substr(1));
        node.Damaged = true;
      }
      graph_.Nodes.push_back(std::move(node));
    }
  }

  // The node of a DeviceId: its first record's, else one made for it.
  std::pair<std::string, GraphEnd> DeviceNode(const DeviceId& id) {
    GraphEnd end{GraphEnd::Kind::Device, id, 0, true};
    auto found = deviceKeys_.find(id);
    if (found != deviceKeys_.end()) return {found->second, end};
    end.Known = false;
    std::string key = KeyOfId('u', id);
    // Entering the key makes the next edge to this DeviceId reuse the node, so that each unknown
    // device is drawn once. On that later use the edge's end must be judged by the map alone.
    deviceKeys_.emplace(id, key);
    GraphNode node;
    node.Key = key;
    node.End = end;
    node.Class = "unknown-device";
    // No record gives the DeviceType here, so it is derived from the second byte of the DeviceId.
    // A type without a kind is shown as its bare number.
    uint8_t type = DeviceTypeOf(id[1]);
    node.Lines = {DeviceIdText(id), KindOf(type) ? KindLine(type) : "DeviceType " + std::to_string(type)};
    node.Marks.push_back("unknown: no record bears it");
    graph_.Nodes.push_back(std::move(node));
    return {key, end};
  }

  std::pair<std::string, GraphEnd> ScenarioNode(uint8_t number) {
    GraphEnd end{GraphEnd::Kind::Scenario, {}, number, true};
    auto found = scenarioKeys_.find(number);
    if (found != scenarioKeys_.end()) return {found->second, end};
    end.Known = false;
    // The prefix differs from 's' because this number is a scenario number and not an offset:
    // unknown scenario 5 is "n5", while "s5" would be the scenario stored at offset 5.
    std::string key = Keyed('n', number);
    scenarioKeys_.emplace(number, key);
    GraphNode node;
    node.Key = key;
    node.End = end;
    node.Class = "unknown-scenario";
    node.Lines = {"scenario " + std::to_string(number)};
    node.Marks.push_back("unknown: scenario.xex does not hold it");
    graph_.Nodes.push_back(std::move(node));
    return {key, end};
  }

  // Follows the same choice as SlotText: a run-scenario Action with the marker as target leads to
  // the scenario, a zero target gives no edge, and everything else leads to the target device.
  void AddSlotEdge(const std::string& from, const GraphEnd& fromEnd, const Slot& slot) {
    std::string label = slot.ParameterName == "status" ? slot.Label : slot.ParameterName + " " +
                                                                          std::to_string(slot.Parameter);
    bool runsScenario = DecodeAction(slot.Action).What == ActionMeaning::Kind::RunScenario;
    if (runsScenario && slot.Target == ScenarioSlotMarker)
      AddEdge(from, fromEnd, ScenarioNode(slot.Action[2]), label, slot.Action);
    else if (!IsZeroId(slot.Target))
      AddEdge(from, fromEnd, DeviceNode(slot.Target), label, slot.Action);
  }

  // The target arrives as the pair from DeviceNode or ScenarioNode, so its node exists by the time
  // the edge is stored. The key says where to draw; the two ends carry the DeviceId or number, and
  // whether a record bears it.
  void AddEdge(const std::string& from, const GraphEnd& fromEnd, const std::pair<std::string, GraphEnd>& to,
               const std::string& slot, const ActionBytes& action) {
    GraphEdge edge;
    edge.From = from;
    edge.FromEnd = fromEnd;
    edge.To = to.first;
    edge.ToEnd = to.second;
    edge.Slot = slot;
    edge.Action = action;
    edge.ActionWords = ActionWords(action, directory_);
    graph_.Edges.push_back(std::move(edge));
  }

  // A note stands for a file and not for a record, so its key is a fixed word. An absent file
  // passes damage as false, which keeps the note out of the damage colour.
  void Note(const std::string& key, std::vector<std::string> lines, bool damage) {
    GraphNode node;
    node.Key = key;
    node.Class = "note";
    node.Lines = std::move(lines);
    node.Damaged = damage;
    graph_.Nodes.push_back(std::move(node));
  }

  void AddNotes() {
    if (!config_.Present) Note("config-note", {"config.xex: absent"}, false);
    if (!scenarios_.Present) Note("scenario-note", {"scenario.xex: absent"}, false);
    if (config_.UnwalkedAt) {
      // This relies on the walk having stored the record it stopped at as the last one; its
      // DeviceId and DeviceType are what the note reports.
      const DeviceRecordInfo& last = config_.Records.back();
      Note("config-damage",
           {"config.xex is damaged",
            "at offset " + std::to_string(*config_.UnwalkedAt) + ": DeviceId " + DeviceIdText(last.Id) +
                " has the invalid DeviceType " + std::to_string(last.DeviceType),
            std::to_string(config_.UnwalkedBytes) + " bytes from there are not drawn",
            "netsetup-inspect --check shows the damage"},
           true);
    } else if (!config_.Records.empty() && config_.Records.back().BytesPresent < DeviceIdSize) {
      Note("config-damage",
           {"config.xex is damaged", "it ends with 1 stray byte at offset " +
                                         std::to_string(config_.Records.back().Offset),
            "netsetup-inspect --check shows the damage"},
           true);
    }
    // AddScenarioNodes draws no node for such a rest, so without this note it would leave no trace
    // in the picture.
    if (!scenarios_.Scenarios.empty() && scenarios_.Scenarios.back().BytesPresent < RecordHeaderSize)
      Note("scenario-damage",
           {"scenario.xex is damaged",
            "it ends inside a header at offset " + std::to_string(scenarios_.Scenarios.back().Offset),
            "netsetup-inspect --check shows the damage"},
           true);
    // The note names one cause only: if number and step count are both 0, it says "number 0".
    if (scenarios_.EndedAt)
      Note("scenario-damage",
           {"scenario.xex is damaged",
            "at offset " + std::to_string(*scenarios_.EndedAt) + " a header with " +
                (scenarios_.EndNumber == 0 ? "number 0" : "step count 0") + " ends the list",
            std::to_string(scenarios_.IgnoredBytes) + " bytes from there are not drawn",
            "netsetup-inspect --check shows the damage"},
           true);
  }

  // Held by reference, so both pictures must outlive the builder.
  const ConfigPicture& config_;
  const ScenarioPicture& scenarios_;
  Directory directory_;
  NetworkGraph graph_;
  // DeviceId to the key of the node its edges end at, whether that node comes from a record or was
  // made as unknown.
  std::map<DeviceId, std::string> deviceKeys_;
  std::map<uint8_t, std::string> scenarioKeys_;
};

// The order of the style blocks is a ranking: class, pending, absent, damaged. Each may overwrite
// the colours set before it, while dashes and dots are appended to the style and stay.
std::string NodeStatement(const GraphNode& node) {
  // Angle brackets in place of quotes make dot read the label as markup. Text put into it has to
  // go through EscapeForLabel, or a "<" in a device name would break the statement.
  std::string label = "<";
  for (size_t i = 0; i < node.Lines.size(); ++i) {
    if (i) label += "<BR/>";
    std::string line = EscapeForLabel(node.Lines[i]);
    label += i == 0 && node.Class != "note" ? "<B>" + line + "</B>" : line;
  }
  for (const std::string& mark : node.Marks) label += "<BR/><I>" + EscapeForLabel(mark) + "</I>";
  label += ">";

  std::string style = "rounded,filled";
  std::string shape = "box", fill = DeviceFill, colour = "black", font = "black";
  if (node.Class == "scenario") fill = ScenarioFill;
  if (node.Class == "unknown-device" || node.Class == "unknown-scenario") {
    // Without "filled" in the style the fill colour is not painted, so fill can keep its default
    // here.
    style = "rounded,dashed";
    colour = font = FadedColour;
  }
  if (node.Class == "note") {
    shape = "note";
    style = "filled";
    fill = "white";
  }
  if (node.Pending) {
    style += ",dashed";
    colour = PendingColour;
  }
  for (const std::string& mark : node.Marks)
    if (mark == "absent at the last push") {
      style += ",dotted";
      colour = font = FadedColour;
    }
  std::string penwidth = "1";
  // Comes last so that damage wins: a pending record that is cut short keeps its dashed border but
  // is drawn in the damage colour with a double line width.
  if (node.Damaged) {
    colour = font = DamageColour;
    penwidth = "2";
  }
  std::string classes = node.Class;
  if (node.Pending) classes += " pending";
  if (node.Damaged) classes += " damaged";
  // The key goes between quotes without escaping. That holds because keys are made of letters,
  // digits and hyphens only; a new kind of key must keep to that.
  return "  \"" + node.Key + "\" [id=\"" + node.Key + "\", class=\"" + classes + "\", shape=" + shape +
         ", style=\"" + style + "\", fillcolor=\"" + fill + "\", color=\"" + colour + "\", fontcolor=\"" + font +
         "\", penwidth=" + penwidth + ", label=" + label + "];\n";
}

}  // namespace

// Works byte by byte. The bytes of a multi-byte UTF-8 character match none of the cases and pass
// through unchanged, so names from ScreenText stay intact.
std::string EscapeForLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // dot reads \N, \G, \L and the like as the node's name and other
      // fields even inside an HTML-like label, entities decoded first: only
      // a doubled backslash stands for itself.
      case '\\': out += "\\\\"; break;
      default: out += c; break;
    }
  }
  return out;
}

NetworkGraph BuildGraph(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  return GraphBuilder(config, scenarios).Build();
}

std::string RenderDot(const NetworkGraph& graph) {
  size_t devices = 0, scenarios = 0;
  // Each comparison adds 0 or 1. Notes and unknown nodes are left out of the title's counts, but
  // damaged and duplicate records are included.
  for (const GraphNode& node : graph.Nodes) {
    devices += node.Class == "device";
    scenarios += node.Class == "scenario";
  }
  std::string out =
      "digraph network {\n"
      "  graph [charset=\"UTF-8\", rankdir=LR, ranksep=1.3, nodesep=0.45, fontname=\"sans-serif\", labelloc=t, "
      "label=\"config.xex: " + std::to_string(devices) + (devices == 1 ? " device" : " devices") +
      ", scenario.xex: " + std::to_string(scenarios) + (scenarios == 1 ? " scenario" : " scenarios") + "\"];\n"
      "  node [fontname=\"sans-serif\", fontsize=11, margin=\"0.12,0.06\"];\n"
      // decorate: a line from each label to its edge, so that where edges
      // run close together a label still says which edge it belongs to.
      "  edge [fontname=\"sans-serif\", fontsize=9, arrowsize=0.7, decorate=true];\n";
  for (const GraphNode& node : graph.Nodes) out += NodeStatement(node);
  for (size_t i = 0; i < graph.Edges.size(); ++i) {
    const GraphEdge& edge = graph.Edges[i];
    // Edge ids count from e1 in the order Build added the edges, slots before steps, so a change
    // of that order renumbers them.
    std::string id = Keyed('e', i + 1);
    // The class follows from where the edge starts: a scenario's edges are steps, a device's are
    // slots. "unknown" is added when the target has no record, and the same test makes the line
    // dashed and grey below.
    std::string cls = edge.FromEnd.What == GraphEnd::Kind::Scenario ? "step" : "slot";
    if (!edge.ToEnd.Known) cls += " unknown";
    out += "  \"" + edge.From + "\" -> \"" + edge.To + "\" [id=\"" + id + "\", class=\"" + cls + "\", label=<" +
           EscapeForLabel(edge.Slot) + ": " + EscapeForLabel(edge.ActionWords) + ">" +
           (edge.ToEnd.Known ? "" : std::string(", style=dashed, color=\"") + FadedColour + "\"") + "];\n";
  }
  out += "}\n";
  return out;
}

}  // namespace inspect

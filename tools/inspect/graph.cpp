// The graph of a network for netsetup-inspect --graph and the edges of
// --json: a node for each device record and each scenario, a node of its own
// for each DeviceId or scenario number that is aimed at and that no record
// bears, an edge for each slot and each scenario step that points somewhere,
// and a note where a file is damaged. Written as DOT here; laid out elsewhere.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "inspect/describe.h"
#include "inspect/graph.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

// A node or edge key: one letter and a number. Built by appending, since
// g++ -O3 warns (-Wrestrict, falsely) on a one-letter literal + to_string.
std::string Keyed(char letter, uint64_t number) {
  // The letter keeps the kinds of key apart: r and s go with an offset in a file, n with the
  // number of an unknown scenario, e with an edge's place. A record at offset 120 is r120. The
  // duplicate marks get the offset back by dropping the first character, so the letter must stay a
  // single one.
  std::string key(1, letter);
  key += std::to_string(number);
  return key;
}

// What a node's style says about it; its label says the same in words, so a
// picture printed without colour still tells it.
constexpr const char* DeviceFill = "#eef3fb";
constexpr const char* ScenarioFill = "#eaf6e6";
// In NodeStatement this colour is set last and so wins over the pending and the faded one.
constexpr const char* DamageColour = "#c0282d";
constexpr const char* PendingColour = "#b86e00";
constexpr const char* FadedColour = "#707070";

// One byte gives one pair, so HexPairs adds no blank.
std::string Hex2(uint8_t value) { return HexPairs(&value, 1); }

// Each byte goes through HexPairs by itself, which keeps the separating blank out of the key: u
// with 04 41 gives u0441.
std::string KeyOfId(char prefix, const DeviceId& id) {
  return std::string(1, prefix) + HexPairs(id.data(), 1) + HexPairs(id.data() + 1, 1);
}

// The name as the screen shows it (code page 437), without the fill bytes
// behind it, so that a short name is not followed by blanks.
std::string ShownName(const std::optional<std::array<uint8_t, 8>>& name) {
  if (!name) return "(no name)";
  size_t length = name->size();
  while (length > 0 && IsNameFill((*name)[length - 1])) --length;
  // A name of fill bytes alone reads like a missing one here, whereas NameText returns an empty
  // string for it.
  if (length == 0) return "(no name)";
  return ScreenText(name->data(), length);
}

// KindOf may return null, which must not reach std::string; the number is printed in either case,
// so the reader can tell which DeviceType was meant.
std::string KindLine(uint8_t deviceType) {
  const char* kind = KindOf(deviceType);
  return std::string(kind ? kind : "invalid DeviceType") + " (DeviceType " + std::to_string(deviceType) + ")";
}

// Adds at most one mark. Pending is set for a change that still has to reach the device or is on
// its way, not for a device that was absent or a flag with nothing to send.
void MarkSyncFlag(const DeviceRecordInfo& record, GraphNode* node) {
  if (!record.SyncFlag) return;
  uint8_t flag = *record.SyncFlag;
  // Tried before the switch because a registration's SyncFlag carries k in its low bits and so has
  // no single value to name in a case.
  if (std::optional<DeviceId> fresh = FreshAddressOf(record)) {
    node->Marks.push_back("registration under way: answers at " + DeviceIdText(*fresh));
    node->Pending = true;
    return;
  }
  switch (flag) {
    case SyncInSync: return;
    case SyncPending: node->Marks.push_back("pending: saved, not yet sent"); node->Pending = true; return;
    // NodeStatement compares the mark with this very text to draw the box dotted, so the two
    // strings must change together.
    case SyncAbsent: node->Marks.push_back("absent at the last push"); return;
    case SyncRemoving: node->Marks.push_back("removal under way"); node->Pending = true; return;
    default: node->Marks.push_back("SyncFlag 0x" + Hex2(flag) + ": nothing to send"); return;
  }
}

// Builds one graph from the two pictures, which it holds by reference, so both must outlive it.
// Build moves the result out and is meant to be called once.
class GraphBuilder {
 public:
  GraphBuilder(const ConfigPicture& config, const ScenarioPicture& scenarios)
      : config_(config), scenarios_(scenarios), directory_(DirectoryOf(config, scenarios)) {
    // An edge ends at its scenario's node, which shows the name: the Action
    // says only the number (and, for a number no scenario bears, so).
    for (auto& scenario : directory_.Scenarios) scenario.second.clear();
  }

  NetworkGraph Build() {
    // Both kinds of node come before the edges: they fill deviceKeys_ and scenarioKeys_, and an
    // edge whose target is missing from these maps gets a node marked unknown.
    AddDeviceNodes();
    AddScenarioNodes();
    for (const DeviceRecordInfo& record : config_.Records) {
      // The settings are decoded for a whole record only, so a cut one has no slots to draw; its
      // node still stands, marked as damaged.
      if (record.RecordSize == 0 || record.CutShort) continue;
      // The key comes from the offset, not the DeviceId, so a second record with the same DeviceId
      // keeps its own outgoing edges, although the edges aimed at that DeviceId go to the first.
      std::string from = Keyed('r', record.Offset);
      GraphEnd fromEnd{GraphEnd::Kind::Device, record.Id, 0, true};
      for (const Slot& slot : record.Slots) AddSlotEdge(from, fromEnd, slot);
    }
    for (const ScenarioInfo& scenario : scenarios_.Scenarios) {
      // The same test as in AddScenarioNodes, so no edge starts at a key without a node.
      if (scenario.BytesPresent < RecordHeaderSize) continue;
      std::string from = Keyed('s', scenario.Offset);
      GraphEnd fromEnd{GraphEnd::Kind::Scenario, {}, scenario.Number, true};
      for (size_t k = 0; k < scenario.Steps.size(); ++k) {
        const ScenarioStepInfo& step = scenario.Steps[k];
        AddEdge(from, fromEnd, DeviceNode(step.Device), "step " + std::to_string(k + 1), step.Action);
      }
    }
    AddNotes();
    // A member is not moved by a plain return; without std::move the whole graph would be copied.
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
      // The name must stay the first line: NodeStatement sets it in bold, OverviewLines keeps it,
      // and FocusOnDevice puts it in the title.
      node.Lines = {ShownName(record.Name), DeviceIdText(record.Id), KindLine(record.DeviceType)};
      MarkSyncFlag(record, &node);
      if (record.CutShort) {
        node.Marks.push_back("damaged: cut short, " + std::to_string(record.BytesPresent) + " of " +
                             std::to_string(record.RecordSize) + " bytes");
        node.Damaged = true;
      }
      // emplace leaves an existing entry alone, so first points at the earliest record's key
      // whether or not this one went in. With r120 there, the mark below says offset 120.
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
    // The flag belongs to the whole file, so either all scenario nodes are marked pending or none
    // is. The optional is tested first, as a file may have no flag.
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
      // Independent of the cut-short mark above, so one node can carry both.
      if (scenario.BeyondLimit) {
        node.Marks.push_back("damaged: beyond the " + std::to_string(ScenarioDataMax) +
                             "-byte limit, netsetup does not read it");
        node.Damaged = true;
      }
      // As with the devices, the first scenario of a number keeps the entry, and the edges that
      // run this number end at it.
      auto [first, inserted] = scenarioKeys_.emplace(scenario.Number, node.Key);
      if (!inserted) {
        node.Marks.push_back("damaged: the number of the scenario at offset " + first->second.substr(1));
        node.Damaged = true;
      }
      graph_.Nodes.push_back(std::move(node));
    }
  }

  // The node of a DeviceId: its first record's, else one made for it the
  // first time it is aimed at. The made nodes are kept apart from the
  // records', so that every edge into one is marked unknown, not the first.
  std::pair<std::string, GraphEnd> DeviceNode(const DeviceId& id) {
    // Known starts as true and is cleared once the lookup has failed. The returned pair goes
    // straight to AddEdge, which needs the key for drawing and the end for what it stands for.
    GraphEnd end{GraphEnd::Kind::Device, id, 0, true};
    auto found = deviceKeys_.find(id);
    if (found != deviceKeys_.end()) return {found->second, end};
    end.Known = false;
    std::string key = KeyOfId('u', id);
    // insert reports false when the node was made by an earlier edge: the same key is returned,
    // still with Known false, and no second node is added.
    if (!unknownDevices_.insert(id).second) return {key, end};
    GraphNode node;
    node.Key = key;
    node.End = end;
    node.Class = "unknown-device";
    // With no record to ask, the DeviceType is taken from the DeviceId's second byte. A type
    // without a kind is given as a bare number, not called invalid.
    uint8_t type = DeviceTypeOf(id[1]);
    node.Lines = {DeviceIdText(id), KindOf(type) ? KindLine(type) : "DeviceType " + std::to_string(type)};
    node.Marks.push_back("unknown: no record bears it");
    graph_.Nodes.push_back(std::move(node));
    return {key, end};
  }

  // Works as DeviceNode does, with a number in place of the DeviceId. The key uses n since s goes
  // with offsets: an unknown scenario 7 is n7, and cannot meet a scenario stored at offset 7,
  // which is s7.
  std::pair<std::string, GraphEnd> ScenarioNode(uint8_t number) {
    GraphEnd end{GraphEnd::Kind::Scenario, {}, number, true};
    auto found = scenarioKeys_.find(number);
    if (found != scenarioKeys_.end()) return {found->second, end};
    end.Known = false;
    std::string key = Keyed('n', number);
    if (!unknownScenarios_.insert(number).second) return {key, end};
    GraphNode node;
    node.Key = key;
    node.End = end;
    node.Class = "unknown-scenario";
    node.Lines = {"scenario " + std::to_string(number)};
    node.Marks.push_back("unknown: scenario.xex does not hold it");
    graph_.Nodes.push_back(std::move(node));
    return {key, end};
  }

  // A limit carries its value in the label, as in "UpLimit 25", while a button shows its label
  // without the status. A zero target gives no edge, unless the slot runs a scenario through the
  // marker.
  void AddSlotEdge(const std::string& from, const GraphEnd& fromEnd, const Slot& slot) {
    std::string label = slot.ParameterName == "status" ? slot.Label : slot.ParameterName + " " +
                                                                          std::to_string(slot.Parameter);
    bool runsScenario = DecodeAction(slot.Action).What == ActionMeaning::Kind::RunScenario;
    if (runsScenario && slot.Target == ScenarioSlotMarker)
      AddEdge(from, fromEnd, ScenarioNode(slot.Action[2]), label, slot.Action);
    else if (!IsZeroId(slot.Target))
      AddEdge(from, fromEnd, DeviceNode(slot.Target), label, slot.Action);
  }

  void AddEdge(const std::string& from, const GraphEnd& fromEnd, const std::pair<std::string, GraphEnd>& to,
               const std::string& slot, const ActionBytes& action) {
    GraphEdge edge;
    edge.From = from;
    edge.FromEnd = fromEnd;
    edge.To = to.first;
    edge.ToEnd = to.second;
    edge.Slot = slot;
    edge.Action = action;
    // directory_ has had its scenario names cleared by the constructor, so the words give the
    // number and leave the name to the node the edge ends at.
    edge.ActionWords = ActionWords(action, directory_);
    graph_.Edges.push_back(std::move(edge));
  }

  // A note's End is left at its defaults and means nothing; code that reads End has to look at
  // Class first.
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
      // Relies on the decoder having stored the record it stopped at as the last one: back() needs
      // a list that is not empty, and the note quotes that record's DeviceId and DeviceType.
      const DeviceRecordInfo& last = config_.Records.back();
      Note("config-damage",
           {"config.xex is damaged",
            "at offset " + std::to_string(*config_.UnwalkedAt) + ": DeviceId " + DeviceIdText(last.Id) +
                " has the invalid DeviceType " + std::to_string(last.DeviceType),
            std::to_string(config_.UnwalkedBytes) + " bytes from there are not drawn",
            "netsetup-inspect --check shows the damage"},
           true);
    } else if (!config_.Records.empty() && config_.Records.back().BytesPresent < DeviceIdSize) {
      // A DeviceId is two bytes, so a tail too short to hold one is a single byte.
      Note("config-damage",
           {"config.xex is damaged", "it ends with 1 stray byte at offset " +
                                         std::to_string(config_.Records.back().Offset),
            "netsetup-inspect --check shows the damage"},
           true);
    }
    if (!scenarios_.Scenarios.empty() && scenarios_.Scenarios.back().BytesPresent < RecordHeaderSize)
      Note("scenario-damage",
           {"scenario.xex is damaged",
            "it ends inside a header at offset " + std::to_string(scenarios_.Scenarios.back().Offset),
            "netsetup-inspect --check shows the damage"},
           true);
    // Number 0 is tested first, so a header with both fields at zero is reported by its number.
    if (scenarios_.EndedAt)
      Note("scenario-damage",
           {"scenario.xex is damaged",
            "at offset " + std::to_string(*scenarios_.EndedAt) + " a header with " +
                (scenarios_.EndNumber == 0 ? "number 0" : "step count 0") + " ends the list",
            std::to_string(scenarios_.IgnoredBytes) + " bytes from there are not drawn",
            "netsetup-inspect --check shows the damage"},
           true);
  }

  const ConfigPicture& config_;
  const ScenarioPicture& scenarios_;
  // Used for the words on the edges, with the scenario names emptied.
  Directory directory_;
  NetworkGraph graph_;
  // From a DeviceId or a scenario number to the key of the first node that bears it; filled by the
  // two Add...Nodes methods and only looked up afterwards.
  std::map<DeviceId, std::string> deviceKeys_;
  std::map<uint8_t, std::string> scenarioKeys_;
  // The targets that already have an unknown node, so that several edges to one share it.
  std::set<DeviceId> unknownDevices_;
  std::set<uint8_t> unknownScenarios_;
};

// Writes one DOT statement. The style is settled in steps, from class to pending, absent and
// damaged, and a later step overrides the colour of an earlier one, so their order matters. The
// text in extra follows the label directly, so it must be empty or begin with a comma.
std::string NodeStatement(const GraphNode& node, const std::string& extra) {
  std::string label = "<";
  for (size_t i = 0; i < node.Lines.size(); ++i) {
    if (i) label += "<BR/>";
    std::string line = EscapeForLabel(node.Lines[i]);
    // Notes are sentences without a name, so their first line is not set in bold.
    label += i == 0 && node.Class != "note" ? "<B>" + line + "</B>" : line;
  }
  for (const std::string& mark : node.Marks) label += "<BR/><I>" + EscapeForLabel(mark) + "</I>";
  label += ">";

  std::string style = "rounded,filled";
  std::string shape = "box", fill = DeviceFill, colour = "black", font = "black";
  if (node.Class == "scenario") fill = ScenarioFill;
  if (node.Class == "unknown-device" || node.Class == "unknown-scenario") {
    style = "rounded,dashed";
    colour = font = FadedColour;
  }
  if (node.Class == "note") {
    shape = "note";
    style = "filled";
    fill = "white";
  }
  if (node.Pending) {
    // Added to the style instead of replacing it, so a pending device stays filled:
    // "rounded,filled,dashed".
    style += ",dashed";
    colour = PendingColour;
  }
  for (const std::string& mark : node.Marks)
    if (mark == "absent at the last push") {
      style += ",dotted";
      colour = font = FadedColour;
    }
  std::string penwidth = node.Focus ? "3" : "1";
  // Comes last so that damage shows over all else; a damaged node in focus therefore gets width 2,
  // not 3.
  if (node.Damaged) {
    colour = font = DamageColour;
    penwidth = "2";
  }
  // Blank-separated, as a class attribute takes them, for example "device pending damaged".
  std::string classes = node.Class;
  if (node.Pending) classes += " pending";
  if (node.Damaged) classes += " damaged";
  // The key goes in unescaped, which holds as long as keys are made of letters, digits and
  // hyphens. It serves as the id too, so the drawn element can be found by its key.
  return "  \"" + node.Key + "\" [id=\"" + node.Key + "\", class=\"" + classes + "\", shape=" + shape +
         ", style=\"" + style + "\", fillcolor=\"" + fill + "\", color=\"" + colour + "\", fontcolor=\"" + font +
         "\", penwidth=" + penwidth + ", label=" + label + extra + "];\n";
}

}  // namespace

// Each character is handled once, so the ampersand of an entity just written is not escaped again.
// The bytes of a multi-byte UTF-8 character are all 0x80 or above, match no case and pass
// unchanged.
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

// Builds the graph and then its title. The counts come from the nodes, so a second record with a
// known DeviceId counts as a device, while unknown targets and notes do not.
NetworkGraph BuildGraph(const ConfigPicture& config, const ScenarioPicture& scenarios) {
  NetworkGraph graph = GraphBuilder(config, scenarios).Build();
  size_t devices = 0, scenarioCount = 0;
  for (const GraphNode& node : graph.Nodes) {
    devices += node.Class == "device";
    scenarioCount += node.Class == "scenario";
  }
  graph.Title = "config.xex: " + std::to_string(devices) + (devices == 1 ? " device" : " devices") +
                ", scenario.xex: " + std::to_string(scenarioCount) +
                (scenarioCount == 1 ? " scenario" : " scenarios");
  return graph;
}

// Takes "0441" or "04 41", with hex letters in either case, and gives nullopt for anything else.
std::optional<DeviceId> ParseDeviceId(const std::string& text) {
  std::string digits = text;
  if (digits.size() == 5 && digits[2] == ' ') digits.erase(2, 1);
  if (digits.size() != 4) return std::nullopt;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  DeviceId id{};
  for (size_t i = 0; i < 4; ++i) {
    int v = value(digits[i]);
    if (v < 0) return std::nullopt;
    // Two digits go into each byte, the high one first: for 0441, i = 0 and 1 make 0x04, i = 2 and
    // 3 make 0x41.
    id[i / 2] = uint8_t(id[i / 2] << 4 | v);
  }
  return id;
}

// Fills part with the device, its edges and the scenarios around it, one step further than its
// direct neighbours. Returns false and leaves part untouched if no node bears the DeviceId. part
// must not be the same object as graph, whose edges are still read after part's are cleared.
bool FocusOnDevice(const NetworkGraph& graph, const DeviceId& id, NetworkGraph* part) {
  const GraphNode* focus = nullptr;
  for (const GraphNode& node : graph.Nodes)
    if ((node.Class == "device" || node.Class == "unknown-device") && node.End.Id == id) {
      // The first match is the record that edges aimed at this DeviceId end at, as deviceKeys_
      // holds the first one too.
      focus = &node;
      break;
    }
  if (!focus) return false;
  // Indices in a set: an edge found by both passes is kept once, and the edges stay in the order
  // of the full graph.
  std::set<size_t> kept;
  std::set<std::string> runs, stepsIn;  // scenarios it runs; scenarios that step into it
  for (size_t i = 0; i < graph.Edges.size(); ++i) {
    const GraphEdge& edge = graph.Edges[i];
    if (edge.From != focus->Key && edge.To != focus->Key) continue;
    kept.insert(i);
    if (edge.From == focus->Key && edge.ToEnd.What == GraphEnd::Kind::Scenario) runs.insert(edge.To);
    if (edge.To == focus->Key && edge.FromEnd.What == GraphEnd::Kind::Scenario) stepsIn.insert(edge.From);
  }
  // The second pass needs both sets complete. It adds the steps of the scenarios the device runs,
  // so one sees what its button finally does, and the slots that run a scenario which steps into
  // the device.
  for (size_t i = 0; i < graph.Edges.size(); ++i)
    if (runs.count(graph.Edges[i].From) || stepsIn.count(graph.Edges[i].To)) kept.insert(i);
  // Starts with the device itself, so that one without any edge still gets its box.
  std::set<std::string> keys = {focus->Key};
  part->Edges.clear();
  for (size_t i : kept) {
    part->Edges.push_back(graph.Edges[i]);
    keys.insert(graph.Edges[i].From);
    keys.insert(graph.Edges[i].To);
  }
  part->Nodes.clear();
  for (const GraphNode& node : graph.Nodes) {
    // Notes have no edges and are kept by class, so damage to a file shows in this drawing too.
    if (!keys.count(node.Key) && node.Class != "note") continue;
    part->Nodes.push_back(node);
    if (node.Key == focus->Key) part->Nodes.back().Focus = true;
  }
  // An unknown device has its DeviceId as its first line, so joining the two would print it twice.
  std::string name = focus->Class == "device" ? focus->Lines[0] + " (" + DeviceIdText(id) + ")" : DeviceIdText(id);
  // On a line of its own: as wide as the title, it would widen the legend.
  part->Title = name + ": what it controls and what controls it";
  part->Subtitle = graph.Title;
  // Keeps RenderDot from the overview layout, however many nodes are left.
  part->OneDevice = true;
  return true;
}

namespace {

// The legend, under the title: what an arrow and each kind of box means.
// Each sample is drawn as the graph draws it.
std::string Legend(const std::string& title, const std::string& subtitle, bool overview) {
  // The words go in as label markup, which lets them use <BR/>; text from outside must pass
  // through EscapeForLabel first, as the title and subtitle do.
  auto row = [](const std::string& sample, const std::string& words) {
    return "<TR>" + sample + "<TD ALIGN=\"LEFT\" BALIGN=\"LEFT\">" + words + "</TD></TR>";
  };
  // A null fill leaves the background out, as for the unknown box. One colour serves both the
  // border and the text.
  auto box = [](const char* style, const char* fill, const char* colour, const char* width, const char* text) {
    return std::string("<TD BORDER=\"") + width + "\" STYLE=\"" + style + "\"" +
           (fill ? std::string(" BGCOLOR=\"") + fill + "\"" : "") + " COLOR=\"" + colour + "\"><FONT COLOR=\"" +
           colour + "\">" + text + "</FONT></TD>";
  };
  std::string arrow = "<TD>\u2500\u2500\u2500\u25b6</TD>";
  std::string faded = std::string("<TD><FONT COLOR=\"") + FadedColour + "\">\u254c\u254c\u254c\u25b6</FONT></TD>";
  std::string out = "<<FONT POINT-SIZE=\"10\"><TABLE BORDER=\"0\" CELLBORDER=\"0\" CELLSPACING=\"2\" CELLPADDING=\"1\">";
  out += "<TR><TD COLSPAN=\"2\"><FONT POINT-SIZE=\"13\"><B>" + EscapeForLabel(title) + "</B></FONT></TD></TR>";
  if (!subtitle.empty()) out += "<TR><TD COLSPAN=\"2\">" + EscapeForLabel(subtitle) + "</TD></TR>";
  out += row(arrow,
             "what a slot or a scenario step does to its target, with its Action: a button (button 1 to 5),"
             "<BR/>a temperature limit (UpLimit or LowLimit, in degrees) or a step of a scenario");
  out += row(faded, "aimed at a device or a scenario that no record bears");
  // Belongs to the same flag that makes EdgeStatements write tooltips in place of labels.
  if (overview)
    out += row("<TD></TD>",
               "a large network: the arrows carry no words here (point at one to read them);"
               "<BR/>netsetup-inspect --graph --device ID draws one device with its words");
  out += row(box("rounded", DeviceFill, "black", "1", "device"), "a device record of config.xex");
  out += row(box("rounded", ScenarioFill, "black", "1", "scenario"), "a scenario of scenario.xex");
  out += row(box("rounded,dashed", nullptr, FadedColour, "1", "unknown"),
             "a DeviceId or scenario number that is aimed at and that no record bears");
  out += row(box("rounded,dashed", DeviceFill, PendingColour, "1", "pending"),
             "a change saved and not yet sent, or a registration or removal under way");
  out += row(box("rounded,dotted", DeviceFill, FadedColour, "1", "absent"), "absent at the last push");
  out += row(box("rounded", DeviceFill, DamageColour, "2", "damaged"),
             "damaged, or a note about a damaged file: netsetup-inspect --check tells more");
  out += "</TABLE></FONT>>";
  return out;
}

// Text for a quoted DOT string, such as a tooltip: a quote and a backslash
// escaped (dot reads \N and the like inside one, too).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Edge ids count from 1 in the order of this graph's edges, so a drawing of one device numbers its
// edges anew and e5 there need not be e5 in the whole graph.
std::string EdgeStatements(const NetworkGraph& graph, bool overview) {
  std::string out;
  for (size_t i = 0; i < graph.Edges.size(); ++i) {
    const GraphEdge& edge = graph.Edges[i];
    std::string id = Keyed('e', i + 1);
    std::string cls = edge.FromEnd.What == GraphEnd::Kind::Scenario ? "step" : "slot";
    if (!edge.ToEnd.Known) cls += " unknown";
    std::string words = edge.Slot + ": " + edge.ActionWords;
    // The overview moves the words into a tooltip, which is a quoted string and needs Quoted; a
    // label is markup and needs EscapeForLabel. Exchanging the two would leave characters
    // unescaped.
    out += "  \"" + edge.From + "\" -> \"" + edge.To + "\" [id=\"" + id + "\", class=\"" + cls + "\", " +
           (overview ? "tooltip=" + Quoted(words) : "label=<" + EscapeForLabel(words) + ">") +
           (edge.ToEnd.Known ? "" : std::string(", style=dashed, color=\"") + FadedColour + "\"") + "];\n";
  }
  return out;
}

// The overview's grid: the groups in this order, each under a heading.
struct Group {
  // Null for the notes, which OverviewDot takes as the sign to stack them singly without a
  // heading.
  const char* Heading;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  bool (*Holds)(const GraphNode&);
};
// Means something for devices alone, as a scenario's End has a zero DeviceId; IsRecordOf checks
// the class before it asks.
uint8_t TypeOfNode(const GraphNode& node) { return DeviceTypeOf(node.End.Id[1]); }
bool IsRecordOf(const GraphNode& node, std::initializer_list<uint8_t> types) {
  if (node.Class != "device") return false;
  for (uint8_t type : types)
    if (TypeOfNode(node) == type) return true;
  return false;
}
// Each node must fit exactly one group: OverviewDot draws it once for every group that holds it,
// and not at all if none does. The lists of types together name 0 to 15 once each, so moving a
// type means taking it out of its old list.
constexpr Group Groups[] = {
    {nullptr, [](const GraphNode& n) { return n.Class == "note"; }},
    {"ControlBlock & Interface", [](const GraphNode& n) { return IsRecordOf(n, {1}); }},
    {"ControlBlock", [](const GraphNode& n) { return IsRecordOf(n, {2}); }},
    {"Termosensor", [](const GraphNode& n) { return IsRecordOf(n, {6, 7}); }},
    {"scenarios", [](const GraphNode& n) { return n.Class == "scenario"; }},
    {"RemoteSocket & termosensor", [](const GraphNode& n) { return IsRecordOf(n, {3}); }},
    {"RemoteSocket", [](const GraphNode& n) { return IsRecordOf(n, {4, 5}); }},
    {"other devices", [](const GraphNode& n) { return IsRecordOf(n, {0, 8, 9, 10, 11, 12, 13, 14, 15}); }},
    {"aimed at, no record bears them",
     [](const GraphNode& n) { return n.Class == "unknown-device" || n.Class == "unknown-scenario"; }},
};

// The overview shows a mark by its first words ("pending", "damaged"); the
// whole mark is in the drawing of the one device.
std::vector<std::string> OverviewLines(const GraphNode& node) {
  if (node.Class == "note") return node.Lines;
  // An unknown node needs no further line for its number, since its first line already is the
  // DeviceId or the scenario number.
  std::vector<std::string> lines = {node.Lines[0]};
  if (node.Class == "device") lines.push_back(DeviceIdText(node.End.Id));
  if (node.Class == "scenario") lines.push_back("scenario " + std::to_string(node.End.Number));
  // A mark without a colon is kept whole, because find returns npos: "pending: saved, not yet
  // sent" becomes "pending", while "removal under way" stays as it is.
  for (const std::string& mark : node.Marks) lines.push_back(mark.substr(0, mark.find(':')));
  return lines;
}

// Characters, not bytes: the names are UTF-8.
size_t Characters(const std::string& text) {
  size_t count = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes C3 A9
  // count as one. The unsigned type keeps the mask test free of sign extension.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The overview's measures, in inches: a character of the 10-point font at
// most this wide, a line this high; the picture at most this wide, which is
// 1824 px at 96 dpi.
constexpr double CharacterWidth = 0.085;
constexpr double LineHeight = 0.18;
constexpr double BoxMargin = 0.3;
constexpr double MostWidth = 19.0;
constexpr size_t MostColumns = 10;
constexpr double ColumnGap = 0.25, RowGap = 0.25, HeadingHeight = 0.45;

// The decimal point follows the C locale. DOT needs a full stop, as a comma would separate the two
// coordinates of pos.
std::string Inches(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string OverviewDot(const NetworkGraph& graph) {
  // The least width; the longest line of any box widens all columns alike. Notes are passed over,
  // since their long sentences would stretch the whole grid.
  double columnWidth = 1.3;
  for (const GraphNode& node : graph.Nodes) {
    if (node.Class == "note") continue;
    for (const std::string& line : OverviewLines(node))
      columnWidth = std::max(columnWidth, double(Characters(line)) * CharacterWidth + BoxMargin);
  }
  // A longest line of 20 characters gives a width of 20 * 0.085 + 0.3 = 2.0, and 19 / 2.25 leaves
  // 8 columns. At the least width 12 would fit, cut to 10. The lower bound of 1 matters: with 0
  // columns the row loop below would never advance.
  size_t columns = std::max<size_t>(1, std::min(MostColumns, size_t(MostWidth / (columnWidth + ColumnGap))));
  // The centre of a full row, halfway between the first and the last column; headings and notes
  // are placed there.
  double middle = double(columns - 1) * (columnWidth + ColumnGap) / 2;
  std::string out;
  // Grows downwards, whereas DOT's y axis points up, so positions are written with the sign
  // turned.
  double y = 0;
  size_t headings = 0;
  for (const Group& group : Groups) {
    std::vector<const GraphNode*> members;
    for (const GraphNode& node : graph.Nodes)
      if (group.Holds(node)) members.push_back(&node);
    if (members.empty()) continue;
    if (group.Heading) {
      // The exclamation mark fixes the position, so that neato does not move the node. The running
      // number keeps the heading keys distinct.
      out += "  \"heading" + std::to_string(++headings) + "\" [shape=plaintext, fontsize=13, label=<<B>" +
             EscapeForLabel(group.Heading) + " (" + std::to_string(members.size()) + ")</B>>, pos=\"" +
             Inches(middle) + "," + Inches(-y) + "!\"];\n";
      y += HeadingHeight;
    }
    bool notes = !group.Heading;
    size_t perRow = notes ? 1 : columns;
    for (size_t first = 0; first < members.size(); first += perRow) {
      size_t last = std::min(members.size(), first + perRow);
      // A row is as high as its tallest box: three lines take 3 * 0.18 + 0.12 = 0.66 inches. Under
      // a heading at y = 0 the row starts at 0.45 and its boxes are centred at 0.78.
      size_t tallest = 1;
      for (size_t i = first; i < last; ++i) tallest = std::max(tallest, OverviewLines(*members[i]).size());
      double height = double(tallest) * LineHeight + 0.12;
      for (size_t i = first; i < last; ++i) {
        GraphNode shown = *members[i];
        shown.Lines = OverviewLines(shown);
        // OverviewLines has already put the shortened marks among the lines; left in place,
        // NodeStatement would print them a second time in full.
        shown.Marks.clear();
        double x = notes ? middle : double(i - first) * (columnWidth + ColumnGap);
        // pos names the centre of a box, hence half the height. The common width makes the boxes
        // of a column line up; a note sizes itself to its text.
        out += NodeStatement(shown, ", pos=\"" + Inches(x) + "," + Inches(-(y + height / 2)) + "!\"" +
                                        (notes ? "" : ", width=" + Inches(columnWidth)));
      }
      y += height + RowGap;
    }
    // A second gap on top of the one after the last row, to set the groups apart.
    y += RowGap;
  }
  return out;
}

}  // namespace

std::string RenderDot(const NetworkGraph& graph) {
  // Decided once and handed on, so that layout, legend and edge words agree. Notes and unknown
  // nodes count too, and a graph of exactly OverviewNodes nodes is still drawn with its labels.
  bool overview = graph.Nodes.size() > OverviewNodes && !graph.OneDevice;
  std::string out =
      "digraph network {\n"
      "  graph [charset=\"UTF-8\", " +
      std::string(overview ? "layout=neato, splines=curved, outputorder=edgesfirst"
                           : "rankdir=LR, ranksep=1.3, nodesep=0.45") +
      ", fontname=\"sans-serif\", labelloc=t, label=" + Legend(graph.Title, graph.Subtitle, overview) + "];\n" +
      (overview ? "  node [fontname=\"sans-serif\", fontsize=10, margin=\"0.08,0.03\", pin=true];\n"
                  // Thin and half seen through, so that where hundreds
                  // cross, the boxes still show.
                  "  edge [arrowsize=0.5, penwidth=0.6, color=\"#404a6090\"];\n"
                : "  node [fontname=\"sans-serif\", fontsize=11, margin=\"0.12,0.06\"];\n"
                  // decorate: a line from each label to its edge, so that
                  // where edges run close together a label still says which
                  // edge it belongs to.
                  "  edge [fontname=\"sans-serif\", fontsize=9, arrowsize=0.7, decorate=true];\n");
  // In the overview the positions are worked out here and pinned, which leaves neato to route the
  // edges; otherwise dot places the nodes itself, from left to right.
  if (overview) {
    out += OverviewDot(graph);
  } else {
    for (const GraphNode& node : graph.Nodes) out += NodeStatement(node, "");
  }
  out += EdgeStatements(graph, overview);
  out += "}\n";
  return out;
}

}  // namespace inspect

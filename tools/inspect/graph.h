// netsetup-inspect --graph: the network of config.xex and scenario.xex as a
// graph of what acts on what (a node per device and scenario, an edge per slot
// or scenario step that points somewhere), written as DOT. Laying it out and
// drawing it is left to Graphviz's dot (graphviz.cpp); --json takes the edges.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inspect/file_picture.h"

namespace inspect {

// What an edge starts or ends at.
struct GraphEnd {
  enum class Kind { Device, Scenario } What = Kind::Device;
  DeviceId Id{};       // Device
  uint8_t Number = 0;  // Scenario
  bool Known = false;  // a record (a scenario) of the files bears it
};

struct GraphNode {
  std::string Key;  // the DOT node name: ASCII, made here, never from a file
  GraphEnd End;
  std::string Class;                // "device", "scenario", "unknown-device", "unknown-scenario", "note"
  std::vector<std::string> Lines;   // the label, UTF-8, unescaped; the first is the name
  std::vector<std::string> Marks;   // "pending", "removal under way", "cut short: 5 of 12 bytes", ...
  bool Damaged = false;             // cut short, a duplicate, or a note about damage
  bool Pending = false;             // a change not yet sent, or under way
};

struct GraphEdge {
  std::string From, To;  // node keys
  GraphEnd FromEnd, ToEnd;
  std::string Slot;      // "button 1", "UpLimit 25", "LowLimit 7", "step 2"
  ActionBytes Action{};
  std::string ActionWords;  // "enable socket 3", "run scenario 2"
};

struct NetworkGraph {
  std::vector<GraphNode> Nodes;
  std::vector<GraphEdge> Edges;
};

NetworkGraph BuildGraph(const ConfigPicture& config, const ScenarioPicture& scenarios);
std::string RenderDot(const NetworkGraph& graph);

// Text escaped for a Graphviz HTML-like label (which is XML): & < > " and '
// as entities, a backslash doubled. The text is UTF-8 made by ScreenText, so
// it holds no control character.
std::string EscapeForLabel(const std::string& text);

// The SVG dot makes of the DOT text; on false, error says why in one line.
// dot is found on PATH (absolute folders only) and run with a fixed argument
// list and no shell; the DOT goes to its standard input.
bool LayOutWithDot(const std::string& dot, std::string* svg, std::string* error);

// netsetup-inspect --graph [--dot] [-o FILE]: the SVG (or with dotOnly the
// DOT text) to the file or standard output; the exit status.
int WriteGraph(const ConfigPicture& config, const ScenarioPicture& scenarios, bool dotOnly,
               const std::optional<std::string>& outPath);

}  // namespace inspect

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
  bool Focus = false;               // the device --device draws
};

struct GraphEdge {
  std::string From, To;  // node keys
  GraphEnd FromEnd, ToEnd;
  std::string Slot;      // "button 1", "UpLimit 25", "LowLimit 7", "step 2"
  ActionBytes Action{};
  std::string ActionWords;  // "enable socket 3", "run scenario 2"
};

struct NetworkGraph {
  std::string Title;  // "config.xex: 7 devices, scenario.xex: 2 scenarios"
  std::string Subtitle;  // under the title, where there is one
  bool OneDevice = false;  // FocusOnDevice's part: drawn with its words, however large
  std::vector<GraphNode> Nodes;
  std::vector<GraphEdge> Edges;
};

NetworkGraph BuildGraph(const ConfigPicture& config, const ScenarioPicture& scenarios);

// One device's part of the graph: its node, the edges out of it (what it
// controls) and into it (what controls it), and through a scenario one step
// further: the steps of a scenario it runs, the slots that run a scenario
// which steps into it. False where no node bears the DeviceId.
bool FocusOnDevice(const NetworkGraph& graph, const DeviceId& id, NetworkGraph* part);

// A DeviceId as the user types it for --device: two hex bytes in file order,
// "05 51" or "0551"; nothing where the text is not one.
std::optional<DeviceId> ParseDeviceId(const std::string& text);

// Beyond this many nodes the whole graph is drawn as an overview: the nodes in a
// grid grouped by kind, the arrows without words (a tooltip carries them).
inline constexpr size_t OverviewNodes = 30;

// The DOT text, with a legend; dot's own layout for a small graph, the
// overview's fixed grid (Graphviz's neato, every node pinned) for a large one.
std::string RenderDot(const NetworkGraph& graph);

// Text escaped for a Graphviz HTML-like label (which is XML): & < > " and '
// as entities, a backslash doubled. The text is UTF-8 made by ScreenText, so
// it holds no control character.
std::string EscapeForLabel(const std::string& text);

// The SVG dot makes of the DOT text; on false, error says why in one line.
// dot is found on PATH (absolute folders only) and run with a fixed argument
// list and no shell; the DOT goes to its standard input.
bool LayOutWithDot(const std::string& dot, std::string* svg, std::string* error);

// netsetup-inspect --graph [--dot] [--device ID] [-o FILE]: the SVG (or with dotOnly the
// DOT text) to the file or standard output; the exit status.
// With focus set, only that device's part (FocusOnDevice) is drawn.
int WriteGraph(const ConfigPicture& config, const ScenarioPicture& scenarios, bool dotOnly,
               const std::optional<std::string>& outPath, const std::optional<DeviceId>& focus = std::nullopt);

}  // namespace inspect

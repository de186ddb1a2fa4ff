// netsetup-inspect --graph, run as built: the demo's network made through the
// editors (its keys in tests/fixtures/inspect/demo-network.keys) drawn as DOT
// and as SVG read back by a real XML parser (xmllint), damaged files drawn up
// to their damage, records marked by their state, names through code page
// 437 and escaped, and Graphviz's dot found and run safely or said missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/built_tools.h"

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

// Runs a program with the input on its standard input; with path set, PATH
// is that and nothing else. Bounded, so that a program that hangs fails.
ProgramRun RunProgram(std::vector<std::string> args, const std::string& input = "", const std::string* path = nullptr,
               const fs::path& cwd = {}) {
  // Three pipes carry the child's input, output and error stream. Index 0 is the reading end and
  // index 1 the writing end, so the child keeps in[0], out[1] and err[1], and the parent the other
  // three.
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The originals go once they are duplicated onto 0, 1 and 2. Were the child to keep in[1], it
    // would hold a writer on its own input and wait forever for the end of it.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // _exit leaves without flushing the stream buffers copied from the test process, which would
    // otherwise print twice. Status 126 means the folder could not be entered and 127 that the
    // program could not be started.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // This runs after the fork, so the test process keeps its own PATH. A null pointer leaves PATH
    // as inherited, while a pointer to an empty string sets it to nothing, which is a case of its
    // own in the tests of a missing dot.
    if (path) setenv("PATH", path->c_str(), 1);
    // execv wants a null-terminated array of writable pointers. They point into args, which must
    // not change from here on. No PATH search takes place, so args[0] has to be a path; an empty
    // one, as Installed may return, ends in status 127.
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  // The parent lets go of the child's ends. As long as it held out[1] or err[1] itself, reading
  // would not come to an end after the child has exited.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may end without reading its input. Writing to it would then raise SIGPIPE and kill the
  // whole test run; ignored, it shows up as a failed write instead.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int toChild = in[1];
  // With no input the pipe closes at once, so a child that reads sees the end straight away. From
  // here on -1 marks a closed descriptor, for all three streams.
  if (input.empty()) close(toChild), toChild = -1;
  ProgramRun run;
  int fromOut = out[0], fromErr = err[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both output streams have to reach their end before the loop stops. They are served together,
  // because a child blocked on a full error pipe would stop writing its output as well.
  while (fromOut >= 0 || fromErr >= 0) {
    struct pollfd p[3];
    nfds_t n = 0;
    if (toChild >= 0) p[n++] = {toChild, POLLOUT, 0};
    if (fromOut >= 0) p[n++] = {fromOut, POLLIN, 0};
    if (fromErr >= 0) p[n++] = {fromErr, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << args[0] << " did not end within 60 s";
      kill(child, SIGKILL);
      break;
    }
    // The wait is at most a second, so the deadline is looked at even while the child is silent. A
    // timeout or an interrupted call just starts another round with a fresh set of descriptors.
    if (poll(p, n, 1000) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      // Any event counts, a hang-up or an error included: the read or write below then reports the
      // end and closes the descriptor. Testing for POLLIN alone could leave a hung-up pipe in the
      // set and spin.
      if (!p[i].revents) continue;
      if (p[i].fd == toChild) {
        // A pipe may take less than it is offered, so written remembers how far the input has gone
        // and the next round goes on from there.
        ssize_t w = write(toChild, input.data() + written, input.size() - written);
        if (w > 0) written += size_t(w);
        // Closing after the last byte gives the child the end of its input. A failed write closes
        // it too, since the child no longer reads; that by itself is no test failure.
        if (w < 0 || written == input.size()) close(toChild), toChild = -1;
        continue;
      }
      char chunk[65536];
      ssize_t got = read(p[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        close(p[i].fd);
        (p[i].fd == fromOut ? fromOut : fromErr) = -1;
        continue;
      }
      (p[i].fd == fromOut ? run.Out : run.Err).append(chunk, size_t(got));
    }
  }
  // The input may still be open here, after a timeout or when the child closed its outputs before
  // it had read everything.
  if (toChild >= 0) close(toChild);
  int status = 0;
  // This collects the child in every case, so that neither a finished nor a killed one stays
  // behind as a zombie.
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, the timeout's SIGKILL included, so it can't be taken for
  // one of the exit statuses the tests expect.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun Inspect(std::vector<std::string> args, const std::string* path = nullptr, const fs::path& cwd = {}) {
  // The tool's path goes in front as args[0], so callers list the options alone. The tool gets an
  // empty input.
  args.insert(args.begin(), ToolPath().string());
  return RunProgram(args, "", path, cwd);
}

// --dot over a folder holding the two files; an empty scenario.xex stands
// for the file of no scenarios, its one flag byte.
ProgramRun DotOf(const TempDir& dir, const std::string& config, const std::string& scenario) {
  Spill(dir.Path() / "config.xex", config);
  // A case that gives its scenario as the literal "\x00" arrives here empty, because a std::string
  // made from a C string stops at the first zero byte. Cases with more data behind the flag byte
  // use the constructor with a length to keep it.
  Spill(dir.Path() / "scenario.xex", scenario.empty() ? std::string(1, '\0') : scenario);
  return Inspect({"--dot", dir.Str()});
}

// The absolute path of a program on PATH; empty when there is none.
std::string Installed(const char* program) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // The bound is inclusive so that an empty last entry is looked at too, as in "/bin:". After the
  // last entry, at becomes size + 1 and the loop ends.
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    fs::path candidate = fs::path(folders.substr(at, end - at)) / program;
    at = end + 1;
    // Relative entries, the empty one among them, are passed over. The first match wins, in PATH
    // order.
    if (candidate.is_absolute() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The values are ints so that bytes above 0x7F can be listed without a narrowing error; the cast
// keeps the low eight bits of each.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += char(uint8_t(v));
  return bytes;
}
// A name field is exactly 8 bytes. "Lamp" gets four zero bytes behind it, and anything longer than
// 8 is cut.
std::string Name(const std::string& text) { return (text + std::string(8, '\0')).substr(0, 8); }

// --- The DOT text -------------------------------------------------------------

struct DotNode {
  // Classes is the space-separated class attribute, Label the HTML-like markup as written, and
  // Name the text between the first B tags, still escaped and empty when there is none.
  std::string Key, Classes, Label, Name;
};
struct DotEdge {
  std::string From, To, Classes, Label;
};
// Nodes and edges stay in the order of the output, which several tests compare by index.
struct Dot {
  std::vector<DotNode> Nodes;
  std::vector<DotEdge> Edges;
  std::map<std::string, std::string> NameOf;  // node key to the name in bold
  // Both sides get a space around them so that whole words are compared: "device" does not count a
  // node of class "unknown-device".
  size_t Count(const std::string& cls) const {
    return std::count_if(Nodes.begin(), Nodes.end(), [&](const DotNode& n) {
      return (" " + n.Classes + " ").find(" " + cls + " ") != std::string::npos;
    });
  }
  // The first node in output order wins. The pointer leads into Nodes, so it holds only as long as
  // this Dot lives and its vector is left alone.
  const DotNode* Find(const std::string& text) const {
    for (const DotNode& n : Nodes)
      if (n.Label.find(text) != std::string::npos) return &n;
    return nullptr;
  }
};

// One statement a line, as the tool writes them.
Dot ParseDot(const std::string& text) {
  Dot dot;
  // For a node the label is the last attribute, so the group can run up to the closing bracket.
  std::regex node("^  \"([a-z0-9-]+)\" \\[id=\"[^\"]*\", class=\"([^\"]*)\".*, label=<(.*)>\\];$");
  // For an edge the label follows the class directly and other attributes may come behind it. The
  // group is greedy and runs to the last > of the line, so a > in one of those later attributes
  // would end up in the label.
  std::regex edge("^  \"([a-z0-9-]+)\" -> \"([a-z0-9-]+)\" \\[id=\"[^\"]*\", class=\"([^\"]*)\", label=<(.*)>.*\\];$");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, edge)) {
      dot.Edges.push_back({m[1], m[2], m[3], m[4]});
    } else if (std::regex_match(line, m, node)) {
      // The 3 skips the opening B tag, and the length is what lies between it and the closing one.
      std::string label = m[3], name;
      size_t bold = label.find("<B>");
      if (bold != std::string::npos) name = label.substr(bold + 3, label.find("</B>") - bold - 3);
      dot.Nodes.push_back({m[1], m[2], label, name});
      // A node without bold text goes by the first line of its label, or by the whole label when
      // it has no break, so that an edge's ends can still be given readable names.
      dot.NameOf[m[1]] = name.empty() ? label.substr(0, label.find("<BR/>")) : name;
    } else {
      // Whatever is neither edge nor node has to be one of the fixed opening lines or the closing
      // brace. A statement whose layout changed thus fails here, where it would otherwise drop
      // silently out of the counts.
      EXPECT_TRUE(line.rfind("digraph ", 0) == 0 || line == "}" || line.rfind("  graph [", 0) == 0 ||
                  line.rfind("  node [", 0) == 0 || line.rfind("  edge [", 0) == 0)
          << "a line that is no statement: " << line;
    }
  }
  return dot;
}

// The demo's network, made through the screens: seven devices, buttons and
// limits set in the editors, two scenarios.
class GraphOfTheDemo : public ::testing::Test {
 protected:
  // The demo runs once for the whole suite, with the recorded keys as its input and the shared
  // folder as its working folder, where it leaves the files the tests inspect. The tests must
  // therefore leave config.xex and scenario.xex as they are; adding an SVG beside them does no
  // harm.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ProgramRun demo = RunProgram({DemoPath().string()}, Slurp(FixtureDir("demo-network.keys")), nullptr, dir_->Path());
    ASSERT_EQ(demo.Status, 0) << demo.Err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* GraphOfTheDemo::dir_ = nullptr;

// The ends are the names shown in bold, not the node keys, so the table does not depend on how the
// tool builds its keys.
struct WantedEdge {
  const char* from;
  const char* to;
  const char* label;
};
// Every slot of the demo's network that points somewhere, and every step.
const std::vector<WantedEdge> DemoEdges = {
    {"Hall", "Boiler", "button 1: enable socket 3"},
    {"Hall", "Lamp", "button 2: enable socket 1"},
    {"Hall", "Morning", "button 3: run scenario 1"},
    {"Hall", "Night", "button 4: run scenario 2"},
    {"Hall", "Heater", "UpLimit 25: enable socket 2"},
    {"Hall", "Boiler", "LowLimit 18: enable socket 1"},
    // The ControlBlock editor presets every button's Action.
    {"Door", "Lamp", "button 1: disable socket 1"},
    {"Door", "Heater", "button 2: disable socket 1"},
    {"Door", "Boiler", "button 3: disable socket 1"},
    {"Attic", "Heater", "UpLimit 28: disable socket 1"},
    {"Attic", "Heater", "LowLimit 16: enable socket 1"},
    {"Cellar", "Lamp", "UpLimit 5: disable socket 1"},
    {"Cellar", "Boiler", "LowLimit 12: enable socket 1"},
    {"Morning", "Boiler", "step 1: enable socket 3"},
    {"Morning", "Lamp", "step 2: enable socket 1"},
    {"Night", "Lamp", "step 1: disable socket 3"},
    {"Night", "Heater", "step 2: disable socket 5"},
};

TEST_F(GraphOfTheDemo, TheDotHoldsOneNodePerDeviceAndScenarioAndOneEdgePerSlotThatPointsSomewhere) {
  ProgramRun run = Inspect({"--dot", dir_->Str()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  Dot dot = ParseDot(run.Out);
  EXPECT_EQ(dot.Count("device"), 7u);
  EXPECT_EQ(dot.Count("scenario"), 2u);
  EXPECT_EQ(dot.Nodes.size(), 9u) << run.Out;  // nothing unknown, nothing damaged, nothing pending
  // The text in rest is what follows the bold name: the DeviceId and its kind. The DeviceType is
  // the high half of the second byte, so 03 31 is DeviceType 3. An ampersand is expected in its
  // escaped form.
  struct WantedNode {
    const char* name;
    const char* rest;
  };
  for (const WantedNode& n : std::vector<WantedNode>{
           {"Hall", "01 11<BR/>ControlBlock &amp; Interface (DeviceType 1)"},
           {"Door", "02 21<BR/>ControlBlock (DeviceType 2)"},
           {"Boiler", "03 31<BR/>RemoteSocket &amp; termosensor (DeviceType 3)"},
           {"Lamp", "04 41<BR/>RemoteSocket (DeviceType 4)"},
           {"Heater", "05 51<BR/>RemoteSocket (DeviceType 5)"},
           {"Attic", "06 61<BR/>Termosensor (DeviceType 6)"},
           {"Cellar", "07 71<BR/>Termosensor (DeviceType 7)"},
           {"Morning", "scenario 1<BR/>2 steps"},
           {"Night", "scenario 2<BR/>2 steps"},
       }) {
    const DotNode* node = dot.Find(std::string("<B>") + n.name + "</B><BR/>" + n.rest);
    EXPECT_NE(node, nullptr) << n.name << "\n" << run.Out;
  }
  // This has to be an ASSERT, since the loop below indexes both lists together. The order counts
  // as well: devices as in the file, buttons before UpLimit and LowLimit, and the scenarios' steps
  // last.
  ASSERT_EQ(dot.Edges.size(), DemoEdges.size()) << run.Out;
  for (size_t i = 0; i < DemoEdges.size(); ++i) {
    SCOPED_TRACE(DemoEdges[i].label);
    // A key with no node gives an empty name here and so fails the comparison, which also catches
    // an edge that leads to nothing drawn.
    EXPECT_EQ(dot.NameOf[dot.Edges[i].From], DemoEdges[i].from);
    EXPECT_EQ(dot.NameOf[dot.Edges[i].To], DemoEdges[i].to);
    EXPECT_EQ(dot.Edges[i].Label, DemoEdges[i].label);
  }

  // --json carries the same edges as data.
  ProgramRun json = Inspect({"--json", dir_->Str()});
  ASSERT_EQ(json.Status, 0);
  // Cutting at the start of the edges keeps any "slot" earlier in the document out of the count.
  // If the heading is missing, substr throws and the test fails.
  std::string edges = json.Out.substr(json.Out.find("\"edges\": ["));
  std::regex slot("\"slot\": \"([^\"]+)\"");
  std::vector<std::string> slots;
  for (auto it = std::sregex_iterator(edges.begin(), edges.end(), slot); it != std::sregex_iterator(); ++it)
    slots.push_back((*it)[1]);
  ASSERT_EQ(slots.size(), DemoEdges.size()) << edges;
  // The slot is the label up to its colon: "UpLimit 25: enable socket 2" has to come back as
  // "UpLimit 25".
  for (size_t i = 0; i < DemoEdges.size(); ++i)
    EXPECT_EQ(slots[i], std::string(DemoEdges[i].label).substr(0, std::string(DemoEdges[i].label).find(':')));
}

// What xmllint's XPath gives for the SVG file.
std::string XPath(const fs::path& svg, const std::string& expression) {
  // Callers first check that xmllint is installed; otherwise the program path is empty and the
  // status is 127. The option --nonet keeps the parser from fetching anything over the network.
  ProgramRun run = RunProgram({Installed("xmllint"), "--nonet", "--xpath", expression, svg.string()});
  EXPECT_EQ(run.Status, 0) << expression << "\n" << run.Err;
  // xmllint ends its answer with a line break, which would spoil comparisons such as the one with
  // "9".
  if (!run.Out.empty() && run.Out.back() == '\n') run.Out.pop_back();
  return run.Out;
}
// SVG elements live in a namespace, so a plain //g would match nothing; local-name() gets round
// that. The spaces put around the class list make it a whole-word match, as in Dot::Count.
std::string ClassCount(const fs::path& svg, const char* cls) {
  return XPath(svg, std::string("count(//*[local-name()='g'][contains(concat(' ', normalize-space(@class), ' '), ' ") +
                        cls + " ')])");
}

TEST_F(GraphOfTheDemo, TheSvgIsWellFormedXmlWithTheSameNodesAndEdges) {
  if (Installed("dot").empty()) GTEST_SKIP() << "Graphviz's dot is not installed (Debian: graphviz)";
  if (Installed("xmllint").empty()) GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
  fs::path svg = dir_->Path() / "network.svg";
  ProgramRun run = Inspect({"--graph", "-o", svg.string(), dir_->Str()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  // Well-formed, by a real XML parser, and an SVG document.
  ProgramRun parse = RunProgram({Installed("xmllint"), "--noout", "--nonet", svg.string()});
  EXPECT_EQ(parse.Status, 0) << parse.Err;
  EXPECT_EQ(XPath(svg, "name(/*)"), "svg");
  // The classes "node" and "edge" are put there by dot itself, while "device" and "scenario" come
  // through from the class attributes of the DOT text.
  EXPECT_EQ(ClassCount(svg, "node"), "9");
  EXPECT_EQ(ClassCount(svg, "device"), "7");
  EXPECT_EQ(ClassCount(svg, "scenario"), "2");
  EXPECT_EQ(ClassCount(svg, "edge"), std::to_string(DemoEdges.size()));
  // The names are text of the drawing, as the screens show them.
  std::string texts = XPath(svg, "//*[local-name()='text']/text()");
  for (const char* shown : {"Hall", "Cellar", "Morning", "01 11", "button 3: run scenario 1"})
    EXPECT_NE(texts.find(shown), std::string::npos) << shown << "\n" << texts;
  // The legend says what an arrow and each kind of box means.
  for (const char* legend : {"what a slot or a scenario step does to its target, with its Action",
                             "aimed at a device or a scenario that no record bears", "absent at the last push",
                             "a change saved and not yet sent, or a registration or removal under way"})
    EXPECT_NE(texts.find(legend), std::string::npos) << legend << "\n" << texts;

  // Without -o the SVG goes to standard output, the same document.
  ProgramRun out = Inspect({"--graph", dir_->Str()});
  EXPECT_EQ(out.Status, 0);
  // The bytes are compared, so dot has to lay out the same input the same way twice.
  EXPECT_EQ(out.Out, Slurp(svg));
}

// --- Damage, state marks and names ---------------------------------------------

std::string Socket(int id0, const std::string& name = "Lamp", int flag = 0x00) {
  // A RemoteSocket record of 12 bytes: two for the DeviceId, eight for the name, one byte 05 and
  // the SyncFlag last. The second id byte 0x44 makes it DeviceType 4. Offsets in the damage cases
  // follow from this length.
  return Bytes({id0, 0x44}) + Name(name) + Bytes({0x05, flag});
}
// A ControlBlock 01 21 whose button 1 aims at the target with the Action.
std::string ControlBlock(std::vector<int> target, std::vector<int> action, int flag = 0x00) {
  // The record has 41 bytes: 2 for the DeviceId, 8 for the name, 5 buttons of 6 and the SyncFlag.
  // The target needs two values and the action three; nothing checks that.
  std::string record = Bytes({0x01, 0x21}) + Name("Door");
  // A button is a zero byte, the two bytes of its target and the three of its Action. Buttons 2 to
  // 5 are all zero, which aims at nothing and draws no edge.
  for (int b = 1; b <= 5; ++b)
    record += b == 1 ? Bytes({0x00, target[0], target[1], action[0], action[1], action[2]}) : std::string(6, '\0');
  return record + Bytes({flag});
}
std::string Scenario(int number, std::vector<int> device, const std::string& name = "Scene") {
  // A scenario of one step takes 15 bytes: number and step count, eight for the name, then the
  // step with two bytes of DeviceId and three of Action.
  return Bytes({number, 1}) + Name(name) + Bytes({device[0], device[1], 0x11, 0x20, 0xFE});
}

TEST(GraphDamage, ADamagedFileIsDrawnUpToTheDamageWithANote) {
  struct Case {
    const char* what;
    std::string config, scenario;
    std::vector<std::string> drawn;  // the names of the nodes drawn, in order
    const char* note;                // a line of the note; nullptr: no note
    const char* mark;                // a mark on a node; nullptr: none
  };
  // Two whole records fill offsets 0 to 23, so whatever a case appends begins at offset 24.
  const std::string sockets = Socket(0x01, "Lamp") + Socket(0x02, "Heater");
  // Some of the numbers: 00 00 before the 24 bytes of sockets leaves 26 undrawn. Eleven bytes of a
  // record still hold the whole name, but seven hold just five of its eight bytes, so no name is
  // shown. In scenario.xex the flag byte and one scenario of 15 put the next header at offset 16.
  // The high half of 80 gives DeviceType 8, outside the 1 to 7 in use.
  const std::vector<Case> cases = {
      {"an invalid DeviceType between two records", Socket(0x01, "Lamp") + Bytes({0x05, 0x80}) + Socket(0x02, "Heater"),
       "\x00", {"Lamp"}, "at offset 12: DeviceId 05 80 has the invalid DeviceType 8", nullptr},
      {"DeviceId 00 00 at the start", Bytes({0x00, 0x00}) + sockets, "\x00", {}, "26 bytes from there are not drawn",
       nullptr},
      {"a record cut short by the end", sockets + Socket(0x03, "Attic").substr(0, 11), "\x00",
       {"Lamp", "Heater", "Attic"}, nullptr, "damaged: cut short, 11 of 12 bytes"},
      {"a record cut short inside its name", sockets + Socket(0x03, "Attic").substr(0, 7), "\x00",
       {"Lamp", "Heater", "(no name)"}, nullptr, "damaged: cut short, 7 of 12 bytes"},
      {"a stray byte at the end", sockets + Bytes({0x07}), "\x00", {"Lamp", "Heater"},
       "it ends with 1 stray byte at offset 24", nullptr},
      {"two records with one DeviceId", sockets + Socket(0x01, "Twin"), "\x00", {"Lamp", "Heater", "Twin"}, nullptr,
       "damaged: the DeviceId of the record at offset 0; netsetup finds only that one"},
      {"a scenario list ended by step count 0", sockets,
       std::string("\x00", 1) + Scenario(1, {0x01, 0x44}, "First") + Bytes({0x02, 0x00}) + Scenario(3, {0x02, 0x44}),
       {"Lamp", "Heater", "First"}, "at offset 16 a header with step count 0 ends the list", nullptr},
      {"a scenario cut short", sockets, std::string("\x00", 1) + Scenario(1, {0x01, 0x44}, "First").substr(0, 12),
       {"Lamp", "Heater", "First"}, nullptr, "damaged: cut short, 12 of 15 bytes"},
      {"a scenario header cut short", sockets, std::string("\x00", 1) + Scenario(1, {0x01, 0x44}, "First") + "\x02",
       {"Lamp", "Heater", "First"}, "it ends inside a header at offset 16", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ProgramRun run = DotOf(dir, c.config, c.scenario);
    // Damage is no failure of --dot: it still ends with 0 and tells of the damage in the picture.
    EXPECT_EQ(run.Status, 0) << run.Err;
    Dot dot = ParseDot(run.Out);
    std::vector<std::string> drawn;
    // Finding the word at position 0 is a prefix test, so it takes out "note damaged" as well as a
    // plain "note".
    for (const DotNode& n : dot.Nodes)
      if (n.Classes.rfind("note", 0) != 0) drawn.push_back(n.Name);
    EXPECT_EQ(drawn, c.drawn) << run.Out;
    // The phrase belongs to the note alone; a damaged record's own mark begins "damaged:" and does
    // not contain it. A record that is cut short or a duplicate carries its mark on the node, and
    // then no note may appear.
    const DotNode* note = dot.Find("is damaged");
    if (c.note) {
      ASSERT_NE(note, nullptr) << run.Out;
      EXPECT_EQ(note->Classes, "note damaged");
      EXPECT_NE(note->Label.find(c.note), std::string::npos) << note->Label;
      EXPECT_NE(note->Label.find("netsetup-inspect --check shows the damage"), std::string::npos);
    } else {
      EXPECT_EQ(note, nullptr) << run.Out;
    }
    if (c.mark) {
      const DotNode* marked = dot.Find(std::string("<I>") + c.mark + "</I>");
      ASSERT_NE(marked, nullptr) << run.Out;
      EXPECT_NE(marked->Classes.find("damaged"), std::string::npos);
    }
    // Nothing behind the damage is drawn as if it were clean: no edge from
    // or to a node that is not drawn.
    std::set<std::string> keys;
    for (const DotNode& n : dot.Nodes) keys.insert(n.Key);
    // dot quietly makes up a box for an edge's end that has no statement of its own, so an
    // undeclared key would turn into a nameless-looking extra node instead of an error.
    for (const DotEdge& e : dot.Edges) EXPECT_TRUE(keys.count(e.From) && keys.count(e.To)) << e.Label;
  }
}

TEST(GraphMarks, RecordsNotInSyncAndTargetsNoRecordBearsAreMarked) {
  // The classes are compared whole, so a mark that should not change the class is tested too:
  // SyncFlags FF and 07 leave a plain "device".
  struct Case {
    const char* what;
    std::string config, scenario;
    const char* shown;    // a line of the node's label
    const char* classes;  // the node's classes
  };
  const std::string lamp = Socket(0x01, "Lamp");
  // The target 01 01 is read by its Action. With 11 20 01 it is an ordinary DeviceId that no
  // record bears; with 11 21 04 the button runs a scenario, and the third Action byte gives its
  // number, 4. For the scenario set it is the first byte of the file that tells: 01 marks it as
  // not yet loaded, 00 does not.
  const std::vector<Case> cases = {
      {"pending", lamp + Socket(0x02, "Heater", 0x01), "", "<I>pending: saved, not yet sent</I>", "device pending"},
      {"absent at the last push", lamp + Socket(0x02, "Heater", 0xFF), "", "<I>absent at the last push</I>", "device"},
      {"a registration under way", lamp + Socket(0x02, "Heater", 0x13), "",
       "<I>registration under way: answers at 88 43</I>", "device pending"},
      {"a removal under way", lamp + Socket(0x02, "Heater", 0x02), "", "<I>removal under way</I>", "device pending"},
      {"an unknown SyncFlag", lamp + Socket(0x02, "Heater", 0x07), "", "<I>SyncFlag 0x07: nothing to send</I>",
       "device"},
      {"a button aimed at a DeviceId no record bears", lamp + ControlBlock({0x05, 0x44}, {0x11, 0x20, 0x01}), "",
       "<B>05 44</B><BR/>RemoteSocket (DeviceType 4)<BR/><I>unknown: no record bears it</I>", "unknown-device"},
      {"a button aimed at DeviceId 01 01 without RunScenario", lamp + ControlBlock({0x01, 0x01}, {0x11, 0x20, 0x01}),
       "", "<B>01 01</B><BR/>DeviceType 0<BR/><I>unknown: no record bears it</I>", "unknown-device"},
      {"a button running a scenario the file lacks", lamp + ControlBlock({0x01, 0x01}, {0x11, 0x21, 0x04}), "",
       "<B>scenario 4</B><BR/><I>unknown: scenario.xex does not hold it</I>", "unknown-scenario"},
      {"a step for a DeviceId no record bears", lamp, std::string("\x00", 1) + Scenario(1, {0x03, 0x54}),
       "<B>03 54</B><BR/>RemoteSocket (DeviceType 5)<BR/><I>unknown: no record bears it</I>", "unknown-device"},
      {"a scenario set not yet loaded", lamp, std::string("\x01", 1) + Scenario(1, {0x01, 0x44}),
       "<I>pending: the set is not yet loaded</I>", "scenario pending"},
      {"config.xex absent", "", std::string("\x00", 1), "config.xex: absent", "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // An empty config means that no file is written at all, which DotOf could not express: it
    // would leave a file of zero bytes.
    if (!c.config.empty()) Spill(dir.Path() / "config.xex", c.config);
    Spill(dir.Path() / "scenario.xex", c.scenario.empty() ? std::string(1, '\0') : c.scenario);
    ProgramRun run = Inspect({"--dot", dir.Str()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    Dot dot = ParseDot(run.Out);
    const DotNode* node = dot.Find(c.shown);
    ASSERT_NE(node, nullptr) << run.Out;
    EXPECT_EQ(node->Classes, c.classes);
    // An edge to a target no record bears is drawn, marked unknown.
    for (const DotEdge& e : dot.Edges) {
      // Both directions are tested: the edge is marked exactly when its target's class begins with
      // "unknown", so a target that is merely pending must not mark the edges into it.
      if (e.To == node->Key) {
        EXPECT_EQ(e.Classes.find("unknown") != std::string::npos, std::string(c.classes).rfind("unknown", 0) == 0);
      }
    }
  }
}

// Every edge into a node no record bears is unknown, not only the first:
// in the DOT, in the SVG dot makes of it, and in --json's edges.
TEST(GraphUnknown, EveryEdgeIntoAnUnknownNodeIsUnknownInTheDotTheSvgAndTheJson) {
  const std::string slot = Bytes({0x00, 0x05, 0x51, 0x11, 0x20, 0x01});  // button aimed at 05 51
  const std::string runs4 = Bytes({0x00, 0x01, 0x01, 0x11, 0x21, 0x04});  // button running scenario 4
  const std::string empty = std::string(6, '\0');
  // The caller's rest has to hold three buttons, 18 bytes, to make up the five that this record
  // needs: 2 + 8 + 6 + 6 + 18 + 1 = 41.
  auto door = [](const std::string& b1, const std::string& b2, const std::string& rest) {
    return Bytes({0x02, 0x21}) + Name("Door") + b1 + b2 + rest + Bytes({0x00});
  };
  // A ControlBlock & Interface: five buttons, an UpLimit and a LowLimit.
  auto hall = [](const std::string& b1, const std::string& upLimit) {
    // The 24 zero bytes are buttons 2 to 5 and the next 6 the unused LowLimit, which together with
    // the two bytes 32 31 and the SyncFlag makes a record of 55 bytes.
    return Bytes({0x01, 0x11}) + Name("Hall") + b1 + std::string(24, '\0') + upLimit + std::string(6, '\0') +
           Bytes({0x32, 0x31, 0x00});
  };
  struct Case {
    const char* what;
    std::string config, scenario;
    size_t unknownEdges;
  };
  const std::vector<Case> cases = {
      {"a device, two buttons", door(slot, slot, empty + empty + empty), "\x00", 2},
      {"a device, a button and a scenario step", door(slot, empty, empty + empty + empty),
       std::string("\x00", 1) + Scenario(1, {0x05, 0x51}), 2},
      {"a scenario, two buttons", door(runs4, runs4, empty + empty + empty), "\x00", 2},
      {"a scenario, a button and a temperature limit",
       hall(runs4, Bytes({0x19, 0x01, 0x01, 0x11, 0x21, 0x04})), "\x00", 2},
  };
  // The fixture of the 41-byte config.xex is the first case, byte for byte.
  ASSERT_EQ(cases[0].config.size(), 41u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ProgramRun run = DotOf(dir, c.config, c.scenario);
    ASSERT_EQ(run.Status, 0) << run.Err;
    Dot dot = ParseDot(run.Out);
    // Both slots of a case aim at the same missing target, and they have to share one node. Were a
    // node made for every slot, the second edge would have a target of its own and the case would
    // prove nothing.
    std::set<std::string> unknown;
    for (const DotNode& n : dot.Nodes)
      if (n.Classes.rfind("unknown-", 0) == 0) unknown.insert(n.Key);
    ASSERT_EQ(unknown.size(), 1u) << run.Out;
    size_t into = 0;
    for (const DotEdge& e : dot.Edges) {
      bool toUnknown = unknown.count(e.To) > 0;
      into += toUnknown;
      EXPECT_EQ(e.Classes.find("unknown") != std::string::npos, toUnknown) << e.Label;
    }
    EXPECT_EQ(into, c.unknownEdges) << run.Out;
    // The style is counted in the raw text, since ParseDot does not keep it. The search relies on
    // the colour following the style directly, and on no node being written that way.
    size_t dashed = 0;
    for (size_t at = run.Out.find("style=dashed, color="); at != std::string::npos;
         at = run.Out.find("style=dashed, color=", at + 1))
      ++dashed;
    EXPECT_EQ(dashed, c.unknownEdges) << run.Out;

    ProgramRun json = Inspect({"--json", dir.Str()});
    ASSERT_EQ(json.Status, 0);
    std::string edges = json.Out.substr(json.Out.find("\"edges\": ["));
    // The class [^}] keeps the match inside one target object, so a "record" that belongs to the
    // next edge can't be taken for this one's.
    std::regex to("\"to\": \\{[^}]*\"record\": (true|false)");
    size_t notRecords = 0, all = 0;
    for (auto it = std::sregex_iterator(edges.begin(), edges.end(), to); it != std::sregex_iterator(); ++it) {
      ++all;
      notRecords += (*it)[1] == "false";
    }
    EXPECT_EQ(all, dot.Edges.size()) << edges;
    EXPECT_EQ(notRecords, c.unknownEdges) << edges;

    // The DOT and JSON checks of this case are done by now and the remaining cases still need
    // theirs, so this moves on where a skip would end the test.
    if (Installed("dot").empty() || Installed("xmllint").empty()) continue;
    fs::path svg = dir.Path() / "network.svg";
    ASSERT_EQ(Inspect({"--graph", "-o", svg.string(), dir.Str()}).Status, 0);
    // The match is by whole word, so the node of class "unknown-device" or "unknown-scenario" is
    // not counted, just the edges.
    EXPECT_EQ(ClassCount(svg, "unknown"), std::to_string(c.unknownEdges));
    EXPECT_EQ(ClassCount(svg, "edge"), std::to_string(dot.Edges.size()));
  }
}

TEST(GraphNames, NamesAreShownThroughCodePage437AndEscapedForDotAndXml) {
  TempDir dir;
  // A name with what DOT, HTML-like labels and XML give meaning to, a
  // control byte, bytes of code page 437's upper half, and 0xFF fill.
  std::string name = Bytes({'<', 'b', '>', '&', '"', '\'', 0x01, 0x80});
  // Both names are put together by hand and have to fill 8 bytes exactly, or the fields behind
  // them shift. The second is a backslash, N, E1 and five bytes FF.
  Spill(dir.Path() / "config.xex", Bytes({0x01, 0x44}) + name + Bytes({0x05, 0x00}) + Bytes({0x02, 0x44}) + "\\N" +
                                       Bytes({0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00}));
  ProgramRun run = Inspect({"--dot", dir.Str()});
  ASSERT_EQ(run.Status, 0);
  Dot dot = ParseDot(run.Out);
  ASSERT_EQ(dot.Nodes.size(), 3u) << run.Out;  // the two sockets, the note of the absent scenario.xex
  // Code page 437 turns 01 into a smiling face, U+263A, and 80 into U+00C7. Below, E1 becomes
  // U+00DF and the FF fill is left out of the name.
  EXPECT_EQ(dot.Nodes[0].Name, "&lt;b&gt;&amp;&quot;&#39;\u263A\u00C7");
  // dot would read \N as the node's name, even in an HTML-like label.
  EXPECT_EQ(dot.Nodes[1].Name, "\\\\N\u00DF");
  // No control byte from a name may reach the output raw. The cast is needed where char is signed,
  // since the bytes of UTF-8 characters would be negative there.
  for (char c : run.Out) EXPECT_TRUE(c == '\n' || uint8_t(c) >= 0x20) << int(c);

  // The skip comes this late so that the DOT text is checked even without the two programs.
  if (Installed("dot").empty() || Installed("xmllint").empty()) GTEST_SKIP() << "needs dot and xmllint";
  fs::path svg = dir.Path() / "names.svg";
  ASSERT_EQ(Inspect({"--graph", "-o", svg.string(), dir.Str()}).Status, 0);
  EXPECT_EQ(RunProgram({Installed("xmllint"), "--noout", "--nonet", svg.string()}).Status, 0);
  std::string texts = XPath(svg, "//*[local-name()='text']/text()");
  // xmllint escapes < > and & when it prints text but writes quotes as they are, so this differs
  // from the label in the DOT text.
  EXPECT_NE(texts.find("&lt;b&gt;&amp;\"'\u263A\u00C7"), std::string::npos) << texts;
  // A single backslash here: the doubling in the DOT text has been undone by dot.
  EXPECT_NE(texts.find("\\N\u00DF"), std::string::npos) << texts;
}

// --- Large networks and one device ---------------------------------------------------

// A full network: 127 devices of every DeviceType, every slot aimed at a
// socket or a scenario, and 20 scenarios of 8 steps (scenario data near its
// 1024-byte limit).
void FullNetwork(const fs::path& dir) {
  // The ranges give 20, 30, 27, 25, 10, 8 and 7 devices of DeviceTypes 1 to 7, 127 in all. The
  // headings the large test looks for add up from these, so the two have to be changed together.
  auto typeOf = [](int n) { return n <= 20 ? 1 : n <= 50 ? 2 : n <= 77 ? 3 : n <= 102 ? 4 : n <= 112 ? 5 : n <= 120 ? 6 : 7; };
  // DeviceTypes 3 to 5 are the ones with sockets, devices 51 to 112, which makes 62 possible
  // targets. Each entry is a DeviceId of two bytes, such as 33 31 for device 51.
  std::vector<std::string> sockets;
  for (int n = 1; n <= 127; ++n)
    if (typeOf(n) >= 3 && typeOf(n) <= 5) sockets.push_back(Bytes({n, typeOf(n) << 4 | 1}));
  // The remainder keeps any k that is not negative within the list, so that no slot aims at a
  // device the file lacks.
  auto slot = [&](int parameter, int k) {
    return Bytes({parameter}) + sockets[size_t(k) % sockets.size()] + Bytes({0x11, 0x20, 0xFE});
  };
  std::string config, scenario(1, '\0');
  for (int n = 1; n <= 127; ++n) {
    int type = typeOf(n);
    char name[9];
    std::snprintf(name, sizeof name, "Dev%03d", n);
    config += Bytes({n, type << 4 | 1}) + Name(name);
    if (type == 1) {
      for (int k = 1; k <= 4; ++k) config += slot(0x00, n * 5 + k);
      // Button 5 runs scenario n % 20 + 1. Over devices 1 to 20 that reaches each of the 20
      // scenarios once: device 1 runs 2, device 20 runs 1.
      config += Bytes({0x00, 0x01, 0x01, 0x11, 0x21, n % 20 + 1}) + slot(0x19, n * 7) + slot(0x07, n * 7 + 1) +
                Bytes({0x32, 0x31});
    } else if (type == 2) {
      for (int k = 1; k <= 5; ++k) config += slot(0x00, n * 5 + k);
    } else if (type == 3) {
      config += std::string(15, '\0');
    } else if (type == 6 || type == 7) {
      config += slot(0x19, n * 3) + slot(0x07, n * 3 + 1) + Bytes({0x32, 0x31});
    } else {
      config += std::string(1, '\0');
    }
    // The SyncFlag closes the record whatever its type; 0 means that nothing is pending.
    config += std::string(1, '\0');
  }
  for (int n = 1; n <= 20; ++n) {
    char name[9];
    std::snprintf(name, sizeof name, "Scene%02d", n);
    scenario += Bytes({n, 8}) + Name(name);
    // A scenario takes 2 + 8 + 8 * 5 = 50 bytes, so 20 of them and the flag byte make 1001. Eight
    // neighbouring indexes in a list of 62 give eight different sockets.
    for (int k = 1; k <= 8; ++k) scenario += sockets[size_t(n * 8 + k) % sockets.size()] + Bytes({0x11, 0x20, 0xFE});
  }
  Spill(dir / "config.xex", config);
  Spill(dir / "scenario.xex", scenario);
}

TEST(GraphLarge, TheFullNetworkOf127DevicesFitsA1920By3240PixelPicture) {
  if (Installed("dot").empty() || Installed("xmllint").empty()) GTEST_SKIP() << "needs dot and xmllint";
  TempDir dir;
  FullNetwork(dir.Path());
  // The built files are checked first, so that a mistake in their layout shows up here and not as
  // an odd picture.
  ASSERT_EQ(Inspect({"--check", dir.Str()}).Status, 0);
  fs::path svg = dir.Path() / "full.svg";
  ProgramRun run = Inspect({"--graph", "-o", svg.string(), dir.Str()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  // dot gives the size in points; a picture is shown at 96 pixels an inch.
  auto pixels = [&](const char* attribute) {
    std::string size = XPath(svg, std::string("string(/*/@") + attribute + ")");
    EXPECT_EQ(size.substr(size.size() - 2), "pt") << size;
    // stod stops at the unit. The limits in points are 1440 by 2430, since 1440 * 96 / 72 = 1920
    // and 2430 * 96 / 72 = 3240.
    return std::stod(size) * 96 / 72;
  };
  EXPECT_LE(pixels("width"), 1920);
  EXPECT_LE(pixels("height"), 3240);
  // Every device and scenario and every edge is drawn; the words of an
  // arrow are its tooltip.
  EXPECT_EQ(ClassCount(svg, "device"), "127");
  EXPECT_EQ(ClassCount(svg, "scenario"), "20");
  ProgramRun dot = Inspect({"--dot", dir.Str()});
  size_t edges = 0;
  // From the data this comes to 480: 7 slots for each of 20 devices, 5 for each of 30, 2 for each
  // of 15, and 160 steps.
  for (size_t at = dot.Out.find(" -> "); at != std::string::npos; at = dot.Out.find(" -> ", at + 1)) ++edges;
  EXPECT_EQ(ClassCount(svg, "edge"), std::to_string(edges));
  // Device 1 alone runs scenario 2, hence exactly one. The tooltip's attribute has a namespace
  // prefix, so it is found by its local name.
  EXPECT_EQ(XPath(svg, "count(//*[local-name()='a'][@*[local-name()='title']='button 5: run scenario 2'])"), "1");
  std::string texts = XPath(svg, "//*[local-name()='text']/text()");
  // DeviceTypes that share a kind are counted together: RemoteSocket is 25 + 10 and Termosensor 8
  // + 7.
  for (const char* heading : {"ControlBlock &amp; Interface (20)", "ControlBlock (30)", "Termosensor (15)",
                              "scenarios (20)", "RemoteSocket &amp; termosensor (27)", "RemoteSocket (35)"})
    EXPECT_NE(texts.find(heading), std::string::npos) << heading;
}

TEST_F(GraphOfTheDemo, OneDeviceIsDrawnWithWhatItControlsAndWhatControlsIt) {
  struct Case {
    // Both spellings are covered, with one space between the bytes and with none.
    const char* id;
    std::vector<std::string> edges;  // "from -> to: label", in the file's order
  };
  const std::vector<Case> cases = {
      // Boiler: aimed at by Hall and Door, stepped into by Morning, which Hall's button 3 runs.
      {"03 31",
       {"Hall -> Boiler: button 1: enable socket 3", "Hall -> Morning: button 3: run scenario 1",
        "Hall -> Boiler: LowLimit 18: enable socket 1", "Door -> Boiler: button 3: disable socket 1",
        "Cellar -> Boiler: LowLimit 12: enable socket 1", "Morning -> Boiler: step 1: enable socket 3"}},
      // Attic controls Heater alone, and nothing controls Attic.
      {"0661", {"Attic -> Heater: UpLimit 28: disable socket 1", "Attic -> Heater: LowLimit 16: enable socket 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ProgramRun run = Inspect({"--dot", "--device", c.id, dir_->Str()});
    ASSERT_EQ(run.Status, 0) << run.Err;
    Dot dot = ParseDot(run.Out);
    std::vector<std::string> drawn;
    for (const DotEdge& e : dot.Edges) drawn.push_back(dot.NameOf[e.From] + " -> " + dot.NameOf[e.To] + ": " + e.Label);
    EXPECT_EQ(drawn, c.edges);
    // The legend still counts the whole file, 7 devices, although fewer are drawn.
    EXPECT_NE(run.Out.find(": what it controls and what controls it</B></FONT></TD></TR><TR><TD COLSPAN=\"2\">config.xex: 7 devices"),
              std::string::npos)
        << run.Out;
  }
  // A DeviceId nothing bears or aims at, and one that is no DeviceId.
  ProgramRun none = Inspect({"--dot", "--device", "7f 71", dir_->Str()});
  EXPECT_EQ(none.Status, 2);
  // The id was given in small letters and comes back in capitals, so the message shows the value
  // as read and not the argument as typed.
  EXPECT_EQ(none.Err, "netsetup-inspect: no record bears DeviceId 7F 71 and nothing aims at it\n");
  // In turn: too short, a wrong separator, a character that is no hex digit, and two spaces where
  // one is allowed.
  for (const char* wrong : {"3", "03-31", "0g31", "03  31"}) {
    ProgramRun bad = Inspect({"--graph", "--device", wrong, dir_->Str()});
    EXPECT_EQ(bad.Status, 2) << wrong;
    EXPECT_NE(bad.Err.find("--device takes a DeviceId of two hex bytes"), std::string::npos) << bad.Err;
  }
  // --json does not go together with --device, even for a DeviceId the file holds.
  EXPECT_EQ(Inspect({"--json", "--device", "03 31", dir_->Str()}).Status, 2);
}

// --- Graphviz's dot ----------------------------------------------------------------

// A folder holding a "dot" that writes a mark where it runs; the tool must
// never run it from a relative PATH entry, the working folder among them.
void PlantDot(const fs::path& folder, const std::string& body) {
  fs::create_directories(folder);
  // The script sets a PATH of its own because the one it inherits from the tests names just the
  // planted folder, where cat and touch would not be found.
  Spill(folder / "dot", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
  // Without the right to execute, the search would pass over the file and the tests would prove
  // nothing.
  fs::permissions(folder / "dot", fs::perms::owner_all);
}

TEST(GraphDot, WhereDotIsMissingGraphSaysSoInOneLineAndDotStillWorks) {
  TempDir dir;
  Spill(dir.Path() / "config.xex", Socket(0x01));
  PlantDot(dir.Path(), "touch ran-from-the-working-folder\necho '<svg/>'\n");
  PlantDot(dir.Path() / "relative", "touch ran-from-a-relative-folder\necho '<svg/>'\n");
  const fs::path empty = dir.Path() / "empty";
  fs::create_directory(empty);
  // An empty entry, such as the one behind the last colon, traditionally means the working folder,
  // where a dot is planted. The second PATH thus offers three ways to a relative dot, and the
  // third is empty altogether.
  for (std::string path : {empty.string(), ".:relative:" + empty.string() + ":", std::string()}) {
    SCOPED_TRACE("PATH=" + path);
    ProgramRun run = Inspect({"--graph", "."}, &path, dir.Path());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err,
              "netsetup-inspect: Graphviz's dot was not found on PATH: install Graphviz (Debian: apt install "
              "graphviz), or use --graph --dot to get the DOT text\n");
    // Writing the DOT text needs no dot, so the same PATH must not stand in its way.
    ProgramRun dot = Inspect({"--graph", "--dot", "."}, &path, dir.Path());
    EXPECT_EQ(dot.Status, 0);
    EXPECT_EQ(dot.Out.rfind("digraph network {\n", 0), 0u);
  }
  // Both scripts would leave their mark in the working folder, whichever folder they lie in, so
  // both are looked for here. An error message alone would not prove that nothing was run.
  EXPECT_FALSE(fs::exists(dir.Path() / "ran-from-the-working-folder"));
  EXPECT_FALSE(fs::exists(dir.Path() / "ran-from-a-relative-folder"));
}

TEST(GraphDot, DotGetsTheDotTextOnItsInputAndAFailureIsOneEscapedLine) {
  TempDir dir;
  Spill(dir.Path() / "config.xex", Socket(0x01));
  struct Case {
    const char* what;
    const char* body;
    int status;
    const char* err;  // the message; nullptr: none, and the output is what the body echoes
  };
  // The failing dot writes two lines with an escape byte in the first: the message keeps the first
  // line and shows the byte as \x1B, so it can't act on a terminal. The last case ends without
  // reading, and the tool has to outlive writing to it.
  const std::vector<Case> cases = {
      {"dot's arguments and input are ours alone", "echo \"<svg args='$*'>\"; cat; echo '</svg>'\n", 0, nullptr},
      {"a failing dot", "printf 'Error: syntax \\033[2J\\n second line\\n' >&2; exit 3\n", 2,
       "netsetup-inspect: dot failed (exit status 3): Error: syntax \\x1B[2J\n"},
      {"a dot ended by a signal", "kill -9 $$\n", 2, "netsetup-inspect: dot was ended by signal 9\n"},
      {"a dot that gives no SVG", "cat >/dev/null; echo nothing\n", 2, "netsetup-inspect: dot gave no SVG\n"},
      {"a dot that reads nothing and ends", "exit 0\n", 2, "netsetup-inspect: dot gave no SVG\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is overwritten for every case, with bin as the sole entry of the PATH.
    PlantDot(dir.Path() / "bin", c.body);
    std::string path = (dir.Path() / "bin").string();
    ProgramRun run = Inspect({"--graph", dir.Str()}, &path);
    EXPECT_EQ(run.Status, c.status);
    if (c.err) {
      EXPECT_EQ(run.Err, c.err);
      EXPECT_EQ(run.Out, "");
    } else {
      EXPECT_EQ(run.Err, "");
      ProgramRun dot = Inspect({"--dot", dir.Str()});
      // The planted dot echoes its arguments and then its input, so equality proves that it got
      // -Tsvg and nothing else, and the text of --dot byte for byte.
      EXPECT_EQ(run.Out, "<svg args='-Tsvg'>\n" + dot.Out + "</svg>\n");
    }
  }
}

}  // namespace

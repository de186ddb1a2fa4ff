// Tests of netsetup-inspect, run as the built program on good, damaged and
// hostile config.xex and scenario.xex files: the listing, every finding of
// the check, the JSON document, escaping, exit statuses and read-only use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/built_tools.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

// Takes ints so that bytes such as 0xFE can be written without a narrowing error; each one is cut
// to its low 8 bits. Appending char by char keeps zero bytes, which a string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += char(uint8_t(v));
  return bytes;
}

// Status stays -1 unless the tool ended by itself, so a crash or a kill by signal matches none of
// the exit statuses the tests expect.
struct ToolRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the tool with a time limit, so a tool that blocked on a lock or a
// FIFO fails the test instead of hanging it.
ToolRun RunTool(const std::vector<std::string>& args) {
  // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not a
  // pointer to a literal.
  char scratch[] = "/tmp/inspect-run-XXXXXX";
  fs::path dir = mkdtemp(scratch);
  // Output goes to files, not pipes: the parent reads nothing until the child has ended, and a
  // long listing would fill a pipe and block the tool until the time limit.
  fs::path out = dir / "out", err = dir / "err";
  pid_t child = fork();
  if (child == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    // The strings own the bytes that raw points into. All arguments are inserted before the first
    // pointer is taken, because growth of the vector would move them.
    std::vector<std::string> argv = {ToolPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run and be flushed twice. The test then sees Status
    // 127.
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  // The steady clock keeps the limit at 20 s even if the system time is changed during the run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With WNOHANG, waitpid gives 0 while the child still runs. Any other result ends the loop, with
  // status filled in once the child is reaped.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // This wait blocks, which is fine after SIGKILL. It reaps the child and leaves a signal
      // status, so run.Status remains -1 and the caller's status check fails as well.
      waitpid(child, &status, 0);
      ADD_FAILURE() << "netsetup-inspect did not end within 20 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  // Both files must be read before remove_all deletes the folder that holds them.
  run.Out = Slurp(out);
  run.Err = Slurp(err);
  fs::remove_all(dir);
  return run;
}

// Just enough JSON to check that the document parses and to look inside it.
struct Json {
  // Null is both the kind of a parsed null and the kind of a value that was never filled in, so a
  // test for Null also holds for a member that is absent.
  enum class Type { Null, Bool, Number, String, Array, Object } Kind = Type::Null;
  // Of the fields from here on, just the one that belongs to Kind carries data; the others keep
  // their defaults.
  bool Flag = false;
  double Number = 0;
  std::string Text;
  std::vector<Json> Items;
  std::map<std::string, Json> Members;
  // An unknown key gives a shared Null value instead of failing, so chains such as
  // doc["config"]["records"] work on any document and end in empty Items. Where absent and null
  // must be told apart, the tests count the key in Members. Indexing Items has no such guard,
  // hence the ASSERT on its size before most uses.
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    auto it = Members.find(key);
    return it == Members.end() ? missing : it->second;
  }
};

// A recursive descent parser: Value calls itself for nested arrays and objects, and all methods
// advance the one position pos_. A false result is final. Callers pass it straight up, and nothing
// rewinds pos_ to try another reading.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}
  // The value must be the whole text. Blanks such as the final newline may follow it, but anything
  // else leaves pos_ short of the end and the parse fails.
  bool Parse(Json* value) {
    if (!Value(value)) return false;
    Blank();
    return pos_ == text_.size();
  }

 private:
  void Blank() {
    while (pos_ < text_.size() && std::string(" \t\r\n").find(text_[pos_]) != std::string::npos) ++pos_;
  }
  // Moves pos_ only on a match, so Value can try several words in turn at the same place. compare
  // cuts its range at the end of the text, so a tail like "tru" is simply unequal to "true".
  bool Literal(const char* word) {
    std::string w = word;
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  bool String(std::string* out) {
    // At the end of the text, indexing a const string at size() is defined and gives a zero byte.
    // It equals no expected character, so truncated input returns false here and at the similar
    // tests in Value.
    if (text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      // Unsigned matters: as a signed char, a UTF-8 byte from 0x80 up would be negative and be
      // refused as a control character.
      unsigned char c = text_[pos_++];
      if (c < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        *out += char(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          unsigned code = std::stoul(text_.substr(pos_, 4), nullptr, 16);
          pos_ += 4;
          // Kept as UTF-8; the tool writes ASCII only, so every other
          // character comes as an escape.
          if (code < 0x80) {
            *out += char(code);
          } else if (code < 0x800) {
            *out += char(0xC0 | (code >> 6));
            *out += char(0x80 | (code & 0x3F));
          } else {
            *out += char(0xE0 | (code >> 12));
            *out += char(0x80 | ((code >> 6) & 0x3F));
            *out += char(0x80 | (code & 0x3F));
          }
          break;
        }
        // JSON knows no other escapes, so a form like \x1B inside a JSON string fails the parse.
        default: return false;
      }
    }
    // The loop also stops at the end of the text, which means the closing quote never came.
    if (pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }
  // Picks the kind of value from its first character. The target must be a fresh Json, since items
  // and text are appended to what it already holds.
  bool Value(Json* v) {
    Blank();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') {
      v->Kind = Json::Type::Object;
      ++pos_;
      Blank();
      // The empty object needs its own exit, because the loop below demands a key first. For the
      // same reason a comma before the closing brace is refused: the loop goes round and finds no
      // quote.
      if (text_[pos_] == '}') return ++pos_, true;
      for (;;) {
        Blank();
        std::string key;
        if (!String(&key)) return false;
        Blank();
        if (text_[pos_++] != ':') return false;
        // The member is created first and parsed in place. References into a map stay valid while
        // nested values are being filled in.
        if (!Value(&v->Members[key])) return false;
        Blank();
        if (text_[pos_] == ',') { ++pos_; continue; }
        if (text_[pos_] == '}') return ++pos_, true;
        return false;
      }
    }
    if (c == '[') {
      v->Kind = Json::Type::Array;
      ++pos_;
      Blank();
      if (text_[pos_] == ']') return ++pos_, true;
      for (;;) {
        // The item is appended before it is parsed. The pointer to back() holds during the
        // recursion because nested values grow their own Items, not this vector. A comma before
        // the closing bracket fails, as no value starts with a bracket that closes.
        v->Items.emplace_back();
        if (!Value(&v->Items.back())) return false;
        Blank();
        if (text_[pos_] == ',') { ++pos_; continue; }
        if (text_[pos_] == ']') return ++pos_, true;
        return false;
      }
    }
    if (c == '"') {
      v->Kind = Json::Type::String;
      return String(&v->Text);
    }
    if (Literal("true")) return v->Kind = Json::Type::Bool, v->Flag = true, true;
    if (Literal("false")) return v->Kind = Json::Type::Bool, true;
    // Kind is left alone, since a fresh Json is Null already.
    if (Literal("null")) return true;
    // Only digits and minus signs are taken, so this reads whole numbers. In 1.5 it would stop at
    // the point, and the caller would then fail on the character it did not expect.
    size_t start = pos_;
    while (pos_ < text_.size() && (isdigit(uint8_t(text_[pos_])) || text_[pos_] == '-')) ++pos_;
    if (pos_ == start) return false;
    v->Kind = Json::Type::Number;
    v->Number = std::stod(text_.substr(start, pos_ - start));
    return true;
  }

  // A reference, not a copy: the text must outlive the parser. ParseJson meets this by using a
  // temporary parser within one expression.
  const std::string& text_;
  size_t pos_ = 0;
};

Json ParseJson(const std::string& text) {
  Json doc;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. After a failure the caller goes on with whatever was parsed up to that
  // point.
  EXPECT_TRUE(JsonParser(text).Parse(&doc)) << "not valid JSON:\n" << text;
  return doc;
}

// Nothing the tool prints may reach a terminal as a control byte.
void ExpectPlainAscii(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = uint8_t(text[i]);
    // Newline is the one control byte let through; tab, carriage return, DEL and every byte from
    // 0x80 up fail. The cast to int makes the message show a number and not the raw character.
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "raw byte 0x" << std::hex << int(c) << " at " << std::dec << i;
  }
}

// Names are shown as the screens show them, code page 437 in UTF-8: the
// text may hold any character but a control (C0, DEL, C1), and is whole UTF-8.
void ExpectNoControls(const std::string& text) {
  // Decodes UTF-8 by hand, because a C1 control such as U+009B is the two bytes C2 9B and cannot
  // be told from a plain continuation byte by looking at single bytes.
  for (size_t i = 0; i < text.size();) {
    uint8_t c = uint8_t(text[i]);
    // The top bits of the lead byte give the length of the sequence. A stray continuation byte
    // (0x80 to 0xBF) or a byte from 0xF8 up gives 0.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // This has to leave the function: with a length of 0 the index would not move and the loop
    // would not end.
    ASSERT_NE(length, 0u) << "not UTF-8 at " << i;
    ASSERT_LE(i + length, text.size()) << "UTF-8 cut short at " << i;
    // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. C2 9B becomes 2, then 2 << 6 | 0x1B = 0x9B, which the range test below
    // refuses, while C2 A2 becomes 0xA2 and passes.
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      ASSERT_EQ(uint8_t(text[i + k]) & 0xC0, 0x80) << "not UTF-8 at " << i;
      cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
    }
    EXPECT_TRUE(cp == '\n' || (cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp > 0x9F)))
        << "control U+" << std::hex << cp << " at " << std::dec << i;
    i += length;
  }
}

// --- Record builders ---------------------------------------------------------

std::string Name(const std::string& text) { return (text + std::string(8, '\0')).substr(0, 8); }
// A RemoteSocket record (DeviceType 4): 11 image bytes and the SyncFlag.
std::string SocketRecord(int id0, int id1 = 0x44) { return Bytes({id0, id1}) + Name("Lamp") + Bytes({0x05, 0x00}); }
// A RemoteSocket xx 44 with the SyncFlag given.
std::string FlaggedSocketRecord(int id0, int flag) { return SocketRecord(id0).substr(0, 11) + Bytes({flag}); }
// A scenario is a 2-byte header (number, step count), an 8-byte name and 5 bytes per step, so
// Scenario(1, 2) is 20 bytes. Each step is for device 01 44 and enables socket 1. The finding
// offsets in the damage table rest on these sizes.
std::string Scenario(int number, int steps, const std::string& name = "Scene") {
  std::string record = Bytes({number, steps}) + Name(name);
  for (int k = 0; k < steps; ++k) record += Bytes({0x01, 0x44, 0x11, 0x20, 0xFE});
  return record;
}
// scenario.xex starts with one byte ahead of its scenarios, so the first scenario stands at offset
// 1 and not 0. Every scenario offset in the tables below counts it.
const std::string NothingPending = Bytes({0x00});

// --- The good files ----------------------------------------------------------

TEST(InspectGoodFiles, TextShowsEveryDeviceTypeScenarioAndActionAsExpected) {
  ToolRun run = RunTool({FixtureDir("good").string()});
  EXPECT_EQ(run.Status, 0);
  // The listing is compared byte for byte, so any change of its wording or spacing has to be made
  // in expected.txt too.
  EXPECT_EQ(run.Out, Slurp(FixtureDir("good") / "expected.txt"));
  EXPECT_EQ(run.Err, "");
}

TEST(InspectGoodFiles, JsonIsValidAndCarriesTheSameContent) {
  ToolRun run = RunTool({"--json", FixtureDir("good").string()});
  EXPECT_EQ(run.Status, 0);
  // The exact comparison fixes the layout. The parsed checks after it make sure that the expected
  // file is itself valid JSON and says what the records hold, so a wrong expected file does not
  // pass unnoticed.
  EXPECT_EQ(run.Out, Slurp(FixtureDir("good") / "expected.json"));
  Json doc = ParseJson(run.Out);
  const Json& records = doc["config"]["records"];
  // Must be an ASSERT: the lines below index Items up to 5 without a bounds check.
  ASSERT_EQ(records.Items.size(), 6u);
  // A DeviceId as its two bytes in file order, its number beside it.
  EXPECT_EQ(records.Items[0]["device_id"].Text, "01 12");
  // The first byte is the low one, so 01 12 reads as 0x1201. The high four bits of the second byte
  // are the DeviceType, here 1.
  EXPECT_EQ(records.Items[0]["device_id_number"].Number, 0x1201);
  EXPECT_EQ(records.Items[0]["slots"].Items[0]["target"].Text, "01 44");
  EXPECT_EQ(records.Items[0]["slots"].Items[0]["target_number"].Number, 0x4401);
  EXPECT_EQ(records.Items[0]["kind"].Text, "ControlBlock & Interface");
  // Names without their fill (0x00 from the add dialog, 0xFF from an
  // editor), the bytes beside them.
  EXPECT_EQ(records.Items[0]["name"].Text, "Hall");
  EXPECT_EQ(records.Items[0]["name_hex"].Text, "48 61 6C 6C 00 00 00 00");
  EXPECT_EQ(records.Items[2]["name"].Text, "Garage");
  EXPECT_EQ(records.Items[1]["name"].Text, "Kitchen1");
  // The temperature as the editor's screen draws its two bytes.
  EXPECT_EQ(records.Items[5]["temperature"].Text, "\u25AC\u00C7");
  EXPECT_EQ(records.Items[5]["temperature_hex"].Text, "16 80");
  EXPECT_EQ(records.Items[0]["temperature"].Text, "\u00A7 ");
  // Slots are counted from 0, so index 2 is button 3. The five buttons come first and the limit
  // slots after them, which puts the low limit at index 6.
  const Json& button3 = records.Items[0]["slots"].Items[2];
  EXPECT_EQ(button3["action"]["name"].Text, "RunScenario");
  EXPECT_EQ(button3["action"]["scenario"].Number, 2);
  const Json& low = records.Items[0]["slots"].Items[6];
  EXPECT_EQ(low["slot"].Text, "low");
  EXPECT_EQ(low["parameter"].Number, 7);
  ASSERT_EQ(low["action"]["enables"].Items.size(), 3u);
  EXPECT_EQ(low["action"]["enables"].Items[2].Number, 4);
  EXPECT_EQ(records.Items[4]["sync"].Text, "unknown value");
  EXPECT_EQ(records.Items[4]["status"].Number, 42);
  EXPECT_TRUE(doc["scenario"]["pending"].Flag);
  EXPECT_EQ(doc["scenario"]["scenarios"].Items[1]["steps"].Items[0]["action"]["disables"].Items[0].Number, 1);

  // The edges of --graph: each slot and step that points somewhere; button
  // 4 (no device) is none, button 3 runs scenario 2 and ends there.
  const Json& edges = doc["edges"];
  // Must be an ASSERT, since edges are indexed up to 15 below. Edges without a target are left
  // out, so the index runs behind the button number: index 2 is button 3, and index 3 is already
  // button 5.
  ASSERT_EQ(edges.Items.size(), 16u);
  EXPECT_EQ(edges.Items[0]["from"]["device_id"].Text, "01 12");
  EXPECT_EQ(edges.Items[0]["to"]["device_id"].Text, "01 44");
  EXPECT_EQ(edges.Items[0]["to"]["device_id_number"].Number, 0x4401);
  EXPECT_EQ(edges.Items[0]["slot"].Text, "button 1");
  EXPECT_EQ(edges.Items[0]["action"]["bytes"].Text, "11 20 FE");
  EXPECT_EQ(edges.Items[2]["to"]["scenario"].Number, 2);
  EXPECT_TRUE(edges.Items[2]["to"]["record"].Flag);
  // Counts the key because operator[] would give the same Null value for an absent member and for
  // one written as null.
  EXPECT_EQ(edges.Items[2]["to"].Members.count("device_id"), 0u);
  EXPECT_EQ(edges.Items[3]["slot"].Text, "button 5");
  EXPECT_EQ(edges.Items[5]["slot"].Text, "LowLimit 7");
  EXPECT_EQ(edges.Items[5]["to"]["device_id"].Text, "03 34");
  EXPECT_EQ(edges.Items[15]["from"]["scenario"].Number, 2);
  EXPECT_EQ(edges.Items[15]["slot"].Text, "step 1");
  EXPECT_EQ(edges.Items[15]["action"]["disables"].Items[0].Number, 1);
}

// The scenario slot's marker 0x0101 and every target of the good files have
// their records: the check finds nothing and prints nothing but its verdict.
TEST(InspectGoodFiles, CheckPrintsOnlyItsVerdict) {
  ToolRun text = RunTool({"--check", FixtureDir("good").string()});
  EXPECT_EQ(text.Status, 0);
  EXPECT_EQ(text.Out, "check: no findings\n");
  ToolRun json = RunTool({"--check", "--json", FixtureDir("good").string()});
  EXPECT_EQ(json.Status, 0);
  // An empty list must be written as [] on one line, and both counts are present even when they
  // are 0.
  EXPECT_EQ(json.Out, "{\n  \"findings\": [],\n  \"damage\": 0,\n  \"warnings\": 0\n}\n");
}

// Every SocketMask form, the bit of no socket, RunScenario and unknown codes,
// one scenario step each.
TEST(InspectActions, EachStepActionIsNamedByItsSockets) {
  struct Case {
    std::vector<int> action;
    const char* shown;
  };
  // A mask that disables has the bits of its sockets set: 0x01, 0x02, 0x04, 0x10 and 0x20 for
  // sockets 1 to 5, so 0x33 is 1, 2, 4 and 5. A mask that enables is the inverse: 0xEF is the
  // complement of 0x10 and means socket 4. 0x00 and 0xFF name no socket in either form.
  const std::vector<Case> cases = {
      {{0x11, 0x20, 0xFE}, "SwitchSockets, enables socket 1"},
      {{0x11, 0x20, 0xFD}, "SwitchSockets, enables socket 2"},
      {{0x11, 0x20, 0xFB}, "SwitchSockets, enables socket 3"},
      {{0x11, 0x20, 0xEF}, "SwitchSockets, enables socket 4"},
      {{0x11, 0x20, 0xDF}, "SwitchSockets, enables socket 5"},
      {{0x11, 0x20, 0x01}, "SwitchSockets, disables socket 1"},
      {{0x11, 0x20, 0x02}, "SwitchSockets, disables socket 2"},
      {{0x11, 0x20, 0x04}, "SwitchSockets, disables socket 3"},
      {{0x11, 0x20, 0x10}, "SwitchSockets, disables socket 4"},
      {{0x11, 0x20, 0x20}, "SwitchSockets, disables socket 5"},
      {{0x11, 0x20, 0x33}, "SwitchSockets, disables sockets 1, 2, 4, 5"},
      {{0x11, 0x20, 0x08}, "SwitchSockets, SocketMask in neither form"},  // 0x08 is no socket's bit
      {{0x11, 0x20, 0xF7}, "SwitchSockets, SocketMask in neither form"},
      {{0x11, 0x20, 0x00}, "SwitchSockets, no socket"},
      {{0x11, 0x20, 0xFF}, "SwitchSockets, no socket"},
      {{0x11, 0x21, 0x07}, "RunScenario 7"},
      {{0x11, 0x30, 0x01}, "unknown Action code"},
      {{0x12, 0x20, 0x01}, "not an Action"},
  };
  // The step count comes from the size of the table, so a new row needs no other change. It is
  // stored in one byte.
  std::string record = Bytes({1, int(cases.size())}) + Name("Masks");
  for (const Case& c : cases) record += Bytes({0x01, 0x44, c.action[0], c.action[1], c.action[2]});
  TempDir dir;
  // There is no config.xex here, so device 01 44 has no record. The plain listing still names each
  // action and ends with status 0.
  Spill(dir.Path() / "scenario.xex", NothingPending + record);
  ToolRun run = RunTool({dir.Str()});
  EXPECT_EQ(run.Status, 0);
  for (size_t k = 0; k < cases.size(); ++k) {
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", cases[k].action[0], cases[k].action[1], cases[k].action[2]);
    // The step number ties each row to its own line, and the newline at the end stops a shorter
    // text from matching the start of a longer one.
    std::string line = "    step " + std::to_string(k + 1) + ": DeviceId 01 44, action " + bytes + " " + cases[k].shown + "\n";
    EXPECT_NE(run.Out.find(line), std::string::npos) << line;
  }
}

// Every SyncFlag a reader meets, at the edges of the registration marks
// 0x10 to 0x1F: its meaning in the listing and in JSON, and the address a
// registration under way still answers at.
TEST(InspectSyncFlags, EachValueIsNamedInTextAndJson) {
  struct Case {
    int flag;
    const char* meaning;
    const char* freshAddress;  // nullptr: JSON has no fresh_address
  };
  // The fresh address is 88 followed by a byte with the DeviceType in its high four bits and the
  // low four bits of the flag below them. For a RemoteSocket (type 4) flag 0x1A gives 88 4A. The
  // rows 0x0F and 0x20 stand just outside the range of marks.
  const std::vector<Case> cases = {
      {0x00, "in sync", nullptr},
      {0x01, "pending", nullptr},
      {0x02, "removal under way", nullptr},
      {0x03, "unknown value", nullptr},
      {0x0F, "unknown value", nullptr},
      {0x10, "registration under way", "88 40"},
      {0x1A, "registration under way", "88 4A"},
      {0x1F, "registration under way", "88 4F"},
      {0x20, "unknown value", nullptr},
      {0x90, "unknown value", nullptr},
      {0xFF, "absent at last push", nullptr},
  };
  TempDir dir;
  std::string config;
  // Each record gets a DeviceId of its own, from 01 44 up, and record k belongs to row k.
  for (size_t k = 0; k < cases.size(); ++k) config += FlaggedSocketRecord(int(k + 1), cases[k].flag);
  Spill(dir.Path() / "config.xex", config);
  ToolRun text = RunTool({dir.Str()});
  ToolRun json = RunTool({"--json", dir.Str()});
  EXPECT_EQ(text.Status, 0);
  Json doc = ParseJson(json.Out);
  const Json& records = doc["config"]["records"];
  ASSERT_EQ(records.Items.size(), cases.size()) << json.Out;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.flag);
    char flag[8];
    std::snprintf(flag, sizeof flag, "0x%02X", c.flag);
    // The line is built up to its closing bracket and newline, so an address printed for a flag
    // that should have none makes the search fail.
    std::string line = std::string("    SyncFlag: ") + flag + " (" + c.meaning;
    if (c.freshAddress) line += std::string(": the device answers at ") + c.freshAddress + " until it takes its DeviceId";
    line += ")\n";
    EXPECT_NE(text.Out.find(line), std::string::npos) << line << text.Out;
    EXPECT_EQ(records.Items[k]["sync_flag"].Number, c.flag);
    EXPECT_EQ(records.Items[k]["sync"].Text, c.meaning);
    if (c.freshAddress) EXPECT_EQ(records.Items[k]["fresh_address"].Text, c.freshAddress);
    else EXPECT_EQ(records.Items[k].Members.count("fresh_address"), 0u);
  }
}

// A name in JSON: the fill bytes behind it left out (only behind it), code
// page 437 from 0x80 up, every control byte (DEL among them) as \u00XX. Each
// row is the name's 8 bytes and what the document must hold.
TEST(InspectJsonNames, EachByteRangeIsWrittenAsTheTableSays) {
  struct Case {
    const char* what;
    std::string name;
    const char* written;  // as it stands in the document
  };
  // Names with inner zero bytes are joined from Bytes, since a literal would end at the first
  // zero. "B" stands apart from "\xFF" because a hex escape takes every hex digit after it, B
  // included. An inner 0xFF is a character (U+00A0 in code page 437); at the end of the name it is
  // fill.
  const std::vector<Case> cases = {
      {"filled with 0x00", Name("Hall"), "Hall"},
      {"filled with 0xFF", std::string("Garage") + Bytes({0xFF, 0xFF}), "Garage"},
      {"eight letters, no fill", "Kitchen1", "Kitchen1"},
      {"all fill", std::string(8, '\0'), ""},
      {"a trailing blank is no fill", Name("Hall "), "Hall "},
      {"DEL, the last ASCII byte, a control byte", Name("A\x7F"), "A\\u007f"},
      {"0x80, the first byte through code page 437", Name("A\x80"), "A\\u00c7"},
      {"0x7F, 0x80 and an inner 0xFF", std::string("\x7F\x80\xFF") + "B" + Bytes({0, 0, 0, 0}),
       "\\u007f\\u00c7\\u00a0B"},
      {"an inner 0x00 is no fill", std::string("A") + Bytes({0}) + "B" + Bytes({0, 0, 0, 0, 0}), "A\\u0000B"},
      {"0x1F and 0x20", Name("\x1F "), "\\u001f "},
      {"0xFE, the last glyph before the fill", Name("\xFE"), "\\u25a0"},
      {"quote and backslash", Name("\"\\"), "\\\"\\\\"},
  };
  TempDir dir;
  std::string config;
  for (size_t k = 0; k < cases.size(); ++k)
    config += Bytes({int(k + 1), 0x44}) + cases[k].name + Bytes({0x05, 0x00});
  Spill(dir.Path() / "config.xex", config);
  ToolRun json = RunTool({"--json", dir.Str()});
  EXPECT_EQ(json.Status, 0);
  ExpectPlainAscii(json.Out);
  Json doc = ParseJson(json.Out);
  ASSERT_EQ(doc["config"]["records"].Items.size(), cases.size()) << json.Out;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    char id[8];
    // The DeviceId finds the record in the raw text: row 0 is "01 44", row 1 is "02 44".
    std::snprintf(id, sizeof id, "%02X 44", unsigned(k + 1));
    size_t record = json.Out.find(std::string("\"device_id\": \"") + id + "\"");
    ASSERT_NE(record, std::string::npos);
    // Searching from the DeviceId onward finds the name of this record. The quote right after
    // "name" keeps name_hex from matching.
    size_t name = json.Out.find("\"name\": ", record);
    std::string line = json.Out.substr(name, json.Out.find('\n', name) - name);
    // The raw line is compared, not the parsed text, because parsing undoes the escapes and would
    // hide how a byte was written.
    EXPECT_EQ(line, std::string("\"name\": \"") + cases[k].written + "\",");
  }
}

// --- Damage and oddities -------------------------------------------------------

struct Expected {
  const char* file;
  // Counted from the start of the file. Damage to a record is placed at the start of the record,
  // data past the limit at the first byte beyond it. A warning points into the record: at the
  // DeviceId that leads nowhere, at the Action that runs a missing scenario, or at the SyncFlag.
  uint64_t offset;
  const char* kind;
  // The default lets the rows for damage leave it out; warnings name their severity.
  const char* severity = "damage";
};
// nullopt means the file is not created at all, while an empty string makes a file of 0 bytes; the
// tool reports the two differently.
struct DamageCase {
  const char* what;
  std::optional<std::string> config;
  std::optional<std::string> scenario;
  // In the order the check prints them: damage first, then warnings, even where a warning has the
  // smaller offset.
  std::vector<Expected> findings;
  const char* shown;  // what the listing says about it
};

// A ControlBlock (DeviceType 2) whose button 2 is aimed at target with the
// Action given; the other buttons aim at no device.
std::string ControlBlockRecord(int id0, std::vector<int> target, std::vector<int> action) {
  // The record is 41 bytes: DeviceId 2, name 8, five buttons of 6, SyncFlag 1. Button 2 starts at
  // 10 + 6 = 16, its target at 17 and its Action at 19, and the SyncFlag is at 40; the damage
  // table uses these numbers. target needs two elements and action three.
  std::string record = Bytes({id0, 0x21}) + Name("Door");
  for (int b = 1; b <= 5; ++b)
    record += b == 2 ? Bytes({0x00, target[0], target[1], action[0], action[1], action[2]}) : std::string(6, '\0');
  return record + Bytes({0x00});
}
// A Termosensor (DeviceType 6) whose up slot is aimed at the target.
std::string TermosensorRecord(std::vector<int> target) {
  // The record is 25 bytes. The name ends at 10, where the up slot's parameter 25 stands, so the
  // target is at offset 11. The low slot aims at 00 00, no device, and so adds no warning of its
  // own.
  return Bytes({0x01, 0x61}) + Name("Attic") + Bytes({25, target[0], target[1], 0x11, 0x20, 0x01}) +
         Bytes({7, 0x00, 0x00, 0x11, 0x20, 0xFE, 0x16, 0x80, 0x00});
}
const std::string Lamp = SocketRecord(0x01);  // 01 44, the device the scenario steps are for

std::vector<DamageCase> DamageCases() {
  // 10 + 203 * 5 = 1025, one byte over the limit of 1024. The leading byte is not counted as data,
  // so the first byte too many is at file offset 1 + 1024 = 1025.
  std::string sceneTooLong = NothingPending + Scenario(1, 203);  // 1025 bytes of data
  // 10 + 202 * 5 = 1020 is the largest single scenario that fits, since each step adds 5 bytes.
  std::string sceneAtLimit = NothingPending + Scenario(1, 202);  // 1020 bytes
  // Offsets are sums of record sizes: 12 for a RemoteSocket, 25 for a Termosensor, 41 for a
  // ControlBlock, 1 + 10 + 5 per step in scenario.xex. After a Lamp, the target of button 2 is at
  // 12 + 17 = 29. Rows about scenario damage use Lamp as config.xex so that their steps find
  // device 01 44 and add no missing-device warnings. Where a list ends early the steps behind it
  // are ignored and need no device.
  return {
      {"empty files", std::string(), std::string(), {}, "config.xex: 0 bytes, 0 records"},
      {"flag byte alone", std::nullopt, NothingPending, {}, "scenario.xex: 1 byte, 0 scenarios"},
      {"absent files", std::nullopt, std::nullopt, {}, "config.xex: absent\nscenario.xex: absent\n"},
      {"a RemoteSocket that lacks only its SyncFlag", SocketRecord(0x01).substr(0, 11), std::nullopt,
       {{"config.xex", 0, "record-cut-short"}}, "cut short: 11 of 12 bytes"},
      {"record cut short", SocketRecord(0x01).substr(0, 5), std::nullopt,
       {{"config.xex", 0, "record-cut-short"}}, "cut short: 5 of 12 bytes"},
      {"cut short inside the name", SocketRecord(0x01) + SocketRecord(0x02).substr(0, 9), std::nullopt,
       {{"config.xex", 12, "record-cut-short"}}, "cut short: 9 of 12 bytes"},
      {"one stray byte", SocketRecord(0x01) + Bytes({0x02}), std::nullopt,
       {{"config.xex", 12, "record-cut-short"}}, "record at offset 12: 1 byte, too few for a DeviceId"},
      {"DeviceType 0", SocketRecord(0x01) + Bytes({0x05, 0x00}) + SocketRecord(0x02), std::nullopt,
       {{"config.xex", 12, "invalid-device-type"}}, "14 bytes from offset 12 cannot be walked"},
      {"DeviceType 8", SocketRecord(0x01) + Bytes({0x01, 0x80}), std::nullopt,
       {{"config.xex", 12, "invalid-device-type"}}, "DeviceType 8 (invalid)"},
      {"DeviceType 15", Bytes({0x01, 0xF0}), std::nullopt, {{"config.xex", 0, "invalid-device-type"}},
       "DeviceType 15 (invalid)"},
      {"DeviceId 00 00", SocketRecord(0x01) + Bytes({0x00, 0x00}) + SocketRecord(0x02), std::nullopt,
       {{"config.xex", 12, "device-id-zero"}}, "DeviceId 00 00, DeviceType 0 (invalid)"},
      {"two records with one DeviceId", SocketRecord(0x01) + SocketRecord(0x02) + SocketRecord(0x01), std::nullopt,
       {{"config.xex", 24, "duplicate-device-id"}}, "record at offset 24: DeviceId 01 44"},
      {"scenario data past the limit", Lamp, sceneTooLong,
       {{"scenario.xex", 1025, "scenario-data-too-long"}}, "beyond the 1024-byte limit"},
      {"scenario data just under the limit", Lamp, sceneAtLimit, {}, "number 1, 202 steps"},
      {"scenario cut short", Lamp, NothingPending + Scenario(1, 2).substr(0, 15),
       {{"scenario.xex", 1, "scenario-cut-short"}}, "cut short: 15 of 20 bytes"},
      {"scenario header cut short", Lamp, NothingPending + Scenario(1, 1) + Bytes({0x02}),
       {{"scenario.xex", 16, "scenario-cut-short"}}, "1 byte, too few for a header"},
      {"two scenarios with one number", Lamp, NothingPending + Scenario(1, 1) + Scenario(1, 2),
       {{"scenario.xex", 16, "duplicate-scenario-number"}}, "scenario at offset 16: number 1, 2 steps"},
      {"step count 0 before the end", Lamp, NothingPending + Scenario(1, 1) + Bytes({0x02, 0x00}) + Scenario(3, 1),
       {{"scenario.xex", 16, "scenario-list-ends-early"}}, "a header with step count 0; 17 bytes ignored"},
      {"number 0 before the end", std::nullopt, NothingPending + Bytes({0x00, 0x01}) + Scenario(3, 1),
       {{"scenario.xex", 1, "scenario-list-ends-early"}}, "a header with number 0; 17 bytes ignored"},
      {"damage in both files", SocketRecord(0x01) + SocketRecord(0x01), NothingPending + Scenario(2, 1) + Scenario(2, 1),
       {{"config.xex", 12, "duplicate-device-id"}, {"scenario.xex", 16, "duplicate-scenario-number"}},
       "record at offset 12: DeviceId 01 44"},
      // References that lead nowhere are warnings: the files are whole.
      {"a button aimed at a deleted device", Lamp + ControlBlockRecord(0x01, {0x02, 0x44}, {0x11, 0x20, 0xFE}),
       std::nullopt, {{"config.xex", 12 + 17, "missing-device", "warning"}}, "target 02 44"},
      {"a limit aimed at a deleted device", TermosensorRecord({0x03, 0x44}), std::nullopt,
       {{"config.xex", 11, "missing-device", "warning"}}, "UpID 03 44"},
      {"a scenario step for a deleted device", std::nullopt, NothingPending + Scenario(1, 2),
       {{"scenario.xex", 11, "missing-device", "warning"}, {"scenario.xex", 16, "missing-device", "warning"}},
       "step 2: DeviceId 01 44"},
      {"a button running a scenario that is gone", ControlBlockRecord(0x01, {0x01, 0x01}, {0x11, 0x21, 0x04}),
       NothingPending + Scenario(3, 1),
       {{"config.xex", 19, "missing-scenario", "warning"}, {"scenario.xex", 11, "missing-device", "warning"}},
       "RunScenario 4"},
      {"a scenario's own marker and no device are no references",
       Lamp + ControlBlockRecord(0x02, {0x01, 0x01}, {0x11, 0x21, 0x03}) +
           ControlBlockRecord(0x03, {0x00, 0x00}, {0x11, 0x20, 0x01}),
       NothingPending + Scenario(3, 1), {}, "RunScenario 3"},
      {"damage and a warning", Lamp + TermosensorRecord({0x05, 0x44}) + Bytes({0x01}), std::nullopt,
       {{"config.xex", 37, "record-cut-short"}, {"config.xex", 12 + 11, "missing-device", "warning"}},
       "UpID 05 44"},
      // A change cut between its steps leaves its mark; the next start
      // finishes it, so the check warns and the listing names it.
      {"a registration cut after the append", Lamp + FlaggedSocketRecord(0x02, 0x13), std::nullopt,
       {{"config.xex", 12 + 11, "registration-under-way", "warning"}},
       "SyncFlag: 0x13 (registration under way: the device answers at 88 43 until it takes its DeviceId)"},
      {"a removal cut after Forget", FlaggedSocketRecord(0x02, 0x02) + Lamp, std::nullopt,
       {{"config.xex", 11, "removal-under-way", "warning"}}, "SyncFlag: 0x02 (removal under way)"},
      {"a registration of a ControlBlock, the mark's last number",
       Lamp + ControlBlockRecord(0x01, {0x01, 0x44}, {0x11, 0x20, 0xFE}).substr(0, 40) + Bytes({0x1F}), std::nullopt,
       {{"config.xex", 12 + 40, "registration-under-way", "warning"}}, "the device answers at 88 2F"},
      {"both marks behind damage of their own", FlaggedSocketRecord(0x02, 0x10) + FlaggedSocketRecord(0x02, 0x02),
       std::nullopt,
       {{"config.xex", 12, "duplicate-device-id"},
        {"config.xex", 11, "registration-under-way", "warning"},
        {"config.xex", 12 + 11, "removal-under-way", "warning"}},
       "the device answers at 88 40"},
  };
}

// The exit status of --check: 1 for any damage, 3 for warnings alone.
int CheckStatus(const std::vector<Expected>& findings) {
  int status = 0;
  // Damage outranks warnings whatever the order: warning then damage goes 0, 3, 1, and damage then
  // warning goes 0, 1, 1. With no findings the status stays 0.
  for (const Expected& e : findings) status = std::string(e.severity) == "damage" ? 1 : (status == 1 ? 1 : 3);
  return status;
}

TEST(InspectCheck, EachFindingIsReportedAloneInTextAndJsonAndSetsTheExitStatus) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.config) Spill(dir.Path() / "config.xex", *c.config);
    if (c.scenario) Spill(dir.Path() / "scenario.xex", *c.scenario);
    int wanted = CheckStatus(c.findings);

    // A folder without either file has nothing to check: no pass.
    if (!c.config && !c.scenario) {
      // Both output forms must refuse alike: status 2, a message on stderr and nothing on stdout,
      // not even an empty JSON document.
      for (ToolRun run : {RunTool({"--check", dir.Str()}), RunTool({"--check", "--json", dir.Str()})}) {
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "netsetup-inspect: nothing to check: " + dir.Str() +
                               " holds neither config.xex nor scenario.xex\n");
      }
    } else {
    // The check prints its findings, damage first, then its verdict, and
    // nothing of the listing.
    ToolRun text = RunTool({"--check", dir.Str()});
    EXPECT_EQ(text.Status, wanted);
    std::vector<std::string> lines;
    std::istringstream printed(text.Out);
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    // One line for each finding and one for the verdict. It must be an ASSERT, as lines is indexed
    // below; a failure here ends the whole test, so later cases do not run.
    ASSERT_EQ(lines.size(), c.findings.size() + 1) << text.Out;
    size_t damage = 0;
    for (size_t i = 0; i < c.findings.size(); ++i) {
      const Expected& e = c.findings[i];
      damage += std::string(e.severity) == "damage";
      // Only the start of the line is fixed: severity, file, offset and kind. The message after it
      // may be reworded without touching this table.
      std::string start =
          std::string(e.severity) + ": " + e.file + " offset " + std::to_string(e.offset) + " [" + e.kind + "]: ";
      EXPECT_EQ(lines[i].substr(0, start.size()), start) << text.Out;
    }
    // The verdict says "warning" for exactly one and "warnings" otherwise, so damage alone reads
    // "check: 1 damage, 0 warnings".
    EXPECT_EQ(lines.back(), c.findings.empty() ? "check: no findings"
                                               : "check: " + std::to_string(damage) + " damage, " +
                                                     std::to_string(c.findings.size() - damage) +
                                                     (c.findings.size() - damage == 1 ? " warning" : " warnings"));
    ExpectNoControls(text.Out);

    // The options stand in the other order than in the good-files test, so both orders are
    // covered.
    ToolRun json = RunTool({"--json", "--check", dir.Str()});
    EXPECT_EQ(json.Status, wanted);
    Json doc = ParseJson(json.Out);
    const Json& found = doc["findings"];
    ASSERT_EQ(found.Items.size(), c.findings.size()) << json.Out;
    for (size_t i = 0; i < c.findings.size(); ++i) {
      EXPECT_EQ(found.Items[i]["severity"].Text, c.findings[i].severity);
      EXPECT_EQ(found.Items[i]["file"].Text, c.findings[i].file);
      EXPECT_EQ(found.Items[i]["offset"].Number, double(c.findings[i].offset));
      EXPECT_EQ(found.Items[i]["kind"].Text, c.findings[i].kind);
      EXPECT_FALSE(found.Items[i]["message"].Text.empty());
    }
    EXPECT_EQ(doc["damage"].Number, double(damage));
    EXPECT_EQ(doc["warnings"].Number, double(c.findings.size() - damage));
    // The document of a check has findings and counts but no listing; an absent member reads as
    // Null.
    EXPECT_EQ(doc["config"].Kind, Json::Type::Null);
    }

    // Without --check damage is shown but is no failure.
    ToolRun plain = RunTool({dir.Str()});
    EXPECT_EQ(plain.Status, 0);
    // The listing has to show the damaged part itself, not just get past it.
    EXPECT_NE(plain.Out.find(c.shown), std::string::npos) << plain.Out;
    EXPECT_EQ(plain.Out.find("check:"), std::string::npos);
    ToolRun plainJson = RunTool({"--json", dir.Str()});
    EXPECT_EQ(plainJson.Status, 0);
    Json listing = ParseJson(plainJson.Out);
    // A file that is absent still has its object in the document, with present set to false.
    EXPECT_EQ(listing["config"]["present"].Flag, c.config.has_value());
    EXPECT_EQ(listing["scenario"]["present"].Flag, c.scenario.has_value());
    EXPECT_EQ(listing["findings"].Kind, Json::Type::Null);
  }
}

// --- Hostile bytes --------------------------------------------------------------

TEST(InspectEscaping, NamesWithControlSequencesQuotesAndBackslashesAreEscaped) {
  ToolRun text = RunTool({FixtureDir("hostile").string()});
  EXPECT_EQ(text.Status, 0);
  // A name as the screens show it, through code page 437 (ESC is an arrow,
  // BEL a bullet, 0x9B a cent sign), then its eight bytes.
  ExpectNoControls(text.Out);
  // Quotes and backslashes inside the name are printed as they are in the text listing, so the
  // bytes in brackets are what settles where the name ends.
  EXPECT_NE(text.Out.find("    name: \"\u2190[2J\u00A2\"\\\u2022\" (1B 5B 32 4A 9B 22 5C 07)\n"), std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find("    name: \"\u2190]0;x\u2022\"\\\" (1B 5D 30 3B 78 07 22 5C)\n"), std::string::npos)
      << text.Out;

  ToolRun json = RunTool({"--json", FixtureDir("hostile").string()});
  ExpectPlainAscii(json.Out);
  Json doc = ParseJson(json.Out);
  // at throws on an empty list, which fails the test, where operator[] would read past the end.
  const Json& record = doc["config"]["records"].Items.at(0);
  // JSON carries the name as text: control bytes escaped by JSON itself,
  // 0x9B as the console draws it (CP437 U+00A2).
  EXPECT_EQ(record["name"].Text, "\x1B[2J\u00A2\"\\\a");
  // The parsed text is the same whichever escape was used, so the raw document is searched to fix
  // the written form.
  EXPECT_NE(json.Out.find("\"name\": \"\\u001b[2J\\u00a2\\\"\\\\\\u0007\""), std::string::npos) << json.Out;
  EXPECT_EQ(record["name_hex"].Text, "1B 5B 32 4A 9B 22 5C 07");
  EXPECT_EQ(doc["scenario"]["scenarios"].Items.at(0)["name_hex"].Text, "1B 5D 30 3B 78 07 22 5C");
}

TEST(InspectEscaping, APathWithControlBytesIsEscapedInTheErrorMessage) {
  // ESC ] starts a title command on many terminals and BEL ends it. In a message each control byte
  // has to appear as \x and two capital hex digits.
  ToolRun run = RunTool({"/nonexistent/\x1b]0;owned\x07"});
  EXPECT_EQ(run.Status, 2);
  ExpectPlainAscii(run.Err);
  EXPECT_NE(run.Err.find("\\x1B]0;owned\\x07"), std::string::npos) << run.Err;
}

// --- Reading, never writing -------------------------------------------------------

TEST(InspectReadOnly, FilesStayByteForByteWithTheirTimesWhileNetsetupHoldsItsLocks) {
  TempDir dir;
  // Works on copies, because the test changes times and permissions and must leave the fixtures
  // alone.
  for (const char* name : {"config.xex", "scenario.xex"}) fs::copy_file(FixtureDir("good") / name, dir.Path() / name);
  // A running netsetup holds an exclusive flock on both files; the files are
  // read-only too, so any attempt to open them for writing would fail.
  std::vector<int> held;
  std::map<std::string, struct stat> before;
  std::map<std::string, std::string> bytes;
  for (const char* name : {"config.xex", "scenario.xex"}) {
    fs::path path = dir.Path() / name;
    // The two entries are access and modification time. A date far in the past makes any write
    // show, even one made within the same clock tick as the test.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An flock belongs to the open file, so the tool, which opens the files itself, would conflict
    // with it if it asked for a lock. LOCK_NB makes the test fail at once if the lock cannot be
    // had.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // The descriptors stay open until the end, since closing one would release its lock.
    held.push_back(fd);
    // Comes before the stat below because chmod changes the ctime; the other way round the
    // comparison would fail although the tool did nothing.
    chmod(path.c_str(), 0444);
    stat(path.c_str(), &before[name]);
    bytes[name] = Slurp(path);
  }
  ToolRun text = RunTool({dir.Str()});
  ToolRun check = RunTool({"--check", "--json", dir.Str()});
  EXPECT_EQ(text.Status, 0);
  EXPECT_EQ(text.Out, Slurp(FixtureDir("good") / "expected.txt"));
  EXPECT_EQ(check.Status, 0);
  for (const char* name : {"config.xex", "scenario.xex"}) {
    SCOPED_TRACE(name);
    struct stat after;
    stat((dir.Path() / name).c_str(), &after);
    EXPECT_EQ(Slurp(dir.Path() / name), bytes[name]);
    EXPECT_EQ(after.st_mtim.tv_sec, before[name].st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before[name].st_mtim.tv_nsec);
    // utimensat can put back an mtime but not a ctime, so this also catches a write that was
    // covered up and a change of mode. Access time is left out, as reading may change it.
    EXPECT_EQ(after.st_ctim.tv_sec, before[name].st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before[name].st_ctim.tv_nsec);
  }
  // The locks are still with their holder, and nothing was added beside them.
  for (const char* name : {"config.xex", "scenario.xex"}) {
    int other = open((dir.Path() / name).c_str(), O_RDONLY);
    // A second open of the same file conflicts with the held lock even within one process, so a
    // failed attempt shows that the lock is still in place.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << name;
    close(other);
  }
  for (int fd : held) close(fd);
  // Two entries means that the tool left no temporary, lock or backup file in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(InspectReadOnly, TheCurrentDirectoryIsTheDefault) {
  TempDir dir;
  Spill(dir.Path() / "config.xex", SocketRecord(0x01));
  std::string previous = fs::current_path();
  // The child inherits the current directory at fork, so it is changed before the run. It belongs
  // to the whole process and is put back right after, ahead of any check, so that other tests are
  // not affected.
  fs::current_path(dir.Path());
  ToolRun run = RunTool({});
  fs::current_path(previous);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out.substr(0, run.Out.find('\n')), "config.xex: 12 bytes, 1 record");
  EXPECT_NE(run.Out.find("scenario.xex: absent\n"), std::string::npos);
}

// --- Files that cannot be read, and the command line -------------------------------

TEST(InspectTrouble, UnreadableFilesAndBadArgumentsEndWithStatusTwo) {
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas in the table capture nothing and get the folder as an
    // argument, because it does not exist yet when the table is built.
    void (*setup)(const fs::path& dir);
    std::vector<std::string> args;  // "DIR" stands for the case's folder
    const char* message;
    // True for trouble with a file or folder, which prints one line. False for a wrong command
    // line, which adds a second line pointing to the help.
    bool oneLine;
  };
  // Cases that combine options create the files they name where needed, so that the wrong
  // combination is what gets reported and not a missing file.
  const std::vector<Case> cases = {
      {"config.xex is a directory", [](const fs::path& d) { fs::create_directory(d / "config.xex"); }, {"DIR"},
       "config.xex: not a regular file", true},
      {"scenario.xex is a FIFO, which must not hang the open",
       [](const fs::path& d) { mkfifo((d / "scenario.xex").c_str(), 0600); }, {"--check", "DIR"},
       "scenario.xex: not a regular file", true},
      {"DIR does not exist", [](const fs::path&) {}, {"DIR/missing"}, "missing: No such file or directory", true},
      {"DIR is a file", [](const fs::path& d) { Spill(d / "plain", ""); }, {"DIR/plain"}, "plain: not a directory",
       true},
      {"unknown option", [](const fs::path&) {}, {"--fix", "DIR"}, "unknown option '--fix'", false},
      {"an option mistyped", [](const fs::path&) {}, {"--checkx", "DIR"}, "unknown option '--checkx'", false},
      {"two folders", [](const fs::path&) {}, {"DIR", "DIR"}, "only one DIR may be given", false},
      {"--trace without its FILE", [](const fs::path&) {}, {"--trace"}, "--trace needs the FILE", false},
      {"--trace with a DIR", [](const fs::path& d) { Spill(d / "log", ""); }, {"--trace", "DIR/log", "DIR"},
       "--trace decodes its FILE alone", false},
      {"--trace of a missing file", [](const fs::path&) {}, {"--trace", "DIR/missing.log"},
       "missing.log: No such file or directory", true},
      {"--watch with --json", [](const fs::path&) {}, {"--watch", "--json", "DIR"}, "--check and --json do not go with it",
       false},
      {"--watch of a missing folder", [](const fs::path&) {}, {"--watch", "DIR/missing"},
       "missing: No such file or directory", true},
      {"--graph with --json", [](const fs::path&) {}, {"--graph", "--json", "DIR"},
       "--check, --json and --watch do not go with it", false},
      {"--dot with --check", [](const fs::path&) {}, {"--dot", "--check", "DIR"},
       "--check, --json and --watch do not go with it", false},
      {"-o without --graph", [](const fs::path&) {}, {"-o", "DIR/out.svg", "DIR"}, "-o goes with --graph or --dot",
       false},
      {"-o without its FILE", [](const fs::path&) {}, {"--graph", "-o"}, "-o needs the FILE", false},
      {"--graph into a folder that does not exist", [](const fs::path&) {},
       {"--dot", "-o", "DIR/missing/out.dot", "DIR"}, "out.dot: No such file or directory", true},
      {"--textconv with a DIR", [](const fs::path& d) { Spill(d / "config.xex", ""); },
       {"--textconv", "DIR/config.xex", "DIR"}, "--textconv prints its FILE alone", false},
      {"--textconv without its FILE", [](const fs::path&) {}, {"--textconv"}, "--textconv needs the FILE", false},
      {"--textconv of a missing file", [](const fs::path&) {}, {"--textconv", "DIR/config.xex"},
       "config.xex: No such file", true},
      {"--textconv of a folder", [](const fs::path& d) { fs::create_directory(d / "config.xex"); },
       {"--textconv", "DIR/config.xex"}, "config.xex: not a regular file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir.Path());
    std::vector<std::string> args;
    for (std::string a : c.args) {
      // Replaces DIR only at the start of an argument: "DIR/missing" becomes the temporary folder
      // plus "/missing", and options such as "--trace" pass through unchanged.
      if (a.rfind("DIR", 0) == 0) a = dir.Str() + a.substr(3);
      args.push_back(a);
    }
    // The time limit in RunTool is what turns a blocked open of the FIFO, or a --watch that keeps
    // running, into a failure.
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.Status, 2);
    // Nothing may reach stdout on trouble, so a script that reads it does not take half a listing
    // for a whole one.
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
    if (c.oneLine) {
      EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    } else {
      // One line naming the fault, one pointing to the help.
      EXPECT_EQ(run.Err.find("netsetup-inspect: "), 0u) << run.Err;
      EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 2) << run.Err;
      EXPECT_NE(run.Err.find("\nTry 'netsetup-inspect --help' for more.\n"), std::string::npos) << run.Err;
    }
  }
}

// --help and --version answer before anything else: wherever they stand, with
// a missing folder behind them, in a folder where nothing gets created.
TEST(InspectTrouble, HelpAndVersionPrintAndEndWithStatusZero) {
  TempDir dir;
  std::string previous = fs::current_path();
  fs::current_path(dir.Path());
  ToolRun help = RunTool({"--help", "/nonexistent"});
  ToolRun version = RunTool({"--check", "--version", "--watch", "/nonexistent"});
  // An unknown option ahead of --version is still an error: status 2 and no version printed.
  ToolRun unknownFirst = RunTool({"--bogus", "--version"});
  fs::current_path(previous);
  EXPECT_EQ(help.Status, 0);
  // A position of 0 means that the usage line is the very first thing printed, not just present
  // somewhere.
  EXPECT_EQ(help.Out.find("Usage: netsetup-inspect [--check] [--json] [DIR]\n"), 0u) << help.Out;
  // One option a line, and every exit status.
  for (const char* line : {"\n  --check ", "\n  --json ", "\n  --watch ", "\n  --graph ", "\n  --dot ",
                           "\n  -o FILE ", "\n  --trace FILE ", "\n  --textconv FILE ", "\n  --help ",
                           "\n  --version ", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
    EXPECT_NE(help.Out.find(line), std::string::npos) << line << "\n" << help.Out;
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, std::string("netsetup-inspect ") + NETSETUP_VERSION + "\n");
  EXPECT_EQ(unknownFirst.Status, 2);
  EXPECT_EQ(unknownFirst.Out, "");
  // Neither answer may write to stderr; joining the two checks both at once.
  EXPECT_EQ(help.Err + version.Err, "");
  // Run from an empty folder, which must still be empty afterwards.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

// Debian's package check reads the words of a program's text and reports
// misspellings. A message joined from short literals is copied in 8-byte
// pieces, and the piece "cenario " of " of scenario " reads as one: every
// "cenario" in the built tool must be the end of "scenario".
TEST(InspectBinary, NoPieceOfScenarioReadsAsAMisspeltWord) {
  std::string program = Slurp(ToolPath());
  // Stops here if the tool could not be read, since the loop would then find nothing to object to.
  ASSERT_FALSE(program.empty());
  size_t whole = 0;
  // Searches without the first letter so that cut pieces are found as well as whole words, in
  // either case of the s. Going on from at + 1 visits each occurrence once.
  for (size_t at = program.find("cenario"); at != std::string::npos; at = program.find("cenario", at + 1)) {
    // Guards the read of the byte before the match, which at position 0 would be outside the
    // string.
    ASSERT_GT(at, 0u);
    EXPECT_TRUE(program[at - 1] == 's' || program[at - 1] == 'S')
        << "a lone \"" << program.substr(at > 8 ? at - 8 : 0, 24) << "\" at byte " << at;
    ++whole;
  }
  // Without this the test would also pass if the search matched nothing at all, and would prove
  // nothing.
  EXPECT_GT(whole, 0u) << "the tool holds the word scenario";
}

}  // namespace

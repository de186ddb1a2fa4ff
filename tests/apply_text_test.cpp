// The set-up text on its own, against files made here: the export of any
// walkable pair of files read back changes nothing (seeded random pairs);
// one edited line is one change; every wrong line is named by its line and
// column and what was expected, and leaves nothing to apply.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "apply/network_text.h"

namespace {

NetworkPlan plan;
std::vector<char> exported(TextExportMax);

using Bytes = std::vector<uint8_t>;

std::string Export(const Bytes& config, const Bytes& scenario) {
  uint32_t n = ExportNetworkText(config.data(), uint32_t(config.size()), scenario.data(), uint32_t(scenario.size()),
                                 &plan, exported.data(), uint32_t(exported.size()));
  return std::string(exported.data(), n);
}

void Plan(const std::string& text, const Bytes& config, const Bytes& scenario) {
  PlanNetworkText(text.data(), uint32_t(text.size()), config.data(), uint32_t(config.size()), scenario.data(),
                  uint32_t(scenario.size()), &plan);
}

std::string Errors() {
  std::string all;
  for (uint32_t i = 0; i < plan.ErrorCount && i < TextErrorsMax; ++i)
    all += std::to_string(plan.Errors[i].Line) + ":" + std::to_string(plan.Errors[i].Column) + ": " +
           plan.Errors[i].Message + "\n";
  return all;
}

// One record: the DeviceId, the name filled up to 8 bytes, the settings
// (zero unless given) and the SyncFlag.
void AddRecord(Bytes* config, uint8_t id0, uint8_t type, const std::string& name, uint8_t pad,
               std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> settings = {}) {
  uint32_t length = ImageLength(type);
  Bytes record(length + 1, 0);
  record[0] = id0;
  record[1] = uint8_t(type << 4 | 1);
  for (uint32_t i = 0; i < NameSize; ++i) record[NameAt + i] = i < name.size() ? uint8_t(name[i]) : pad;
  for (const auto& [at, bytes] : settings) std::memcpy(record.data() + at, bytes.data(), bytes.size());
  config->insert(config->end(), record.begin(), record.end());
}

// The seven kinds as the demo registers them, and a few targets set.
Bytes DemoConfig() {
  Bytes config;
  AddRecord(&config, 0x01, 1, "Hall", 0x00, {{10, {0, 0x04, 0x41, 0x11, 0x20, 0xFE}}, {16, {0, 0x01, 0x01, 0x11, 0x21, 1}}});
  AddRecord(&config, 0x02, 2, "Door", 0x00, {{10, {3, 0x05, 0x51, 0x11, 0x20, 0x01}}});
  AddRecord(&config, 0x03, 3, "Cellar", 0x00);
  AddRecord(&config, 0x04, 4, "Lamp", 0xFF);
  AddRecord(&config, 0x05, 5, "Fan", 0xFF);
  AddRecord(&config, 0x06, 6, "Kitchen", 0xFF, {{10, {25, 0x04, 0x41, 0x11, 0x20, 0x01}}, {16, {18, 0, 0, 0x11, 0x20, 0xFE}}});
  AddRecord(&config, 0x07, 7, "Attic", 0xFF);
  return config;
}

// PendingFlag 0, scenario 1 "Evening" of two steps.
Bytes DemoScenarios() {
  Bytes s = {0x00, 1, 2, 'E', 'v', 'e', 'n', 'i', 'n', 'g', 0xFF};
  for (uint8_t b : {0x04, 0x41, 0x11, 0x20, 0xFE, 0x05, 0x51, 0x11, 0x20, 0x02}) s.push_back(b);
  return s;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SetupText, ExportOfTheDemoNetworkReadsBackUnchanged) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  std::string text = Export(config, scenario);
  EXPECT_NE(text.find("device 04 41 \"Lamp\""), std::string::npos) << text;
  EXPECT_NE(text.find("button 1 \"Lamp\" enable socket 1"), std::string::npos) << text;
  EXPECT_NE(text.find("button 2 scenario \"Evening\""), std::string::npos) << text;
  EXPECT_NE(text.find("up 25 \"Lamp\"  # action 11 20 01, as its editor presets it"), std::string::npos) << text;
  EXPECT_NE(text.find("step \"Fan\" disable socket 2"), std::string::npos) << text;
  Plan(text, config, scenario);
  EXPECT_EQ(plan.ErrorCount, 0u) << Errors();
  EXPECT_EQ(PlannedChangeCount(&plan), 0u);
}

// Any pair of files every walk reads whole: random kinds, DeviceIds (some
// twice), names of any bytes, slots aimed anywhere with any Action, scenarios
// of any number (some twice) and steps.
void RandomPair(std::mt19937* random, Bytes* config, Bytes* scenario) {
  auto byte = [random] { return uint8_t((*random)() & 0xFF); };
  config->clear();
  uint32_t records = (*random)() % 12;
  for (uint32_t r = 0; r < records; ++r) {
    uint8_t type = uint8_t(1 + (*random)() % 7);
    uint32_t length = ImageLength(type);
    Bytes record(length + 1);
    for (uint8_t& b : record) b = byte();
    record[0] = uint8_t((*random)() % 6);
    record[1] = uint8_t(type << 4 | ((*random)() % 3));
    // Names now of printable text filled as the editors fill it, now of bytes.
    if ((*random)() % 2) {
      uint32_t n = (*random)() % 9;
      uint8_t pad = (*random)() % 2 ? 0x00 : 0xFF;
      for (uint32_t i = 0; i < NameSize; ++i) record[NameAt + i] = i < n ? uint8_t(0x20 + (*random)() % 0x5F) : pad;
    }
    // Targets: often a device of the file, no device or a scenario.
    for (uint32_t at = SettingsAt; at + 6 <= length; at += 6) {
      switch ((*random)() % 4) {
        case 0: record[at + 1] = 0, record[at + 2] = 0; break;
        case 1: record[at + 1] = 0x01, record[at + 2] = 0x01, record[at + 3] = 0x11, record[at + 4] = 0x21; break;
        case 2: record[at + 1] = uint8_t((*random)() % 6), record[at + 2] = uint8_t(0x41 + 0x10 * ((*random)() % 2)); break;
        default: break;
      }
    }
    config->insert(config->end(), record.begin(), record.end());
  }
  scenario->clear();
  if ((*random)() % 5 == 0) return;
  scenario->push_back(byte());
  uint32_t data = 0;
  uint32_t count = (*random)() % 8;
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t steps = uint8_t(1 + (*random)() % ((*random)() % 4 == 0 ? 60 : 4));
    if (data + RecordLength(steps) > ScenarioDataMax) break;
    data += RecordLength(steps);
    scenario->push_back(uint8_t(1 + (*random)() % 9));
    scenario->push_back(steps);
    for (uint32_t i = 0; i < NameSize + StepSize * steps; ++i) scenario->push_back(byte());
    uint8_t* name = scenario->data() + scenario->size() - NameSize - StepSize * steps;
    if ((*random)() % 2) std::memcpy(name, "Night\xFF\xFF\xFF", NameSize);
  }
}

// As an editor on Windows may save it: a byte order mark, CR LF line ends.
TEST(SetupText, AByteOrderMarkAndCrLfLineEndsReadAsTheTextItself) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  std::string text = Export(config, scenario), windows = "\xEF\xBB\xBF";
  for (char c : Replace(text, "device 04 41 \"Lamp\"", "device 04 41 \"Lamp2\""))
    windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Plan(windows, config, scenario);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  EXPECT_EQ(PlannedChangeCount(&plan), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plan.Devices[3].Wanted + NameAt), 5), "Lamp2");
}

TEST(SetupText, ExportOfRandomPairsReadsBackUnchanged) {
  Bytes config, scenario;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    RandomPair(&random, &config, &scenario);
    std::string text = Export(config, scenario);
    ASSERT_FALSE(text.empty()) << "seed " << seed;
    Plan(text, config, scenario);
    ASSERT_EQ(plan.ErrorCount, 0u) << "seed " << seed << "\n" << Errors() << text;
    ASSERT_EQ(PlannedChangeCount(&plan), 0u) << "seed " << seed << "\n" << text;
  }
}

TEST(SetupText, NamesKeepTheirCodePageBytesAndTheirEditorsFill) {
  Bytes config;
  AddRecord(&config, 0x01, 2, "K\x81" "che", 0x00);  // ü in code page 437
  AddRecord(&config, 0x04, 4, "Lamp", 0xFF);
  Bytes scenario;
  std::string text = Export(config, scenario);
  EXPECT_NE(text.find("device 01 21 \"K\xC3\xBC" "che\""), std::string::npos) << text;
  text = Replace(text, "\"K\xC3\xBC" "che\"", "\"\xC3\x84pfel \\\"1\"");  // Äpfel "1
  text = Replace(text, "\"Lamp\"", "\"L\"");
  Plan(text, config, scenario);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  const uint8_t door[NameSize] = {0x8E, 'p', 'f', 'e', 'l', ' ', '"', '1'};
  EXPECT_EQ(0, std::memcmp(plan.Devices[0].Wanted + NameAt, door, NameSize));
  const uint8_t lamp[NameSize] = {'L', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(plan.Devices[1].Wanted + NameAt, lamp, NameSize));
  EXPECT_EQ(PlannedChangeCount(&plan), 2u);
}

TEST(SetupText, OneEditedLineIsOneChange) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  const std::string text = Export(config, scenario);
  struct Row {
    const char* from;
    const char* to;
    uint32_t device;
    uint32_t field;
  } rows[] = {
      {"device 04 41 \"Lamp\"", "device 04 41 \"Lamp2\"", 3, FieldName},
      {"  status 0", "  status 42", 3, FieldStatus},
      {"button 1 \"Lamp\" enable socket 1", "button 1 \"Fan\" enable socket 5", 0, FieldButton1},
      {"button 1 \"Fan\"", "button 1 none", 1, FieldButton1},
      {"low 18 none", "low 7 \"Cellar\"", 5, FieldLow},
  };
  for (const Row& row : rows) {
    Plan(Replace(text, row.from, row.to), config, scenario);
    ASSERT_EQ(plan.ErrorCount, 0u) << row.to << "\n" << Errors();
    EXPECT_EQ(PlannedChangeCount(&plan), 1u) << row.to;
    for (uint32_t i = 0; i < plan.DeviceCount; ++i)
      for (uint32_t f = 0; f < TextFieldCount; ++f)
        EXPECT_EQ(plan.Devices[i].FieldLine[f] != 0, i == row.device && f == row.field) << row.to << " " << i << " " << f;
  }
}

TEST(SetupText, TheEditorsPresetsComeWithAChangedRecordOnly) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  std::string text = Export(config, scenario);
  Plan(Replace(text, "device 06 61 \"Kitchen\"", "device 06 61 \"Warm\""), config, scenario);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  const PlannedDevice& kitchen = plan.Devices[5];
  // UpAction 11 20 01 and LowAction 11 20 FE, as the Termosensor editor sets them.
  EXPECT_EQ(kitchen.Wanted[15], 0x01);
  EXPECT_EQ(kitchen.Wanted[21], 0xFE);
  EXPECT_EQ(kitchen.Source[13], ByteSource::Preset);
  EXPECT_EQ(kitchen.Source[NameAt], ByteSource::File);
  EXPECT_EQ(kitchen.Source[10], ByteSource::Stored);
  // The ControlBlock's stored Action 11 20 01 is its preset already; the
  // other buttons' 00 00 00 become it only when the record changes.
  EXPECT_FALSE(plan.Devices[1].Changed);
  EXPECT_EQ(plan.Devices[1].Wanted[19], 0x00);
}

TEST(SetupText, AChangedScenarioIsMadeAnewAndItsReferencesFollow) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  // A second scenario, number 2, in front of which number 1 goes.
  Bytes more = {2, 1, 'M', 'o', 'r', 'n', 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x41, 0x11, 0x20, 0x01};
  scenario.insert(scenario.end(), more.begin(), more.end());
  std::string text = Export(config, scenario);
  text = Replace(text, "step \"Fan\" disable socket 2", "step \"Fan\" disable socket 3");
  Plan(text, config, scenario);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  EXPECT_EQ(plan.Goes[0], ScenarioChanged);
  EXPECT_EQ(plan.Goes[1], ScenarioKept);
  ASSERT_EQ(plan.NewCount, 1u);
  // Number 1 is free again once the old record is gone.
  EXPECT_EQ(plan.New[0].Record[RecordNumberAt], 1);
  EXPECT_FALSE(plan.Devices[0].Changed);

  // With "Morning" made anew instead of deleted, it takes the smallest free number: 3 while 1 and 2... 
  text = Export(config, scenario);
  text = Replace(text, "scenario 1 \"Evening\"", "scenario \"Evening\"");
  text = Replace(text, "step \"Fan\" disable socket 2", "step \"Fan\" disable socket 4");
  text = Replace(text, "scenario 2 \"Morn\"", "scenario 2 \"Morn\"\n  step \"Fan\" enable socket 1");
  text = Replace(text, "button 2 scenario \"Evening\"", "button 2 scenario \"Morn\"");
  Plan(text, config, scenario);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  ASSERT_EQ(plan.NewCount, 2u);
  // Both are deleted first; then each new one takes the smallest free number.
  EXPECT_EQ(plan.New[0].Record[RecordNumberAt], 1);  // Evening
  EXPECT_EQ(plan.New[1].Record[RecordNumberAt], 2);  // Morn
  ASSERT_TRUE(plan.Devices[0].Changed);
  EXPECT_EQ(plan.Devices[0].Wanted[16 + 5], 2);
}

TEST(SetupText, ANewScenarioTakesTheSmallestFreeNumberAndAnApplyAgainKeepsIt) {
  Bytes config = DemoConfig();
  Bytes scenario = {0x00, 3, 1, 'T', 'h', 'r', 'e', 'e', 0xFF, 0xFF, 0xFF, 0x04, 0x41, 0x11, 0x20, 0x01};
  std::string text = Export(config, scenario);
  text = Replace(text, "button 2 scenario 1", "button 2 scenario \"Day\"");
  text += "scenario \"Day\"\n  step 04 41 enable socket 2\n";
  Plan(text, config, scenario);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  ASSERT_EQ(plan.NewCount, 1u);
  EXPECT_EQ(plan.New[0].Record[RecordNumberAt], 1);
  EXPECT_EQ(plan.Devices[0].Wanted[16 + 5], 1);
  // The same text against the files it made asks for nothing more.
  Bytes made = scenario;
  made.insert(made.end(), plan.New[0].Record, plan.New[0].Record + plan.New[0].Length);
  Bytes configMade = config;
  std::memcpy(configMade.data(), plan.Devices[0].Wanted, ImageLength(1));
  Plan(text, configMade, made);
  ASSERT_EQ(plan.ErrorCount, 0u) << Errors();
  EXPECT_EQ(PlannedChangeCount(&plan), 0u);
}

// Each wrong line: where, and what was expected. Nothing may be applied.
TEST(SetupText, EveryWrongLineIsNamedByItsLineAndColumn) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  // Two devices of one name.
  AddRecord(&config, 0x08, 4, "Twin", 0xFF);
  AddRecord(&config, 0x09, 5, "Twin", 0xFF);
  const std::string text = Export(config, scenario);
  struct Row {
    const char* from;
    const char* to;
    const char* where;  // the column of the error on the edited line
    const char* says;
  } rows[] = {
      {"button 1 \"Lamp\" enable", "button 1 \"Lamp3\" enable", ":12: ", "no device named \"Lamp3\""},
      {"device 04 41 \"Lamp\"", "device 04 41 \"Lamp-with-a-long-name\"", ":14: ", "longer than 8 bytes once stored"},
      {"device 04 41 \"Lamp\"", "device 04 41 \"La\xE2\x82\xAC\"", ":17: ", "U+20AC in a name"},
      {"button 1 \"Lamp\" enable", "button 1 \"Hall\" enable", ":12: ", "not a controlled device"},
      {"button 1 \"Lamp\" enable socket 1", "button 1 \"Lamp\" enable socket 6", ":33: ", "socket number from 1 to 5"},
      {"button 1 \"Lamp\" enable socket 1", "button 1 \"Lamp\" toggle socket 1", ":19: ", "expected an Action"},
      {"button 1 \"Lamp\" enable socket 1", "button 1 \"Lamp\" action 11 20 01", ":19: ", "does not offer"},
      {"button 1 \"Lamp\" enable", "button 1 \"Twin\" enable", ":12: ", "two devices are named \"Twin\""},
      {"button 1 \"Lamp\" enable", "button 6 \"Lamp\" enable", ":10: ", "button number from 1 to 5"},
      {"up 25 \"Lamp\"", "up 100 \"Lamp\"", ":6: ", "number from 0 to 99"},
      {"up 25 \"Lamp\"", "up 25 \"Lamp\" enable socket 1", ":16: ", "preset by its editor"},
      {"  status 0", "  status 0 1", ":12: ", "expected the end of the line"},
      {"  status 0", "  temperature 20", ":3: ", "the dialogs never change it"},
      {"  status 0", "  strobe 1", ":3: ", "unexpected 'strobe'"},
      {"device 04 41 \"Lamp\"", "device 04 42 \"Lamp\"", ":8: ", "no device 04 42 in config.xex"},
      {"device 05 51 \"Fan\"", "device 04 41 \"Fan\"", ":8: ", "device 04 41 again"},
      {"device 03 31 \"Cellar\"", "device 03 31 \"Vault\"", ":14: ", "has no editor"},
      {"button 2 scenario \"Evening\"", "button 2 scenario \"Dusk\"", ":12: ", "no scenario of this name"},
      {"scenario 1 \"Evening\"", "scenario 4 \"Evening\"", ":10: ", "no scenario 4 in scenario.xex"},
      {"step \"Fan\" disable socket 2", "step \"Door\" disable socket 2", ":8: ", "not a controlled device"},
      {"step \"Fan\" disable socket 2", "step \"Fan\" action 11 21 01", ":14: ", "scenario menu does not offer"},
      {"device 04 41 \"Lamp\"", "device 04 41 \"Lamp", ":14: ", "without its closing quote"},
  };
  for (const Row& row : rows) {
    std::string edited = Replace(text, row.from, row.to);
    // The line the edit is on.
    size_t at = edited.find(row.to);
    uint32_t line = 1;
    for (size_t i = 0; i < at; ++i) line += edited[i] == '\n';
    Plan(edited, config, scenario);
    ASSERT_GE(plan.ErrorCount, 1u) << row.to;
    // The error on the edited line; others may follow from it (a reference
    // to a scenario whose line was wrong).
    uint32_t k = 0;
    while (k + 1 < plan.ErrorCount && k + 1 < TextErrorsMax && plan.Errors[k].Line != line) ++k;
    std::string first = std::to_string(plan.Errors[k].Line) + ":" + std::to_string(plan.Errors[k].Column) + ": ";
    EXPECT_EQ(first, std::to_string(line) + row.where) << row.to << "\n" << Errors();
    EXPECT_NE(std::string(plan.Errors[k].Message).find(row.says), std::string::npos) << row.to << "\n" << Errors();
  }
}

TEST(SetupText, AScenarioDeletedUnderAReferenceIsRefused) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  std::string text = Export(config, scenario);
  // The slot says scenario "Evening"; by number it must still be there.
  text = Replace(text, "button 2 scenario \"Evening\"", "button 2 scenario 1");
  size_t at = text.find("scenario 1 \"Evening\"");
  ASSERT_NE(at, std::string::npos);
  Plan(text.substr(0, at), config, scenario);
  ASSERT_GE(plan.ErrorCount, 1u);
  EXPECT_NE(std::string(plan.Errors[0].Message).find("scenario 1 is deleted by this file"), std::string::npos)
      << Errors();
}

TEST(SetupText, DamagedFilesAreRefusedAndLeftOutOfTheText) {
  Bytes config = DemoConfig(), scenario = DemoScenarios();
  Bytes cut = config;
  cut.push_back(0x04);  // one stray byte
  std::string text = Export(cut, scenario);
  EXPECT_NE(text.find("# config.xex cannot be read as records from offset"), std::string::npos);
  Plan(text, cut, scenario);
  ASSERT_GE(plan.ErrorCount, 1u);
  EXPECT_EQ(plan.Errors[0].Line, 0u);
  Bytes shortScenario(scenario.begin(), scenario.end() - 3);
  Plan(Export(config, shortScenario), config, shortScenario);
  ASSERT_GE(plan.ErrorCount, 1u);
  EXPECT_NE(std::string(plan.Errors[0].Message).find("scenario.xex cannot be read"), std::string::npos);
}

}  // namespace

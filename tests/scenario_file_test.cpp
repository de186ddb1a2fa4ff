// The scenario list and the walk under it: line numbers from the start number,
// records written byte for byte as stored, and where the record sequence ends
// (end marks, short files, a record cut short, data beyond the 1024 bytes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/screen.h"
#include "hubsim/virtual_ft232.h"
#include "scenario/scenario.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

std::string Step(int id0, int id1, int mask) { return Bytes({id0, id1, 0x11, 0x20, mask}); }

// A ScenarioRecord of the given number whose steps all switch socket 1 of
// device 0x05 0x41; the name is 8 bytes as given.
std::string Record(int number, const std::string& name, int steps) {
  std::string r = Bytes({number, steps}) + name;
  for (int i = 0; i < steps; ++i) r += Step(0x05, 0x41, 0xFE - i % 2);
  return r;
}

const std::string R1 = Record(1, "Morning1", 1);
const std::string R2 = Record(3, "Evening!", 3);
const std::string R3 = Record(2, "Away\xFF\xFF\xFF\xFF", 2);

// Numbers from 0x21 on: the bytes 0x0A and 0x0D would move the cursor.
std::string TenRecords() {
  std::string s;
  for (int n = 1; n <= 10; ++n) s += Record(0x20 + n, "Scene-0" + std::to_string(n % 10), 1);
  return s;
}

// 68 records of one step fill 1020 bytes; the 69th would reach beyond 1024.
std::string SixtyNineRecords() {
  std::string s;
  for (int n = 1; n <= 69; ++n) s += Record(0x20 + n, "Limit---", 1);
  return s;
}

struct ListCase {
  const char* name;
  std::string file;
  int32_t start;
  std::vector<std::string> lines;  // each: number character, ". ", record bytes
  int32_t result;
};

std::string Line(char number, const std::string& record) { return std::string(1, number) + ". " + record; }

std::vector<std::string> Lines(char first, const std::string& records, size_t recordLength, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back(Line(char(first + i), records.substr(i * recordLength, recordLength)));
  return lines;
}

const ListCase listCases[] = {
    {"ThreeScenariosNumberedFromOne", Bytes({0}) + R1 + R2 + R3, 0, {Line('1', R1), Line('2', R2), Line('3', R3)}, 3},
    {"StartFourNumbersOnFromFive", Bytes({1}) + R1 + R2 + R3, 4, {Line('5', R1), Line('6', R2), Line('7', R3)}, 7},
    {"TenthLineShowsColon", Bytes({0}) + TenRecords(), 0, Lines('1', TenRecords(), 15, 10), 10},
    {"NumberZeroEndsTheList", Bytes({0}) + R1 + Record(0, "Hidden--", 1) + R3, 0, {Line('1', R1)}, 1},
    {"StepCountZeroEndsTheList", Bytes({0}) + R1 + Bytes({5, 0}) + "Hidden--" + R3, 0, {Line('1', R1)}, 1},
    {"EmptyFileListsNothing", "", 0, {}, 0},
    {"FlagByteAloneListsNothing", Bytes({1}), 4, {}, 4},
    {"SingleHeaderByteEndsTheList", Bytes({0}) + R1 + Bytes({7}), 0, {Line('1', R1)}, 1},
    // A damaged file: the record cut short by the end of the file is not shown.
    {"RecordCutShortIsNotListed", Bytes({0}) + R1 + R2.substr(0, 20), 0, {Line('1', R1)}, 1},
    // A foreign file longer than the limit: the record that would reach beyond
    // 1024 bytes of data ends the list.
    {"RecordBeyondTheLimitIsNotListed", Bytes({0}) + SixtyNineRecords(), 0, Lines('1', SixtyNineRecords(), 15, 68),
     68},
};

class ListScenariosCases : public ::testing::TestWithParam<ListCase> {
 protected:
  WorkFolder folder;
};

constexpr int16_t ListRow = 2;

TEST_P(ListScenariosCases, WritesEachWholeRecordAsStored) {
  const ListCase& c = GetParam();
  FreshProcess();
  WriteFile("scenario.xex", c.file);
  OpenDataFiles();
  SetCursor(0, ListRow);
  EXPECT_EQ(ListScenarios(c.start), c.result);
  for (size_t i = 0; i < c.lines.size(); ++i) {
    const std::string& line = c.lines[i];
    EXPECT_EQ(ScreenCells(0, int(ListRow + i), int(line.size())), line) << "line " << i + 1;
  }
  // Nothing behind the last line (the grid starts all NUL).
  EXPECT_EQ(ScreenCells(0, int(ListRow + c.lines.size()), 3), std::string(3, '\0'));
  EXPECT_EQ(ScreenCells(0, ListRow - 1, 3), std::string(3, '\0'));
  CloseDataFiles();
  EXPECT_EQ(ReadFile("scenario.xex"), c.file);  // the listing only reads
}

INSTANTIATE_TEST_SUITE_P(Scenario, ListScenariosCases, ::testing::ValuesIn(listCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  const char* name;
  std::string file;
  int32_t k;
  bool found;
  uint8_t number;
};

const NumberCase numberCases[] = {
    {"FirstRecord", Bytes({0}) + R1 + R2 + R3, 1, true, 1},
    {"SecondRecordBearsItsOwnNumber", Bytes({0}) + R1 + R2 + R3, 2, true, 3},
    {"ThirdRecord", Bytes({0}) + R1 + R2 + R3, 3, true, 2},
    {"PastTheLastRecord", Bytes({0}) + R1 + R2 + R3, 4, false, 0},
    {"PositionZero", Bytes({0}) + R1, 0, false, 0},
    {"RecordCutShort", Bytes({0}) + R1 + R2.substr(0, 12), 2, false, 0},
    {"EmptyFile", "", 1, false, 0},
};

class ScenarioNumberAtCases : public ::testing::TestWithParam<NumberCase> {
 protected:
  WorkFolder folder;
};

TEST_P(ScenarioNumberAtCases, GivesTheNumberByteOfTheKthRecord) {
  const NumberCase& c = GetParam();
  FreshProcess();
  WriteFile("scenario.xex", c.file);
  OpenDataFiles();
  uint8_t number = 0;
  EXPECT_EQ(ScenarioNumberAt(c.k, &number), c.found);
  if (c.found) {
    EXPECT_EQ(number, c.number);
  }
  CloseDataFiles();
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioNumberAtCases, ::testing::ValuesIn(numberCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

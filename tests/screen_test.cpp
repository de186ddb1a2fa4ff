// The console conventions: number entry, the line read in pieces of at most
// 100 characters, ClearScreen's fixed 4096 cells, raw byte fields, and what
// reaches the terminal (code-page glyphs, never a control byte of a device).
#include <gtest/gtest.h>

#include <cctype>

#include "frontend/screen.h"
#include "platform/console.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

struct NumberCase {
  const char* line;
  int32_t value;
};

const NumberCase numberCases[] = {
    {"5", 5},   {"07", 7},  {"99", 99}, {"00", 0},  {"", -1},   {"123", -1}, {" 5", -1},
    {"5 ", -1}, {"-5", -1}, {"+5", -1}, {"x", -1},  {"4x", -1}, {"x4", -1},
};

class ReadNumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberCases, TakesOnlyOneOrTwoDigits) {
  FreshProcess();
  static int32_t result;
  static uint32_t count;
  std::string input = std::string(GetParam().line) + "\n";
  RunWithInput(input, [] {
    result = ReadNumber();
    count = State.Screen.CharsRead;
  });
  EXPECT_EQ(result, GetParam().value);
  EXPECT_EQ(count, std::string(GetParam().line).size() + 2) << "the line arrives with CR LF";
}

INSTANTIATE_TEST_SUITE_P(Screen, ReadNumberCases, ::testing::ValuesIn(numberCases), [](const auto& info) {
  std::string name = "Line";
  for (const char* c = info.param.line; *c; ++c)
    name += std::isalnum(uint8_t(*c)) ? std::string(1, *c) : *c == ' ' ? std::string("Blank") : *c == '-' ? std::string("Minus") : std::string("Plus");
  return name + (info.param.line[0] ? "" : "Empty");
});

TEST(ReadLine, ALongLineComesInPiecesOfAtMost100) {
  FreshProcess();
  static uint32_t first, second;
  static std::string rest;
  std::string line(130, 'a');
  line[99] = 'b';
  line[100] = 'c';
  RunWithInput(line + "\n", [] {
    first = ReadLine();
    second = ReadLine();
    rest.assign(reinterpret_cast<char*>(State.Screen.InputBuffer.data()), second);
  });
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(second, 32u);
  EXPECT_EQ(rest, "c" + std::string(29, 'a') + "\r\n");
}

TEST(ReadLine, ALongLineMakesReadNumberFailThenFeedsTheNextRead) {
  FreshProcess();
  static int32_t number;
  static uint32_t next;
  RunWithInput(std::string(100, '7') + "12\n", [] {
    number = ReadNumber();
    next = ReadLine();
  });
  EXPECT_EQ(number, -1);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(State.Screen.InputBuffer[0], '1');
}

TEST(ReadLine, TheEndOfInputEndsTheProgramWithStatusZero) {
  FreshProcess();
  EXPECT_TRUE(RunWithInput("", [] { ReadLine(); }));
  EXPECT_EQ(LastExitStatus(), 0);
}

TEST(ReadLine, EchoLandsWhereTheConsoleWouldPutIt) {
  FreshProcess();
  RunWithInput("hello\n", [] {
    SetCursor(10, 3);
    ReadLine();
    WriteText("next");
  });
  EXPECT_EQ(ScreenCells(10, 3, 5), "hello");
  EXPECT_EQ(ScreenCells(0, 4, 4), "next");
}

TEST(ReadLine, TypedUtf8BecomesCodePageBytes) {
  FreshProcess();
  static std::string got;
  RunWithInput("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80\n", [] {  // é t € 😀
    uint32_t n = ReadLine();
    got.assign(reinterpret_cast<char*>(State.Screen.InputBuffer.data()), n);
  });
  EXPECT_EQ(got, "\x82t??\r\n");
}

TEST(ClearScreen, FillsExactly4096CellsAtTheGridWidth) {
  FreshProcess(80);
  SetCursor(0, 0);
  for (int r = 0; r < 60; ++r) {
    SetCursor(0, int16_t(r));
    WriteBytes(reinterpret_cast<const uint8_t*>(std::string(80, 'x').data()), 80);
  }
  SetCursor(30, 40);
  ClearScreen(FillSpace);
  EXPECT_EQ(ScreenRow(50), std::string(80, ' '));
  EXPECT_EQ(ScreenCells(0, 51, 16), std::string(16, ' '));
  EXPECT_EQ(ScreenCells(16, 51, 64), std::string(64, 'x')) << "cells after the 4096 keep what they held";
  EXPECT_EQ(ConsoleCursorColumn(), 0);
  EXPECT_EQ(ConsoleCursorRow(), 0);
  EXPECT_EQ(State.Screen.CursorPosition.X, 0);
  ClearScreen(FillNul);
  EXPECT_EQ(ConsoleCell(5, 5), 0);
}

TEST(RawBytes, CrAndLfMoveTheCursorAsAnyTextDoes) {
  FreshProcess();
  SetCursor(5, 2);
  const uint8_t name[] = {'a', 0x0D, 'b', 0x0A, 'c'};
  WriteBytes(name, sizeof name);
  EXPECT_EQ(ConsoleCell(0, 2), 'b');
  EXPECT_EQ(ConsoleCell(5, 2), 'a');
  EXPECT_EQ(ConsoleCell(0, 3), 'c');
}

TEST(RawBytes, TextWrapsAtTheRightEdge) {
  FreshProcess(80);
  SetCursor(78, 0);
  WriteText("wrap");
  EXPECT_EQ(ScreenCells(78, 0, 2), "wr");
  EXPECT_EQ(ScreenCells(0, 1, 2), "ap");
}

// What the terminal receives when the window is drawn before a read.
std::string TerminalStreamAfterWriting(const std::string& bytes) {
  FreshProcess();
  ConsoleCaptureOutput(true);
  static std::string field;
  field = bytes;
  RunWithInput("\n", [] {
    ClearScreen(FillNul);
    WriteText("Name:");
    WriteBytes(reinterpret_cast<const uint8_t*>(field.data()), uint32_t(field.size()));
    ReadLine();
  });
  ConsoleCaptureOutput(false);
  uint32_t length = 0;
  const char* out = ConsoleCapturedOutput(&length);
  return std::string(out, length);
}

TEST(TerminalSafety, DeviceBytesReachTheTerminalOnlyAsGlyphs) {
  const std::string hostile = "\x1b[2J\x1b]0;owned\x07\x1b]52;c;SGVsbG8=\x07\x9b\x31m\x9d\xc3\x08\x7f";
  std::string stream = TerminalStreamAfterWriting(hostile);
  EXPECT_EQ(ConsoleTerminalWrites(), 1u) << "a screen reaches the terminal in one write";
  // Our own sequences are cursor moves (ESC [ row ; col H) and nothing else.
  for (size_t i = stream.find('\x1b'); i != std::string::npos; i = stream.find('\x1b', i + 1)) {
    size_t end = stream.find('H', i);
    ASSERT_NE(end, std::string::npos);
    std::string seq = stream.substr(i, end - i + 1);
    EXPECT_EQ(seq.find_first_not_of("\x1b[0123456789;H"), std::string::npos) << seq;
  }
  for (unsigned char c : stream) {
    EXPECT_TRUE(c == 0x1b || c >= 0x20) << "control byte " << int(c);
  }
  EXPECT_NE(stream.find("\xE2\x86\x90[2J"), std::string::npos) << "ESC drawn as its glyph";
  EXPECT_NE(stream.find("\xC2\xA2"), std::string::npos) << "0x9B drawn as a glyph, not a CSI";
  EXPECT_NE(stream.find("\xE2\x97\x98"), std::string::npos) << "BS drawn as a glyph";
  EXPECT_NE(stream.find("\xE2\x8C\x82"), std::string::npos) << "DEL drawn as a glyph";
}

TEST(TerminalSafety, NulCellsAreBlanks) {
  std::string stream = TerminalStreamAfterWriting(std::string("a\0b", 3));
  EXPECT_NE(stream.find("Name:a b"), std::string::npos);
}

TEST(CodePage, GlyphsRoundTripThroughTheTypedDirection) {
  for (int b = 0x20; b < 0x100; ++b) {
    EXPECT_EQ(Cp437FromCodePoint(Cp437Glyph(uint8_t(b))), b == 0xFF ? 0xFF : b) << b;
  }
  EXPECT_EQ(Cp437Glyph(0x1B), 0x2190u);
  EXPECT_EQ(Cp437FromCodePoint(0x20AC), '?');
}

}  // namespace

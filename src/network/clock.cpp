// The hub's real-time clock: read into the ClockImage, set from the PC's local
// time, and drawn from memory in the top right corner of the main screen.
#include <cstring>

#include "frontend/screen.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/console.h"
#include "platform/localtime.h"
#include "state.h"

namespace {

constexpr int YearBase = 2000;
// ClockReply: the lead byte 0x01 and the eight ClockImage bytes.
constexpr uint32_t ClockReplySize = 1 + ClockImageSize;

constexpr int16_t ClockColumn = 50;
constexpr int16_t ClockRow = 0;

void WriteClockByte(uint8_t b) {
  WriteByte(uint8_t((b >> 4) + 0x30));
  WriteByte(uint8_t((b & 0x0F) + 0x30));
}

}  // namespace

uint8_t ToBcd(int value) {
  // The year arrives as one byte taken as signed: a year before 2000 stays
  // its own low byte.
  int8_t v = int8_t(uint8_t(value));
  int tens = 0;
  int rest = v;
  while (rest >= 10) {
    rest -= 10;
    ++tens;
  }
  return uint8_t(tens * 16 + rest);
}

void ReadDeviceClock() {
  if (QueryHub(ReadClock) != 0) return;
  // A reply too short for the lead byte and the whole clock would fill the
  // ClockImage from what earlier Frames left in the buffer.
  if (State.Link.ReceiveCount < ClockReplySize) return;
  const uint8_t* payload = State.Link.FrameBuffer.data() + 1;
  if (payload[0] != ClockReplyLead) return;
  std::memcpy(State.Network.ClockImage.data(), payload + 1, ClockImageSize);
}

void SetDeviceClock() {
  // SetClock held back: the hub's clock was not set, so the ClockImage keeps
  // what the hub last reported, no data Frame follows (the hub would take it
  // for a command) and there is no new clock to settle. The read-back still
  // asks the hub for its clock.
  if (!SendLocalCommand(SetClock)) {
    ReadDeviceClock();
    return;
  }
  LocalTime now = ReadLocalTime();
  auto& clock = State.Network.ClockImage;
  clock[ClockSecond] = ToBcd(now.Second);
  clock[ClockMinute] = ToBcd(now.Minute);
  clock[ClockHour] = ToBcd(now.Hour);
  clock[ClockDayOfWeek] = uint8_t(now.DayOfWeek);
  clock[ClockDay] = ToBcd(now.Day);
  clock[ClockMonth] = ToBcd(now.Month);
  clock[ClockYear] = ToBcd((now.Year - YearBase) % 256);
  // The eighth byte goes back as it was last read.
  SendFollowingDataFrame(clock.data(), ClockImageSize);
  SettleDelay();
  ReadDeviceClock();
}

void DrawClock() {
  const auto& clock = State.Network.ClockImage;
  ConsoleSetCursor(ClockColumn, ClockRow);
  WriteClockByte(clock[ClockDay]);
  WriteText(".");
  WriteClockByte(clock[ClockMonth]);
  WriteText(".");
  WriteClockByte(clock[ClockYear]);
  WriteText(" ");
  WriteClockByte(clock[ClockHour]);
  WriteText(":");
  WriteClockByte(clock[ClockMinute]);
  WriteText(":");
  WriteClockByte(clock[ClockSecond]);
  RestoreCursor();
}

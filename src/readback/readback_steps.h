// What the three read-back options share inside this folder: opening the
// link and the data files without a screen, the timed receive of a device's
// settings, the clock as a time of day, and how bytes from a device are shown.
#pragma once

#include <cstdint>
#include <cstdio>

#include "link/commands.h"
#include "platform/localtime.h"

// The link opened, every reply of the run then taken by the read-back's
// receive (whole as soon as its length byte's count came and held still for
// one latency period, timed on the way); false after a line on err saying
// why (no converter, its line settings refused), the link then closed again.
bool OpenReadbackLink(const char* name, FILE* err);
// Closes the data files it opened and the link, and says what the
// converter's backend has to tell the user.
void EndReadback();
// A converter pulled out while an option runs: the run ends with the status
// of a run kept from its work and one line saying so (readback.cpp).
[[noreturn]] void EndOnLostConverter();

enum class DataFileOpen : uint8_t { Opened, Missing, Failed };
// Opens a data file that exists, with the lock a session takes; a missing
// one is left missing. Failed: a line on err names the file and the reason.
DataFileOpen OpenExistingDataFile(const char* file, int* handle, const char* name, FILE* err);
// Opens config.xex or creates it empty, never truncating; false after a line on err.
bool OpenOrCreateDataFile(const char* file, int* handle, const char* name, FILE* err);
// Opens a data file that exists for reading only, under a shared lock, and
// leaves any side file a change left behind as it is; a missing one is left
// missing. Failed: a line on err names the file and the reason.
DataFileOpen OpenDataFileToRead(const char* file, int* handle, const char* name, FILE* err);

struct ReplyTiming;
// RefreshRoster; false when the hub gave no Roster at all (no valid Frame).
// The reply of that one ask is timed into *timing when given.
bool FetchRoster(ReplyTiming* timing = nullptr);
// ReadDeviceClock; false when the hub gave no clock (the ClockImage then
// holds what it held before). Timed as FetchRoster.
bool FetchClock(ReplyTiming* timing = nullptr);

// How one reply came in, as seen by a poll much finer than the settle delay.
// Each time is known only to lie between two readings of the clock (the one
// before a status query and the one after it), so every figure comes with
// the least and the most it can be: on a busy PC a poll that was held up
// widens the span instead of passing its own delay off as the device's.
struct ReplyTiming {
  bool Came = false;  // any byte within the wait
  // From RTS dropped to the first byte, the longest pause between two
  // arrivals of bytes, and from RTS dropped to the last arrival.
  uint64_t FirstByteLeastNs = 0, FirstByteMostNs = 0;
  uint64_t LongestGapLeastNs = 0, LongestGapMostNs = 0;
  uint64_t WholeLeastNs = 0, WholeMostNs = 0;
  uint32_t Bytes = 0;  // bytes in the queue once it held still
};
enum class RuleVerdict : uint8_t { Holds, Fails, CannotTell };
// Whether a receive that polls every settleNs (and gives up at its 30th
// query) takes this reply whole: Holds or Fails whatever the true times
// within their spans, CannotTell when the spans reach both ways.
RuleVerdict ReceiveRule(const ReplyTiming& timing, uint64_t settleNs);
// The settle delays of the two variants, for the rule above.
inline constexpr uint64_t LongSettleNs = 0xFFFFFF;
inline constexpr uint64_t ShortSettleNs = 0x1FFFFF;
enum class SettingsResult : uint8_t { Fits, NoReply, NotFitting };
// RelayNext, ReadSettings, settle delay, FetchReply and the reply taken and
// timed by the read-back's receive. Fits: the device's whole DeviceImage fills the frame
// buffer from payload byte 2. NoReply: nothing came, or a Frame that does
// not begin 0x01 0x01 (the hub's 0x01 0x00 says no device answered).
// NotFitting: a device's reply came but is not that device's image, or a
// Frame came that the receive refused.
SettingsResult ReadSettingsTimed(const uint8_t* deviceId, ReplyTiming* timing);
// The DeviceImage of the reply just read.
const uint8_t* SettingsReplyImage();
// The payload length of the last Frame received.
uint32_t LastReplyLength();

// Returns once the PC's local time has turned to its next second (at most
// one settle delay after the turn), or after a little more than a second
// when it did not turn. A clock set right then names the second that has
// just begun, so the hub's seconds and the PC's agree when read back.
void WaitForTheNextSecond();

// The kind text of a DeviceType, as the add dialog names it ("?" for none).
const char* KindText(uint8_t deviceType);

// Seconds since 2000-01-01 of the ClockImage, or false when a field is not
// a BCD value of its range.
bool ClockImageSeconds(const uint8_t* clock, int64_t* seconds);
int64_t LocalTimeSeconds(const LocalTime& time);
// "2026-12-25 03:30:00" from the ClockImage, or its bytes in hex.
void PrintClockImage(FILE* out, const uint8_t* clock);
void PrintLocalTime(FILE* out, const LocalTime& time);

// A DeviceId as its two bytes, "01 41".
void PrintDeviceId(FILE* out, const uint8_t* deviceId);
// Bytes in hex, blank-separated.
void PrintHex(FILE* out, const uint8_t* bytes, uint32_t count);
// A name for the terminal: the pad bytes at its end (0x00, 0xFF) left off,
// 0x20 to 0x7E as they are (a quote and a backslash escaped), anything else
// as \xHH, so that no byte from a device reaches the terminal as a control.
void PrintName(FILE* out, const uint8_t* name, uint32_t size);
// The same name as a JSON string: 0x80 to 0xFF through CP437 to Unicode
// (UTF-8), controls as \u00XX.
void PrintJsonName(FILE* out, const uint8_t* name, uint32_t size);

// The steps the read-back options share: the link and the data files opened
// without a screen, the Roster and the clock with a word on whether the hub
// answered, the settings read with its reply timed, and the printing of
// clock values, DeviceIds and names as they may safely reach a terminal.
#include "readback/readback_steps.h"

#include <sys/stat.h>

#include <cstring>

#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/settings_reply.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/usbserial.h"
#include "state.h"

namespace {

// A receive ends at its 30th status query (the link's rule).
constexpr uint64_t PollLimit = 30;
constexpr uint32_t FrameOverhead = 2;  // length byte and checksum
// The chip hands received bytes on at least once a latency period (the link
// sets 1 ms): a queue that held still that long after its length byte's
// count came is whole. A reply short of its count is watched until nothing
// more came for this long, longer than any gap the link's own receive could
// still bridge, so that the gap is measured, and then taken as it stands.
constexpr uint64_t LatencyPeriodNs = 1000000;
constexpr uint64_t QuietNs = 4 * LongSettleNs;
// The poll sleeps this long between its status queries: a quarter of the
// latency period, fine enough to time a reply, and no core spun.
constexpr uint64_t PollPauseNs = LatencyPeriodNs / 4;

// No Roster count reaches this (the table holds 127), so a count left at it
// shows that no reply replaced it.
constexpr uint8_t NoRosterYet = 0xFF;
// Not a BCD second: a ClockImage still starting with it was not replaced.
constexpr uint8_t NoClockYet = 0xFF;

constexpr uint32_t SecondsPerDay = 86400;
constexpr uint64_t NsPerSecond = 1000000000ull;
constexpr int YearBase = 2000;

constexpr const char* KindTexts[] = {"?",           "ControlBlock & Interface", "ControlBlock",
                                     "RemoteSocket & termosensor", "RemoteSocket", "RemoteSocket",
                                     "Termosensor", "Termosensor"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool FromBcd(uint8_t b, int low, int high, int* value) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
  *value = (b >> 4) * 10 + (b & 0x0F);
  return *value >= low && *value <= high;
}

void PrintUtf8(FILE* out, uint32_t cp) {
  char bytes[GlyphUtf8Max];
  std::fwrite(bytes, 1, GlyphToUtf8(cp, bytes), out);
}

int32_t TimedReceive();
// The timing of the last reply the read-back's receive took.
ReplyTiming lastTiming;

uint32_t NameLength(const uint8_t* name, uint32_t size) {
  while (size > 0 && (name[size - 1] == 0x00 || name[size - 1] == 0xFF)) --size;
  return size;
}

}  // namespace

bool OpenReadbackLink(const char* name, FILE* err) {
  switch (OpenLink()) {
    case LinkOpenResult::Opened:
      SetReceiveHook(TimedReceive);
      return true;
    case LinkOpenResult::NotFound:
      std::fprintf(err, "%s: USBSerialConverter not found\n", name);
      break;
    case LinkOpenResult::BaudRateFailed:
      std::fprintf(err, "%s: Error of initialization ft232\n", name);
      break;
  }
  CloseLink();
  if (const char* advice = UsbAdvice()) std::fprintf(err, "%s\n", advice);
  return false;
}

void EndReadback() {
  for (int* file : {&State.Files.ConfigFile, &State.Files.ScenarioFile}) {
    if (*file >= 0) FileClose(*file);
    *file = -1;
  }
  SetReceiveHook(nullptr);
  CloseLink();
  if (const char* advice = UsbAdvice()) std::fprintf(stderr, "%s\n", advice);
}

DataFileOpen OpenExistingDataFile(const char* file, int* handle, const char* name, FILE* err) {
  // Asked of the folder, not by opening: on Windows a file another program
  // holds cannot be opened to find out that it is there.
  struct stat info;
  if (stat(file, &info) != 0) return DataFileOpen::Missing;
  return OpenOrCreateDataFile(file, handle, name, err) ? DataFileOpen::Opened : DataFileOpen::Failed;
}

DataFileOpen OpenDataFileToRead(const char* file, int* handle, const char* name, FILE* err) {
  struct stat info;
  if (stat(file, &info) != 0) return DataFileOpen::Missing;
  const char* reason = "";
  if (FileOpenReadOnly(file, handle, &reason) != FileOpenResult::Failed) return DataFileOpen::Opened;
  *handle = -1;
  std::fprintf(err, "%s: %s: %s\n", name, file, reason);
  return DataFileOpen::Failed;
}

bool OpenOrCreateDataFile(const char* file, int* handle, const char* name, FILE* err) {
  const char* reason = "";
  if (FileOpenOrCreate(file, handle, &reason) != FileOpenResult::Failed) return true;
  *handle = -1;
  std::fprintf(err, "%s: %s: %s\n", name, file, reason);
  return false;
}

bool FetchRoster(ReplyTiming* timing) {
  State.Network.Roster.Count = NoRosterYet;
  lastTiming = ReplyTiming{};
  RefreshRoster();
  if (timing) *timing = lastTiming;
  if (State.Network.Roster.Count != NoRosterYet) return true;
  State.Network.Roster.Count = 0;
  State.Network.Roster.Table[0] = 0;
  State.Network.Roster.Table[1] = 0;
  return false;
}

bool FetchClock(ReplyTiming* timing) {
  auto& clock = State.Network.ClockImage;
  uint8_t before[ClockImageSize];
  std::memcpy(before, clock.data(), ClockImageSize);
  clock[ClockSecond] = NoClockYet;
  lastTiming = ReplyTiming{};
  ReadDeviceClock();
  if (timing) *timing = lastTiming;
  if (clock[ClockSecond] != NoClockYet) return true;
  std::memcpy(clock.data(), before, ClockImageSize);
  return false;
}

RuleVerdict ReceiveRule(const ReplyTiming& timing, uint64_t settleNs) {
  if (!timing.Came) return RuleVerdict::Fails;
  // Two queries one settle delay apart that agree take the queue: a gap as
  // long as the delay can fall between them, and the reply must be whole
  // two queries before the last one.
  const uint64_t lastWholeAt = PollLimit * settleNs - 2 * settleNs;
  if (timing.LongestGapMostNs < settleNs && timing.WholeMostNs < lastWholeAt) return RuleVerdict::Holds;
  if (timing.LongestGapLeastNs >= settleNs || timing.WholeLeastNs >= lastWholeAt) return RuleVerdict::Fails;
  return RuleVerdict::CannotTell;
}

namespace {

// A driver call of the poll: a converter that is gone ends the run as the
// link's own calls do, instead of passing for a device that is silent.
void Checked(uint32_t status) {
  if (status != UsbLinkLost) return;
  State.Link.LinkLost = true;
  EndOnLostConverter();
}

// The read-back's receive: a reply is taken as soon as it is whole, and its
// times are measured on the way. From RTS dropped the queue is polled, a
// sleep of PollPauseNs between queries; the first byte is read as soon as it
// is there, and its length says how many are to come. Once that many came
// and the queue then held still for one latency period the Frame is read;
// a longer queue is refused and drained (TakeReceivedFrame). Bytes first
// seen by a query came after the previous query began and before this one
// ended; the clock is read on both sides of each query, so a query that was
// held up (the process descheduled) widens the span of the times it bounds
// instead of counting as a pause of the device. No byte within what the
// link's own receive waits: -1, RTS raised again. Each query is an end point.
int32_t TimedReceive() {
  ReplyTiming& timing = lastTiming;
  timing = ReplyTiming{};
  LinkState& link = State.Link;
  Checked(UsbClrRts(link.DeviceHandle));
  const uint64_t firstByteLimit = PollLimit * uint64_t(SettleCount);
  const uint64_t start = MonotonicNanoseconds();
  uint64_t previousBefore = 0;  // when the previous query began
  uint64_t lastAfter = 0;       // when the query that last saw bytes come ended
  uint64_t lastBefore = 0;      // when the query before that one began
  uint32_t taken = 0;           // bytes read into the frame buffer so far
  uint32_t seen = 0;            // bytes come so far, taken or queued
  for (;;) {
    ProcessEndPoint();
    uint32_t queued = 0, transmit = 0, events = 0;
    const uint64_t before = MonotonicNanoseconds() - start;
    Checked(UsbGetStatus(link.DeviceHandle, &queued, &transmit, &events));
    const uint64_t after = MonotonicNanoseconds() - start;
    if (taken + queued != seen) {
      if (!timing.Came) {
        timing.Came = true;
        timing.FirstByteLeastNs = previousBefore;
        timing.FirstByteMostNs = after;
      } else {
        const uint64_t least = previousBefore > lastAfter ? previousBefore - lastAfter : 0;
        const uint64_t most = after - lastBefore;
        if (least > timing.LongestGapLeastNs) timing.LongestGapLeastNs = least;
        if (most > timing.LongestGapMostNs) timing.LongestGapMostNs = most;
      }
      lastAfter = after;
      lastBefore = previousBefore;
      seen = taken + queued;
    }
    previousBefore = before;
    if (!timing.Came && after >= firstByteLimit) break;
    if (timing.Came) {
      if (taken == 0) {
        uint32_t got = 0;
        Checked(UsbRead(link.DeviceHandle, link.FrameBuffer.data(), 1, &got));
        taken = got;
      }
      const uint32_t expected = uint32_t(link.FrameBuffer[0]) + FrameOverhead;
      const uint64_t still = after - lastAfter;
      if (taken > 0 && still >= (seen >= expected ? LatencyPeriodNs : QuietNs)) break;
    }
    PauseBetweenQueries(PollPauseNs);
  }
  timing.WholeLeastNs = lastBefore;
  timing.WholeMostNs = lastAfter;
  timing.Bytes = seen;
  if (!timing.Came) {
    Checked(UsbSetRts(link.DeviceHandle));
    link.ReceiveCount = 0;
    return -1;
  }
  return TakeReceivedFrame(taken, seen);
}

}  // namespace

void WaitForTheNextSecond() {
  // Paced by the settle delay, the one pause of the link (virtual time on
  // the virtual link): the turn is seen at most one delay late. Each turn
  // asks for the modem status too, so a converter pulled out meanwhile ends
  // the run here rather than at the next frame.
  const uint32_t turns = uint32_t(NsPerSecond / SettleCount) + 2;
  const int second = ReadLocalTime().Second;
  for (uint32_t i = 0; i < turns; ++i) {
    ProcessEndPoint();
    uint32_t modem = 0;
    Checked(UsbGetModemStatus(State.Link.DeviceHandle, &modem));
    SettleDelay();
    if (ReadLocalTime().Second != second) return;
  }
}

SettingsResult ReadSettingsTimed(const uint8_t* deviceId, ReplyTiming* timing) {
  // ReadSettings or FetchReply held back: nothing was asked, and a late
  // frame of another exchange must not be timed or taken for the reply.
  *timing = ReplyTiming{};
  if (!SendRelayedMessage(deviceId, ReadSettings, nullptr, 0) || !SendLocalCommand(FetchReply))
    return SettingsResult::NoReply;
  const int32_t received = TimedReceive();
  *timing = lastTiming;
  if (!timing->Came) return SettingsResult::NoReply;
  LinkState& link = State.Link;
  if (received != 0) return SettingsResult::NotFitting;
  // A whole Frame that does not begin 0x01 0x01 is no device's reply: the
  // hub answers 0x01 0x00 when no device answered the ReadSettings.
  if (link.ReceiveCount < ReplyImageAt || link.FrameBuffer[1] != DeviceReplyLead ||
      link.FrameBuffer[2] != DeviceReplyLead)
    return SettingsResult::NoReply;
  return SettingsReplyFits(deviceId) ? SettingsResult::Fits : SettingsResult::NotFitting;
}

const uint8_t* SettingsReplyImage() { return State.Link.FrameBuffer.data() + 1 + ReplyImageAt; }

uint32_t LastReplyLength() { return State.Link.ReceiveCount; }

const char* KindText(uint8_t deviceType) {
  return deviceType < sizeof KindTexts / sizeof KindTexts[0] ? KindTexts[deviceType] : KindTexts[0];
}

bool ClockImageSeconds(const uint8_t* clock, int64_t* seconds) {
  int second, minute, hour, day, month, year;
  if (!FromBcd(clock[ClockSecond], 0, 59, &second) || !FromBcd(clock[ClockMinute], 0, 59, &minute) ||
      !FromBcd(clock[ClockHour], 0, 23, &hour) || !FromBcd(clock[ClockDay], 1, 31, &day) ||
      !FromBcd(clock[ClockMonth], 1, 12, &month) || !FromBcd(clock[ClockYear], 0, 99, &year))
    return false;
  const int64_t days = DaysFromCivil(YearBase + year, month, day) - DaysFromCivil(YearBase, 1, 1);
  *seconds = days * SecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

int64_t LocalTimeSeconds(const LocalTime& t) {
  const int64_t days = DaysFromCivil(t.Year, t.Month, t.Day) - DaysFromCivil(YearBase, 1, 1);
  return days * SecondsPerDay + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

void PrintClockImage(FILE* out, const uint8_t* clock) {
  int64_t seconds = 0;
  if (!ClockImageSeconds(clock, &seconds)) {
    std::fputs("not a clock: ", out);
    PrintHex(out, clock, ClockImageSize);
    return;
  }
  std::fprintf(out, "20%02x-%02x-%02x %02x:%02x:%02x", clock[ClockYear], clock[ClockMonth], clock[ClockDay],
               clock[ClockHour], clock[ClockMinute], clock[ClockSecond]);
}

void PrintLocalTime(FILE* out, const LocalTime& t) {
  std::fprintf(out, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

void PrintDeviceId(FILE* out, const uint8_t* deviceId) { PrintHex(out, deviceId, DeviceIdSize); }

void PrintHex(FILE* out, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) std::fprintf(out, i ? " %02X" : "%02X", bytes[i]);
}

namespace {

// The terminal's and the JSON form of a name differ only in how a byte
// outside printable ASCII is written.
void PrintQuotedName(FILE* out, const uint8_t* name, uint32_t size, bool json) {
  const uint32_t n = NameLength(name, size);
  std::fputc('"', out);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = name[i];
    if (b == '"' || b == '\\')
      std::fprintf(out, "\\%c", b);
    else if (b >= 0x20 && b <= 0x7E)
      std::fputc(b, out);
    else if (json && b >= 0x80)
      PrintUtf8(out, Cp437Glyph(b));
    else if (json)
      std::fprintf(out, "\\u%04x", b);
    else
      std::fprintf(out, "\\x%02X", b);
  }
  std::fputc('"', out);
}

}  // namespace

void PrintName(FILE* out, const uint8_t* name, uint32_t size) { PrintQuotedName(out, name, size, false); }

void PrintJsonName(FILE* out, const uint8_t* name, uint32_t size) { PrintQuotedName(out, name, size, true); }

// The virtual FT232 behind the virtual link: implements the driver operations
// and the link's clock and pause over an in-process model of the converter.
// What the hub answers is the peer's business (virtual_hub.cpp or a test).
//
// How received bytes reach the host, as an FT232 hands them over:
// - The line: a byte of the peer's finishes arriving ByteTimeNs after the one
//   before it (250000 baud, 10 bits a byte), and only while RTS is cleared
//   when the peer sends gated.
// - The chip: arrived bytes collect in its receive buffer. The chip passes
//   them to the host's receive queue in USB packets of at most
//   PacketDataBytes. A packet goes at once when the 62nd byte arrives, and
//   otherwise when the latency timer runs out: latency milliseconds after the
//   last packet the chip sent, empty ones included, so an idle chip sends a
//   status-only packet every latency period and the timer runs on from it.
//   A byte that arrives at the very moment the timer runs out still goes with
//   that packet. The timer starts with the virtual time (the chip powered at
//   Reset) and is 16 ms until the backend sets it (1 to 255 ms; 0 is
//   refused); a new value counts from the last packet, and if that moment has
//   passed the timer runs out at once. Only packets that carry data are kept
//   in Packets().
// - The host: the receive-queue count, reads and purges see only what came
//   in packets. The host polls the chip without pause; the 1 ms USB frames
//   and the chip's event character and modem-status packets are left out.
// - The line settings: the chip powers up at 9600 baud, 8 data bits, 1 stop
//   bit, no parity, and keeps what it was set to across a close and an open;
//   the purge masks used since the open are or'ed together (a buffer not
//   purged still holds what the line carried before the program came, which
//   the model stands for by garbling as well). Unless the baud rate is 250000, the data characteristics are 8, 0, 0 and
//   both buffers were purged (mask 3 in all), the chip and the hub do not
//   frame each other's bytes alike: every byte the chip takes from the line
//   enters its buffer as its complement, and every byte the program writes
//   reaches the peer as its complement. A complemented length byte never
//   equals the count less 2, so every Frame either way fails its length test.
//   PeerInject puts bytes in the host's queue directly and is never garbled.
#include "hubsim/virtual_ft232.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>

#include "platform/pause.h"
#include "platform/sleep.h"
#include "platform/usbserial.h"

namespace vft {
namespace {

struct Chunk {
  std::vector<uint8_t> Bytes;
  size_t Next = 0;
  uint64_t NotBefore = 0;
  uint64_t GapBefore = 0;
  bool Gated = true;
  bool Started = false;
};

// Driver status codes the virtual backend gives besides UsbOk.
constexpr uint32_t StatusDeviceNotFound = 2;
constexpr uint32_t StatusInvalidParameter = 6;
constexpr uint32_t StatusInvalidBaudRate = 7;
constexpr uint32_t StatusBaudFault = 1;

// What the FT232's baud-rate divisors reach.
constexpr uint32_t LowestBaud = 183;
constexpr uint32_t HighestBaud = 3000000;
constexpr uint8_t SevenBits = 7;
constexpr uint8_t TwoStopBits = 2;
constexpr uint8_t HighestParity = 4;  // none, odd, even, mark, space

constexpr uint64_t Millisecond = 1000000;

struct Converter {
  TimeMode Mode = TimeMode::Virtual;
  uint64_t VirtualNow = 0;
  uint64_t WallStart = 0;
  bool Attached = true;
  bool BaudFails = false;
  bool Open = false;
  bool RtsCleared = true;
  bool Cts = true;
  uint64_t CtsLowUntil = 0;
  uint64_t LineFreeAt = 0;  // when the last byte finished arriving
  LineSettings Line{PowerUpBaud, HubWordLength, HubStopBits, HubParity, 0};
  uint8_t Latency = DefaultLatencyMs;
  uint64_t LastPacketAt = 0;  // the latency timer runs from here
  std::deque<uint8_t> Chip;
  std::vector<Packet> Packets;
  std::vector<uint32_t> StatusCounts;
  bool KeepsStatusCounts = false;
  uint32_t StatusQueries = 0;
  std::deque<uint8_t> Receive;
  std::deque<Chunk> Outgoing;
  WriteHook Hook = nullptr;
  void* HookContext = nullptr;
  std::vector<std::string> Trace;
  bool KeepsTrace = true;  // off: no lines kept unless a trace file takes them
  std::vector<std::vector<uint8_t>> Writes;
  FILE* TraceFile = nullptr;
  uint32_t Settles = 0;
  uint32_t Opens = 0;
  uint32_t Purges = 0;
  int Depth = 0;
  uint32_t Calls = 0;
  uint32_t UnplugAt = 0;  // the call number from which every call fails; 0: plugged in
  bool BuffersWrites = false;  // a write after the unplug still returns its count
  uint32_t FailedCalls = 0;
  uint64_t FirstFailAt = 0;
  std::vector<bool> RtsAtReads;
  // A test's hook, run once at the n-th modem-status query from its arming.
  uint32_t ModemQueriesToHook = 0;
  void (*ModemQueryHook)(void*) = nullptr;
  void* ModemQueryHookContext = nullptr;
  uint32_t StatusQueriesToHook = 0;
  void (*StatusQueryHook)(void*) = nullptr;
  void* StatusQueryHookContext = nullptr;
};

Converter& Dev() {
  static Converter converter;
  return converter;
}

uint64_t RealMonotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

struct Inside {
  Inside() { ++Dev().Depth; }
  ~Inside() { --Dev().Depth; }
};

// Counts one driver call; true when the converter is gone for it.
bool CallFails() {
  Converter& d = Dev();
  ++d.Calls;
  if (d.UnplugAt == 0 || d.Calls < d.UnplugAt) return false;
  if (d.FailedCalls++ == 0) d.FirstFailAt = Now();
  return true;
}

// Whether an event line goes anywhere: the callers build none otherwise.
bool Tracing() {
  const Converter& d = Dev();
  return d.KeepsTrace || d.TraceFile;
}

void TraceLine(const std::string& event) {
  Converter& d = Dev();
  if (!Tracing()) return;
  uint64_t t = Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", (unsigned long long)(t / 1000000000ull),
                (unsigned long long)((t / 1000ull) % 1000000ull));
  std::string line = std::string(stamp) + event;
  if (d.KeepsTrace) d.Trace.push_back(line);
  if (d.TraceFile) {
    std::fprintf(d.TraceFile, "%s\n", line.c_str());
    std::fflush(d.TraceFile);
  }
}

std::string Hex(const char* tag, const uint8_t* bytes, uint32_t count) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string s = tag;
  s.reserve(s.size() + 3 * size_t(count));
  for (uint32_t i = 0; i < count; ++i) {
    s += ' ';
    s += Digits[bytes[i] >> 4];
    s += Digits[bytes[i] & 0x0F];
  }
  return s;
}

bool Matches(const LineSettings& line) {
  return line.Baud == HubBaud && line.WordLength == HubWordLength && line.StopBits == HubStopBits &&
         line.Parity == HubParity && line.Purged == BothBuffersPurged;
}

uint8_t AsFramed(uint8_t byte) { return Matches(Dev().Line) ? byte : uint8_t(~byte); }

uint64_t LatencyNs() { return uint64_t(Dev().Latency) * Millisecond; }

// One USB packet to the host, with whatever the chip holds (maybe nothing).
void SendPacket(uint64_t at) {
  Converter& d = Dev();
  d.LastPacketAt = at;
  if (d.Chip.empty()) return;
  d.Packets.push_back({at, uint32_t(d.Chip.size())});
  d.Receive.insert(d.Receive.end(), d.Chip.begin(), d.Chip.end());
  d.Chip.clear();
}

// Runs the line and the chip up to now: bytes come off the line into the
// chip, and the chip's packets, full or timed out, into the receive queue.
void Pump() {
  Converter& d = Dev();
  const uint64_t now = Now();
  for (;;) {
    bool byteDue = false;
    uint64_t arrives = 0;
    if (!d.Outgoing.empty()) {
      const Chunk& c = d.Outgoing.front();
      if (!c.Gated || d.RtsCleared) {
        uint64_t start = d.LineFreeAt;
        if (!c.Started) {
          start += c.GapBefore;
          if (start < c.NotBefore) start = c.NotBefore;
        }
        arrives = start + ByteTimeNs;
        byteDue = arrives <= now;
      }
    }
    const uint64_t expires = d.LastPacketAt + LatencyNs();
    if (byteDue && arrives <= expires) {
      Chunk& c = d.Outgoing.front();
      c.Started = true;
      d.Chip.push_back(AsFramed(c.Bytes[c.Next++]));
      d.LineFreeAt = arrives;
      if (c.Next == c.Bytes.size()) d.Outgoing.pop_front();
      if (d.Chip.size() == PacketDataBytes) SendPacket(arrives);
      continue;
    }
    const uint64_t until = byteDue ? arrives - 1 : now;
    if (expires > until) break;
    if (d.Chip.empty()) {
      // Status-only packets while nothing arrives: skip to the last of them.
      d.LastPacketAt += (until - d.LastPacketAt) / LatencyNs() * LatencyNs();
      continue;
    }
    SendPacket(expires);
  }
}

void SetRtsLine(bool cleared) {
  Converter& d = Dev();
  Pump();
  if (d.RtsCleared == cleared) return;
  d.RtsCleared = cleared;
  // A line that was held idle starts sending when RTS drops, not earlier.
  if (cleared && d.LineFreeAt < Now()) d.LineFreeAt = Now();
  TraceLine(cleared ? "rts 0" : "rts 1");
}

}  // namespace

void Reset(TimeMode mode) {
  Converter& d = Dev();
  FILE* keep = d.TraceFile;
  if (keep) std::fclose(keep);
  d = Converter{};
  d.Mode = mode;
  d.WallStart = RealMonotonic();
}

uint64_t Now() {
  Converter& d = Dev();
  if (d.Mode == TimeMode::Virtual) return d.VirtualNow;
  return RealMonotonic() - d.WallStart;
}

void Advance(uint64_t nanoseconds) {
  Converter& d = Dev();
  if (d.Mode == TimeMode::Virtual) d.VirtualNow += nanoseconds;
}

uint32_t SettleDelays() { return Dev().Settles; }

void SetPeer(WriteHook hook, void* context) {
  Dev().Hook = hook;
  Dev().HookContext = context;
}

void PeerSend(const uint8_t* bytes, uint32_t count, uint64_t notBefore, uint64_t gapBefore, bool gated,
              bool traceAsFrame) {
  if (count == 0) return;
  Converter& d = Dev();
  Pump();
  Chunk c;
  c.Bytes.assign(bytes, bytes + count);
  c.NotBefore = notBefore;
  c.GapBefore = gapBefore;
  c.Gated = gated;
  if (d.Outgoing.empty() && d.LineFreeAt < Now()) d.LineFreeAt = Now();
  d.Outgoing.push_back(std::move(c));
  if (traceAsFrame && Tracing()) TraceLine(Hex("rx", bytes, count));
}

void TraceQueuedFrame(const uint8_t* bytes, uint32_t count) {
  if (Tracing()) TraceLine(Hex("rx", bytes, count));
}

void PeerInject(const uint8_t* bytes, uint32_t count) {
  Pump();
  for (uint32_t i = 0; i < count; ++i) Dev().Receive.push_back(bytes[i]);
}

void SetCts(bool high) {
  Converter& d = Dev();
  if (d.Cts == high) return;
  d.Cts = high;
  TraceLine(high ? "cts 1" : "cts 0");
}

void SetCtsLowUntil(uint64_t time) {
  SetCts(false);
  Dev().CtsLowUntil = time;
}

bool RtsCleared() { return Dev().RtsCleared; }

uint32_t ReceiveQueueCount() {
  Pump();
  return uint32_t(Dev().Receive.size());
}

uint32_t PendingToSend() {
  Pump();
  uint32_t n = uint32_t(Dev().Chip.size());
  for (const Chunk& c : Dev().Outgoing) n += uint32_t(c.Bytes.size() - c.Next);
  return n;
}

LineSettings Settings() { return Dev().Line; }
bool SettingsMatchTheHub() { return Matches(Dev().Line); }
uint8_t LatencyMs() { return Dev().Latency; }

uint32_t HeldInChip() {
  Pump();
  return uint32_t(Dev().Chip.size());
}

const std::vector<Packet>& Packets() {
  Pump();
  return Dev().Packets;
}

uint64_t TimerRunsOutAt() {
  Pump();
  return Dev().LastPacketAt + LatencyNs();
}

void KeepStatusCounts(bool keep) {
  Dev().KeepsStatusCounts = keep;
  if (!keep) Dev().StatusCounts.clear();
}
const std::vector<uint32_t>& StatusCounts() { return Dev().StatusCounts; }
uint32_t StatusQueries() { return Dev().StatusQueries; }
uint64_t CtsRisesAt() { return Dev().CtsLowUntil; }

void SetAttached(bool attached) { Dev().Attached = attached; }

void UnplugAtCall(uint32_t n) { Dev().UnplugAt = Dev().Calls + (n == 0 ? 1 : n); }
void Unplug() { UnplugAtCall(1); }
void BufferWritesPastTheUnplug(bool buffers) { Dev().BuffersWrites = buffers; }
void AtModemQuery(uint32_t n, void (*hook)(void*), void* context) {
  Converter& d = Dev();
  d.ModemQueriesToHook = n == 0 ? 1 : n;
  d.ModemQueryHook = hook;
  d.ModemQueryHookContext = context;
}
void AtStatusQuery(uint32_t n, void (*hook)(void*), void* context) {
  Converter& d = Dev();
  d.StatusQueriesToHook = n == 0 ? 1 : n;
  d.StatusQueryHook = hook;
  d.StatusQueryHookContext = context;
}
bool Unplugged() { return Dev().UnplugAt != 0 && Dev().Calls + 1 >= Dev().UnplugAt; }
uint32_t DriverCalls() { return Dev().Calls; }
uint32_t CallsAfterUnplug() { return Dev().FailedCalls; }
uint64_t FirstFailingCallAt() { return Dev().FirstFailAt; }
const std::vector<bool>& RtsClearedAtReads() { return Dev().RtsAtReads; }
void SetBaudRateFails(bool fails) { Dev().BaudFails = fails; }

void TraceToFile(const char* path) {
  Converter& d = Dev();
  if (d.TraceFile) std::fclose(d.TraceFile);
  d.TraceFile = std::fopen(path, "a");
}

void KeepTraceLines(bool keep) { Dev().KeepsTrace = keep; }

const std::vector<std::string>& TraceLines() { return Dev().Trace; }

std::vector<std::string> TraceEvents() {
  std::vector<std::string> events;
  for (const std::string& line : Dev().Trace) events.push_back(line.substr(line.find(' ') + 1));
  return events;
}

void TraceClear() { Dev().Trace.clear(); }
const std::vector<std::vector<uint8_t>>& Writes() { return Dev().Writes; }
bool IsOpen() { return Dev().Open; }
uint32_t OpenCount() { return Dev().Opens; }
uint32_t PurgeCount() { return Dev().Purges; }
bool InsidePeer() { return Dev().Depth > 0; }

}  // namespace vft

using vft::Dev;

// --- Driver operations of the virtual link ----------------------------------

uint32_t UsbOpen(int index, int* handle) {
  vft::Inside in;
  auto& d = Dev();
  if (vft::CallFails() || !d.Attached || index != 0 || d.Open) return vft::StatusDeviceNotFound;
  d.Open = true;
  ++d.Opens;
  // Whatever the buffers held before this open is stale until purged.
  d.Line.Purged = 0;
  *handle = 1;
  return UsbOk;
}

// A new setting applies to the bytes from now on; those already in the chip
// were framed under the old one.
uint32_t UsbSetBaudRate(int, uint32_t baud) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  auto& d = Dev();
  if (d.BaudFails) return vft::StatusBaudFault;
  if (baud < vft::LowestBaud || baud > vft::HighestBaud) return vft::StatusInvalidBaudRate;
  vft::Pump();
  d.Line.Baud = baud;
  return UsbOk;
}

uint32_t UsbSetDataCharacteristics(int, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  auto& d = Dev();
  bool valid = (wordLength == vft::HubWordLength || wordLength == vft::SevenBits) &&
               (stopBits == vft::HubStopBits || stopBits == vft::TwoStopBits) && parity <= vft::HighestParity;
  if (!valid) return vft::StatusInvalidParameter;
  vft::Pump();
  d.Line.WordLength = wordLength;
  d.Line.StopBits = stopBits;
  d.Line.Parity = parity;
  return UsbOk;
}

uint32_t UsbPurge(int, uint32_t mask) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  auto& d = Dev();
  vft::Pump();
  ++d.Purges;
  d.Line.Purged |= mask & vft::BothBuffersPurged;
  if (mask & PurgeReceive) {
    d.Chip.clear();
    d.Receive.clear();
  }
  return UsbOk;
}

uint32_t UsbSetRts(int) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  vft::SetRtsLine(false);
  return UsbOk;
}

uint32_t UsbClrRts(int) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  vft::SetRtsLine(true);
  return UsbOk;
}

uint32_t UsbWaitSent(int) {
  vft::Inside in;
  return vft::CallFails() ? UsbLinkLost : UsbOk;
}

namespace vft {
namespace {

// The modem status as it stands now: CTS held low until a time rises then.
uint32_t ModemStatusNow() {
  auto& d = Dev();
  if (d.CtsLowUntil && Now() >= d.CtsLowUntil) {
    d.CtsLowUntil = 0;
    SetCts(true);
  }
  return d.Cts ? ModemStatusCts : 0;
}

// Counts queries toward a test's hook; runs it when its query has come.
void CountModemQueries(uint64_t queries) {
  auto& d = Dev();
  if (!d.ModemQueryHook) return;
  if (queries < d.ModemQueriesToHook) {
    d.ModemQueriesToHook -= uint32_t(queries);
    return;
  }
  auto hook = d.ModemQueryHook;
  d.ModemQueryHook = nullptr;
  hook(d.ModemQueryHookContext);
}

}  // namespace
}  // namespace vft

uint32_t UsbGetModemStatus(int, uint32_t* status) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  vft::Advance(vft::ModemQueryNs);
  vft::CountModemQueries(1);
  *status = vft::ModemStatusNow();
  return UsbOk;
}

// Nothing but SetCtsLowUntil's own time, a peer's call or a test's hook
// changes CTS, so the wait goes straight to the soonest of them: virtual time
// jumps there, and wall time sleeps there (a signal on Linux cuts it short).
uint32_t UsbWaitCts(int, uint32_t* status, uint64_t timeoutNs) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  auto& d = Dev();
  uint64_t wait = timeoutNs < vft::ModemQueryNs ? vft::ModemQueryNs : timeoutNs;
  const uint64_t now = vft::Now();
  if (d.CtsLowUntil) wait = d.CtsLowUntil > now ? std::min(wait, d.CtsLowUntil - now) : 0;
  if (d.ModemQueryHook) wait = std::min(wait, uint64_t(d.ModemQueriesToHook) * vft::ModemQueryNs);
  if (d.Cts) wait = 0;
  if (d.Mode == vft::TimeMode::Virtual) {
    vft::Advance(wait);
  } else if (wait > 0) {
    SleepNanoseconds(wait);
  }
  vft::CountModemQueries(wait / vft::ModemQueryNs);
  *status = vft::ModemStatusNow();
  return UsbOk;
}

uint32_t UsbGetStatus(int, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  auto& d = Dev();
  if (d.StatusQueryHook && --d.StatusQueriesToHook == 0) {
    auto hook = d.StatusQueryHook;
    d.StatusQueryHook = nullptr;
    hook(d.StatusQueryHookContext);
  }
  *receiveCount = vft::ReceiveQueueCount();
  ++Dev().StatusQueries;
  if (Dev().KeepsStatusCounts) Dev().StatusCounts.push_back(*receiveCount);
  *transmitCount = 0;
  *eventStatus = 0;
  return UsbOk;
}

uint32_t UsbRead(int, void* buffer, uint32_t count, uint32_t* got) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  vft::Pump();
  auto& d = Dev();
  d.RtsAtReads.push_back(d.RtsCleared);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t n = 0;
  while (n < count && !d.Receive.empty()) {
    out[n++] = d.Receive.front();
    d.Receive.pop_front();
  }
  *got = n;
  return UsbOk;
}

uint32_t UsbWrite(int, const void* buffer, uint32_t count, uint32_t* written) {
  vft::Inside in;
  auto& d = Dev();
  if (vft::CallFails()) {
    if (!d.BuffersWrites) return UsbLinkLost;
    // A driver's buffer took the bytes; they never reach the peer.
    *written = count;
    return UsbOk;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  d.Writes.emplace_back(bytes, bytes + count);
  if (vft::Tracing()) vft::TraceLine(vft::Hex("tx", bytes, count));
  *written = count;
  if (!d.Hook) return UsbOk;
  if (vft::SettingsMatchTheHub()) {
    d.Hook(bytes, count, d.HookContext);
    return UsbOk;
  }
  std::vector<uint8_t> garbled(bytes, bytes + count);
  for (uint8_t& b : garbled) b = uint8_t(~b);
  d.Hook(garbled.data(), count, d.HookContext);
  return UsbOk;
}

uint32_t UsbSetLatencyTimer(int, uint8_t milliseconds) {
  vft::Inside in;
  if (vft::CallFails()) return UsbLinkLost;
  auto& d = Dev();
  if (milliseconds == 0) return vft::StatusInvalidParameter;
  vft::Pump();
  d.Latency = milliseconds;
  uint64_t now = vft::Now();
  if (d.LastPacketAt + vft::LatencyNs() < now) d.LastPacketAt = now - vft::LatencyNs();
  return UsbOk;
}

const char* UsbAdvice() { return nullptr; }

uint32_t UsbClose(int) {
  vft::Inside in;
  // A gone converter's handle is released all the same.
  Dev().Open = false;
  if (vft::CallFails()) return UsbLinkLost;
  return UsbOk;
}

void UsbCloseFromSignal(int) { Dev().Open = false; }

// --- The link's clock and pause on the virtual link -------------------------

uint64_t MonotonicNanoseconds() { return vft::Now(); }

void PauseNanoseconds(uint64_t nanoseconds) {
  vft::Inside in;
  auto& d = Dev();
  ++d.Settles;
  vft::TraceLine("settle");
  if (d.Mode == vft::TimeMode::Virtual) {
    d.VirtualNow += nanoseconds;
    return;
  }
  SleepNanosecondsPrecisely(nanoseconds);
}

void PauseBetweenQueries(uint64_t nanoseconds) {
  vft::Inside in;
  if (Dev().Mode == vft::TimeMode::Virtual) {
    Dev().VirtualNow += nanoseconds;
    return;
  }
  SleepNanoseconds(nanoseconds);
}

void LinkWaitNote(const char* text) { vft::TraceLine(std::string("note ") + text); }

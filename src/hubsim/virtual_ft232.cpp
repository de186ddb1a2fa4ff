// The virtual FT232 behind the virtual link: implements the driver operations
// and the link's clock and pause over an in-process model of the converter.
// What the hub answers is the peer's business (virtual_hub.cpp or a test).
#include "hubsim/virtual_ft232.h"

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
  std::deque<uint8_t> Receive;
  std::deque<Chunk> Outgoing;
  WriteHook Hook = nullptr;
  void* HookContext = nullptr;
  std::vector<std::string> Trace;
  std::vector<std::vector<uint8_t>> Writes;
  FILE* TraceFile = nullptr;
  uint32_t Settles = 0;
  uint32_t Opens = 0;
  uint32_t Purges = 0;
  int Depth = 0;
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

void TraceLine(const std::string& event) {
  Converter& d = Dev();
  uint64_t t = Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", (unsigned long long)(t / 1000000000ull),
                (unsigned long long)((t / 1000ull) % 1000000ull));
  std::string line = std::string(stamp) + event;
  d.Trace.push_back(line);
  if (d.TraceFile) {
    std::fprintf(d.TraceFile, "%s\n", line.c_str());
    std::fflush(d.TraceFile);
  }
}

std::string Hex(const char* tag, const uint8_t* bytes, uint32_t count) {
  std::string s = tag;
  char pair[4];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, " %02x", bytes[i]);
    s += pair;
  }
  return s;
}

// Moves the bytes that have arrived by now into the receive queue.
void Pump() {
  Converter& d = Dev();
  uint64_t now = Now();
  while (!d.Outgoing.empty()) {
    Chunk& c = d.Outgoing.front();
    if (c.Gated && !d.RtsCleared) break;
    uint64_t start = d.LineFreeAt;
    if (!c.Started) {
      start += c.GapBefore;
      if (start < c.NotBefore) start = c.NotBefore;
    }
    uint64_t done = start + ByteTimeNs;
    if (done > now) break;
    c.Started = true;
    d.Receive.push_back(c.Bytes[c.Next++]);
    d.LineFreeAt = done;
    if (c.Next == c.Bytes.size()) d.Outgoing.pop_front();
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
  if (traceAsFrame) TraceLine(Hex("rx", bytes, count));
}

void TraceQueuedFrame(const uint8_t* bytes, uint32_t count) { TraceLine(Hex("rx", bytes, count)); }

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
  uint32_t n = 0;
  for (const Chunk& c : Dev().Outgoing) n += uint32_t(c.Bytes.size() - c.Next);
  return n;
}

void SetAttached(bool attached) { Dev().Attached = attached; }
void SetBaudRateFails(bool fails) { Dev().BaudFails = fails; }

void TraceToFile(const char* path) {
  Converter& d = Dev();
  if (d.TraceFile) std::fclose(d.TraceFile);
  d.TraceFile = std::fopen(path, "a");
}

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
  if (!d.Attached || index != 0 || d.Open) return 2;  // device not found
  d.Open = true;
  ++d.Opens;
  *handle = 1;
  return UsbOk;
}

uint32_t UsbSetBaudRate(int, uint32_t baud) {
  vft::Inside in;
  return (Dev().BaudFails || baud != 250000) ? 1 : UsbOk;
}

uint32_t UsbSetDataCharacteristics(int, uint8_t, uint8_t, uint8_t) { return UsbOk; }

uint32_t UsbPurge(int, uint32_t mask) {
  vft::Inside in;
  auto& d = Dev();
  ++d.Purges;
  if (mask & PurgeReceive) d.Receive.clear();
  return UsbOk;
}

uint32_t UsbSetRts(int) {
  vft::Inside in;
  vft::SetRtsLine(false);
  return UsbOk;
}

uint32_t UsbClrRts(int) {
  vft::Inside in;
  vft::SetRtsLine(true);
  return UsbOk;
}

uint32_t UsbGetModemStatus(int, uint32_t* status) {
  vft::Inside in;
  vft::Advance(vft::ModemQueryNs);
  auto& d = Dev();
  if (d.CtsLowUntil && vft::Now() >= d.CtsLowUntil) {
    d.CtsLowUntil = 0;
    vft::SetCts(true);
  }
  *status = d.Cts ? ModemStatusCts : 0;
  return UsbOk;
}

uint32_t UsbGetStatus(int, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  vft::Inside in;
  *receiveCount = vft::ReceiveQueueCount();
  *transmitCount = 0;
  *eventStatus = 0;
  return UsbOk;
}

uint32_t UsbRead(int, void* buffer, uint32_t count, uint32_t* got) {
  vft::Inside in;
  vft::Pump();
  auto& d = Dev();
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
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  d.Writes.emplace_back(bytes, bytes + count);
  vft::TraceLine(vft::Hex("tx", bytes, count));
  *written = count;
  if (d.Hook) d.Hook(bytes, count, d.HookContext);
  return UsbOk;
}

uint32_t UsbSetLatencyTimer(int, uint8_t) { return UsbOk; }

const char* UsbAdvice() { return nullptr; }

uint32_t UsbClose(int) {
  vft::Inside in;
  Dev().Open = false;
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
  SleepNanoseconds(nanoseconds);
}

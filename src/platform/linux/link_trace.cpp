// The wire trace of the real link: lines gathered in a fixed buffer and
// appended to the --trace file at each settle delay, at close and at exit, so
// that tracing adds no system call to the CTS wait or the status polling.
#include "platform/linux/link_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/usb_ports.h"

namespace {

constexpr uint32_t BufferSize = 65536;
// Room for the longest fixed part of a line: the stamp and a tag.
constexpr uint32_t Headroom = 64;

int traceFd = -1;
uint64_t startNs = 0;
char buffer[BufferSize];
uint32_t used = 0;
// The lines as the virtual converter starts them: RTS cleared, CTS high, so
// that a session traces the same events on either link.
bool rtsRaised = false;
bool ctsHigh = true;

uint64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void Put(char c) {
  if (used == BufferSize) LinkTraceFlush();
  buffer[used++] = c;
}

void PutText(const char* text) {
  while (*text) Put(*text++);
}

// Digits of v, at least width of them.
void PutNumber(uint64_t v, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) Put(digits[--n]);
}

// The stamp: seconds since the trace began, with 6 decimals, and a blank.
void Begin() {
  if (BufferSize - used < Headroom) LinkTraceFlush();
  uint64_t us = (Now() - startNs) / 1000ull;
  PutNumber(us / 1000000ull, 1);
  Put('.');
  PutNumber(us % 1000000ull, 6);
  Put(' ');
}

void WriteAll(const char* bytes, uint32_t count) {
  while (count > 0) {
    ssize_t w = write(traceFd, bytes, count);
    if (w < 0 && errno == EINTR) continue;
    // A trace that cannot be written is lost; the link goes on unharmed.
    if (w <= 0) return;
    bytes += w;
    count -= uint32_t(w);
  }
}

}  // namespace

bool UsbTraceTo(const char* path, const char** reason) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (traceFd >= 0) close(traceFd);
  traceFd = fd;
  startNs = Now();
  used = 0;
  rtsRaised = false;
  ctsHigh = true;
  static bool flushAtExit = false;
  if (!flushAtExit) std::atexit(LinkTraceFlush);
  flushAtExit = true;
  return true;
}

void LinkTraceBytes(const char* tag, const uint8_t* bytes, uint32_t count) {
  if (traceFd < 0 || count == 0) return;
  static constexpr char HexDigits[] = "0123456789abcdef";
  Begin();
  PutText(tag);
  for (uint32_t i = 0; i < count; ++i) {
    Put(' ');
    Put(HexDigits[bytes[i] >> 4]);
    Put(HexDigits[bytes[i] & 0x0F]);
  }
  Put('\n');
}

void LinkTraceSettle() {
  if (traceFd < 0) return;
  Begin();
  PutText("settle\n");
}

void LinkTraceRts(bool raised) {
  if (traceFd < 0 || raised == rtsRaised) return;
  rtsRaised = raised;
  Begin();
  PutText(raised ? "rts 1\n" : "rts 0\n");
}

void LinkTraceCts(bool high) {
  if (traceFd < 0 || high == ctsHigh) return;
  ctsHigh = high;
  Begin();
  PutText(high ? "cts 1\n" : "cts 0\n");
}

void LinkTraceFlush() {
  if (traceFd < 0 || used == 0) return;
  WriteAll(buffer, used);
  used = 0;
}

void LinkTraceFlushFromSignal() {
  if (traceFd < 0 || used == 0) return;
  ssize_t w = write(traceFd, buffer, used);
  (void)w;
  used = 0;
}

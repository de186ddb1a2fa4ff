// The wire trace of the real link: lines gathered in a fixed buffer and
// appended to the --trace file at each settle delay, at close and at exit, so
// that tracing adds no system call to the CTS wait or the status polling.
// Each run opens with its header line; what the backend had to say about the
// converter (why it could not be opened, say) closes the run as a note.
#include "platform/link_trace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/link.h"
#include "platform/trace_header.h"
#include "platform/usb_ports.h"
#include "platform/usbserial.h"

namespace {

// The last part of path, without the suffix when it ends in it; "netsetup"
// when nothing is left or the name holds anything but plain characters (the
// header is one line of text).
void CopyBaseName(const char* path, const char* suffix, char* out, uint32_t size) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  size_t length = std::strlen(name), cut = std::strlen(suffix);
  if (length >= cut && cut > 0 && std::strcmp(name + length - cut, suffix) == 0) length -= cut;
  bool plain = length > 0 && length < size;
  for (size_t i = 0; plain && i < length; ++i) {
    char c = name[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.';
  }
  if (!plain) {
    name = "netsetup";
    length = std::strlen(name);
  }
  std::memcpy(out, name, length);
  out[length] = '\0';
}

// --- The file and the clock, per system -------------------------------------
#ifdef _WIN32
using TraceFile = HANDLE;
const TraceFile NoTraceFile = INVALID_HANDLE_VALUE;

// Appended to and left readable by others (a viewer may follow it).
TraceFile OpenForAppending(const char* path, const char** reason) {
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    *reason = GetLastError() == ERROR_ACCESS_DENIED ? "access denied" : "cannot be opened for appending";
  return h;
}

void CloseTraceFile(TraceFile f) { CloseHandle(f); }

// Bytes handed over, or 0 when the file took none.
uint32_t WriteSome(TraceFile f, const char* bytes, uint32_t count) {
  DWORD w = 0;
  return WriteFile(f, bytes, count, &w, nullptr) ? uint32_t(w) : 0;
}

// The program's file name without folder and ".exe": netsetup, netsetup-short.
void ProgramName(char* out, uint32_t size) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) n = 0;
  path[n] = '\0';
  CopyBaseName(path, ".exe", out, size);
}

uint64_t Now() {
  LARGE_INTEGER count{}, frequency{};
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  uint64_t c = uint64_t(count.QuadPart), f = uint64_t(frequency.QuadPart);
  return c / f * 1000000000ull + c % f * 1000000000ull / f;
}
#else
using TraceFile = int;
constexpr TraceFile NoTraceFile = -1;

TraceFile OpenForAppending(const char* path, const char** reason) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) *reason = std::strerror(errno);
  return fd;
}

void CloseTraceFile(TraceFile f) { close(f); }

uint32_t WriteSome(TraceFile f, const char* bytes, uint32_t count) {
  for (;;) {
    ssize_t w = write(f, bytes, count);
    if (w < 0 && errno == EINTR) continue;
    return w > 0 ? uint32_t(w) : 0;
  }
}

void ProgramName(char* out, uint32_t size) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  CopyBaseName(path, "", out, size);
}

uint64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
#endif

constexpr uint32_t BufferSize = 65536;
// Room for the longest fixed part of a line: the stamp and a tag.
constexpr uint32_t Headroom = 64;

TraceFile traceFile = NoTraceFile;
uint64_t startNs = 0;
char buffer[BufferSize];
uint32_t used = 0;
// The lines as the virtual converter starts them: RTS cleared, CTS high, so
// that a session traces the same events on either link.
bool rtsRaised = false;
bool ctsHigh = true;

void Put(char c) {
  if (used >= BufferSize) LinkTraceFlush();
  // A flush that had no file to write to leaves the buffer full: what does
  // not fit is dropped rather than written past its end.
  if (used < BufferSize) buffer[used++] = c;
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
    uint32_t w = WriteSome(traceFile, bytes, count);
    // A trace that cannot be written is lost; the link goes on unharmed.
    if (w == 0) return;
    bytes += w;
    count -= w;
  }
}

#if defined(_WIN32)
constexpr const char* LinkName = "D2XX link";
#elif defined(NETSETUP_TRACE_LIBFTDI)
constexpr const char* LinkName = "libftdi link";
#else
constexpr const char* LinkName = "tty link";
#endif

// Written at once, not buffered: a run that ends before its first settle
// delay still says what it was.
void WriteHeader() {
  char program[64], variant[96], line[TraceHeaderMax];
  ProgramName(program, sizeof program);
  FormatLinkVariant(variant, sizeof variant, LinkName, SettleCount);
  WriteAll(line, FormatTraceHeader(line, sizeof line, program, variant));
}

// At exit: the backend's advice (why the converter could not be opened, or
// could not be set up as wanted) as the run's last line, then the rest.
void FinishAtExit() {
  if (traceFile == NoTraceFile) return;
  if (const char* advice = UsbAdvice()) {
    Begin();
    PutText("note ");
    // One line: a line break inside the advice would read as a new event.
    for (const char* c = advice; *c; ++c) Put(*c == '\n' || *c == '\r' ? ' ' : *c);
    Put('\n');
  }
  LinkTraceFlush();
}

}  // namespace

bool UsbTraceTo(const char* path, const char** reason) {
  TraceFile f = OpenForAppending(path, reason);
  if (f == NoTraceFile) return false;
  if (traceFile != NoTraceFile) CloseTraceFile(traceFile);
  traceFile = f;
  startNs = Now();
  used = 0;
  rtsRaised = false;
  ctsHigh = true;
  WriteHeader();
  static bool flushAtExit = false;
  if (!flushAtExit) std::atexit(FinishAtExit);
  flushAtExit = true;
  return true;
}

void LinkTraceBytes(const char* tag, const uint8_t* bytes, uint32_t count) {
  if (traceFile == NoTraceFile || count == 0) return;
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
  if (traceFile == NoTraceFile) return;
  Begin();
  PutText("settle\n");
}

void LinkTraceRts(bool raised) {
  if (traceFile == NoTraceFile || raised == rtsRaised) return;
  rtsRaised = raised;
  Begin();
  PutText(raised ? "rts 1\n" : "rts 0\n");
}

void LinkTraceCts(bool high) {
  if (traceFile == NoTraceFile || high == ctsHigh) return;
  ctsHigh = high;
  Begin();
  PutText(high ? "cts 1\n" : "cts 0\n");
}

void LinkTraceNote(const char* text) {
  if (traceFile == NoTraceFile) return;
  Begin();
  PutText("note ");
  for (const char* c = text; *c; ++c) Put(*c == '\n' || *c == '\r' ? ' ' : *c);
  Put('\n');
}

void LinkTraceFlush() {
  if (traceFile == NoTraceFile || used == 0) return;
  WriteAll(buffer, used);
  used = 0;
}

// One write and nothing else: the signal handler (on Windows, the console's
// control handler thread right before the process ends) may call it.
void LinkTraceFlushFromSignal() {
  if (traceFile == NoTraceFile || used == 0) return;
  WriteSome(traceFile, buffer, used);
  used = 0;
}

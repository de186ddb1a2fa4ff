// A virtual ftd2xx.dll for Windows: the D2XX functions netsetup loads, done by
// the virtual FT232 with the virtual hub behind it. Placed beside
// netsetup.exe it lets the real program drive the virtual network through the
// real loading path; the network and its trace are kept in the working
// folder (virtualhub.state, virtualhub.log) as netsetup-demo keeps them.
//
// Tests make it less kind than the usual driver through the environment, read
// at every FT_Open: VIRTUAL_D2XX_CONVERTERS (how many converters it lists,
// 1 unless told; converter k > 0 keeps its own network in virtualhub-k.state
// and virtualhub-k.log), VIRTUAL_D2XX_HELD (the number of one held by another
// program), VIRTUAL_D2XX_LATENCY_MIN (the shortest latency timer it takes,
// as drivers that refuse 1 ms do) and VIRTUAL_D2XX_LATENCY_STATUS (the
// status it refuses a shorter one with, FT_INVALID_PARAMETER unless told),
// VIRTUAL_D2XX_UNPLUG_AFTER (the converter is pulled out after that many
// calls on the open device: every later call fails with
// VIRTUAL_D2XX_UNPLUG_STATUS, FT_IO_ERROR unless told), VIRTUAL_D2XX_CTS_LOW_MS
// (the hub holds CTS low for that long from the open). Read once, when the
// library is loaded: VIRTUAL_D2XX_LOAD_USER32=1 has it load user32 and leave
// it loaded, as the vendor's library may. What it was asked is written to
// virtual-d2xx.log: "open N", "flow N" (FT_SetFlowControl's mode), "latency
// N", "call after unplug" for each call that reached it after the unplug.
#include <fcntl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/trace_header.h"
#include "platform/usbserial.h"

namespace {

constexpr const char* StateFile = "virtualhub.state";
constexpr const char* TraceFile = "virtualhub.log";
using FtHandle = void*;
using FtStatus = ULONG;
// The library's status codes.
constexpr FtStatus Ok = 0;
constexpr FtStatus InvalidHandle = 1;
constexpr FtStatus DeviceNotFound = 2;
constexpr FtStatus DeviceNotOpened = 3;
constexpr FtStatus IoError = 4;
constexpr FtStatus InvalidParameter = 6;
constexpr DWORD FlagOpened = 1;
constexpr DWORD DeviceType232R = 5;
constexpr const char* RecordFile = "virtual-d2xx.log";

// The hub is made at the first open and lives until the process ends.
hubsim::VirtualHub* hub = nullptr;
// The handle the library gives out: any non-null value the caller returns.
int deviceHandle = -1;
int openedConverter = -1;
char handleToken;

struct Settings {
  int Converters = 1;
  int Held = -1;
  int LatencyMin = 1;
  FtStatus LatencyStatus = InvalidParameter;
  long UnplugAfter = -1;
  FtStatus UnplugStatus = IoError;
  int CtsLowMs = 0;
};
Settings settings;
long callsSinceOpen = 0;

// From the process's environment as it is now (a test may change it between
// two opens), not the C runtime's copy taken at start.
int Setting(const char* name, int otherwise) {
  char value[32];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::atoi(value) : otherwise;
}

void ReadSettings() {
  settings.Converters = Setting("VIRTUAL_D2XX_CONVERTERS", 1);
  settings.Held = Setting("VIRTUAL_D2XX_HELD", -1);
  settings.LatencyMin = Setting("VIRTUAL_D2XX_LATENCY_MIN", 1);
  settings.LatencyStatus = FtStatus(Setting("VIRTUAL_D2XX_LATENCY_STATUS", int(InvalidParameter)));
  settings.UnplugAfter = Setting("VIRTUAL_D2XX_UNPLUG_AFTER", -1);
  settings.UnplugStatus = FtStatus(Setting("VIRTUAL_D2XX_UNPLUG_STATUS", int(IoError)));
  settings.CtsLowMs = Setting("VIRTUAL_D2XX_CTS_LOW_MS", 0);
}

void Record(const char* what, int number) {
  if (FILE* f = std::fopen(RecordFile, "ab")) {
    if (number >= 0) std::fprintf(f, "%s %d\n", what, number);
    else std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

void StartNetwork(int converter) {
  if (hub) return;
  // The trace and the state are written as on Linux, LF only.
  _fmode = _O_BINARY;
  std::string state = StateFile, trace = TraceFile;
  if (converter > 0) {
    state = "virtualhub-" + std::to_string(converter) + ".state";
    trace = "virtualhub-" + std::to_string(converter) + ".log";
  }
  vft::Reset(vft::TimeMode::Wall);
  // The hub's side of the run opens with the same header the demo writes.
  AppendTraceHeader(trace.c_str(), "ftd2xx.dll (virtual)", "virtual hub behind the D2XX link");
  vft::TraceToFile(trace.c_str());
  static hubsim::VirtualHub network;
  hub = &network;
  std::string error;
  switch (hub->Load(state, &error)) {
    case hubsim::LoadResult::Loaded:
      break;
    case hubsim::LoadResult::Missing:
      hub->Save(state);
      break;
    case hubsim::LoadResult::Damaged:
      std::fprintf(stderr, "%s: %s; starting with a fresh network\n", state.c_str(), error.c_str());
      break;
  }
  hub->KeepStateIn(state);
  hub->Attach();
}

// A call on the open device: false once the converter is pulled out.
bool Plugged() {
  ++callsSinceOpen;
  if (settings.UnplugAfter < 0 || callsSinceOpen <= settings.UnplugAfter) return true;
  Record("call after unplug", -1);
  return false;
}

bool Known(FtHandle h) { return h == &handleToken && deviceHandle >= 0; }

HANDLE ctsTimer = nullptr;
void CALLBACK OnCtsRises(PVOID event, BOOLEAN) { SetEvent(static_cast<HANDLE>(event)); }

}  // namespace

#define D2XX_EXPORT extern "C" __declspec(dllexport) FtStatus WINAPI

D2XX_EXPORT FT_CreateDeviceInfoList(DWORD* count) {
  ReadSettings();
  *count = DWORD(settings.Converters > 0 ? settings.Converters : 0);
  return Ok;
}

D2XX_EXPORT FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location, void* serial,
                                   void* description, FtHandle* handle) {
  if (int(index) >= settings.Converters) return DeviceNotFound;
  bool open = int(index) == settings.Held || int(index) == openedConverter;
  *flags = open ? FlagOpened : 0;
  *type = DeviceType232R;
  *id = 0x04036001;  // the FT232's USB vendor and product numbers
  *location = index + 1;
  std::snprintf(static_cast<char*>(serial), 16, "VIRT%04lu", static_cast<unsigned long>(index));
  std::snprintf(static_cast<char*>(description), 64, "Virtual FT232");
  *handle = nullptr;
  return Ok;
}

D2XX_EXPORT FT_Open(int deviceNumber, FtHandle* handle) {
  *handle = nullptr;
  ReadSettings();
  if (deviceNumber < 0 || deviceNumber >= settings.Converters) return DeviceNotFound;
  if (deviceNumber == settings.Held || deviceHandle >= 0) return DeviceNotOpened;
  // One network a process: the converter opened first is the one with a hub.
  StartNetwork(deviceNumber);
  FtStatus status = UsbOpen(0, &deviceHandle);
  if (status != UsbOk) return status;
  *handle = &handleToken;
  openedConverter = deviceNumber;
  callsSinceOpen = 0;
  Record("open", deviceNumber);
  if (settings.CtsLowMs > 0) {
    vft::SetCtsLowUntil(vft::Now() + uint64_t(settings.CtsLowMs) * 1000000ull);
    Record("cts low", settings.CtsLowMs);
  }
  return Ok;
}

#define D2XX_CALL(h)                          \
  if (!Known(h)) return InvalidHandle;        \
  if (!Plugged()) return settings.UnplugStatus

D2XX_EXPORT FT_SetBaudRate(FtHandle h, ULONG baud) {
  D2XX_CALL(h);
  return UsbSetBaudRate(deviceHandle, baud);
}

D2XX_EXPORT FT_SetDataCharacteristics(FtHandle h, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  D2XX_CALL(h);
  return UsbSetDataCharacteristics(deviceHandle, wordLength, stopBits, parity);
}

D2XX_EXPORT FT_Purge(FtHandle h, ULONG mask) {
  D2XX_CALL(h);
  return UsbPurge(deviceHandle, mask);
}

D2XX_EXPORT FT_SetRts(FtHandle h) {
  D2XX_CALL(h);
  return UsbSetRts(deviceHandle);
}

D2XX_EXPORT FT_ClrRts(FtHandle h) {
  D2XX_CALL(h);
  return UsbClrRts(deviceHandle);
}

D2XX_EXPORT FT_GetModemStatus(FtHandle h, ULONG* status) {
  *status = 0;
  D2XX_CALL(h);
  uint32_t word = 0;
  FtStatus result = UsbGetModemStatus(deviceHandle, &word);
  *status = word;
  return result;
}

// The modem-status event: signalled when CTS, held low for a time, rises
// by itself, from a timer of the process's; every other change of CTS comes
// inside a call of the program's, which then sees it.
D2XX_EXPORT FT_SetEventNotification(FtHandle h, DWORD mask, PVOID event) {
  D2XX_CALL(h);
  constexpr DWORD ModemStatusChange = 2;
  if (ctsTimer) {
    DeleteTimerQueueTimer(nullptr, ctsTimer, nullptr);
    ctsTimer = nullptr;
  }
  const uint64_t risesAt = vft::CtsRisesAt();
  if (!(mask & ModemStatusChange) || !event || risesAt == 0) return Ok;
  const uint64_t now = vft::Now();
  const DWORD due = risesAt > now ? DWORD((risesAt - now + 999999) / 1000000) : 0;
  if (!CreateTimerQueueTimer(&ctsTimer, nullptr, OnCtsRises, event, due, 0, WT_EXECUTEONLYONCE)) ctsTimer = nullptr;
  return Ok;
}

D2XX_EXPORT FT_GetStatus(FtHandle h, DWORD* receiveCount, DWORD* transmitCount, DWORD* eventStatus) {
  *receiveCount = *transmitCount = *eventStatus = 0;
  D2XX_CALL(h);
  uint32_t rx = 0, tx = 0, events = 0;
  FtStatus result = UsbGetStatus(deviceHandle, &rx, &tx, &events);
  *receiveCount = rx;
  *transmitCount = tx;
  *eventStatus = events;
  return result;
}

D2XX_EXPORT FT_Read(FtHandle h, LPVOID buffer, DWORD count, LPDWORD got) {
  *got = 0;
  D2XX_CALL(h);
  uint32_t n = 0;
  FtStatus result = UsbRead(deviceHandle, buffer, count, &n);
  *got = n;
  return result;
}

D2XX_EXPORT FT_Write(FtHandle h, LPVOID buffer, DWORD count, LPDWORD written) {
  *written = 0;
  D2XX_CALL(h);
  uint32_t n = 0;
  FtStatus result = UsbWrite(deviceHandle, buffer, count, &n);
  *written = n;
  return result;
}

D2XX_EXPORT FT_SetLatencyTimer(FtHandle h, UCHAR milliseconds) {
  D2XX_CALL(h);
  if (int(milliseconds) < settings.LatencyMin) return settings.LatencyStatus;
  FtStatus result = UsbSetLatencyTimer(deviceHandle, milliseconds);
  if (result == Ok) Record("latency", milliseconds);
  return result;
}

D2XX_EXPORT FT_SetFlowControl(FtHandle h, USHORT mode, UCHAR, UCHAR) {
  D2XX_CALL(h);
  // The virtual FT232 has no handshaking to turn on or off: the mode is
  // recorded for the tests.
  Record("flow", int(mode));
  return Ok;
}

// Given back also after an unplug, as the library takes the handle back then.
D2XX_EXPORT FT_Close(FtHandle h) {
  if (!Known(h)) return InvalidHandle;
  FtStatus result = UsbClose(deviceHandle);
  deviceHandle = -1;
  openedConverter = -1;
  return result;
}

// Loaded once; user32 comes in with it when asked, and stays.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && Setting("VIRTUAL_D2XX_LOAD_USER32", 0) == 1) LoadLibraryA("user32.dll");
  return TRUE;
}

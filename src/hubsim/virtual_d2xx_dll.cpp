// A virtual ftd2xx.dll for Windows: the D2XX functions netsetup loads, done by
// the virtual FT232 with the virtual hub behind it. Placed beside
// netsetup.exe it lets the real program drive the virtual network through the
// real loading path; the network and its trace are kept in the working
// folder (virtualhub.state, virtualhub.log) as netsetup-demo keeps them.
#include <fcntl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/usbserial.h"

namespace {

constexpr const char* StateFile = "virtualhub.state";
constexpr const char* TraceFile = "virtualhub.log";
using FtHandle = void*;
using FtStatus = ULONG;
constexpr FtStatus InvalidHandle = 1;  // the library's "invalid handle"

// The hub is made at the first open and lives until the process ends.
hubsim::VirtualHub* hub = nullptr;
// The handle the library gives out: any non-null value the caller returns.
int deviceHandle = -1;
char handleToken;

void StartNetwork() {
  if (hub) return;
  // The trace and the state are written as on Linux, LF only.
  _fmode = _O_BINARY;
  vft::Reset(vft::TimeMode::Wall);
  vft::TraceToFile(TraceFile);
  static hubsim::VirtualHub network;
  hub = &network;
  std::string error;
  switch (hub->Load(StateFile, &error)) {
    case hubsim::LoadResult::Loaded:
      break;
    case hubsim::LoadResult::Missing:
      hub->Save(StateFile);
      break;
    case hubsim::LoadResult::Damaged:
      std::fprintf(stderr, "%s: %s; starting with a fresh network\n", StateFile, error.c_str());
      break;
  }
  hub->KeepStateIn(StateFile);
  hub->Attach();
}

bool Known(FtHandle h) { return h == &handleToken && deviceHandle >= 0; }

}  // namespace

#define D2XX_EXPORT extern "C" __declspec(dllexport) FtStatus WINAPI

D2XX_EXPORT FT_Open(int deviceNumber, FtHandle* handle) {
  StartNetwork();
  FtStatus status = UsbOpen(deviceNumber, &deviceHandle);
  *handle = status == UsbOk ? &handleToken : nullptr;
  return status;
}

D2XX_EXPORT FT_SetBaudRate(FtHandle h, ULONG baud) { return Known(h) ? UsbSetBaudRate(deviceHandle, baud) : InvalidHandle; }

D2XX_EXPORT FT_SetDataCharacteristics(FtHandle h, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  return Known(h) ? UsbSetDataCharacteristics(deviceHandle, wordLength, stopBits, parity) : InvalidHandle;
}

D2XX_EXPORT FT_Purge(FtHandle h, ULONG mask) { return Known(h) ? UsbPurge(deviceHandle, mask) : InvalidHandle; }
D2XX_EXPORT FT_SetRts(FtHandle h) { return Known(h) ? UsbSetRts(deviceHandle) : InvalidHandle; }
D2XX_EXPORT FT_ClrRts(FtHandle h) { return Known(h) ? UsbClrRts(deviceHandle) : InvalidHandle; }

D2XX_EXPORT FT_GetModemStatus(FtHandle h, ULONG* status) {
  uint32_t word = 0;
  FtStatus result = Known(h) ? UsbGetModemStatus(deviceHandle, &word) : InvalidHandle;
  *status = word;
  return result;
}

D2XX_EXPORT FT_GetStatus(FtHandle h, DWORD* receiveCount, DWORD* transmitCount, DWORD* eventStatus) {
  uint32_t rx = 0, tx = 0, events = 0;
  FtStatus result = Known(h) ? UsbGetStatus(deviceHandle, &rx, &tx, &events) : InvalidHandle;
  *receiveCount = rx;
  *transmitCount = tx;
  *eventStatus = events;
  return result;
}

D2XX_EXPORT FT_Read(FtHandle h, LPVOID buffer, DWORD count, LPDWORD got) {
  uint32_t n = 0;
  FtStatus result = Known(h) ? UsbRead(deviceHandle, buffer, count, &n) : InvalidHandle;
  *got = n;
  return result;
}

D2XX_EXPORT FT_Write(FtHandle h, LPVOID buffer, DWORD count, LPDWORD written) {
  uint32_t n = 0;
  FtStatus result = Known(h) ? UsbWrite(deviceHandle, buffer, count, &n) : InvalidHandle;
  *written = n;
  return result;
}

D2XX_EXPORT FT_SetLatencyTimer(FtHandle h, UCHAR milliseconds) {
  return Known(h) ? UsbSetLatencyTimer(deviceHandle, milliseconds) : InvalidHandle;
}

D2XX_EXPORT FT_Close(FtHandle h) {
  if (!Known(h)) return InvalidHandle;
  FtStatus result = UsbClose(deviceHandle);
  deviceHandle = -1;
  return result;
}

// An ftd2xx.dll that answers as its script says (scripted_d2xx.h), for the
// D2XX backend's cases that the virtual converter cannot show: a transmit
// queue that empties slowly while bytes wait to be read, a read that gives
// fewer bytes than asked, the driver's device-info list with other FTDI
// chips and held converters in it.
#include "scripted_d2xx.h"

#include <cstring>

namespace {

ScriptedD2xx script{};
char token;

}  // namespace

#define D2XX_EXPORT extern "C" __declspec(dllexport) ULONG WINAPI

extern "C" __declspec(dllexport) ScriptedD2xx* ScriptedD2xxState() { return &script; }

D2XX_EXPORT FT_CreateDeviceInfoList(DWORD* count) {
  *count = DWORD(script.DeviceCount);
  return 0;
}

D2XX_EXPORT FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location, void* serial,
                                   void* description, void** handle) {
  if (int(index) >= script.DeviceCount) return 2;
  const ScriptedDevice& d = script.Devices[index];
  *flags = d.Flags;
  *type = d.Type;
  *id = d.Id;
  *location = index;
  std::memcpy(serial, d.Serial, sizeof d.Serial);
  std::memcpy(description, d.Description, sizeof d.Description);
  *handle = nullptr;
  return 0;
}

D2XX_EXPORT FT_Open(int number, void** handle) {
  ++script.Opens;
  script.OpenedIndex = number;
  *handle = &token;
  return 0;
}

D2XX_EXPORT FT_Close(void*) { return 0; }
D2XX_EXPORT FT_SetBaudRate(void*, ULONG) { return 0; }
D2XX_EXPORT FT_SetDataCharacteristics(void*, UCHAR, UCHAR, UCHAR) { return 0; }
D2XX_EXPORT FT_Purge(void*, ULONG) { return 0; }
D2XX_EXPORT FT_SetRts(void*) { return 0; }
D2XX_EXPORT FT_ClrRts(void*) { return 0; }
D2XX_EXPORT FT_SetFlowControl(void*, USHORT, UCHAR, UCHAR) { return 0; }
D2XX_EXPORT FT_SetLatencyTimer(void*, UCHAR) { return script.LatencyResult; }

D2XX_EXPORT FT_GetModemStatus(void*, ULONG* status) {
  ++script.ModemStatusCalls;
  *status = 0x10;
  return script.ModemStatusResult;
}

D2XX_EXPORT FT_GetStatus(void*, DWORD* rx, DWORD* tx, DWORD* events) {
  int at = script.StatusCalls++;
  int last = script.TxCountsLength - 1;
  *rx = script.RxCount;
  *tx = last < 0 ? 0 : script.TxCounts[at < last ? at : last];
  *events = 0;
  return 0;
}

D2XX_EXPORT FT_Read(void*, LPVOID buffer, DWORD count, LPDWORD got) {
  DWORD n = count < script.ReadGives ? count : script.ReadGives;
  std::memset(buffer, 0x5A, n);
  *got = n;
  return 0;
}

D2XX_EXPORT FT_Write(void*, LPVOID, DWORD count, LPDWORD written) {
  *written = count;
  return 0;
}

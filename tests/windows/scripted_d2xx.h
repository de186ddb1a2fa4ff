// What the scripted ftd2xx.dll answers and what it was asked, shared with the
// test that loads it: the device-info list, the transmit counts of its status
// queries, how many bytes a read gives, and a count of each call.
#pragma once

#include <windows.h>

struct ScriptedDevice {
  DWORD Flags, Type, Id;
  char Serial[16];
  char Description[64];
};

struct ScriptedD2xx {
  int DeviceCount;
  ScriptedDevice Devices[4];
  int Opens;        // FT_Open calls
  int OpenedIndex;  // the number the last FT_Open asked for
  // The transmit counts FT_GetStatus gives, one a call, the last again once
  // they run out; the receive count stays RxCount throughout.
  DWORD TxCounts[8];
  int TxCountsLength;
  DWORD RxCount;
  int StatusCalls;
  int ModemStatusCalls;
  ULONG ModemStatusResult;  // FT_OK unless told
  // At most this many bytes a read hands back, with FT_OK.
  DWORD ReadGives;
  ULONG LatencyResult;
};

// The library exports ScriptedD2xxState, which gives its script.
using ScriptedD2xxStateFunction = ScriptedD2xx* (*)();

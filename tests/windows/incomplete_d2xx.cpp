// An ftd2xx.dll that lacks most of the D2XX functions, as an old or foreign
// library of that name would: netsetup must take the converter as not found.
#include <windows.h>

extern "C" __declspec(dllexport) ULONG WINAPI FT_Open(int, void** handle) {
  *handle = nullptr;
  return 0;
}

// The FT232 on Windows through FTDI's D2XX library. ftd2xx.dll is loaded at
// run time, so that netsetup starts, and says the converter is not found,
// where the driver is not installed. The functions are declared here from the
// library's published calling conventions: WINAPI, a ULONG status, 0 = done.
// A converter pulled out makes every later call fail; from the first such
// status on, every call says the link is lost without asking the library.
// The set-up calls (flow control, baud rate, data characteristics, latency)
// are not how a lost converter shows: their refusals are passed on as
// refusals, whatever the status, and the calls that follow tell.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/link_trace.h"
#include "platform/windows/process_events.h"
#include "platform/windows/usb_d2xx.h"
#include "platform/usb_ports.h"
#include "platform/usbserial.h"

namespace {

using FtHandle = void*;
using FtStatus = ULONG;
// The library's status codes.
constexpr FtStatus FtOk = 0;
constexpr FtStatus FtInvalidHandle = 1;
constexpr FtStatus FtDeviceNotFound = 2;
constexpr FtStatus FtDeviceNotOpened = 3;
constexpr FtStatus FtIoError = 4;
constexpr uint32_t NotFound = FtDeviceNotFound;
constexpr uint32_t Failed = FtIoError;
// The device-info list's flag for a converter some program has open.
constexpr DWORD FtFlagOpened = 1;
constexpr DWORD SerialSize = 16;
constexpr DWORD DescriptionSize = 64;
constexpr char LibraryName[] = "ftd2xx.dll";
// FT_SetFlowControl's "no flow control"; the XON and XOFF characters it
// takes with it are those of the XON/XOFF mode, unused here.
constexpr USHORT FtFlowNone = 0x0000;
constexpr UCHAR Xon = 0x11;
constexpr UCHAR Xoff = 0x13;

struct D2xx {
  FtStatus(WINAPI* Open)(int, FtHandle*);
  FtStatus(WINAPI* SetBaudRate)(FtHandle, ULONG);
  FtStatus(WINAPI* SetDataCharacteristics)(FtHandle, UCHAR, UCHAR, UCHAR);
  FtStatus(WINAPI* Purge)(FtHandle, ULONG);
  FtStatus(WINAPI* SetRts)(FtHandle);
  FtStatus(WINAPI* ClrRts)(FtHandle);
  FtStatus(WINAPI* GetModemStatus)(FtHandle, ULONG*);
  FtStatus(WINAPI* GetStatus)(FtHandle, DWORD*, DWORD*, DWORD*);
  FtStatus(WINAPI* Read)(FtHandle, LPVOID, DWORD, LPDWORD);
  FtStatus(WINAPI* Write)(FtHandle, LPVOID, DWORD, LPDWORD);
  FtStatus(WINAPI* Close)(FtHandle);
  FtStatus(WINAPI* SetFlowControl)(FtHandle, USHORT, UCHAR, UCHAR);
  FtStatus(WINAPI* SetLatencyTimer)(FtHandle, UCHAR);  // may be missing
  // The device-info list, which tells why an open failed; may be missing.
  FtStatus(WINAPI* CreateDeviceInfoList)(DWORD*);
  FtStatus(WINAPI* GetDeviceInfoDetail)(DWORD, DWORD*, DWORD*, DWORD*, DWORD*, void*, void*, FtHandle*);
};

D2xx d2xx{};
bool loaded = false;
// Whether user32 was in the process once ftd2xx.dll was loaded, and whether
// the window that takes the session's end is there.
bool user32Loaded = false;
bool sessionWatched = false;
// The one device the link opens; the core holds the number 0 for it.
FtHandle device = nullptr;
constexpr int DeviceNumber = 0;
const char* advice = nullptr;
// Set by the first status that says the converter is gone, until the next open.
bool lost = false;
char adviceLine[200];
// --port: the converter's number in the driver's list instead of the link's
// index; -1 while none was named, -2 when the name was no such number.
int chosenIndex = -1;
// D2XX lists the converters it drives by number; a listing probes this many.
constexpr int ListedIndexes = 16;

template <typename F>
bool Find(HMODULE library, const char* name, F* function) {
  *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return *function != nullptr;
}

// The library beside netsetup.exe or the one the driver puts in the system
// folder, never one from the working folder or the PATH: a folder the data
// files live in must not decide which code runs.
HMODULE LoadD2xx() {
  HMODULE library = LoadLibraryExA(LibraryName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows without the restricted search (7 before KB2533623): the
    // library beside the program first, then the system folder.
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    if (n > 0 && n + sizeof LibraryName <= MAX_PATH) {
      for (size_t i = 0; i < sizeof LibraryName; ++i) path[n + i] = LibraryName[i];
      library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!library) {
      UINT length = GetSystemDirectoryA(path, MAX_PATH);
      if (length > 0 && length + 1 + sizeof LibraryName <= MAX_PATH) {
        path[length] = '\\';
        for (size_t i = 0; i < sizeof LibraryName; ++i) path[length + 1 + i] = LibraryName[i];
        library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      }
    }
  }
  return library;
}

bool Load() {
  if (loaded) return true;
  HMODULE library = LoadD2xx();
  if (!library) {
    advice =
        "netsetup: ftd2xx.dll was not found. Install FTDI's D2XX driver for the FT232 (it puts ftd2xx.dll in "
        "the system folder), or place ftd2xx.dll beside netsetup.exe.";
    return false;
  }
  bool all = Find(library, "FT_Open", &d2xx.Open) && Find(library, "FT_SetBaudRate", &d2xx.SetBaudRate) &&
             Find(library, "FT_SetDataCharacteristics", &d2xx.SetDataCharacteristics) &&
             Find(library, "FT_Purge", &d2xx.Purge) && Find(library, "FT_SetRts", &d2xx.SetRts) &&
             Find(library, "FT_ClrRts", &d2xx.ClrRts) && Find(library, "FT_GetModemStatus", &d2xx.GetModemStatus) &&
             Find(library, "FT_GetStatus", &d2xx.GetStatus) && Find(library, "FT_Read", &d2xx.Read) &&
             Find(library, "FT_Write", &d2xx.Write) && Find(library, "FT_Close", &d2xx.Close) &&
             Find(library, "FT_SetFlowControl", &d2xx.SetFlowControl);
  if (!all) {
    advice =
        "netsetup: the ftd2xx.dll found lacks functions netsetup needs. Install FTDI's current D2XX driver "
        "for the FT232.";
    FreeLibrary(library);
    d2xx = D2xx{};
    return false;
  }
  // Older libraries lack these; the link then runs at the chip's default
  // latency, and a failed open gives the library's status alone.
  Find(library, "FT_SetLatencyTimer", &d2xx.SetLatencyTimer);
  Find(library, "FT_CreateDeviceInfoList", &d2xx.CreateDeviceInfoList);
  Find(library, "FT_GetDeviceInfoDetail", &d2xx.GetDeviceInfoDetail);
  loaded = true;
  // The vendor's library may bring user32 in with it, and a process with
  // user32 gets logoff and shutdown as window messages instead of console
  // events: a hidden window then takes them.
  user32Loaded = GetModuleHandleA("user32.dll") != nullptr;
  if (user32Loaded) sessionWatched = ProcessWatchSessionEnd();
  LinkTraceNote(D2xxLoadNote());
  return true;
}

bool Valid(int handle) { return loaded && device != nullptr && handle == DeviceNumber; }

// The statuses a converter that is gone gives: pulled out, its handle dead.
bool MeansGone(FtStatus status) {
  return status == FtInvalidHandle || status == FtDeviceNotFound || status == FtDeviceNotOpened ||
         status == FtIoError;
}

// Every call on the open device passes its status through here.
uint32_t Checked(FtStatus status) {
  if (MeansGone(status)) lost = true;
  return lost ? UsbLinkLost : status;
}

// A set-up call's status: a refusal, never a lost converter. A driver that
// refuses a 1 ms latency with FT_IO_ERROR still gets the 2 ms retry.
uint32_t Refused(FtStatus status) { return status; }

void SetAdvice(std::initializer_list<const char*> parts) {
  uint32_t n = 0;
  for (const char* part : parts)
    for (const char* c = part; *c && n < sizeof adviceLine - 1; ++c) adviceLine[n++] = *c;
  adviceLine[n] = '\0';
  advice = adviceLine;
}

// Why the open of converter index failed: none there, one there that another
// program holds, or one that would not open.
void AdviseFailedOpen(int index, FtStatus status) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", index);
  char code[16];
  std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(status));
  DWORD count = 0;
  if (d2xx.CreateDeviceInfoList && d2xx.CreateDeviceInfoList(&count) == FtOk) {
    if (count == 0) {
      SetAdvice({"netsetup: the D2XX driver lists no FT232 converter. Is it plugged in?"});
      return;
    }
    if (DWORD(index) >= count) {
      SetAdvice({"netsetup: the D2XX driver lists no converter number ", number, " (see netsetup --list-ports)."});
      return;
    }
    DWORD flags = 0, type = 0, id = 0, location = 0;
    char serial[SerialSize] = {}, description[DescriptionSize] = {};
    FtHandle none = nullptr;
    if (d2xx.GetDeviceInfoDetail &&
        d2xx.GetDeviceInfoDetail(DWORD(index), &flags, &type, &id, &location, serial, description, &none) == FtOk &&
        (flags & FtFlagOpened)) {
      SetAdvice({"netsetup: FT232 converter number ", number,
                 " is in use by another program; close it (or the other netsetup) and start again."});
      return;
    }
  }
  SetAdvice({"netsetup: FT232 converter number ", number, " could not be opened (D2XX status ", code, ")."});
}

int D2xxDefaultIndex();

}  // namespace

uint32_t UsbOpen(int index, int* handle) {
  if (chosenIndex == -2) {
    advice = "netsetup: --port takes the converter's number in the D2XX driver's list (0 for the first; see --list-ports).";
    return NotFound;
  }
  advice = nullptr;
  if (!Load()) return NotFound;
  // Without --port: the first FT232 the driver lists, never another FTDI chip.
  index = chosenIndex >= 0 ? chosenIndex : index == 0 ? D2xxDefaultIndex() : index;
  FtHandle h = nullptr;
  FtStatus status = d2xx.Open(index, &h);
  if (status != FtOk) {
    AdviseFailedOpen(index, status);
    return status;
  }
  device = h;
  lost = false;
  *handle = DeviceNumber;
  // A chip an earlier program left in RTS/CTS handshaking would drive RTS
  // itself, over FT_SetRts and FT_ClrRts. Not examined beyond a note: the
  // calls that follow show a converter that is gone.
  if (Refused(d2xx.SetFlowControl(device, FtFlowNone, Xon, Xoff)) != FtOk)
    advice = "netsetup: could not turn the converter's flow control off; RTS may not follow the program. "
             "Install FTDI's current D2XX driver.";
  return UsbOk;
}

uint32_t UsbSetBaudRate(int handle, uint32_t baud) {
  if (lost) return UsbLinkLost;
  return Valid(handle) ? Refused(d2xx.SetBaudRate(device, baud)) : Failed;
}

// The link's codes are the library's own: word length 8, stop-bits code 0
// (one), parity code 0 (none).
uint32_t UsbSetDataCharacteristics(int handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  if (lost) return UsbLinkLost;
  return Valid(handle) ? Refused(d2xx.SetDataCharacteristics(device, wordLength, stopBits, parity)) : Failed;
}

// Receive 1 and transmit 2, as the library counts them.
uint32_t UsbPurge(int handle, uint32_t mask) {
  if (lost) return UsbLinkLost;
  return Valid(handle) ? Checked(d2xx.Purge(device, mask)) : Failed;
}

uint32_t UsbSetRts(int handle) {
  if (lost) return UsbLinkLost;
  LinkTraceRts(true);
  return Valid(handle) ? Checked(d2xx.SetRts(device)) : Failed;
}

uint32_t UsbClrRts(int handle) {
  if (lost) return UsbLinkLost;
  LinkTraceRts(false);
  return Valid(handle) ? Checked(d2xx.ClrRts(device)) : Failed;
}

// The library's modem-status word carries CTS as 0x10, the bit the link tests.
uint32_t UsbGetModemStatus(int handle, uint32_t* status) {
  *status = 0;
  if (lost) return UsbLinkLost;
  if (!Valid(handle)) return Failed;
  ULONG word = 0;
  uint32_t result = Checked(d2xx.GetModemStatus(device, &word));
  // A converter that is gone shows no CTS, and no CTS change is traced.
  if (result != UsbOk) return result;
  *status = uint32_t(word);
  LinkTraceCts((*status & ModemStatusCts) != 0);
  return result;
}

namespace {
// FT_SetEventNotification's mask bit for a change of the modem status.
constexpr DWORD FtEventModemStatus = 2;
using SetEventNotificationCall = FtStatus(WINAPI*)(FtHandle, DWORD, PVOID);
HANDLE modemEvent = nullptr;
}  // namespace

// The library signals an event of ours when the modem status changes; an
// asked end's event wakes the wait too. A library without the call is asked
// again after a pause instead.
uint32_t UsbWaitCts(int handle, uint32_t* status, uint64_t timeoutNs) {
  uint32_t result = UsbGetModemStatus(handle, status);
  if (result != UsbOk || (*status & ModemStatusCts)) return result;
  const DWORD ms = DWORD((timeoutNs + 999999) / 1000000);
  SetEventNotificationCall notify = nullptr;
  if (HMODULE library = GetModuleHandleA(LibraryName))
    notify = reinterpret_cast<SetEventNotificationCall>(
        reinterpret_cast<void*>(GetProcAddress(library, "FT_SetEventNotification")));
  if (!modemEvent) modemEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (notify && modemEvent && notify(device, FtEventModemStatus, modemEvent) == FtOk) {
    // Once asked, the end's event stays signalled: a wait a hold keeps going
    // then waits on the modem status alone.
    HANDLE events[2] = {modemEvent, ProcessEndAskedEvent()};
    const DWORD count = events[1] && !ProcessEndAsked() ? 2 : 1;
    WaitForMultipleObjects(count, events, FALSE, ms);
  } else {
    Sleep(ms < 1 ? ms : 1);
  }
  return UsbGetModemStatus(handle, status);
}

uint32_t UsbGetStatus(int handle, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  *receiveCount = *transmitCount = *eventStatus = 0;
  if (lost) return UsbLinkLost;
  if (!Valid(handle)) return Failed;
  DWORD rx = 0, tx = 0, events = 0;
  uint32_t result = Checked(d2xx.GetStatus(device, &rx, &tx, &events));
  if (result != UsbOk) return result;
  *receiveCount = rx;
  *transmitCount = tx;
  *eventStatus = events;
  return result;
}

uint32_t UsbRead(int handle, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (lost) return UsbLinkLost;
  if (!Valid(handle)) return Failed;
  DWORD n = 0;
  uint32_t result = Checked(d2xx.Read(device, buffer, count, &n));
  *got = n;
  LinkTraceBytes("rx", static_cast<const uint8_t*>(buffer), uint32_t(n));
  return result == UsbOk && n == count ? UsbOk : (result != UsbOk ? result : Failed);
}

uint32_t UsbWrite(int handle, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  if (lost) return UsbLinkLost;
  if (!Valid(handle)) return Failed;
  DWORD n = 0;
  // The library takes a plain pointer but does not write through it.
  LinkTraceBytes("tx", static_cast<const uint8_t*>(buffer), count);
  uint32_t result = Checked(d2xx.Write(device, const_cast<void*>(buffer), count, &n));
  *written = n;
  return result == UsbOk && n == count ? UsbOk : (result != UsbOk ? result : Failed);
}

uint32_t UsbWaitSent(int handle) {
  if (lost) return UsbLinkLost;
  if (!Valid(handle)) return Failed;
  // FT_Write returns once the driver holds the bytes; its transmit count
  // says how many still wait. At 250000 baud a whole Frame takes about
  // 3 ms: a queue that has not emptied by the bound is left to the modem
  // query, which tells a converter that went from one that is slow. The
  // bound is a time: Sleep(1) lasts a whole timer tick (15.6 ms by default),
  // so a count of sleeps would wait up to 16 times longer.
  constexpr ULONGLONG WaitBoundMs = 200;
  const ULONGLONG deadline = GetTickCount64() + WaitBoundMs;
  for (;;) {
    DWORD rx = 0, tx = 0, events = 0;
    uint32_t result = Checked(d2xx.GetStatus(device, &rx, &tx, &events));
    if (result != UsbOk) return result;
    if (tx == 0 || GetTickCount64() >= deadline) break;
    Sleep(1);
  }
  ULONG word = 0;
  return Checked(d2xx.GetModemStatus(device, &word));
}

uint32_t UsbSetLatencyTimer(int handle, uint8_t milliseconds) {
  if (lost) return UsbLinkLost;
  if (Valid(handle) && d2xx.SetLatencyTimer && Refused(d2xx.SetLatencyTimer(device, milliseconds)) == UsbOk)
    return UsbOk;
  // The vendor's driver takes 2 to 255 ms for most chips: 2 ms still keeps a
  // reply of 81 bytes well inside the short settle delay's second query.
  constexpr uint8_t DriverShortest = 2;
  if (Valid(handle) && d2xx.SetLatencyTimer && milliseconds < DriverShortest &&
      Refused(d2xx.SetLatencyTimer(device, DriverShortest)) == UsbOk)
    return UsbOk;
  // A converter pulled out during the set-up refuses too: the modem query
  // tells, and then the disconnection is the one thing to say.
  if (Valid(handle)) {
    ULONG word = 0;
    if (Checked(d2xx.GetModemStatus(device, &word)) == UsbLinkLost) return Failed;
  }
  advice =
      "netsetup: could not set the converter's latency timer to 1 ms; replies may arrive in pieces. "
      "Install FTDI's current D2XX driver, or set the latency timer to 1 ms in the port's advanced "
      "settings in the Device Manager.";
  return Failed;
}

const char* UsbAdvice() { return advice; }

const char* D2xxLoadNote() {
  if (!loaded) return "ftd2xx.dll not loaded";
  if (!user32Loaded) return "ftd2xx.dll loaded; user32 not loaded";
  return sessionWatched ? "ftd2xx.dll loaded; user32 loaded with it; logoff and shutdown taken by a hidden window"
                        : "ftd2xx.dll loaded; user32 loaded with it; no window for logoff and shutdown";
}

bool D2xxUser32Loaded() { return user32Loaded; }
bool D2xxSessionEndWatched() { return sessionWatched; }

uint32_t UsbClose(int handle) {
  LinkTraceFlush();
  if (!Valid(handle)) return Failed;
  // A converter that is gone still has its handle given back to the library.
  FtStatus result = d2xx.Close(device);
  device = nullptr;
  return lost ? UsbLinkLost : result;
}

// Called where an asked end is carried out (Ctrl+C, Ctrl+Break, the window
// closed): on the main thread at an end point, or on the console's event
// thread once the main thread waits for a line or did not come in time. The
// device is closed once, so the converter is free for the next program at
// once.
void UsbCloseFromSignal(int handle) {
  LinkTraceFlushFromSignal();
  if (!Valid(handle)) return;
  FtHandle h = device;
  device = nullptr;
  d2xx.Close(h);
}

// --- The options' calls ------------------------------------------------------

void UsbUsePort(const char* name) {
  if (!name) {
    chosenIndex = -1;
    return;
  }
  int n = 0;
  const char* c = name;
  if (*c == '\0') n = -2;
  for (; *c && n >= 0; ++c) n = (*c >= '0' && *c <= '9' && n < 1000) ? n * 10 + (*c - '0') : -2;
  chosenIndex = n;
}

const char* UsbPortForm() { return "the converter's number in the D2XX driver's list, 0 for the first"; }

namespace {

// The hub's converters are the FT232 family: one USB id (vendor 0403,
// product 6001) for the FT232BM, FT232AM and FT232R.
constexpr DWORD Ft232Id = 0x04036001;

// The device types the driver's list gives, named as its guide names them.
const char* TypeName(DWORD type) {
  constexpr const char* Names[] = {"FT232BM", "FT232AM", "FT100AX", "FTDI chip", "FT2232C", "FT232R",
                                   "FT2232H", "FT4232H", "FT232H",  "FT-X"};
  return type < sizeof Names / sizeof Names[0] ? Names[type] : "FTDI chip";
}

// A device's own text for the screen: printable ASCII only, the rest '?',
// so that no byte of it reaches the terminal as a control.
void Printable(const char* text, size_t size, char* out, size_t outSize) {
  size_t n = 0;
  for (size_t i = 0; i < size && text[i] && n + 1 < outSize; ++i)
    out[n++] = text[i] >= 0x20 && text[i] < 0x7F ? text[i] : '?';
  out[n] = '\0';
}

struct Listed {
  DWORD Flags, Type, Id;
  char Serial[SerialSize + 1];
  char Description[DescriptionSize + 1];
};

// Entry index of the driver's device-info list; false where it gives none.
bool ListEntry(DWORD index, Listed* entry) {
  *entry = Listed{};
  DWORD location = 0;
  FtHandle none = nullptr;
  if (!d2xx.GetDeviceInfoDetail || d2xx.GetDeviceInfoDetail(index, &entry->Flags, &entry->Type, &entry->Id, &location,
                                                             entry->Serial, entry->Description, &none) != FtOk)
    return false;
  entry->Serial[SerialSize] = '\0';
  entry->Description[DescriptionSize] = '\0';
  return true;
}

// The first FT232 in the driver's device-info list: the converter netsetup
// takes without --port. 0 where the list says nothing (an old library).
int D2xxDefaultIndex() {
  DWORD count = 0;
  if (!d2xx.CreateDeviceInfoList || d2xx.CreateDeviceInfoList(&count) != FtOk) return 0;
  for (DWORD index = 0; index < count; ++index) {
    Listed entry;
    if (ListEntry(index, &entry) && entry.Id == Ft232Id) return int(index);
  }
  return 0;
}

}  // namespace

int UsbListPorts() {
  if (!Load()) {
    const char* why = advice ? advice : "ftd2xx.dll is missing.";
    constexpr char Own[] = "netsetup: ";
    if (std::strncmp(why, Own, sizeof Own - 1) == 0) why += sizeof Own - 1;
    std::fprintf(stderr, "netsetup: no FT232 converter found: %s\n", why);
    return 0;
  }
  int found = 0;
  DWORD count = 0;
  if (d2xx.CreateDeviceInfoList && d2xx.GetDeviceInfoDetail && d2xx.CreateDeviceInfoList(&count) == FtOk) {
    // The driver's own list: what each device is and whether a program has
    // it open, without opening any.
    const int chosen = D2xxDefaultIndex();
    for (DWORD index = 0; index < count; ++index) {
      Listed entry;
      if (!ListEntry(index, &entry)) continue;
      char serial[SerialSize + 1], description[DescriptionSize + 1];
      Printable(entry.Serial, sizeof entry.Serial, serial, sizeof serial);
      Printable(entry.Description, sizeof entry.Description, description, sizeof description);
      const bool ft232 = entry.Id == Ft232Id;
      std::printf("%lu  %s", static_cast<unsigned long>(index), TypeName(entry.Type));
      if (!ft232)
        std::printf(" (USB id %04lx:%04lx)", static_cast<unsigned long>(entry.Id >> 16),
                    static_cast<unsigned long>(entry.Id & 0xFFFF));
      std::printf(", serial %s, \"%s\"", serial[0] ? serial : "none", description);
      if (!ft232) {
        std::printf(" (not an FT232: netsetup does not use it)\n");
        continue;
      }
      ++found;
      std::printf("%s, %s\n", int(index) == chosen ? " (default)" : "",
                  (entry.Flags & FtFlagOpened) ? "held by another program" : "free to open");
    }
  } else {
    // An old library without the list: each number is tried with an open
    // and closed again at once (modem lines are not touched).
    for (int index = 0; index < ListedIndexes; ++index) {
      FtHandle h = nullptr;
      FtStatus status = d2xx.Open(index, &h);
      if (status == FtOk) {
        d2xx.Close(h);
        std::printf("%d  FT232 converter%s, free to open\n", index, index == 0 ? " (default)" : "");
        ++found;
      } else if (status == FtDeviceNotOpened) {  // there, but held
        std::printf("%d  FT232 converter%s, held by another program\n", index, index == 0 ? " (default)" : "");
        ++found;
      }
    }
  }
  if (found == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, count > 0 ? "netsetup: no FT232 converter (USB id 0403:6001) among them: these are other "
                                     "FTDI chips.\n"
                                   : "netsetup: no FT232 converter found: the D2XX driver lists none. Is it plugged "
                                     "in?\n");
  }
  return found;
}

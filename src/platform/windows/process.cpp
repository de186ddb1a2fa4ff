// Ending the process on Windows with ExitProcess(0), and the console's Ctrl+C,
// Ctrl+Break, window-close, logoff and shutdown events. The control handler
// runs on a thread of the console's own while the main thread goes on, so it
// only asks for the end; the main thread carries it out at its next end point.
#include "platform/process.h"

#include <windows.h>

#include "platform/console.h"
#include "platform/windows/process_events.h"

namespace {
void (*exitHook)(int) = nullptr;
void (*askedEndHook)() = nullptr;
void (*ctrlCleanup)() = nullptr;

// Written by the handler's thread, read by the main thread: how many times
// the end was asked for, counted up to the second.
volatile LONG endAsked = 0;
constexpr LONG AskedAgain = 2;
volatile LONG endHeld = 0;
// Set once the cleanup has been claimed (by the main thread or, after the
// wait ran out, by the handler): the console and the link are given back once.
volatile LONG cleanupClaimed = 0;
// Signalled by the main thread when its cleanup is done and it is ending.
HANDLE endDone = nullptr;
// Signalled by whichever thread gave the console and the link back, once done.
HANDLE cleanedUp = nullptr;
// Signalled when the end is asked for, for a wait that ends with the request.
HANDLE askedEvent = nullptr;
// Set while the main thread waits in a console read: a point where ending
// the process from the handler's thread cuts nothing apart.
volatile LONG inSafeWait = 0;
// Windows ends a process whose console closes about 5 s after the event;
// the main thread gets most of that to end at an end point of its own.
DWORD endWait = 3000;
// Ctrl+C and Ctrl+Break: how long the main thread gets before the handler
// ends a console read that the event did not cut short (Wine's line-mode
// read goes on waiting for the line).
DWORD askWait = 300;
// How long a thread waits for a cleanup the other one has begun, and how
// long the handler waits further for a change the main thread holds the end
// back for; still inside the 5 s Windows allows.
constexpr DWORD CleanupFinishWait = 1000;
constexpr DWORD HeldChangeWait = 1500;
constexpr UINT EndStatus = 0;

bool ClaimCleanup() { return InterlockedExchange(&cleanupClaimed, 1) == 0; }

void MakeEndDone() {
  if (!endDone) endDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!cleanedUp) cleanedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!askedEvent) askedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void AskEnd() {
  if (InterlockedIncrement(&endAsked) > AskedAgain) InterlockedExchange(&endAsked, AskedAgain);
  if (askedEvent) SetEvent(askedEvent);
}

// Gives the console and the link back once; a thread that finds the other
// one at it waits for it to finish (briefly: ending cuts it off).
void CleanUpOnce() {
  if (ClaimCleanup()) {
    if (ctrlCleanup) ctrlCleanup();
    if (cleanedUp) SetEvent(cleanedUp);
  } else if (cleanedUp) {
    WaitForSingleObject(cleanedUp, CleanupFinishWait);
  }
}

// The main thread's end: the console released and the link closed, then
// exit code 0.
[[noreturn]] void EndHere() {
  CleanUpOnce();
  if (endDone) SetEvent(endDone);
  if (askedEndHook) askedEndHook();
  ProcessExit(int(EndStatus));
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      AskEnd();
      if (endDone && WaitForSingleObject(endDone, askWait) == WAIT_OBJECT_0) return TRUE;
      // Still waiting for a line: nothing is under way, so the end is
      // carried out here. Otherwise the main thread ends at its next end point.
      if (inSafeWait) {
        CleanUpOnce();
        ExitProcess(EndStatus);
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      AskEnd();
      // Windows ends the process once the handler returns: wait for the main
      // thread to end at its next end point, and end it here if it has not.
      if (endDone && WaitForSingleObject(endDone, endWait) == WAIT_OBJECT_0) return TRUE;
      // A change of a data file under way is let finish if it can.
      if (endHeld && endDone && WaitForSingleObject(endDone, HeldChangeWait) == WAIT_OBJECT_0) return TRUE;
      CleanUpOnce();
      ExitProcess(EndStatus);
    default:
      return FALSE;
  }
}

// --- Logoff and shutdown through a window -------------------------------------
// A process with user32 in it no longer gets the console's logoff and
// shutdown events; Windows tells it through WM_QUERYENDSESSION and
// WM_ENDSESSION, broadcast to top-level windows (a message-only window gets
// no broadcasts). The programs import nothing from user32: the calls are
// taken from the module already loaded (by ftd2xx.dll), and the window lives
// on a thread of its own, hidden.
struct User32 {
  decltype(&RegisterClassA) RegisterClass;
  decltype(&CreateWindowExA) CreateWindowEx;
  decltype(&GetMessageA) GetMessage;
  decltype(&DispatchMessageA) DispatchMessage;
  decltype(&DefWindowProcA) DefWindowProc;
};
User32 user32{};
constexpr char SessionWindowClass[] = "netsetup-session-end";
HANDLE sessionThread = nullptr;
HWND sessionWindow = nullptr;
HANDLE sessionWindowMade = nullptr;
constexpr DWORD SessionWindowWait = 2000;

template <typename F>
bool Take(HMODULE module, const char* name, F* function) {
  *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *function != nullptr;
}

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The session may end: nothing to keep it for. The end itself comes
      // with WM_ENDSESSION, which a program that refuses may still cancel.
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process once this returns: as the console's logoff
      // event, the main thread ends at its next end point, or it ends here.
      if (wParam) OnConsoleEvent(CTRL_LOGOFF_EVENT);
      return 0;
    default:
      return user32.DefWindowProc(window, message, wParam, lParam);
  }
}

DWORD WINAPI SessionWindowThread(void*) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = OnSessionMessage;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = SessionWindowClass;
  if (user32.RegisterClass(&windowClass) != 0)
    // Top-level (no parent) and never shown: no WS_VISIBLE, no ShowWindow.
    sessionWindow = user32.CreateWindowEx(0, SessionWindowClass, SessionWindowClass, WS_OVERLAPPED, 0, 0, 0, 0,
                                          nullptr, nullptr, windowClass.hInstance, nullptr);
  SetEvent(sessionWindowMade);
  if (!sessionWindow) return 1;
  MSG message;
  while (user32.GetMessage(&message, nullptr, 0, 0) > 0) user32.DispatchMessage(&message);
  return 0;
}
}  // namespace

bool ProcessWatchSessionEnd() {
  if (sessionThread) return sessionWindow != nullptr;
  HMODULE module = GetModuleHandleA("user32.dll");
  if (!module) return false;
  if (!Take(module, "RegisterClassA", &user32.RegisterClass) ||
      !Take(module, "CreateWindowExA", &user32.CreateWindowEx) || !Take(module, "GetMessageA", &user32.GetMessage) ||
      !Take(module, "DispatchMessageA", &user32.DispatchMessage) ||
      !Take(module, "DefWindowProcA", &user32.DefWindowProc))
    return false;
  MakeEndDone();
  sessionWindowMade = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  sessionThread = CreateThread(nullptr, 0, SessionWindowThread, nullptr, 0, nullptr);
  if (!sessionThread) return false;
  WaitForSingleObject(sessionWindowMade, SessionWindowWait);
  return sessionWindow != nullptr;
}

HWND ProcessSessionWindowForTest() { return sessionWindow; }

void ProcessExit(int status) {
  if (exitHook) exitHook(status);
  ExitProcess(UINT(status));
}

void SetProcessExitHookForTest(void (*hook)(int)) { exitHook = hook; }

void SetAskedEndHookForTest(void (*hook)()) { askedEndHook = hook; }

void ProcessStartAgainForTest() {
  InterlockedExchange(&endAsked, 0);
  InterlockedExchange(&endHeld, 0);
  InterlockedExchange(&cleanupClaimed, 0);
  InterlockedExchange(&inSafeWait, 0);
  if (endDone) ResetEvent(endDone);
  if (cleanedUp) ResetEvent(cleanedUp);
  if (askedEvent) ResetEvent(askedEvent);
  ctrlCleanup = nullptr;
}

void InstallSignalHandlers(void (*cleanup)()) {
  ctrlCleanup = cleanup;
  MakeEndDone();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ProcessEndPoint() {
  if (endAsked >= AskedAgain || (endAsked && !endHeld)) EndHere();
}

void ProcessEndPointInSequence() {
  if (endAsked >= AskedAgain) EndHere();
}

HANDLE ProcessEndAskedEvent() {
  MakeEndDone();
  return askedEvent;
}

void ProcessHoldEnd() { InterlockedExchange(&endHeld, 1); }

void ProcessAllowEnd() {
  InterlockedExchange(&endHeld, 0);
  if (endAsked) EndHere();
}

void ProcessEndWithLine(const char* line) {
  CleanUpOnce();
  ConsoleRelease();
  ConsolePrintLine(line);
  if (endDone) SetEvent(endDone);
  ProcessExit(int(EndStatus));
}

bool ProcessEndAsked() { return endAsked != 0; }

bool ProcessWaitForEndAsked(DWORD milliseconds) {
  if (endAsked) return true;
  // Without the handler installed no request can come: the wait is the time alone.
  if (!askedEvent) {
    Sleep(milliseconds);
    return endAsked != 0;
  }
  WaitForSingleObject(askedEvent, milliseconds);
  return endAsked != 0;
}

void ProcessInSafeWait(bool waiting) { InterlockedExchange(&inSafeWait, waiting ? 1 : 0); }

BOOL ProcessControlEventForTest(DWORD event) {
  MakeEndDone();
  return OnConsoleEvent(event);
}

void ProcessResetEndForTest(DWORD endMilliseconds, DWORD askMilliseconds) {
  InterlockedExchange(&endAsked, 0);
  InterlockedExchange(&endHeld, 0);
  InterlockedExchange(&cleanupClaimed, 0);
  InterlockedExchange(&inSafeWait, 0);
  MakeEndDone();
  ResetEvent(endDone);
  ResetEvent(cleanedUp);
  ResetEvent(askedEvent);
  endWait = endMilliseconds;
  askWait = askMilliseconds;
}

// Test hook of the Windows console layer: the line-mode read itself
// replaced, so a test can hand the layer what a real console can return and
// Wine's cannot (a read that succeeds with no characters).
#pragma once

#include <windows.h>

using ConsoleReadFunction = BOOL (*)(HANDLE in, void* buffer, DWORD max, DWORD* read);
// From now on ConsoleReadLine reads through read where it would call
// ReadConsoleA, and an empty read waits at most waitMilliseconds for the
// control handler's request; null goes back to the scripted input.
// ConsoleResetForTest turns it off.
void ConsoleReadHookForTest(ConsoleReadFunction read, DWORD waitMilliseconds);

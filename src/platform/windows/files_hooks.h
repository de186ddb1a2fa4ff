// Test hooks of the Windows file layer beyond the shared ones: a call at
// every file change, so a test can act (open the file as another program
// would, let it go) at each step of a change, and one change made to fail.
#pragma once

#include <cstdint>

// Called right before the n-th file change since the last
// FileCrashBeforeChangeForTest; null turns it off.
void FileBeforeChangeHookForTest(void (*hook)(uint32_t change));
// From now on the n-th file change fails as a failing disk would fail it
// (0: none); the count of changes starts again from 0.
void FileFailChangeForTest(uint32_t n);
// The flushes (FlushFileBuffers that succeeded) since the process started.
uint32_t FileFlushesForTest();
// From now on (true) every side file the replacement tries to create is
// refused as a folder that lets this user create no file refuses it.
void FileRefuseNewSideFilesForTest(bool refuse);

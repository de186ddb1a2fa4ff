// The two data files on Linux: opened once, locked against a second
// netsetup, created only when absent and never truncated on open. Reads and
// writes are plain byte counts; every completed change is synced by its caller.
#pragma once

#include <cstdint>

enum class FileOpenResult { Opened, Created, Failed };

// Opens name for reading and writing with an exclusive lock, or creates it
// empty when it does not exist. On Failed, reason holds a short text. A
// replacement left behind by a change that a crash interrupted is removed.
FileOpenResult FileOpenOrCreate(const char* name, int* handle, const char** reason);

// Reads up to count bytes at the file position; the count actually read.
uint32_t FileRead(int handle, void* buffer, uint32_t count);
// Writes count bytes at the file position; false when not all were written.
bool FileWrite(int handle, const void* buffer, uint32_t count);

enum class FileFrom { Begin, Current, End };
// Positions the file; the new position, or -1.
int64_t FileSeek(int handle, int64_t offset, FileFrom from);
// Cuts the file at its current position.
bool FileTruncateHere(int handle);
// Makes the completed change durable.
bool FileSync(int handle);
int64_t FileSize(int handle);
void FileClose(int handle);

// Replacing a file whole. A change that moves much of a file (a deletion
// shifting the later records forward) is written to a new file beside it,
// which takes the old one's place in one rename: a crash leaves the old
// content or the new one, never a half-moved mix of both.
//
// Begin: creates the replacement, "<name>.new" beside the file that handle
// (opened by FileOpenOrCreate) names, empty and already locked; false when
// it cannot be made (the caller then changes the file in place).
bool FileReplaceBegin(int handle, int* replacement);
// Copies count bytes at offset of from to the file position of to.
bool FileCopy(int from, int64_t offset, int64_t count, int to);
// Syncs the replacement, renames it over the file and syncs the folder;
// handle (the same number) then refers to the new file, whose lock was held
// from before the rename on. On false nothing was renamed, the replacement
// is gone and handle still refers to the old file, unchanged.
bool FileReplaceCommit(int handle, int replacement);
// Drops a replacement that is not to be committed.
void FileReplaceAbandon(int handle, int replacement);

// Opens an existing data file for reading only, under a shared lock, so that
// a user who may only read the files can check them and a running netsetup
// (which holds its exclusive lock) is told apart. Never creates the file and
// never touches a side file a change left behind. On Failed, reason holds a
// short text ("no such file" when it does not exist).
FileOpenResult FileOpenReadOnly(const char* name, int* handle, const char** reason);
// True when a change of the named data file left a side file behind that the
// next start of netsetup finishes or drops ("<name>.new", and on Windows
// "<name>.done"). Looks at the folder only; opens nothing.
bool FileSideFileLeft(const char* name);

// Test switch: from the n-th file change on (counted as
// FileCrashBeforeChangeForTest counts them), every write, copy piece,
// truncation, rename and sync fails as on a full disk (ENOSPC), changing
// nothing; 0 turns this off. Either way the count starts again from 0.
void FileFailChangesFromForTest(uint32_t n);

// Test switch: from now on the process is killed right before the n-th file
// change (write, copy piece, truncation, rename or sync), as a crash between
// two system calls would end it; 0 turns this off. Either way the count of
// changes starts again from 0.
void FileCrashBeforeChangeForTest(uint32_t n);
// The file changes made since the last FileCrashBeforeChangeForTest.
uint32_t FileChangesForTest();
// For a test that runs the program many times inside one process: the hook
// runs in place of that kill (it must not return), and FileForgetHandlesForTest
// forgets every handle as a new process starts without them (the caller has
// closed them, as the end of a process does).
void SetFileCrashHookForTest(void (*hook)());
void FileForgetHandlesForTest();

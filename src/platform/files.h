// The two data files on Linux: opened once, locked against a second
// netsetup, created only when absent and never truncated on open. Reads and
// writes are plain byte counts; every completed change is synced by its caller.
#pragma once

#include <cstdint>

enum class FileOpenResult { Opened, Created, Failed };

// Opens name for reading and writing with an exclusive lock, or creates it
// empty when it does not exist. On Failed, reason holds a short text.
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

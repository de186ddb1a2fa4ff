// The data files on Windows: CreateFileA for reading and writing with no
// sharing (so a second netsetup cannot use them), open-existing and else
// CREATE_NEW, so an existing file is never truncated; FlushFileBuffers where a
// completed change must be durable; and the whole-file replacement that keeps
// a long change crash-safe. Windows handles are kept in a small table and the
// core sees their numbers.
#include "platform/files.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr char ReplacementSuffix[] = ".new";
constexpr uint32_t ReplacementSuffixLength = sizeof ReplacementSuffix - 1;
constexpr uint32_t NameMax = MAX_PATH;
// Two data files and their replacements, and room for the tests.
constexpr int SlotCount = 16;
constexpr uint32_t CopyPieceSize = 4096;
constexpr UINT CrashExitCode = 9;

struct Slot {
  bool Used;
  HANDLE Handle;
  char Name[NameMax];  // empty: no replacement is possible
};
Slot slots[SlotCount];

uint32_t crashBeforeChange = 0;
uint32_t changesMade = 0;

// Every write, copy piece, truncation, rename and flush passes here first.
void BeforeChange() {
  ++changesMade;
  if (crashBeforeChange != 0 && changesMade == crashBeforeChange) TerminateProcess(GetCurrentProcess(), CrashExitCode);
}

int Remember(HANDLE h, const char* name) {
  for (int i = 0; i < SlotCount; ++i) {
    if (slots[i].Used) continue;
    slots[i].Used = true;
    slots[i].Handle = h;
    slots[i].Name[0] = '\0';
    size_t length = std::strlen(name);
    if (length + ReplacementSuffixLength < NameMax) std::memcpy(slots[i].Name, name, length + 1);
    return i;
  }
  return -1;
}

HANDLE Get(int handle) {
  if (handle < 0 || handle >= SlotCount || !slots[handle].Used) return INVALID_HANDLE_VALUE;
  return slots[handle].Handle;
}

bool ReplacementName(const char* name, char* out) {
  size_t length = std::strlen(name);
  if (length == 0 || length + ReplacementSuffixLength >= NameMax) return false;
  std::memcpy(out, name, length);
  std::memcpy(out + length, ReplacementSuffix, ReplacementSuffixLength + 1);
  return true;
}

// No sharing: a second netsetup, or anything else, is kept out while the file
// is held. The test build of this layer lets readers in, so that a test can
// look at a file the program still holds, as it can on Linux; writers stay out.
#ifdef NETSETUP_FILES_READABLE_FOR_TESTS
constexpr DWORD ShareMode = FILE_SHARE_READ;
#else
constexpr DWORD ShareMode = 0;
#endif

HANDLE OpenExclusive(const char* name, DWORD disposition, DWORD access) {
  return CreateFileA(name, access, ShareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

const char* Reason(DWORD error, const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "is a directory";
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "in use by another netsetup";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_WRITE_PROTECT:
      return "read-only file system";
    default:
      return "cannot be opened or created";
  }
}

bool SetPosition(HANDLE h, int64_t offset, DWORD method, int64_t* now) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LONG high = distance.HighPart;
  DWORD low = SetFilePointer(h, LONG(distance.LowPart), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  if (now) *now = (int64_t(high) << 32) | low;
  return true;
}

}  // namespace

FileOpenResult FileOpenOrCreate(const char* name, int* handle, const char** reason) {
  *handle = -1;
  *reason = "";
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  FileOpenResult result = FileOpenResult::Opened;
  HANDLE h = OpenExclusive(name, OPEN_EXISTING, access);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    h = OpenExclusive(name, CREATE_NEW, access);
    result = FileOpenResult::Created;
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {  // made by someone else in between
      h = OpenExclusive(name, OPEN_EXISTING, access);
      result = FileOpenResult::Opened;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    *reason = Reason(GetLastError(), name);
    return FileOpenResult::Failed;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *reason = "is not a regular file";
    CloseHandle(h);
    return FileOpenResult::Failed;
  }
  if (result == FileOpenResult::Created) {
    BeforeChange();
    FlushFileBuffers(h);
  }
  // With the file held no replacement is under way: one still lying beside
  // it was cut short by a crash before it took the file's place.
  char replacement[NameMax];
  if (ReplacementName(name, replacement)) DeleteFileA(replacement);
  int slot = Remember(h, name);
  if (slot < 0) {
    CloseHandle(h);
    *reason = "cannot be opened or created";
    return FileOpenResult::Failed;
  }
  *handle = slot;
  return result;
}

uint32_t FileRead(int handle, void* buffer, uint32_t count) {
  HANDLE h = Get(handle);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(h, out + done, count - done, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

bool FileWrite(int handle, const void* buffer, uint32_t count) {
  BeforeChange();
  HANDLE h = Get(handle);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD written = 0;
    if (!WriteFile(h, in + done, count - done, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

int64_t FileSeek(int handle, int64_t offset, FileFrom from) {
  DWORD method = from == FileFrom::Begin ? FILE_BEGIN : from == FileFrom::Current ? FILE_CURRENT : FILE_END;
  int64_t now = -1;
  return SetPosition(Get(handle), offset, method, &now) ? now : -1;
}

bool FileTruncateHere(int handle) {
  BeforeChange();
  return SetEndOfFile(Get(handle)) != 0;
}

bool FileSync(int handle) {
  BeforeChange();
  return FlushFileBuffers(Get(handle)) != 0;
}

int64_t FileSize(int handle) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Get(handle), &size)) return -1;
  return size.QuadPart;
}

void FileClose(int handle) {
  HANDLE h = Get(handle);
  if (h == INVALID_HANDLE_VALUE) return;
  CloseHandle(h);
  slots[handle].Used = false;
}

// The replacement. Windows keeps a file that is open without sharing from
// being renamed over, so the replacement is written, flushed, and then the
// old file's handle is let go right before the replacement's own handle
// renames it into the file's place. The replacement is held without sharing
// throughout, and keeps the file held from the rename on; only between the
// close and the rename is the file free, and another netsetup that takes it
// there makes the rename fail, which leaves the old content whole.
bool FileReplaceBegin(int handle, int* replacement) {
  *replacement = -1;
  if (Get(handle) == INVALID_HANDLE_VALUE || slots[handle].Name[0] == '\0') return false;
  char name[NameMax];
  if (!ReplacementName(slots[handle].Name, name)) return false;
  // Only the holder of the file replaces it, so a file by this name is a leftover.
  DeleteFileA(name);
  HANDLE h = OpenExclusive(name, CREATE_NEW, GENERIC_READ | GENERIC_WRITE | DELETE);
  if (h == INVALID_HANDLE_VALUE) return false;
  int slot = Remember(h, "");
  if (slot < 0) {
    CloseHandle(h);
    DeleteFileA(name);
    return false;
  }
  *replacement = slot;
  return true;
}

bool FileCopy(int from, int64_t offset, int64_t count, int to) {
  HANDLE h = Get(from);
  int64_t position = 0;
  // The source's own position stays where it was, as a positioned read leaves it.
  if (!SetPosition(h, 0, FILE_CURRENT, &position)) return false;
  bool good = SetPosition(h, offset, FILE_BEGIN, nullptr);
  uint8_t piece[CopyPieceSize];
  while (good && count > 0) {
    DWORD want = count < int64_t(CopyPieceSize) ? DWORD(count) : CopyPieceSize;
    DWORD got = 0;
    if (!ReadFile(h, piece, want, &got, nullptr) || got == 0 || !FileWrite(to, piece, got)) {
      good = false;
      break;
    }
    count -= got;
  }
  SetPosition(h, position, FILE_BEGIN, nullptr);
  return good;
}

bool FileReplaceCommit(int handle, int replacement) {
  HANDLE old = Get(handle);
  HANDLE h = Get(replacement);
  if (old == INVALID_HANDLE_VALUE || h == INVALID_HANDLE_VALUE || !FileSync(replacement)) {
    FileReplaceAbandon(handle, replacement);
    return false;
  }
  const char* name = slots[handle].Name;
  // The replacement lies in the file's own folder, and a bare name renames
  // within the folder: the name is given without its folder, in UTF-16.
  const char* base = name;
  for (const char* c = name; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
  wchar_t target[NameMax];
  int length = MultiByteToWideChar(CP_ACP, 0, base, -1, target, NameMax);
  if (length <= 1) {
    FileReplaceAbandon(handle, replacement);
    return false;
  }
  alignas(FILE_RENAME_INFO) uint8_t info[sizeof(FILE_RENAME_INFO) + NameMax * sizeof(wchar_t)] = {};
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(info);
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(length - 1) * sizeof(wchar_t);
  std::memcpy(rename->FileName, target, size_t(length) * sizeof(wchar_t));

  BeforeChange();
  CloseHandle(old);
  if (!SetFileInformationByHandle(h, FileRenameInfo, rename, DWORD(sizeof(info)))) {
    // Nothing took the file's place: hold the old file again, and drop the
    // replacement.
    slots[handle].Handle = OpenExclusive(name, OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE);
    CloseHandle(h);
    slots[replacement].Used = false;
    char leftover[NameMax];
    if (ReplacementName(name, leftover)) DeleteFileA(leftover);
    return false;
  }
  // The handle's number now stands for the new file, held from before the
  // rename on.
#ifdef NETSETUP_FILES_READABLE_FOR_TESTS
  // A handle that may delete keeps every reader out that does not share
  // deletion, which the tests' readers do not: the test build holds the new
  // file by a plain handle again.
  LARGE_INTEGER zero{}, at{};
  SetFilePointerEx(h, zero, &at, FILE_CURRENT);
  CloseHandle(h);
  h = OpenExclusive(name, OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE);
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
#endif
  slots[handle].Handle = h;
  slots[replacement].Used = false;
  BeforeChange();
  FlushFileBuffers(h);
  return true;
}

void FileReplaceAbandon(int handle, int replacement) {
  HANDLE h = Get(replacement);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    slots[replacement].Used = false;
  }
  char name[NameMax];
  if (Get(handle) != INVALID_HANDLE_VALUE && ReplacementName(slots[handle].Name, name)) DeleteFileA(name);
}

void FileCrashBeforeChangeForTest(uint32_t n) {
  crashBeforeChange = n;
  changesMade = 0;
}

uint32_t FileChangesForTest() { return changesMade; }

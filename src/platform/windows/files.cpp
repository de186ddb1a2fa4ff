// The data files on Windows: CreateFileA for reading and writing with no
// sharing (so a second netsetup, or any other program, cannot use them),
// open-existing and else CREATE_NEW, so an existing file is never truncated;
// FlushFileBuffers where a completed change must be durable; and the
// whole-file replacement that keeps a long change crash-safe without ever
// letting the file go. Windows handles are kept in a small table and the core
// sees their numbers.
#include "platform/files.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "platform/windows/files_hooks.h"
#include "platform/windows/process_events.h"

namespace {

// The replacement's side file while it is written, and once it is complete.
constexpr char WritingSuffix[] = ".new";
constexpr char CompleteSuffix[] = ".done";
// A side file on its way out is renamed to "<name>.gone-<process>-<n>"
// first, so that its own name is free at once, whoever still holds it.
constexpr char ThrowawaySuffix[] = ".gone-";
// A replacement whose own name another program's leftover keeps (held in
// any share mode, read-only) is written as "<name>.new-<process>-<n>":
// never in place for want of a name.
constexpr char OwnWritingSuffix[] = ".new-";
constexpr uint32_t ThrowawayTries = 8;
// The longest suffix: the throwaway one with two 10-digit numbers.
constexpr uint32_t SuffixMax = sizeof ThrowawaySuffix - 1 + 10 + 1 + 10;
constexpr uint32_t NameMax = MAX_PATH;
// Held while a data file is: tells "another netsetup" from another program.
constexpr char HolderPrefix[] = "Local\\netsetup-holds:";
// Two data files and their replacements, and room for the tests.
constexpr int SlotCount = 16;
constexpr uint32_t CopyPieceSize = 4096;
constexpr UINT CrashExitCode = 9;

struct Slot {
  bool Used;
  HANDLE Handle;
  HANDLE Holder;       // the named mark of a held data file, or null
  char Name[NameMax];  // empty: no replacement is possible
};
Slot slots[SlotCount];

bool refuseNewSideFiles = false;
uint32_t crashBeforeChange = 0;
uint32_t failChange = 0;
uint32_t failChangesFrom = 0;
uint32_t changesMade = 0;
void (*beforeChangeHook)(uint32_t) = nullptr;
void (*crashHook)() = nullptr;

// Every write, copy piece, truncation, rename, flush and removal passes here
// first; false when a test has it fail, as a full or failing disk would.
bool BeforeChange() {
  ++changesMade;
  if (beforeChangeHook) beforeChangeHook(changesMade);
  if (crashBeforeChange != 0 && changesMade == crashBeforeChange) {
    if (crashHook) crashHook();
    TerminateProcess(GetCurrentProcess(), CrashExitCode);
  }
  if (failChangesFrom != 0 && changesMade >= failChangesFrom) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return failChange == 0 || changesMade != failChange;
}

// Every flush goes through here, so that a test can count them: a change
// that is reported durable without one is not.
uint32_t flushesMade = 0;
bool Flush(HANDLE h) {
  if (!FlushFileBuffers(h)) return false;
  ++flushesMade;
  return true;
}

int Remember(HANDLE h, const char* name) {
  for (int i = 0; i < SlotCount; ++i) {
    if (slots[i].Used) continue;
    slots[i].Used = true;
    slots[i].Handle = h;
    slots[i].Holder = nullptr;
    slots[i].Name[0] = '\0';
    size_t length = std::strlen(name);
    if (length + SuffixMax < NameMax) std::memcpy(slots[i].Name, name, length + 1);
    return i;
  }
  return -1;
}

HANDLE Get(int handle) {
  if (handle < 0 || handle >= SlotCount || !slots[handle].Used) return INVALID_HANDLE_VALUE;
  return slots[handle].Handle;
}

bool SideName(const char* name, const char* suffix, char* out) {
  size_t length = std::strlen(name);
  size_t extra = std::strlen(suffix);
  if (length == 0 || length + extra >= NameMax) return false;
  std::memcpy(out, name, length);
  std::memcpy(out + length, suffix, extra + 1);
  return true;
}

// The holder mark's name: the file's full path, upper case (Windows names
// are case-blind), with the backslashes a kernel object's name cannot hold.
bool HolderName(const char* name, char* out) {
  constexpr DWORD prefix = sizeof HolderPrefix - 1;
  char full[NameMax];
  DWORD length = GetFullPathNameA(name, NameMax, full, nullptr);
  if (length == 0 || length >= NameMax || prefix + length >= NameMax) return false;
  // Letters by hand: CharUpperBuffA would bring in user32, and with it the
  // loss of the logoff and shutdown events.
  for (DWORD i = 0; i < length; ++i) {
    if (full[i] >= 'a' && full[i] <= 'z') full[i] = char(full[i] - 'a' + 'A');
    if (full[i] == '\\') full[i] = '/';
  }
  std::memcpy(out, HolderPrefix, prefix);
  std::memcpy(out + prefix, full, length + 1);
  return true;
}

bool HeldByNetsetup(const char* name) {
  char holder[NameMax];
  if (!HolderName(name, holder)) return false;
  HANDLE mark = OpenMutexA(SYNCHRONIZE, FALSE, holder);
  if (!mark) return false;
  CloseHandle(mark);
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
      return HeldByNetsetup(name) ? "in use by another netsetup" : "in use by another program";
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

// The part of a name after its folder.
const char* BaseName(const char* name) {
  const char* base = name;
  for (const char* c = name; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
  return base;
}

// Renames a side file by its own handle to to, a name in the same folder
// (the side files lie in the data file's folder, and a bare name renames
// within the folder: the name is given without its folder, in UTF-16).
bool RenameByHandle(HANDLE side, const char* to, bool replace) {
  wchar_t target[NameMax];
  int length = MultiByteToWideChar(CP_ACP, 0, BaseName(to), -1, target, NameMax);
  if (length <= 1) return false;
  alignas(FILE_RENAME_INFO) uint8_t info[sizeof(FILE_RENAME_INFO) + NameMax * sizeof(wchar_t)] = {};
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(info);
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(length - 1) * sizeof(wchar_t);
  std::memcpy(rename->FileName, target, size_t(length) * sizeof(wchar_t));
  return BeforeChange() && SetFileInformationByHandle(side, FileRenameInfo, rename, DWORD(sizeof(info))) != 0;
}

// Renames the side file, by its own handle, to the name that says it is
// complete, and makes the rename durable.
bool MarkComplete(HANDLE side, const char* complete) {
  if (!RenameByHandle(side, complete, true)) return false;
  // Not examined: the rename stands, and the next start finishes the change.
  if (BeforeChange()) Flush(side);
  return true;
}

// Writes the whole content of from over the held file to, cuts it there and
// flushes it; the file's position is then at its end.
bool RewriteFrom(HANDLE from, HANDLE to) {
  if (!SetPosition(from, 0, FILE_BEGIN, nullptr) || !SetPosition(to, 0, FILE_BEGIN, nullptr)) return false;
  uint8_t piece[CopyPieceSize];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, piece, CopyPieceSize, &got, nullptr)) return false;
    if (got == 0) break;
    DWORD written = 0;
    if (!BeforeChange() || !WriteFile(to, piece, got, &written, nullptr) || written != got) return false;
  }
  if (!BeforeChange() || !SetEndOfFile(to)) return false;
  return BeforeChange() && Flush(to);
}

uint32_t throwawaysMade = 0;
// The name the replacement under way was made with.
char replacementName[NameMax];

// "<data file's name><prefix><process>-<n>": a name no other side file bears.
bool UniqueName(const char* dataName, const char* prefix, char* out) {
  char number[32];
  uint32_t n = 0;
  for (uint32_t value : {uint32_t(GetCurrentProcessId()), ++throwawaysMade}) {
    char digits[10];
    uint32_t count = 0;
    do {
      digits[count++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (n != 0) number[n++] = '-';
    while (count > 0) number[n++] = digits[--count];
  }
  number[n] = '\0';
  const size_t length = std::strlen(prefix);
  char suffix[SuffixMax + 1];
  if (length + n >= sizeof suffix) return false;
  std::memcpy(suffix, prefix, length);
  std::memcpy(suffix + length, number, n + 1);
  return SideName(dataName, suffix, out);
}

bool ThrowawayName(const char* dataName, char* out) { return UniqueName(dataName, ThrowawaySuffix, out); }

bool NameGone(const char* name) {
  return GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Removes a side file through its own handle. Another program may hold it
// (an attributes-only open gets in whatever the sharing), and a file whose
// removal is asked for keeps its name until the last handle closes: a
// complete side file left under its name would be finished again at the
// next start, over every change made since. So the file first takes a
// throwaway name of its own, and only then is its removal asked for; a
// start removes throwaway names that are left. Where the rename is refused,
// the removal is asked for all the same. True only when the side file's own
// name (side) is gone.
bool DropSide(HANDLE side, const char* dataName, const char* sideName) {
  bool renamed = false;
  char throwaway[NameMax];
  for (uint32_t i = 0; i < ThrowawayTries && !renamed; ++i) {
    if (!ThrowawayName(dataName, throwaway)) break;
    renamed = RenameByHandle(side, throwaway, false);
    if (!renamed && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  bool asked =
      BeforeChange() && SetFileInformationByHandle(side, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  CloseHandle(side);
  if (!asked) DeleteFileA(renamed ? throwaway : sideName);
  return renamed || NameGone(sideName);
}

// Windows names are case-blind; the names compared here are this layer's own.
bool StartsWithCaseBlind(const char* name, const char* prefix, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char a = name[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b || a == '\0') return false;
  }
  return true;
}

// The names "<data file's name><prefix>*" in its folder: each is handed to
// found, by its full name, until found returns false. False when none is
// there.
template <typename F>
bool EachSideName(const char* dataName, const char* prefixText, F found) {
  char pattern[NameMax];
  if (!SideName(dataName, prefixText, pattern)) return false;
  const size_t folder = size_t(BaseName(dataName) - dataName);
  const size_t prefix = std::strlen(pattern) - folder;
  if (folder + prefix + 1 >= NameMax) return false;
  pattern[folder + prefix] = '*';
  pattern[folder + prefix + 1] = '\0';
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    // The pattern also matches short 8.3 names: only the full prefix counts.
    if (!StartsWithCaseBlind(entry.cFileName, pattern + folder, prefix)) continue;
    char name[NameMax];
    size_t length = std::strlen(entry.cFileName);
    if (folder + length >= NameMax) continue;
    std::memcpy(name, dataName, folder);
    std::memcpy(name + folder, entry.cFileName, length + 1);
    any = true;
    if (!found(name)) break;
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return any;
}

// At start-up: throwaway names of side files on their way out, and
// replacements under names of their own, that a crash or another program's
// handle left are removed, never applied. One still held stays until its
// holder lets go; the start goes on regardless.
void RemoveThrowaways(const char* dataName) {
  for (const char* prefix : {ThrowawaySuffix, OwnWritingSuffix})
    EachSideName(dataName, prefix, [](const char* name) { return DeleteFileA(name), true; });
}

// A rewrite that failed half-way: the program ends with the file's line
// instead of going on with a file whose content it no longer knows.
[[noreturn]] void EndWithFileMessage(const char* name) {
  char line[NameMax + 96];
  uint32_t n = 0;
  for (const char* part : {"netsetup: ", name, ": cannot be written; the change is finished at the next start"})
    for (const char* c = part; *c && n < sizeof line - 1; ++c) line[n++] = *c;
  line[n] = '\0';
  ProcessEndWithLine(line);
}

[[noreturn]] void EndWithoutNewFile(const char* name) {
  char line[NameMax + 200];
  uint32_t n = 0;
  for (const char* part : {"netsetup: ", name,
                           ": this change needs a new file beside it, and its folder lets this user create none "
                           "(permission denied); it is not made in the file itself, where a crash could leave a "
                           "record twice. Let this user create files in that folder and start again."})
    for (const char* c = part; *c && n < sizeof line - 1; ++c) line[n++] = *c;
  line[n] = '\0';
  ProcessEndWithLine(line);
}

// At start-up: a complete side file beside the held file is a change that
// was not finished; it is finished now (finished set). An incomplete one is
// dropped. False when a complete one cannot be read or finished (reason set).
bool FinishLeftChange(const char* name, HANDLE held, bool* finished, const char** reason) {
  *finished = false;
  RemoveThrowaways(name);
  char side[NameMax];
  if (SideName(name, WritingSuffix, side)) DeleteFileA(side);
  if (!SideName(name, CompleteSuffix, side)) return true;
  HANDLE done = CreateFileA(side, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (done == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;
    *reason = error == ERROR_SHARING_VIOLATION ? "its unfinished change is in use by another program"
                                               : "its unfinished change cannot be read";
    return false;
  }
  if (!RewriteFrom(done, held)) {
    CloseHandle(done);
    *reason = "its unfinished change cannot be finished";
    return false;
  }
  *finished = true;
  if (!DropSide(done, name, side)) {
    *reason = "its finished change cannot be removed";
    return false;
  }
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
  if (result == FileOpenResult::Created && BeforeChange()) Flush(h);
  // With the file held no replacement is under way: one still lying beside
  // it was cut short by a crash.
  bool finished = false;
  if (!FinishLeftChange(name, h, &finished, reason)) {
    CloseHandle(h);
    return FileOpenResult::Failed;
  }
  // A file made anew that a finished change filled holds records to push.
  if (finished) result = FileOpenResult::Opened;
  SetPosition(h, 0, FILE_BEGIN, nullptr);
  int slot = Remember(h, name);
  if (slot < 0) {
    CloseHandle(h);
    *reason = "cannot be opened or created";
    return FileOpenResult::Failed;
  }
  char holder[NameMax];
  if (HolderName(name, holder)) slots[slot].Holder = CreateMutexA(nullptr, FALSE, holder);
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
  if (!BeforeChange()) return false;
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

bool FileTruncateHere(int handle) { return BeforeChange() && SetEndOfFile(Get(handle)) != 0; }

bool FileSync(int handle) { return BeforeChange() && Flush(Get(handle)); }

int64_t FileSize(int handle) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Get(handle), &size)) return -1;
  return size.QuadPart;
}

void FileClose(int handle) {
  HANDLE h = Get(handle);
  if (h == INVALID_HANDLE_VALUE) return;
  CloseHandle(h);
  if (slots[handle].Holder) CloseHandle(slots[handle].Holder);
  slots[handle].Used = false;
}

// The replacement. The data file is never let go while the program runs:
// indexers, virus scanners and backup clients open a file the moment it
// changes, and one that took it in a gap would keep the program from ever
// holding it again. So the new content is written to a side file,
// "<name>.new", flushed and marked complete by renaming it to "<name>.done"
// (the files carry no checksum, so completeness is told by the name); then
// the held file is rewritten in place from it and the side file goes. The
// side files are held without sharing too, so nobody else gets into them.
// At start-up a complete side file is finished before the data file is used
// and an incomplete one is dropped: a kill at any moment leaves the old
// content or the new, and no completed change is lost.
bool FileReplaceBegin(int handle, int* replacement) {
  *replacement = -1;
  if (Get(handle) == INVALID_HANDLE_VALUE || slots[handle].Name[0] == '\0') return false;
  char name[NameMax];
  if (!SideName(slots[handle].Name, WritingSuffix, name)) return false;
  // Only the holder of the file replaces it, so a file by this name is a leftover.
  DeleteFileA(name);
  auto make = [](const char* sideName) {
    if (refuseNewSideFiles) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(sideName, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  };
  HANDLE h = make(name);
  // A leftover that stays (another program holds it, in whatever share
  // mode, or it is read-only) keeps its name: the replacement takes one of
  // its own, which the next start removes where it is left.
  bool ownNameRefused = false;
  for (uint32_t i = 0; h == INVALID_HANDLE_VALUE && i < ThrowawayTries; ++i) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED &&
        error != ERROR_SHARING_VIOLATION)
      break;
    if (!UniqueName(slots[handle].Name, OwnWritingSuffix, name)) break;
    h = make(name);
    // A name of its own that nothing holds, refused: the folder lets this
    // user write the files in it but create none.
    ownNameRefused = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED;
    if (ownNameRefused) break;
  }
  // The change would then move the records inside the held file, where a
  // crash half-way leaves a record twice: it is not made, and the user is
  // told why. (A full disk still takes the move in place, which needs no
  // room: it is the one way such a change can land at all.)
  if (ownNameRefused) EndWithoutNewFile(slots[handle].Name);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::memcpy(replacementName, name, sizeof replacementName);
  int slot = Remember(h, "");
  if (slot < 0) {
    DropSide(h, slots[handle].Name, name);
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
  HANDLE held = Get(handle);
  HANDLE side = Get(replacement);
  char done[NameMax];
  if (held == INVALID_HANDLE_VALUE || side == INVALID_HANDLE_VALUE || !FileSync(replacement) ||
      !SideName(slots[handle].Name, CompleteSuffix, done) || !MarkComplete(side, done)) {
    FileReplaceAbandon(handle, replacement);
    return false;
  }
  slots[replacement].Used = false;
  // From here on the change is complete on disk and the next start finishes
  // it, whatever happens to the rewrite.
  if (!RewriteFrom(side, held)) {
    // The held file may be half rewritten: going on with it would build on
    // a mix. The complete side file stays for the next start.
    CloseHandle(side);
    EndWithFileMessage(slots[handle].Name);
  }
  // A complete side file left beside changes made after it would be
  // finished over them at the next start; ending now keeps it the same.
  if (!DropSide(side, slots[handle].Name, done)) EndWithFileMessage(slots[handle].Name);
  return true;
}

void FileReplaceAbandon(int handle, int replacement) {
  // An incomplete side file that stays is dropped by the next start.
  char name[NameMax];
  bool named = Get(handle) != INVALID_HANDLE_VALUE && SideName(slots[handle].Name, WritingSuffix, name);
  HANDLE h = Get(replacement);
  if (h != INVALID_HANDLE_VALUE) {
    DropSide(h, named ? slots[handle].Name : "", named ? replacementName : "");
    slots[replacement].Used = false;
  } else if (named) {
    DeleteFileA(name);
  }
}

void FileBeforeChangeHookForTest(void (*hook)(uint32_t change)) { beforeChangeHook = hook; }

uint32_t FileFlushesForTest() { return flushesMade; }

void FileRefuseNewSideFilesForTest(bool refuse) { refuseNewSideFiles = refuse; }

void FileFailChangeForTest(uint32_t n) {
  failChange = n;
  changesMade = 0;
}

FileOpenResult FileOpenReadOnly(const char* name, int* handle, const char** reason) {
  *handle = -1;
  *reason = "";
  // Readers may share; a running netsetup shares with nobody and so keeps
  // this open out, as its lock does on Linux.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such file" : Reason(error, name);
    return FileOpenResult::Failed;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *reason = "is not a regular file";
    CloseHandle(h);
    return FileOpenResult::Failed;
  }
  int slot = Remember(h, "");
  if (slot < 0) {
    CloseHandle(h);
    *reason = "cannot be opened";
    return FileOpenResult::Failed;
  }
  *handle = slot;
  return FileOpenResult::Opened;
}

bool FileSideFileLeft(const char* name) {
  char side[NameMax];
  for (const char* suffix : {WritingSuffix, CompleteSuffix})
    if (SideName(name, suffix, side) && GetFileAttributesA(side) != INVALID_FILE_ATTRIBUTES) return true;
  return EachSideName(name, OwnWritingSuffix, [](const char*) { return false; });
}

void FileFailChangesFromForTest(uint32_t n) {
  failChangesFrom = n;
  changesMade = 0;
}

void FileCrashBeforeChangeForTest(uint32_t n) {
  crashBeforeChange = n;
  changesMade = 0;
}

uint32_t FileChangesForTest() { return changesMade; }

void SetFileCrashHookForTest(void (*hook)()) { crashHook = hook; }

void FileForgetHandlesForTest() {
  for (Slot& s : slots) s = Slot{};
}
